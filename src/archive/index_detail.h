#pragma once
// Pieces of the index shared by archive_file, the rebuild, the search and
// their tests; not meant for other modules.
#include "archive/index.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace papyra {
namespace sql {
class Connection;
}

// The schema: exactly this statement, nothing else declared.
inline constexpr const char* CREATE_SQL =
    "CREATE VIRTUAL TABLE IF NOT EXISTS emails USING fts5(path, filename, subject, sender, "
    "date_str, body, archived_at, content_type)";
inline constexpr const char* INSERT_SQL =
    "INSERT INTO emails (path, filename, subject, sender, date_str, body, archived_at, "
    "content_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
inline constexpr const char* DELETE_BY_NAME_SQL = "DELETE FROM emails WHERE filename = ?";

// Step 1 of archiving: the whole file as strict UTF-8 text with CR LF made
// a line feed; a lone CR is kept as text, never a line end. A leading
// byte-order mark is kept.
QString _read_markdown(const QString& path);

// Number of tokens the index's tokenizer (unicode61, default options) makes
// of text; -1 when the tokenizer cannot be reached.
int _token_count(sql::Connection& db, const QString& text);

// Removes exactly the rows whose filename equals name (SQLite "=" on text),
// as DELETE_BY_NAME_SQL would, inside the caller's transaction. Instead of
// reading every row it takes the rows whose filename column holds the name's
// tokens as a phrase (every exact match is among them) and compares those.
// Names are in the form of name_from_bytes (base/files.h).
void _delete_rows_named(sql::Connection& db, const QString& name);

// A path or a name as the index stores it: the bytes the file system knows it
// by (the platform's separators), so two names that show alike keep a row
// each and a stored path opens its file. Statement::name reads it back.
QByteArray _index_bytes(const QString& path);

// The pieces of archive_file, for callers that file many documents in one
// transaction. _move_to_archive moves md_path into the dated archive folder
// of t (the older file of that name renamed aside, *aside naming it); when the
// move fails with the older file left aside, stranded(aside, its old path)
// lets its row follow it before the failure is raised. _index_moved writes
// the row inside the caller's transaction; _row_follows moves a row from one
// path to another.
QString _move_to_archive(const QString& md_path, const LocalTime& t, QString* aside,
                         const std::function<void(const QString& aside, const QString& from)>& stranded);
void _index_moved(sql::Connection& db, const QString& dst, const QString& aside, const LocalTime& t,
                  const Headers& h, const QString& body, const QString& content_type);
void _row_follows(sql::Connection& db, const QString& aside, const QString& from);

}  // namespace papyra
