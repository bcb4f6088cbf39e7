#pragma once
// Pieces of the index shared by archive_file, the rebuild, the search and
// their tests; not meant for other modules.
#include <QString>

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
void _delete_rows_named(sql::Connection& db, const QString& name);

}  // namespace papyra
