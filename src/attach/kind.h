#pragma once
// Which reader an attached file goes to.
#include <QByteArray>
#include <QString>

namespace papyra::attach {

enum class Kind { None, Text, Markdown, Log, Source, Json, Xml, Html, Csv, Tsv, Calendar, Pdf };

// By content type where it names a kind, else by the file name's extension
// (mail programs send most files as application/octet-stream or text/plain),
// then checked against the leading bytes: a text kind must not start like a
// binary format or hold NUL bytes, and a calendar must begin as one (a text
// that does not is read as plain text). A PDF must hold "%PDF-" in its first
// 1024 bytes.
Kind kind_of(const QString& content_type, const QString& name, const QByteArray& data);

// The extension in lower case, without the dot; empty when none.
QString extension_of(const QString& name);

}  // namespace papyra::attach
