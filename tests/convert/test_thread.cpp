/*
 * Checks how archived mail is grouped into threads and how one thread is written out as a single
 * markdown text. The identity tests hand lists of ThreadMember to assign_threads, which returns
 * one thread name for each member at the same index, and also test the subject key by itself. The
 * render tests build raw messages, turn them into markdown with parse_eml_bytes and pass those
 * documents, oldest first, to render_thread, so they depend on the parser's layout as well as on
 * the renderer. Expected strings are exact: a changed word in the quoting line or a changed
 * heading level fails several tests at once.
 */
#include "convert/message.h"
#include "convert/thread_identity.h"
#include "convert/thread_render.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace papyra;

namespace {

constexpr qint64 kDay = 24 * 3600;
constexpr qint64 kStart = 1796400000;  // December 2026

// A day below zero gives the date 0, which stands for a message without a date. Other days count
// from kStart in whole days, so day 10 is 1796400000 + 864000 = 1797264000.
ThreadMember member(qint64 row, qint64 day, const char* id, const char* irt, const char* refs,
                    const char* subject) {
    return ThreadMember{row, day < 0 ? 0 : kStart + day * kDay, id, irt, refs, QString::fromUtf8(subject)};
}

}  // namespace

// One link is enough to tie a message to a thread, in irt or in refs: row 4 has only irt, row 3
// has both. Row 7 names nothing but <g@x>, yet must get the name <root@x>, which it reaches
// through row 6. Row 5 has no links and a subject of its own, so it stays alone under its own
// identifier.
TEST(ThreadIdentity, IdentifiersTieMessages) {
    const std::vector<ThreadMember> members = {
        member(1, 0, "<a@x>", "", "", "Budget"),
        member(2, 1, "<b@x>", "<a@x>", "<a@x>", "Re: Budget"),
        member(3, 2, "<c@x>", "<b@x>", "<a@x> <b@x>", "Re: Budget"),
        member(4, 2, "<d@x>", "<a@x>", "", "Re: Budget"),  // a fork from the first
        member(5, 3, "<e@x>", "", "", "Lunch"),
        // The message it answers is not archived; its own answer is.
        member(6, 4, "<g@x>", "<f@x>", "<root@x> <f@x>", "Re: Trip"),
        member(7, 5, "<h@x>", "<g@x>", "", "Re: Trip"),
    };
    const std::vector<QString> t = assign_threads(members);
    // Fatal on purpose: the checks below index t by position and would read past its end if a name
    // were missing.
    ASSERT_EQ(t.size(), members.size());
    EXPECT_EQ(t[0], "<a@x>");
    EXPECT_EQ(t[1], t[0]);
    EXPECT_EQ(t[2], t[0]);
    EXPECT_EQ(t[3], t[0]);
    EXPECT_EQ(t[4], "<e@x>");
    // Neither <root@x> nor <f@x> is a member here, so a thread's name can be the identifier of a
    // message that is not in the list. Code that looks a thread up by its name must not expect to
    // find a member with it.
    EXPECT_EQ(t[5], "<root@x>") << "named by the oldest member's first reference";
    EXPECT_EQ(t[6], t[5]);
}

