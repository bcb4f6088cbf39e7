#pragma once
// The character classes of the text rules, in one place for the slug and the
// noise rules. Word characters are letters (L) and numbers (N) and "_", never
// combining marks; white space is exactly the listed set, which differs from
// both \s and QChar::isSpace. Regex fragments are for QRegularExpression
// (PCRE2) and are meant to be compiled once into static patterns.
#include <QRegularExpression>
#include <QString>

namespace papyra::text {

// [\p{L}\p{N}_] as a character-class body, and its negation.
inline constexpr const char* WORD_CLASS = "\\p{L}\\p{N}_";
inline constexpr const char* SPACE_CLASS =
    "\\x{9}-\\x{D}\\x{1C}-\\x{1F}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
    "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
inline constexpr const char* DIGIT_CLASS = "\\p{Nd}";

bool is_word_char(char32_t c);
bool is_space(char32_t c);

// Removes white space (the set above) at both ends.
QString trim(const QString& s);
// Removes white space at the end only.
QString trim_end(const QString& s);

// Rewrites a pattern written with \w \W \s \S \d \D \b \B into explicit
// classes, so rules can be written as they read. Inside [...] only \w \s \d
// are rewritten.
QString expand_classes(const QString& pattern);

// A rule's pattern with its classes expanded, compiled and optimised, without
// capturing groups; meant for a static const.
QRegularExpression compiled(const char* pattern, bool caseless = false);

// Number of Unicode code points.
int code_points(const QString& s);

// The text without the characters that change nothing a reader sees but can
// carry words of their own or reorder the words around them: tag characters
// (U+E0000-U+E007F), bidirectional controls and marks, and every variation
// selector after the first of a run. ZWJ and ZWNJ stay (scripts and emoji
// need them).
QString strip_invisible(const QString& s);

}  // namespace papyra::text
