// The version rule for a file taken again under one name.
#include "convert/versions.h"

#include <gtest/gtest.h>

using namespace papyra;

// The field name matches in any case but must be the whole name from the line's start, so
// "X-Message-ID" gives nothing. A value folded onto the next line is found and trimmed, and the
// first blank line ends the search, with either kind of line break.
TEST(Versions, MessageIdIsReadFromTheHeaderOnly) {
    EXPECT_EQ(header_message_id("From: a\r\nMessage-ID: <x@y>\r\n\r\nbody"), QByteArray("<x@y>"));
    EXPECT_EQ(header_message_id("message-id:\r\n  <folded@y>\r\nTo: b\n\nbody"), QByteArray("<folded@y>"));
    EXPECT_EQ(header_message_id("From: a\r\n\r\nMessage-ID: <in-body@y>\r\n"), QByteArray());
    EXPECT_EQ(header_message_id("X-Message-ID: <no@y>\r\n\r\n"), QByteArray());
}

TEST(Versions, ANewVersionIsTheSameMessageWithinAMinute) {
    const QByteArray first = "Message-ID: <m@x>\r\n\r\nShort\r\n";
    struct Case {
        const char* name;
        QByteArray next;
        qint64 after_ms;
        bool by_id;
        bool same;
    } cases[] = {
        {"same Message-ID, other text", "Message-ID: <m@x>\r\n\r\nRewritten\r\n", 1000, true, true},
        {"first version's bytes begin it", first + "More\r\n", 59000, true, true},
        {"the same bytes again", first, 1000, true, true},
        {"another message", "Message-ID: <n@x>\r\n\r\nOther\r\n", 1000, true, false},
        {"shorter than the first", "Message-ID: <n@x>\r\n\r\nSh", 1000, true, false},
        {"too late", first + "More\r\n", 61000, true, false},
        {"same Message-ID where ids do not count", "Message-ID: <m@x>\r\n\r\nRewritten\r\n", 1000, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so that no earlier row's take can be matched.
        RecentTakes takes;
        takes.taken(QStringLiteral("m.eml"), first, 5000, {QStringLiteral("doc.md"), QStringLiteral("m.eml")},
                    false);
        // The first take is at 5000 ms, so the rows at 59000 and 61000 ask at 64000 and 66000, one
        // second on either side of the minute.
        const auto earlier = takes.earlier(QStringLiteral("m.eml"), c.next, 5000 + c.after_ms, c.by_id);
        // Fatal, so an empty result is never dereferenced below.
        ASSERT_EQ(earlier.has_value(), c.same);
        if (c.same) {
            EXPECT_EQ(earlier->document, QStringLiteral("doc.md"));
        }
        // Takes are kept by file name: the same bytes at the same time find nothing under another
        // name.
        EXPECT_FALSE(takes.earlier(QStringLiteral("other.eml"), c.next, 5000 + c.after_ms, c.by_id));
    }
}

TEST(Versions, ANewMessageUnderTheNameBecomesTheOneToCompareWith) {
    RecentTakes takes;
    takes.taken(QStringLiteral("m.eml"), "Message-ID: <a@x>\r\n\r\nA\r\n", 0, {QStringLiteral("a.md"), {}},
                false);
    // Another message under that name: a document of its own...
    EXPECT_FALSE(takes.earlier(QStringLiteral("m.eml"), "Message-ID: <b@x>\r\n\r\nB\r\n", 1000));
    // The order matters: the question above has to come before this call, which makes b.md the
    // take that later files under the name are compared with.
    takes.taken(QStringLiteral("m.eml"), "Message-ID: <b@x>\r\n\r\nB\r\n", 1000, {QStringLiteral("b.md"), {}},
                false);
    // ...whose own new version replaces its document, not the first one's.
    const auto earlier = takes.earlier(QStringLiteral("m.eml"), "Message-ID: <b@x>\r\n\r\nB2\r\n", 2000);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->document, QStringLiteral("b.md"));
}