// The subject is a fallback for messages without irt and refs. Each row changes one condition of
// that fallback: the gap in days, a named parent, a subject too short to tell threads apart, a
// missing date or a missing identifier.
TEST(ThreadIdentity, SubjectJoinsOnlyMessagesThatNameNoneTheyAnswer) {
    const std::vector<ThreadMember> members = {
        member(1, 0, "<a@x>", "", "", "Budget for the next quarter"),
        member(2, 10, "<b@x>", "", "", "RE: [team] Budget for the  next quarter"),
        member(3, 39, "<c@x>", "", "", "AW: Budget for the next Quarter"),  // 29 days after the last
        member(4, 81, "<d@x>", "", "", "Re: Budget for the next quarter"),  // 31 days after the last
        member(5, 50, "<e@x>", "<other@x>", "", "Re: Budget for the next quarter"),
        member(6, 1, "<f@x>", "", "", "Re: Budget"),  // two words
        member(7, 2, "<g@x>", "", "", "Budget"),
        member(8, 3, "<h@x>", "", "", "(no subject)"),
        member(9, 4, "<i@x>", "", "", "(no subject)"),
        member(10, -1, "<j@x>", "", "", "Budget for the next quarter"),  // no date
        member(11, 5, "", "", "", "Travel plans for March"),
        member(12, 6, "", "", "", "Re: Travel plans for March"),
    };
    const std::vector<QString> t = assign_threads(members);
    EXPECT_EQ(t[1], t[0]);
    // The gap is measured from the latest message with the subject, not from the first: day 39 is
    // 39 days after row 1 but only 29 after row 2, so it still joins.
    EXPECT_EQ(t[2], t[0]);
    // The nearest earlier message with this subject is row 5 on day 50, and 81 - 50 = 31 days is
    // past the limit. Row 5 stands after row 4 in the list, so list order is not date order.
    EXPECT_EQ(t[3], "<d@x>") << "more than 30 days after the subject's last message";
    // The parent <other@x> is not in the list, but naming it is enough to keep the message out of
    // the subject's thread, and it also supplies the name.
    EXPECT_EQ(t[4], "<other@x>") << "a message that names its parent is never joined by subject";
    // Both subjects reduce to an empty key, as SubjectOfAThread shows for "Re: Budget". Empty keys
    // must not match each other, or unrelated short subjects would fall into one thread.
    EXPECT_NE(t[5], t[6]);
    EXPECT_NE(t[7], t[8]);
    // With the date 0 there is no gap to measure, so the subject alone does not join this message
    // even though its text equals that of row 1.
    EXPECT_NE(t[9], t[0]);
    // Without any identifier the name is built from the row number, here row 11. Row 12 has no
    // identifier either, joins by subject one day later and takes the older row's name, not
    // "doc:12".
    EXPECT_EQ(t[10], "doc:11");
    EXPECT_EQ(t[11], "doc:11");
}

// A thread's name has to survive new arrivals, whatever place in the list they take. A later reply
// joins at the end and an unrelated message goes in at the front, and neither may change it.
TEST(ThreadIdentity, NameStaysAsMessagesJoin) {
    std::vector<ThreadMember> members = {member(1, 0, "<a@x>", "", "", "Plan for the launch"),
                                         member(2, 1, "<b@x>", "<a@x>", "", "Re: Plan for the launch")};
    const QString before = assign_threads(members)[0];
    members.push_back(member(3, 2, "<c@x>", "<b@x>", "<a@x> <b@x>", "Re: Plan for the launch"));
    members.insert(members.begin(), member(4, 3, "<z@x>", "", "", "Unrelated"));
    const std::vector<QString> after = assign_threads(members);
    // The insertion at the front moved the old members up by one, so index 1 is row 1, and index 3
    // is the newly joined row 3.
    EXPECT_EQ(after[1], before);
    EXPECT_EQ(after[3], before);
}

