#pragma once
// convert_html with the size of the pieces it parses at a time as a
// parameter. Gumbo's tree takes many times the size of its input, so a large
// body is parsed piece by piece, cut only where the result cannot change.
#include <QString>

#include <cstddef>

namespace papyra::html {

// Markup up to this size is parsed whole; larger markup in pieces of about it.
inline constexpr std::size_t PIECE_SIZE = std::size_t(1) << 18;

// `unread_style_rules`, when given, receives what convert_html's overload gives.
QString convert_html_in_pieces(const QString& html_content, std::size_t piece_size,
                               int* unread_style_rules = nullptr);

}  // namespace papyra::html
