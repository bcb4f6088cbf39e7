/*
 * Rewrites what a person typed into text FTS5 can parse, and measures it. quoted_query walks the
 * query once and keeps its operators, column filters, brackets and prefix stars, handing each word
 * outside quotes to quoted_word; words_query drops that syntax and turns each run into a phrase.
 * Both build their phrases with fts_phrase. query_hint runs quoted_query on a rejected query and
 * offers the result if FTS5 accepts it, while query_size_problem relies on query_terms for its
 * second limit. No state is kept between calls.
 */
#include "archive/query.h"

#include "archive/search.h"
#include "base/text_classes.h"

#include <QStringList>
#include <algorithm>

namespace papyra {
namespace {

// FTS5 barewords: ASCII letters and digits, "_", U+001A and anything beyond ASCII.
bool is_bareword_char(QChar c) {
    const ushort u = c.unicode();
    return u > 127 || u == '_' || u == 0x1A || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
           (u >= 'A' && u <= 'Z');
}

bool is_blank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool is_column(const QString& name) {
    static const QStringList columns = {"path",     "filename", "subject",     "sender",
                                        "date_str", "body",     "archived_at", "content_type"};
    // A group in braces is taken by its braces alone; the names inside are not checked here.
    return columns.contains(name) || (name.startsWith(u'{') && name.endsWith(u'}'));
}

// One blank-separated word outside quotes.
QString quoted_word(const QString& word) {
    static const QStringList operators = {"AND", "OR", "NOT", "NEAR"};
    // FTS5 knows its operators in capitals only, so "and" goes on as an ordinary word.
    if (operators.contains(word)) return word;
    // Signs at either end stay outside the quotes, where FTS5 still reads them as syntax:
    // (q3-budget*) splits into "(", "q3-budget" and "*)" and comes back as ("q3-budget"*).
    qsizetype begin = 0, end = word.size();
    while (begin < end && (word[begin] == u'(' || word[begin] == u'^')) ++begin;
    while (end > begin && (word[end - 1] == u')' || word[end - 1] == u'*')) --end;
    const QString head = word.left(begin), core = word.mid(begin, end - begin), tail = word.mid(end);
    if (core.isEmpty()) return word;
    const qsizetype colon = core.indexOf(u':');
    if (colon > 0 && is_column(core.left(colon))) {
        const QString rest = core.mid(colon + 1);
        // The rest is a word of its own, so subject:q3-budget gives subject:"q3-budget". It is
        // empty when a quoted phrase follows the colon, since quoted_query ends a word at a quote;
        // the filter then stays joined to that phrase.
        return head + core.left(colon + 1) + (rest.isEmpty() ? rest : quoted_word(rest)) + tail;
    }
    if (std::all_of(core.begin(), core.end(), is_bareword_char)) return word;
    return head + fts_phrase(core) + tail;
}

QString shell_quoted(const QString& text) {
    QString q = text;
    // Nothing can be escaped inside single quotes, so each one closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    q.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + q + u'\'';
}

bool is_token_char(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Other_PrivateUse: return true;
    default: return false;
    }
}

}  // namespace

int query_terms(const QString& query) {
    static const QStringList operators = {"AND", "OR", "NOT", "NEAR"};
    int terms = 0;
    QString token;
    const auto end_token = [&] {
        // Neighbouring separators leave an empty token, which counts for nothing: q3-budget OR
        // report makes three terms.
        if (!token.isEmpty() && !operators.contains(token)) ++terms;
        token.clear();
    };
    for (const char32_t c : query.toUcs4()) {
        if (is_token_char(c)) token += QString::fromUcs4(&c, 1);
        else end_token();
    }
    // The last term has no separator after it to end it.
    end_token();
    return terms;
}

QString query_size_problem(const QString& query) {
    const int chars = text::code_points(query);
    if (chars > MAX_QUERY_CHARS)
        return QStringLiteral("query too long: %1 characters; a search takes at most %2")
            .arg(chars)
            .arg(MAX_QUERY_CHARS);
    const int terms = query_terms(query);
    if (terms > MAX_QUERY_TERMS)
        return QStringLiteral("query too long: %1 terms; a search takes at most %2")
            .arg(terms)
            .arg(MAX_QUERY_TERMS);
    return QString();
}

QString query_hint(const QString& query) {
    // True for an empty query as well, so both kinds of blank get this hint.
    if (std::all_of(query.begin(), query.end(), is_blank))
        return QStringLiteral("Hint: give at least one word to search for, e.g. papyra search budget");
    const QString better = quoted_query(query);
    // If quoting changed nothing, the suggestion would be the very query that was just rejected.
    if (better != query && fts_query_is_valid(better))
        return QStringLiteral(
                   "Hint: words with \"-\", \".\", \"@\" or \":\" must stand in "
                   "double quotes; try: papyra search ") +
               shell_quoted(better);
    return QStringLiteral(
        "Hint: words with \"-\", \".\", \"@\" or \":\" must stand in double quotes, and "
        "AND, OR, NOT need a word on each side; e.g. papyra search '\"q3-budget\" OR report'");
}


QString words_query(const QString& query) {
    QStringList phrases, tokenless;
    QString run;
    const auto end_run = [&] {
        if (run.isEmpty()) return;
        // Classified by code point, since half of a surrogate pair is no letter by itself.
        const QList<uint> chars = run.toUcs4();
        (std::any_of(chars.begin(), chars.end(), is_token_char) ? phrases : tokenless) << fts_phrase(run);
        run.clear();
    };
    for (const QChar c : query) {
        if (text::is_space(c.unicode())) end_run();
        else run += c;
    }
    end_run();
    // Only runs without a token: searched as written, which finds nothing
    // rather than failing.
    return (phrases.isEmpty() ? tokenless : phrases).join(u' ');
}

QString fts_phrase(const QString& text) {
    QString quoted = text;
    quoted.replace(u'"', QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}

QString quoted_query(const QString& query) {
    QString out;
    qsizetype i = 0;
    const qsizetype n = query.size();
    while (i < n) {
        if (is_blank(query[i])) {
            // Blanks are copied unchanged, so a query that needs no quoting comes back equal,
            // which query_hint tests for.
            out += query[i++];
        } else if (query[i] == u'"') {
            // A quoted phrase is kept as written ("" inside stands for a quote).
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n) break;
                if (query[j] == u'"') {
                    // A doubled quote is text, so the phrase goes on behind both.
                    if (j + 1 < n && query[j + 1] == u'"') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            if (j >= n) {
                // The end came before a closing quote: "q3 budget gains one and takes in all that
                // is left.
                out += query.mid(i) + u'"';
                i = n;
            } else {
                out += query.mid(i, j + 1 - i);
                i = j + 1;
            }
        } else {
            qsizetype j = i;
            while (j < n && !is_blank(query[j]) && query[j] != u'"') ++j;
            out += quoted_word(query.mid(i, j - i));
            i = j;
        }
    }
    return out;
}

}  // namespace papyra
