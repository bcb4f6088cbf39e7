#pragma once
// The whole-archive operations behind the commands.
#include <QString>
#include <vector>

namespace papyra {

struct SearchRow {
    QString path, subject, sender, date_str, content_type, snippet;
};

// FTS5 query bound as a parameter; no database file gives no rows and
// creates nothing. A query FTS5 cannot read throws Error.
std::vector<SearchRow> search_archive(const QString& query, int limit = 20);

// Rebuilds the index from every .md file under ARCHIVE in one transaction;
// gives the count. A failure leaves the old index as it was.
int reindex_archive();

// Archives OUTBOX/*.md, then files INBOX/*.eml; gives the count of .md files.
int backfill_outbox();

}  // namespace papyra
