#pragma once
// The FTS5 query grammar as far as people meet it: words that FTS5 would read
// as syntax, and the advice shown after a query it rejected. Pure functions,
// except that query_hint checks its suggestion against FTS5 itself.
#include <QString>

namespace papyra {

// The largest query the search takes: FTS5 ranks every term against every
// matching row, so a query of hundreds of terms runs for minutes.
inline constexpr int MAX_QUERY_TERMS = 64;
inline constexpr int MAX_QUERY_CHARS = 1000;

// Terms as the index's tokenizer makes them (runs of letters, digits and
// private-use characters), without the operators AND, OR, NOT and NEAR.
int query_terms(const QString& query);

// Empty for a query within the limits; otherwise what is wrong, naming the
// limit. Checked before FTS5 reads the query.
QString query_size_problem(const QString& query);

// The FTS5 phrase of a text: in double quotes, a double quote inside doubled;
// FTS5 reads it as the text's tokens in order.
QString fts_phrase(const QString& text);

// The query with every word that FTS5 would read as syntax put in double
// quotes (a hyphenated word, an address, a dotted name, "x:y" where x is no
// column), and an unclosed quote closed.
QString quoted_query(const QString& query);

// The query as its words: each run between blanks one phrase, all of them
// required, as a query FTS5 always accepts. A run without any token ("*",
// "-") is left out, since no text could hold it, unless no other run is
// left; empty for a blank query.
QString words_query(const QString& query);

// One line of advice (without a line feed) for a query that FTS5 rejected:
// the quoted form when FTS5 accepts that, otherwise how to write one.
QString query_hint(const QString& query);

}  // namespace papyra
