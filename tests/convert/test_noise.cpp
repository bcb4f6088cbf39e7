#include "convert/noise.h"
#include "support/layout.h"

#include <gtest/gtest.h>

using namespace papyra;

namespace {
const char* name(LineClass c) {
    return c == LineClass::Noise ? "noise" : c == LineClass::Skip ? "skip" : "content";
}
}  // namespace

TEST(NoiseLine, Table) {
    struct Case {
        const char* line;
        LineClass want;
    };
    const LineClass N = LineClass::Noise, S = LineClass::Skip, C = LineClass::Content;
    const Case cases[] = {
        {"--", N},
        {"-- ", C},
        {"---", C},
        {"See the disclaimer: below", N},
        {"CONFIDENTIALITY NOTICE: this", N},
        {"Sent from my iPhone", N},
        {"Get Outlook for Android", N},
        {"Join Microsoft Teams Meeting", N},
        {"Join: https://teams.microsoft.com/l/meetup-join/x", N},
        {"join: https://teams.microsoft.com/l/x", C},
        {"________________________________", N},
        {"call <tel:+15551234>", N},
        {"T: 555", N},
        {"P:+44 20", N},
        {"M: +1 555 12 34", N},
        {"F:\xd9\xa3", N},
        {"t: 555", C},
        {"O: (555) 123", C},
        {"X: 555", C},
        {"linkedin.com", N},
        {"LinkedIn.com", N},
        {"see linkedin.com", C},
        {"10 people will drive over", N},
        {"12 Main St", N},
        {"1 first", N},
        {"10 best", N},
        {"100 percent of the board", N},
        {"12  St", N},
        {"3 words", C},
        {"7 days ago", C},
        {"12 St", C},
        {"12 Stanford", N},
        {"12 Stanton", C},
        {"\xd9\xa1\xd9\xa2 Main Street", N},  // Arabic-Indic digits are digits
        {"jane@example.com<mailto:jane@example.com>", N},
        {"jane.doe@example.io", N},
        {"jane@example.de", C},
        {"mail jane@example.com", C},
        {"Springfield, IL 62704", N},
        {"springfield, IL 62704", C},
        {"Springfield, Il 62704", C},
        {"[cid:image001.png@01D]", S},
        {"[Image]", S},
        {"[image]", C},
        {"Hello world", C},
        {"", C},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(name(_is_noise_line(QString::fromUtf8(c.line))), name(c.want)) << c.line;
}

// The street rule on lines with long runs of blanks and dots, where the three
// overlapping runs of its pattern used to be tried against each other.
TEST(NoiseLine, StreetRuleOnLongRuns) {
    const QString blanks(1600, u' ');
    struct Case {
        QString line;
        LineClass want;
    };
    const Case cases[] = {
        {"1" + blanks + "x", LineClass::Content},
        {"1" + blanks + "Stanton", LineClass::Content},
        {"1" + blanks + "St", LineClass::Noise},
        {"1" + blanks + "x Ave.", LineClass::Noise},
        {"1 " + QString(1600, u'.') + "Rd", LineClass::Noise},
        {"1 " + QString(1600, u'.') + "!Rd", LineClass::Content},  // the run ends before the street word
        {"12" + blanks + "\t" + blanks + "main street", LineClass::Noise},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(name(_is_noise_line(c.line)), name(c.want)) << c.line.simplified().toStdString();
}

TEST(TrimSigTail, RemovesOnlyTrailingTitlesAndNames) {
    struct Case {
        QStringList in;
        QStringList out;
    };
    const Case cases[] = {
        {{"Body", "Lead the effort"}, {"Body"}},
        {{"Body", "VP, Sales"}, {"Body"}},
        {{"Body", "Thanks Everyone"}, {"Body"}},
        {{"Body", "Best Regards", "  ", ""}, {"Body"}},
        {{"Body", "Jane Smith (she/her)"}, {"Body"}},
        {{"Body", "Leadership update"}, {"Body", "Leadership update"}},
        {{"Body", "Bob"}, {"Body", "Bob"}},
        {{"Body", QString::fromUtf8("José Álvarez")}, {"Body", QString::fromUtf8("José Álvarez")}},
        {{"Jane Smith", "Body"}, {"Jane Smith", "Body"}},
        {{"Jane Smith", "Senior Analyst"}, {}},
        {{"One Two Three Four Five"}, {"One Two Three Four Five"}},
    };
    for (Case c : cases) {
        _trim_sig_tail(c.in);
        EXPECT_EQ(c.in, c.out) << c.out.join("|").toStdString();
    }
}

TEST(StripNoise, ReplyChainCleanedPerMessage) {
    const QString body =
        "Hi team,\n\nPlease see the numbers below.\n\nThanks,\nJane Smith\nSenior Analyst\n"
        "M: +1 555 12 34\n\nFrom: Bob Jones <bob@example.com>\nSent: Monday\nSubject: numbers\n\n"
        "Can you send the numbers?\n\nBob\nSent from my iPhone\nignored after noise";
    EXPECT_EQ(strip_noise(body),
              "Hi team,\n\nPlease see the numbers below.\n\nThanks,\n\n"
              "From: Bob Jones <bob@example.com>\nSent: Monday\nSubject: numbers\n\n"
              "Can you send the numbers?\n\nBob");
}

TEST(StripNoise, Table) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        // The first line never opens a segment.
        {"From: a@b.c\nhello\n--\nsig", "From: a@b.c\nhello"},
        {"Hello\n[cid:abc]\n[Image]\nWorld", "Hello\nWorld"},
        // A noise-only segment vanishes with its separating empty line.
        {"Hi\n\nFrom: q@r.s\nJoin Microsoft Teams Meeting\nagenda\n\nFrom: t@u.v\nok",
         "Hi\n\nFrom: q@r.s\n\nFrom: t@u.v\nok"},
        // A quoted message's header lines are its own, never noise.
        {"Hi\n\nFrom: Microsoft Teams Meeting <x@y.z>\nagenda",
         "Hi\n\nFrom: Microsoft Teams Meeting <x@y.z>\nagenda"},
        // CR LF bodies: the carriage returns go with the trailing white space, and
        // blank lines holding one keep their line feeds apart from the run rule.
        {"Hi\r\n  indented\r\n\r\n\r\n\r\nEnd\r\n", "Hi\n  indented\n\n\n\nEnd"},
        // Mail-link fragments go, even across line feeds and with the blanks before them.
        {"Mail Bob <mailto:bob@x.com>\nnext", "Mail Bob\nnext"},
        {"a<mailto:x\ny>b", "ab"},
        // A fragment needs a target and a closing ">"; the search goes on after one that has none.
        {"a<mailto:>b <mailto:c>d", "a<mailto:>b d"},
        {"<mailto:x <mailto:y", "<mailto:x <mailto:y"},
        {"<<mailto:x>> <mailto:<mailto:y>z>", "<> z>"},
        // Every trailing signature line of a message goes, down to nothing.
        {"Jane Smith\nSenior Analyst\n\nFrom: q@r.s\nok\nVP", "From: q@r.s\nok"},
        {"x\n\nFrom: q@r.s\n\n  \nFrom: t@u.v\nBob Lee", "x\n\nFrom: q@r.s\n\nFrom: t@u.v"},
        {"[Bob](mailto:bob@x.com)", "[Bob](mailto:bob@x.com)"},
        // Blank lines holding spaces keep their line feeds apart from the run rule.
        {"a\n \n \n \nb", "a\n\n\n\nb"},
        {"a\n\n\n\n\nb", "a\n\nb"},
        // The separator line "--" ends the segment; a "From:" line without "@" does not split.
        {"a\nFrom: nobody\n--\nz", "a\nFrom: nobody"},
        {"\xc2\xa0 text \xe3\x80\x80", "text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strip_noise(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(StripNoise, SignatureSeparatorDropsOnlyTheSignature) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Hi\n--\nJane\nACME Corp\n+1 555 0100", "Hi"},
        // After a patch trailer the reply stays from its "wrote:" line on.
        {"fix\n-- \n2.39.2\n\nOn Tue, Bob wrote:\n> fix\nApplied, thanks.",
         "fix\n\nOn Tue, Bob wrote:\n> fix\nApplied, thanks."},
        {"fix\n-- \n2.39.2\nOn Tue, Bob wrote:\n> fix", "fix\nOn Tue, Bob wrote:\n> fix"},
        {"a\n--\nsig\n> quoted\nreply", "a\n> quoted\nreply"},
        {"a\n--\nsig\n## Next item\ntext", "a\n## Next item\ntext"},
        // A quoted message's start ends the window and opens a message of its own.
        {"a\n--\nsig\n-----Original Message-----\nold", "a\n\n-----Original Message-----\nold"},
        {"a\n--\n---------- Forwarded message ---------\nold",
         "a\n\n---------- Forwarded message ---------\nold"},
        {"a\n--\nBegin forwarded message:\nold", "a\n\nBegin forwarded message:\nold"},
        {"a\n--\nsig\nFrom: Bob Lee\nSent: Monday, 4 March 2024 10:00\nTo: Ann\nold",
         "a\n\nFrom: Bob Lee\nSent: Monday, 4 March 2024 10:00\nTo: Ann\nold"},
        {"a\n--\nsig\nOn 4 Mar 2024, at 10:00, Bob <b@x.org> wrote:\nold",
         "a\n\nOn 4 Mar 2024, at 10:00, Bob <b@x.org> wrote:\nold"},
        // Lines no signature has: a long line, a log or diff line.
        {"a\n--\nsig\nThe build passes on every board we have, the Nuvoton one included, since the last fix.",
         "a\nThe build passes on every board we have, the Nuvoton one included, since the last fix."},
        {"grep -C1 out\n--\nsrc/main.c-12-int x;\nsrc/main.c:13:  foo();",
         "grep -C1 out\nsrc/main.c-12-int x;\nsrc/main.c:13:  foo();"},
        {"log\n--\n2024-03-04 10:00:01 start\n[ERROR] stop", "log\n2024-03-04 10:00:01 start\n[ERROR] stop"},
        {"a\n--\ndiff --git a/x b/x\n+++ b/x", "a\ndiff --git a/x b/x\n+++ b/x"},
        {"a\n--\nTraceback (most recent call last):\n  File \"x.py\", line 3",
         "a\nTraceback (most recent call last):\n  File \"x.py\", line 3"},
        // An empty line after the signature's lines ends it; one right after "--" does not.
        {"a\n--\nJane\nACME Corp\n\nThe next item is the budget.", "a\n\nThe next item is the budget."},
        {"a\n--\n\nJane\nACME Corp", "a"},
        {"a\n--\nJane Doe\nACME Corp\n\nPhone: +1 555 0100\nwww.acme.example", "a"},
        {"a\n--\nJane Doe\n\njane@acme.example", "a"},
        {"a\n--\nJane Doe\n\nACME Corporation\nSpringfield\nTel: +1 555 0100\n\nnext", "a\n\nnext"},
        {"fix\n-- \n2.43.0\n\nLooks good to me.\nAnn\nann@example.org", "fix\n\nLooks good to me.\nAnn"},
        // A reply that names an address or a web page is no contact block.
        {"fix\n-- \n2.43.0\n\nThe run at https://ci.example/123 passes.",
         "fix\n\nThe run at https://ci.example/123 passes."},
        // A link counts by its text, not by its target.
        {"a\n--\nJane Doe\n[ACME Corporation](<https://www.acme.example/about/people/jane-doe/contact-card>)",
         "a"},
        // Twelve lines at most, the "--" line and blank lines counted.
        {"a\n--\n\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\nkept\nand more", "a\nkept\nand more"},
        {"a\n--\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11", "a"},
        // Other noise inside a signature still ends the message.
        {"a\n--\nJane\nSent from my iPhone\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13", "a"},
        // The next message of a chain is read on its own.
        {"a\n--\nsig\nFrom: b@c.d\nb\n--\nsig2", "a\n\nFrom: b@c.d\nb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strip_noise(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(StripNoise, LongPathologicalLinesFinish) {
    // A line that nearly matches the street rule must not blow up the regex engine.
    const QString line = "1 " + QString(" a").repeated(20000);
    EXPECT_EQ(strip_noise(line + "\nend"), line.trimmed() + "\nend");
}

// A noise line drops the rest of its own run only: outside a quote to the next
// quoted block or quoted message, inside one to the end of its block.
TEST(StripNoise, NoiseDropsOnlyItsRun) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // The reply written on a phone, above the message it answers.
        {"Yes, Friday.\n\nSent from my iPhone\n\nOn 12 Dec 2026, at 18:02, Tom <tom@example.org> wrote:\n\n"
         "Can we meet on Friday?",
         "Yes, Friday.\n\nOn 12 Dec 2026, at 18:02, Tom <tom@example.org> wrote:\n\nCan we meet on Friday?"},
        {"Yes.\nSent from my iPhone\nJane\n> Can we meet?\n> Tom", "Yes.\n> Can we meet?\n> Tom"},
        // An answer below a quoted footer stays, and so do the quoted lines before it.
        {"> Can we meet?\n> Sent from my iPhone\n> Tom\nYes, Friday.", "> Can we meet?\nYes, Friday."},
        {"> a\n> Sent from my iPhone\n> x\n> > deeper\nreply", "> a\n> > deeper\nreply"},
        // A localised Outlook header without an address, below a row of underscores.
        {"Danke.\n\n________________________________\nVon: Tom Lee\nGesendet: Samstag, 12. Dezember 2026 18:02\n"
         "An: Ann\nBetreff: Budget\n\nWie hoch ist es?",
         "Danke.\n\nVon: Tom Lee\nGesendet: Samstag, 12. Dezember 2026 18:02\nAn: Ann\nBetreff: Budget\n\n"
         "Wie hoch ist es?"},
        // A header's own lines are never noise, so two messages never read as one.
        {"Hi\n\nFrom: Tom Lee\nSent: Saturday\nTo: info@example.com\nSubject: Disclaimer: new rules\n\nThe rules.",
         "Hi\n\nFrom: Tom Lee\nSent: Saturday\nTo: info@example.com\nSubject: Disclaimer: new rules\n\nThe rules."},
        // Noise in a quoted message drops to that message's end, not further.
        {"Hi\n\nFrom: Tom <t@x.org>\nSent: Sat\nTo: Ann\n\nText\nSent from my iPhone\nmore\n\n"
         "From: Ann <a@x.org>\nSent: Fri\nTo: Tom\n\nOlder",
         "Hi\n\nFrom: Tom <t@x.org>\nSent: Sat\nTo: Ann\n\nText\n\nFrom: Ann <a@x.org>\nSent: Fri\nTo: Tom\n\nOlder"},
        {"> Hi\n> Sent from my iPhone\n> dropped\n>\n> On 12 Dec 2026, at 18:02, Tom <t@x.org> wrote:\n> kept",
         "> Hi\n> On 12 Dec 2026, at 18:02, Tom <t@x.org> wrote:\n> kept"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strip_noise(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
