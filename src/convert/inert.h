#pragma once
// Mail text written into a document must read as text: a Markdown renderer
// (or an assistant that renders Markdown) would load an image, follow a
// script link or show raw HTML that a stranger spelled in a message. Only
// what CommonMark would parse as such is escaped, with one backslash, and
// nothing inside code spans or code blocks, so patches and code stay as sent.
#include <QString>

namespace papyra {

// A Markdown body: images ("!\[") and links or autolinks whose target is a
// javascript:, vbscript:, data: or file: URL (their "]" or "<" escaped), and
// raw HTML (its "<" escaped). Links with other targets stay live.
QString inert_markdown(const QString& markdown);

// One header value for the document's header block: the same escaping, and a
// backslash that stands before "\", "[", "]" or "<" doubled, so that
// header_value_text() gives the value back exactly.
QString inert_header_value(const QString& value);

// Undoes inert_header_value: a backslash before "\", "[", "]" or "<" goes.
QString header_value_text(const QString& written);

}  // namespace papyra
