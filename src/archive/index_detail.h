#pragma once
// Pieces of the index shared by archive_file, the rebuild, the search and
// their tests; not meant for other modules.
#include "archive/index.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct fts5_api;
struct sqlite3;

namespace papyra {
namespace sql {
class Connection;
}
struct SideRow;

// The FTS5 extension's API on a connection; null without FTS5.
fts5_api* _fts5_api(sqlite3* db);

// The schema: exactly this statement, nothing else declared.
inline constexpr const char* CREATE_SQL =
    "CREATE VIRTUAL TABLE IF NOT EXISTS emails USING fts5(path, filename, subject, sender, "
    "date_str, body, archived_at, content_type)";
inline constexpr const char* INSERT_SQL =
    "INSERT INTO emails (path, filename, subject, sender, date_str, body, archived_at, "
    "content_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// A converted message's header block as _extract_headers finds it: the
// title and every field, values unescaped and trimmed, each one line; and
// where the body after the "---" line starts.
struct HeaderBlock {
    QString title;
    std::vector<std::pair<QString, QString>> fields;  // "From", "To", ... in their order
    qsizetype body_start = 0;
    // The first value of a field, or empty.
    QString field(const QString& name) const;
};
std::optional<HeaderBlock> _header_block(const QString& markdown);

// Step 1 of archiving: the whole file as strict UTF-8 text with CR LF made
// a line feed; a lone CR is kept as text, never a line end. A leading
// byte-order mark is kept.
QString _read_markdown(const QString& path);

// Number of tokens the index's tokenizer (unicode61, default options) makes
// of text; -1 when the tokenizer cannot be reached.
int _token_count(sql::Connection& db, const QString& text);
int _token_count(sql::Connection& db, const QByteArray& bytes);

// Removes exactly the rows whose filename equals name (SQLite "=" on text),
// side rows with them, inside the caller's transaction (see _rows_named).
// Names are in the form of name_from_bytes (base/files.h).
void _delete_rows_named(sql::Connection& db, const QString& name);

// A path or a name as the index stores it: the bytes the file system knows it
// by (the platform's separators), so two names that show alike keep a row
// each and a stored path opens its file. Statement::name reads it back.
QByteArray _index_bytes(const QString& path);

// The pieces of archive_file, for callers that file many documents in one
// transaction. _move_to_archive moves md_path into the dated archive folder
// of t (the older file of that name renamed aside, *aside naming it), and its
// attachment folder beside it (what went wrong there in *folder_problem);
// when the move fails with the older file left aside, stranded(aside, its old
// path) lets its row follow it before the failure is raised. _index_moved
// writes the rows inside the caller's transaction; _row_follows moves a row
// from one path to another.
QString _move_to_archive(const QString& md_path, const LocalTime& t, QString* aside,
                         const std::function<void(const QString& aside, const QString& from)>& stranded,
                         QString* folder_problem = nullptr);
void _index_moved(sql::Connection& db, const QString& dst, const QString& aside, const LocalTime& t,
                  const Headers& h, const QString& body, const QString& content_type);
void _row_follows(sql::Connection& db, const QString& aside, const QString& from);

// The rows of the document at path, written with exactly these values inside
// the caller's transaction: its earlier row of that name keeps its rowid
// (and what its message file told), other rows of the name go. amend, when
// given, has the last word on the side row.
void _index_document(sql::Connection& db, const QString& path, const LocalTime& t, const Headers& h,
                     const QString& body, const QString& content_type,
                     const std::function<void(SideRow&)>& amend = {});

}  // namespace papyra
