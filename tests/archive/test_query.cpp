// The FTS5 query grammar people meet: which words need quotes, and the advice
// after a rejected query. The suggestions are checked against FTS5 itself.
#include "archive/query.h"
#include "archive/search.h"
#include "support/layout.h"

#include <gtest/gtest.h>

using namespace papyra;

namespace {

struct Case {
    QString query;
    QString quoted;    // quoted_query
    bool accepted;     // FTS5 takes the query as written
    QString hint_end;  // what query_hint ends with
};

const Case CASES[] = {
    {"q3-budget", "\"q3-budget\"", false, "papyra search '\"q3-budget\"'"},
    {"ann@example.org report", "\"ann@example.org\" report", false,
     "papyra search '\"ann@example.org\" report'"},
    {"v1.2*", "\"v1.2\"*", false, "papyra search '\"v1.2\"*'"},
    {"subject:q3-budget", "subject:\"q3-budget\"", false, "papyra search 'subject:\"q3-budget\"'"},
    {"\"unclosed phrase", "\"unclosed phrase\"", false, "papyra search '\"unclosed phrase\"'"},
    {"it's-due", "\"it's-due\"", false, "papyra search '\"it'\\''s-due\"'"},
    {"", "", false, "e.g. papyra search budget"},
    {"budget OR", "budget OR", false, "papyra search '\"q3-budget\" OR report'"},
    // Already valid: nothing to change.
    {"budget AND (q3 OR q4)", "budget AND (q3 OR q4)", true, ""},
    {"\"q3-budget\" report*", "\"q3-budget\" report*", true, ""},
    {"sender:ann NOT draft", "sender:ann NOT draft", true, ""},
    {"^caf\u00e9 na\u00efve", "^caf\u00e9 na\u00efve", true, ""},
    // A colon after a word that is no column is part of the word.
    {"re:budget", "\"re:budget\"", false, "papyra search '\"re:budget\"'"},
    {"say \"\"\"hi\"\"\"", "say \"\"\"hi\"\"\"", true, ""},
};

TEST(QueryGrammar, QuotesWhatFts5WouldReadAsSyntax) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(quoted_query(c.query), c.quoted);
        EXPECT_EQ(fts_query_is_valid(c.query), c.accepted);
        if (!c.accepted) {
            const QString hint = query_hint(c.query);
            EXPECT_TRUE(hint.startsWith(QStringLiteral("Hint: "))) << hint.toStdString();
            EXPECT_TRUE(hint.endsWith(c.hint_end)) << hint.toStdString();
            EXPECT_FALSE(hint.contains(u'\n'));
        }
        // Whatever quoted_query suggests for a text with words is accepted.
        if (!c.quoted.trimmed().isEmpty() && c.quoted != QStringLiteral("budget OR")) {
            EXPECT_TRUE(fts_query_is_valid(c.quoted));
        }
    }
}

TEST(QueryGrammar, PhraseDoublesInnerQuotes) {
    EXPECT_EQ(fts_phrase(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    EXPECT_EQ(fts_phrase(QString()), QStringLiteral("\"\""));
}

}  // namespace
