#pragma once
// The machine-readable search result, one JSON object per line, shared by
// `papyra search --json` and the assistant's search tool so both give the
// same fields in the same order.
#include "archive/search.h"

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <utility>

namespace papyra {

// One compact JSON object with the members in the order given, ended by a
// line feed. Nothing in the text can break the line: control characters are
// escaped.
QByteArray json_line(std::initializer_list<std::pair<const char*, QString>> members);

// path, filename, subject, sender, date_str, content_type, archived_at,
// snippet, message_path, date, thread.
QByteArray search_row_line(const SearchRow& row);

// What a failed search says: "Error: " and the failure, then, when FTS5
// rejects the query, a second line with the quoted form that works.
QString search_failure_text(const QString& query, const char* failure);

}  // namespace papyra
