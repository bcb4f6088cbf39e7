#pragma once
// The whole-archive operations behind the commands.
#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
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
    // The message file the document was made from (readable form), the
    // message's own date as ISO-8601 in UTC, and its thread; each empty when
    // not known.
    QString message_path, date, thread;
};

// What a search or a listing is narrowed to, and which page of it is given.
// Every filter is matched without regard to case.
struct SearchOptions {
    QString from;                 // an address, its local part or domain, or words of the sender's name
    QString to;                   // the same, against To and CC
    std::optional<QDate> after;   // the message's Date on this local day or later
    std::optional<QDate> before;  // ... before this local day
    bool has_attachment = false;
    QString attachment;                                // a part of an attachment's name
    QString kind;                                      // "email" or "pattern"; empty for both
    enum class Sort { Rank, Date } sort = Sort::Rank;  // Date: newest first, undated last
    int limit = 20;
    qint64 offset = 0;
    bool filtered() const;
};

// A local day written YYYY-MM-DD; nothing for anything else.
std::optional<QDate> parse_day(const QString& text);

struct SearchPage {
    std::vector<SearchRow> rows;
    qint64 total = 0;         // rows of the index the query and filters match
    qint64 next_offset = -1;  // where the next page starts; -1 when none follows
    // The query as it was searched, when FTS5 could not read it as written.
    QString words;
    bool no_archive = false;  // there is no index yet
    // The index was written before the side table: filters other than the
    // sender see only documents indexed since, until a rebuild.
    bool older_index = false;
};

// "N of TOTAL; offset K reads on" (without the offset part at the end).
QString page_summary(const SearchPage& page);

// A query is read as FTS5 syntax, and when FTS5 rejects it, searched again
// as its words (words_query). Rows whose file has gone are left out, each
// still counting towards the offset. Throws Error for a query beyond the size
// limit, or one with no words at all; no database gives an empty page and
// creates nothing.
SearchPage search_page(const QString& query, const SearchOptions& options);

// The documents of the index without a query, newest message first (those
// without a date last), narrowed by the filters; the sort is always by date.
SearchPage recent_page(const SearchOptions& options);

// The document made from the message file at message_path (in the form of
// the file layer), by the side table; nothing when none is known.
std::optional<QString> document_of_message(const QString& message_path);

// The first `limit` rows of search_page without filters. With file_fields
// the rows also carry filename and archived_at.
std::vector<SearchRow> search_archive(const QString& query, int limit = 20, bool file_fields = false);

// Whether FTS5 accepts the query against the index's columns, checked on an
// empty in-memory table, so it tells a bad query from a bad database.
bool fts_query_is_valid(const QString& query);

// Called during a long run with the number of files dealt with so far and
// the number there are in all.
using Progress = std::function<void(int done, int total)>;

// Rebuilds both tables from every .md file under ARCHIVE (attachment folders
// passed over) and directly in OUTBOX, in one transaction, each joined with
// its message file under ARCHIVE (by its Message-ID line, else by sender,
// date and subject); gives the count. The index is then of the current
// schema, whatever version wrote it. A file that cannot be read (or is not UTF-8) is passed
// over and listed in `skipped` ("<file>: <reason>"), the rest indexed. Any
// other failure leaves the old index as it was, except that a database file
// SQLite cannot read (not a database, malformed) is moved aside as
// "papyra.db.corrupt-<YYYYMMDD-HHMMSS>" (never deleted, never over an
// existing file) and the index is built anew.
int reindex_archive(QStringList& skipped, const Progress& progress = {});
// The same; a file passed over is an Error once the rest is done.
int reindex_archive();

// Archives OUTBOX/*.md, each with its row and attachment folder; gives the
// count. (The inbox's messages are converted first, by convert_inbox, which
// files them.) Folders with such names are passed over. A file that cannot be read or
// moved stays where it is and is listed in `skipped`; the rest are filed.
// Documents are committed to the index in batches: a run stopped part-way
// leaves each one either where it was, or filed and indexed, or (the batch
// under way) filed for the rebuild to index.
int backfill_outbox(QStringList& skipped, const Progress& progress = {});
// The same; a file passed over is an Error once the rest is done.
int backfill_outbox();

// Converts every .eml and .msg in INBOX exactly as the strip would (on the
// conversion engine, each indexed as it is written), unless a strip holds the
// inbox's lock: then nothing is touched and `left_to_strip` is set. A message
// that cannot be converted stays in the inbox, is recorded in the inbox's
// failed-file record and listed in `failed` ("<file>: <reason>"). Gives the
// number converted.
int convert_inbox(QStringList& failed, bool& left_to_strip);

}  // namespace papyra
