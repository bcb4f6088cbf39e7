#pragma once
// The whole-archive operations behind the commands.
#include <QString>
#include <vector>

namespace papyra {

struct SearchRow {
    QString path, subject, sender, date_str, content_type, snippet;
    QString filename, archived_at;  // only when asked for (file_fields)
};

// FTS5 query bound as a parameter; no database file gives no rows and
// creates nothing. A query beyond the size limit (archive/query.h) throws
// Error before FTS5 reads it. A query FTS5 cannot read throws Error with SQLite's own
// message; other failures name the database file.
// With file_fields the rows also carry filename and archived_at.
std::vector<SearchRow> search_archive(const QString& query, int limit = 20, bool file_fields = false);

// Whether FTS5 accepts the query against the index's columns, checked on an
// empty in-memory table, so it tells a bad query from a bad database.
bool fts_query_is_valid(const QString& query);

// Rebuilds the index from every .md file under ARCHIVE in one transaction;
// gives the count. A failure leaves the old index as it was, except that a
// database file SQLite cannot read (not a database, malformed) is moved aside
// as "papyra.db.corrupt-<YYYYMMDD-HHMMSS>" (never deleted, never over an
// existing file) and the index is built anew.
int reindex_archive();

// Archives OUTBOX/*.md, then files INBOX/*.eml; gives the count of .md files.
// Folders with such names are passed over.
int backfill_outbox();

}  // namespace papyra
