#pragma once
// The whole-archive operations behind the commands.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace papyra {

struct SearchRow {
    // path and filename in their readable form (base/files.h): a byte of a
    // name that is not UTF-8 shows as U+FFFD.
    QString path, subject, sender, date_str, content_type, snippet;
    QString filename, archived_at;  // only when asked for (file_fields)
    // The path as the file layer takes it, which opens the file whatever
    // its name's bytes.
    QString stored_path;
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

// Called during a long run with the number of files dealt with so far and
// the number there are in all.
using Progress = std::function<void(int done, int total)>;

// Rebuilds the index from every .md file under ARCHIVE in one transaction;
// gives the count. A file that cannot be read (or is not UTF-8) is passed
// over and listed in `skipped` ("<file>: <reason>"), the rest indexed. Any
// other failure leaves the old index as it was, except that a database file
// SQLite cannot read (not a database, malformed) is moved aside as
// "papyra.db.corrupt-<YYYYMMDD-HHMMSS>" (never deleted, never over an
// existing file) and the index is built anew.
int reindex_archive(QStringList& skipped, const Progress& progress = {});
// The same; a file passed over is an Error once the rest is done.
int reindex_archive();

// Archives OUTBOX/*.md; gives the count. (The inbox's messages are converted
// first, by convert_inbox, which files them.) Folders with such names are
// passed over. A file that cannot be read or
// moved stays where it is and is listed in `skipped`; the rest are filed.
// Documents are committed to the index in batches: a run stopped part-way
// leaves each one either where it was, or filed and indexed, or (the batch
// under way) filed for the rebuild to index.
int backfill_outbox(QStringList& skipped, const Progress& progress = {});
// The same; a file passed over is an Error once the rest is done.
int backfill_outbox();

// Converts every .eml and .msg in INBOX exactly as the strip would (on the
// conversion engine), unless a strip holds the inbox's lock: then nothing is
// touched and `left_to_strip` is set. A message that cannot be converted
// stays in the inbox, is recorded in the inbox's failed-file record and
// listed in `failed` ("<file>: <reason>"). Gives the number converted.
int convert_inbox(QStringList& failed, bool& left_to_strip);

}  // namespace papyra
