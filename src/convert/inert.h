#pragma once
// Mail text written into a document must read as text: a Markdown renderer
// (or an assistant that renders Markdown) would load an image, follow a
// script link or show raw HTML that a stranger spelled in a message. Only
// what CommonMark would parse as such is escaped, with one backslash, and
// nothing inside code spans or code blocks, so patches and code stay as sent.
#include <QString>

namespace papyra {

// A Markdown body: images ("!\[") and links whose target is a javascript:,
// vbscript:, data: or file: URL, reference definitions of such targets at
// the margin, in a list item or in a quote (their "]" or "[" escaped);
// autolinks of any scheme but http, https and mailto; and raw HTML that a
// renderer would act on (its "<" escaped): a comment, declaration,
// processing instruction or CDATA, a tag with any attribute or of an HTML,
// SVG or MathML element, and at a line's start an HTML block. Links with
// other targets stay live, and so do "<module>", "-T <imageA>" and "a < b".
QString inert_markdown(const QString& markdown);

// One header value for the document's header block: the same escaping, and a
// backslash that stands before "\", "[", "]" or "<" doubled, so that
// header_value_text() gives the value back exactly.
QString inert_header_value(const QString& value);

// Undoes inert_header_value: a backslash before "\", "[", "]" or "<" goes.
QString header_value_text(const QString& written);

}  // namespace papyra