// The key is what is left after reply and forward prefixes and bracketed tags are taken off in any
// mixture, blanks are collapsed and letters lowered. Counters such as "[2]", "^3" and "(4)", a
// blank before the colon and the full-width colon belong to the prefix. An empty key means that
// the subject cannot join messages: a single remaining word gives one, while the three words of
// "fix the reader" are kept.
TEST(ThreadIdentity, SubjectOfAThread) {
    struct Case {
        const char* subject;
        const char* key;
    };
    const Case cases[] = {
        {"Re: Budget for the next quarter", "budget for the next quarter"},
        {"RE: FW: Fwd: Budget for Q3 planning", "budget for q3 planning"},
        {"AW: WG: SV: VS: TR: RV: Antw: Odp: Ynt: Budget for Q3 planning", "budget for q3 planning"},
        {"Re[2]: Re^3: Re(4): Budget for Q3 planning", "budget for q3 planning"},
        {"TR : Budget for Q3 planning", "budget for q3 planning"},
        {"回复：转发: 答复: 预算 会议 安排", "预算 会议 安排"},
        {"[users] Re: [PATCH v2] fix the reader", "fix the reader"},
        {"Regarding the budget for Q3", "regarding the budget for q3"},  // a word, not a prefix
        {"  Budget\tfor   the\nquarter ", "budget for the quarter"},
        {"Re: Budget", ""},
        {"(no subject)", ""},
        {"Re: (no subject)", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thread_subject(QString::fromUtf8(c.subject)), QString::fromUtf8(c.key)) << c.subject;
}

namespace {

// Builds a raw message and returns the parser's markdown for it, so the renderer is tested on real
// parser output. The extra header lines must end with their own line break, because the next one
// written is the blank line that ends the header.
QString document(const char* from, const char* date, const char* subject, const QString& body,
                 const QByteArray& extra = {}) {
    const QByteArray eml = QByteArray("From: ") + from + "\r\nTo: team@example.org\r\nSubject: " + subject +
                           "\r\nDate: " + date + "\r\n" + extra + "\r\n" + body.toUtf8();
    return parse_eml_bytes(eml, "t.eml").markdown;
}

// Adds one level of quoting. An empty line becomes a bare ">" without a trailing blank, and text
// that is already quoted gets nested markers, so "> a" becomes "> > a".
QString quote(const QString& text) {
    QStringList out;
    for (const QString& l : text.split(u'\n')) out << (l.isEmpty() ? QStringLiteral(">") : "> " + l);
    return out.join(u'\n');
}

const QString kAsk = QStringLiteral(
    "Can we meet on Friday to go through the budget for the second quarter?\nThe travel line is up again.");
const QString kAnswer = QStringLiteral(
    "Friday works for me. I will bring the figures for travel and for the new office.\n\nAnn");
const QString kThird = QStringLiteral("Then Friday at ten, in the small meeting room on the third floor.");

}  // namespace

// Each reply carries all earlier mail, so b3 holds the first message two levels deep. One line
// naming the second message must stand for that whole nested quote, since the second message is
// shown above with its own reference to the first.
TEST(ThreadRender, EachMessageOnceAndQuotesNamed) {
    const QString b1 = kAsk;
    const QString b2 = kAnswer + "\n\nOn Sat, 12 Dec 2026 at 18:02, Tom Lee <tom@example.org> wrote:\n" +
                       quote(b1);
    const QString b3 = kThird + "\n\nOn Sun, 13 Dec 2026 at 09:00, Ann Lee <ann@example.org> wrote:\n" +
                       quote(b2);
    const std::vector<QString> docs = {
        document("Tom Lee <tom@example.org>", "Sat, 12 Dec 2026 18:02:00 +0100", "Budget", b1),
        document("Ann Lee <ann@example.org>", "Sun, 13 Dec 2026 09:00:00 +0100", "Re: Budget", b2),
        document("Tom Lee <tom@example.org>", "Sun, 13 Dec 2026 10:30:00 +0100", "Re: Budget", b3),
    };
    const QString thread = render_thread(docs);
    EXPECT_EQ(thread.count("go through the budget"), 1) << thread.toStdString();
    EXPECT_EQ(thread.count("Friday works for me"), 1) << thread.toStdString();
    EXPECT_EQ(thread.count(kThird), 1);
    // The line breaks on both sides prove that the line stands at the margin without a quote
    // marker, because the quote it replaces was one level deep and is gone entirely.
    EXPECT_TRUE(thread.contains("\nquoting the message of 12 Dec 2026 from Tom Lee, shown above\n"))
        << thread.toStdString();
    EXPECT_TRUE(thread.endsWith("\nquoting the message of 13 Dec 2026 from Ann Lee, shown above"))
        << thread.toStdString();
    // Each message keeps its header lines, under a heading of its own.
    EXPECT_EQ(thread.count("\n## Re: Budget\n"), 2);
    // The subject heading is at level two, and the first message opens the text with no line break
    // before it. That is why the count above, which looks for a leading break, covers just the two
    // replies.
    EXPECT_TRUE(thread.startsWith("## Budget\n\n**From:** Tom Lee <tom@example.org>\n"));
    EXPECT_EQ(thread.count("**Date:** "), 3);
}

// With no markers, the header block below the rule is the only sign of where a quote begins. In b3
// one such block sits inside another, and the outer one must take the inner one with it.
TEST(ThreadRender, OutlookChainAndMarkedLeftovers) {
    // Outlook quotes without markers, everything below its header block.
    const QString b1 = kAsk;
    const QString b2 =
        kAnswer +
        "\n\n________________________________\nFrom: Tom Lee\nSent: Saturday, December 12, 2026 "
        "6:02 PM\nTo: Ann Lee\nSubject: Budget\n\n" +
        b1;
    const QString b3 = kThird +
                       "\n\n________________________________\nFrom: Ann Lee\nSent: Sunday, December 13, 2026 "
                       "9:00 AM\nTo: Tom Lee\nSubject: RE: Budget\n\n" +
                       b2;
    const QString thread = render_thread({
        document("Tom Lee <tom@example.org>", "Sat, 12 Dec 2026 18:02:00 +0100", "Budget", b1),
        document("Ann Lee <ann@example.org>", "Sun, 13 Dec 2026 09:00:00 +0100", "RE: Budget", b2),
        document("Tom Lee <tom@example.org>", "Sun, 13 Dec 2026 10:30:00 +0100", "RE: Budget", b3),
    });
    EXPECT_EQ(thread.count("go through the budget"), 1) << thread.toStdString();
    EXPECT_EQ(thread.count("Friday works for me"), 1) << thread.toStdString();
    EXPECT_TRUE(thread.endsWith("quoting the message of 13 Dec 2026 from Ann Lee, shown above"))
        << thread.toStdString();

    // The message quoted is not in the thread: its part stays, marked as quoted.
    const QString lone = render_thread(
        {document("Tom Lee <tom@example.org>", "Sun, 13 Dec 2026 10:30:00 +0100", "RE: Budget", b2)});
    EXPECT_TRUE(lone.contains("\n> From: Tom Lee\n> Sent: Saturday, December 12, 2026 6:02 PM\n"))
        << lone.toStdString();
    EXPECT_TRUE(lone.contains("\n> Can we meet on Friday")) << lone.toStdString();
    EXPECT_FALSE(lone.contains("quoting the message"));
}

// A signature goes from a message's own document but stays in the quotes of
// it; Gmail's and Outlook's ways of quoting meet in one thread. Each reply
// quotes all before it, and each quote becomes one line.
TEST(ThreadRender, SignaturesAndMixedQuoting) {
    const auto gmail = [](const char* date, const char* who, const QString& body) {
        // The body is appended after arg() has run, so a percent sign followed by a digit in the
        // quoted text could not be taken for a placeholder.
        return QStringLiteral("\n\nOn %1, %2 wrote:\n").arg(QLatin1String(date), QLatin1String(who)) +
               quote(body);
    };
    const auto outlook = [](const char* who, const char* sent, const QString& body) {
        return QStringLiteral(
                   "\n\n________________________________\nFrom: %1\nSent: %2\nTo: team\nSubject: Budget\n\n")
                   .arg(QLatin1String(who), QLatin1String(sent)) +
               body;
    };
    const QString b1 = kAsk;
    const QString b2 = kAnswer + "\n\n-- \nAnn Lee\nExample Org" +
                       gmail("Sat, 12 Dec 2026 at 18:02", "Tom Lee <tom@example.org>", b1);
    const QString b3 = kThird + outlook("Ann Lee", "Sunday, December 13, 2026 9:00 AM", b2);
    const QString b4 = QStringLiteral("Ten is fine, and I will book the room for the whole morning.") +
                       gmail("Sun, 13 Dec 2026 at 10:30", "Tom Lee <tom@example.org>", b3);
    const QString b5 = QStringLiteral("Thanks, the room is booked from nine until one in the afternoon.") +
                       outlook("Ann Lee", "Sunday, December 13, 2026 11:00 AM", b4);
    const QString thread = render_thread({
        document("Tom Lee <tom@example.org>", "Sat, 12 Dec 2026 18:02:00 +0100", "Budget", b1),
        document("Ann Lee <ann@example.org>", "Sun, 13 Dec 2026 09:00:00 +0100", "Re: Budget", b2),
        document("Tom Lee <tom@example.org>", "Sun, 13 Dec 2026 10:30:00 +0100", "RE: Budget", b3),
        document("Ann Lee <ann@example.org>", "Sun, 13 Dec 2026 11:00:00 +0100", "Re: Budget", b4),
        document("Tom Lee <tom@example.org>", "Sun, 13 Dec 2026 11:30:00 +0100", "RE: Budget", b5),
    });
    // Four of the five messages are replies, and each gives one line, however many levels it
    // quotes: b5 holds four earlier messages but names just the one it answers.
    EXPECT_EQ(thread.count("quoting the message"), 4) << thread.toStdString();
    EXPECT_EQ(thread.count("go through the budget"), 1) << thread.toStdString();
    EXPECT_FALSE(thread.contains("Example Org")) << thread.toStdString();
    EXPECT_TRUE(
        thread.endsWith("the room is booked from nine until one in the afternoon.\n\n"
                        "quoting the message of 13 Dec 2026 from Ann Lee, shown above"))
        << thread.toStdString();
}

// Both quoted questions are whole lines of Tom's message, but the answers stand between them.
// Replacing the quotes with a naming line would leave "Yes, as it is." without its question.
TEST(ThreadRender, InlineAnswersStayWithWhatTheyAnswer) {
    const QString b1 = QStringLiteral(
        "Two questions for the budget review next week.\nShall we keep the travel line as it is?\n\n"
        "And can the new office wait until the third quarter of the year?");
    const QString b2 = QStringLiteral(
        "On Sat, 12 Dec 2026 at 18:02, Tom Lee <tom@example.org> wrote:\n"
        "> Shall we keep the travel line as it is?\n\nYes, as it is.\n\n"
        "> And can the new office wait until the third quarter of the year?\n\nNo, it cannot.");
    const QString thread = render_thread({
        document("Tom Lee <tom@example.org>", "Sat, 12 Dec 2026 18:02:00 +0100", "Review", b1),
        document("Ann Lee <ann@example.org>", "Sun, 13 Dec 2026 09:00:00 +0100", "Re: Review", b2),
    });
    EXPECT_TRUE(
        thread.contains("> Shall we keep the travel line as it is?\n\nYes, as it is.\n\n"
                        "> And can the new office wait until the third quarter of the year?\n\n"
                        "No, it cannot."))
        << thread.toStdString();
    EXPECT_FALSE(thread.contains("quoting the message"));
}

// A few quoted words, or words that stand in an earlier message only as part
// of longer ones, name no message: they stay quoted.
TEST(ThreadRender, ShortAndPartialQuotesStay) {
    const QString first = QStringLiteral(
        "Please rebook the larger room for the meeting on Friday morning at nine.\nSee you on Friday.");
    const auto reply = [&](const QString& quoted_text) {
        return render_thread({
            document("Tom Lee <tom@example.org>", "Sat, 12 Dec 2026 18:02:00 +0100", "Room", first),
            document(
                "Ann Lee <ann@example.org>", "Sun, 13 Dec 2026 09:00:00 +0100", "Re: Room",
                "Done.\n\nOn Sat, 12 Dec 2026 at 18:02, Tom Lee <tom@example.org> wrote:\n" + quoted_text),
        });
    };
    // This is a complete line of the first message, so it stays because of its length and not
    // because it fails to match.
    const QString short_quote = reply("> See you on Friday.");
    EXPECT_TRUE(short_quote.endsWith("> See you on Friday.")) << short_quote.toStdString();
    // "book the larger room" is found in the first message only inside "rebook", so a plain
    // substring search would wrongly accept it. A match has to begin at a word's start.
    const QString partial = reply("> book the larger room for the meeting on Friday morning at nine.");
    EXPECT_TRUE(partial.endsWith("> book the larger room for the meeting on Friday morning at nine."))
        << partial.toStdString();
    const QString whole = reply("> Please rebook the larger room for the meeting on Friday morning at nine.");
    EXPECT_TRUE(whole.endsWith("\nquoting the message of 12 Dec 2026 from Tom Lee, shown above"))
        << whole.toStdString();
}

// A gap in the chain: the outer quote has no message to point to, but the quote nested in it does.
// The outer text stays at one level, and the naming line takes the inner quote's place behind a
// single "> ".
TEST(ThreadRender, MissingMessageKeepsItsTextAndNamesTheOlderOne) {
    const QString b1 = kAsk;
    const QString b2 = kAnswer + "\n\nOn Sat, 12 Dec 2026 at 18:02, Tom Lee <tom@example.org> wrote:\n" +
                       quote(b1);
    const QString b3 = kThird + "\n\nOn Sun, 13 Dec 2026 at 09:00, Ann Lee <ann@example.org> wrote:\n" +
                       quote(b2);
    // The second message is not archived.
    const QString thread = render_thread({
        document("Tom Lee <tom@example.org>", "Sat, 12 Dec 2026 18:02:00 +0100", "Budget", b1),
        document("Tom Lee <tom@example.org>", "Sun, 13 Dec 2026 10:30:00 +0100", "Re: Budget", b3),
    });
    EXPECT_TRUE(thread.contains("> Friday works for me.")) << thread.toStdString();
    EXPECT_TRUE(thread.contains("> quoting the message of 12 Dec 2026 from Tom Lee, shown above"))
        << thread.toStdString();
    EXPECT_EQ(thread.count("go through the budget"), 1);
}

// The parser puts attachments at level two, the level a thread uses for its messages, so they have
// to move to level three to stay inside their message. Passing the same document twice must show
// it once.
TEST(ThreadRender, SectionsMoveBelowAndDuplicatesShowOnce) {
    const QByteArray mixed = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n";
    const QString body = QStringLiteral(
        "--b\r\nContent-Type: text/plain\r\n\r\nThe notes are attached.\r\n--b\r\nContent-Type: text/plain\r\n"
        "Content-Disposition: attachment; filename=notes.txt\r\n\r\n# Notes\r\nFriday at ten.\r\n--b--\r\n");
    const QString d = document("Tom Lee <tom@example.org>", "Sat, 12 Dec 2026 18:02:00 +0100", "Notes", body,
                               mixed);
    // Confirms the level before rendering; without it, the check for "###" would not show that the
    // heading had moved.
    ASSERT_TRUE(d.contains("\n## Attachment: `notes.txt`\n")) << d.toStdString();
    const QString thread = render_thread({d, d});
    EXPECT_EQ(thread.count("The notes are attached."), 1);
    EXPECT_TRUE(thread.contains("\n### Attachment: `notes.txt`\n")) << thread.toStdString();
    EXPECT_FALSE(thread.contains("\n## Attachment"));
}

// The parts that can be read are used and the rest is left out: a date that does not parse is
// dropped, an address serves when there is no name, and with neither the bare sentence remains.
// The day loses its leading zero, so "05 Mar" becomes "5 Mar", and a quoted name loses its quotes
// but keeps its comma.
TEST(ThreadRender, QuotingLine) {
    EXPECT_EQ(quoting_line("Sat, 12 Dec 2026 18:02:00 +0100", "Tom <tom@example.org>"),
              "quoting the message of 12 Dec 2026 from Tom, shown above");
    EXPECT_EQ(quoting_line("Tue, 05 Mar 2024 09:03:00 +0100", "\"Lee, Tom\" <tom@example.org>"),
              "quoting the message of 5 Mar 2024 from Lee, Tom, shown above");
    EXPECT_EQ(quoting_line("someday", "tom@example.org"),
              "quoting the message from tom@example.org, shown above");
    EXPECT_EQ(quoting_line("", ""), "quoting the message, shown above");
    // A name is a stranger's text: it stays text.
    EXPECT_FALSE(quoting_line("", "![x](https://t.example/p.png) <a@b.c>").contains("!["));
}
