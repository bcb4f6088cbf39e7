// Pattern starters: the four texts letter for letter, one-pass filling, the
// written file, and the rules around thread IDs and the date line.
#include "patterns/patterns.h"

#include "base/clock.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"
#include "support/faults.h"
#include "support/layout.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace papyra;
using papyra::testing::fixture;
using papyra::testing::TempLayout;

namespace {

// One filled starter: the values that go in, and the number of line breaks expected in the result.
struct Golden {
    const char* pattern;
    int lines;
    const char* name;  // inserted unchanged, never searched for placeholders
    const char* tid;
    const char* topic;  // as typed, in the title line; also never searched
};

// tests/fixtures/patterns/<pattern>.md holds each starter as filled with these
// values and the date 2024-03-07.
const Golden GOLDENS[] = {
    {"tunnel", 32, "Ann-Lee", "TID_20240307_123456_TUNNEL_q3-budget", "Q3 budget"},
    {"pulse", 39, "Zo\xc3\xab {date}", "TID_20240307_123456_PULSE_standup", "Stand-up {thread_id}"},
    {"forge", 49, "Ann-Lee", "TID_20240307_123456_FORGE_q3-budget", "Q3 budget"},
    {"senate", 59, "{human_name} & <b>\\n</b>", "TID_20240307_123456_SENATE_", "???"},
};

}  // namespace

// Values that contain placeholders themselves show that filling is a single pass: the name
// "Zo\xc3\xab {date}" must keep its "{date}", although the same call fills in a date.
TEST(PatternTemplates, FilledTextMatchesGoldenLetterForLetter) {
    for (const Golden& g : GOLDENS) {
        SCOPED_TRACE(g.pattern);
        const PatternTemplate* tpl = find_template(QString::fromLatin1(g.pattern));
        // ASSERT, since the pointer is dereferenced next.
        ASSERT_NE(tpl, nullptr);
        const QString filled = fill_template(*tpl, QString::fromUtf8(g.name), QString::fromLatin1(g.tid),
                                             QStringLiteral("2024-03-07"), QString::fromUtf8(g.topic));
        const QByteArray expected = fixture(QStringLiteral("patterns/%1.md").arg(QLatin1String(g.pattern)));
        EXPECT_EQ(filled.toUtf8().toStdString(), expected.toStdString());
        // The text ends with exactly one line break, so counting breaks gives the number of lines.
        EXPECT_EQ(filled.count(u'\n'), g.lines);
        EXPECT_TRUE(filled.endsWith(u'\n') && !filled.endsWith(QStringLiteral("\n\n")));
        EXPECT_FALSE(filled.contains(u'\r'));
        EXPECT_FALSE(filled.contains(QStringLiteral(" - ")));  // long dashes are U+2014
    }
}

TEST(PatternTemplates, UnknownNamesAreNotFound) {
    // Lookup is exact: another case, or one trailing blank, is already a different name.
    for (const char* name : {"Tunnel", "TUNNEL", "", "meeting", "tunnel "})
        EXPECT_EQ(find_template(QString::fromLatin1(name)), nullptr) << name;
}

TEST(GeneratePattern, WritesStarterUnderThreadIdAndGivesItsText) {
    TempLayout layout;
    // The outbox does not exist yet, so the call has to create it as well.
    ASSERT_FALSE(QFileInfo::exists(OUTBOX));
    const PatternResult r = generate_pattern(QStringLiteral("forge"), QStringLiteral("Ann-Lee"),
                                             QStringLiteral("Q3 budget"));

    const QString name = QFileInfo(r.path).fileName();
    // The date comes from the test clock; the six digits are drawn at random, so the expression
    // accepts any. The group captures the ID without ".md" for the comparisons below.
    static const QRegularExpression form(QStringLiteral("^(TID_20240307_\\d{6}_FORGE_q3-budget)\\.md$"));
    const auto m = form.match(name);
    ASSERT_TRUE(m.hasMatch()) << name.toStdString();
    EXPECT_EQ(QFileInfo(r.path).absolutePath(), QFileInfo(OUTBOX).absoluteFilePath());

    // Filled again with the ID taken from the file name, which proves that the name and the text
    // carry the same ID.
    const QString expected = fill_template(*find_template(QStringLiteral("forge")), QStringLiteral("Ann-Lee"),
                                           m.captured(1), QStringLiteral("2024-03-07"),
                                           QStringLiteral("Q3 budget"));
    EXPECT_EQ(r.text, expected);
    EXPECT_EQ(layout.read(r.path), expected.toUtf8());  // line feeds on this platform
    const QStringList lines = r.text.split(u'\n');
    EXPECT_EQ(lines.at(1), QStringLiteral("## Thread: [%1]").arg(m.captured(1)));
    EXPECT_EQ(lines.at(13), QStringLiteral("**Submitted by:** Ann-Lee"));
    EXPECT_EQ(lines.at(14), QStringLiteral("**Date:** 2024-03-07"));
    // The topic as typed stands in the title, and only there.
    EXPECT_EQ(lines.at(0), QStringLiteral("# Forge \u2014 Blind Brainstorm: Q3 budget"));
    // The slug "q3-budget" in the thread ID differs in case and hyphen, so it does not add to this
    // count.
    EXPECT_EQ(r.text.count(QStringLiteral("Q3 budget")), 1);
}

TEST(GeneratePattern, PunctuationTopicGivesEmptySlug) {
    TempLayout layout;
    const PatternResult r = generate_pattern(QStringLiteral("tunnel"), QStringLiteral("A"),
                                             QStringLiteral("???"));
    EXPECT_TRUE(QFileInfo(r.path).fileName().endsWith(QStringLiteral("_TUNNEL_.md"))) << r.path.toStdString();
    // The tunnel's subject line stays a prompt; the topic is in the title only.
    EXPECT_TRUE(r.text.contains(QStringLiteral("\n**Subject:** [topic]\n")));
    EXPECT_TRUE(r.text.startsWith(QStringLiteral("# Tunnel Communication: ???\n")));
}

TEST(GeneratePattern, DateLineHasItsOwnClockReading) {
    TempLayout layout;
    int readings = 0;
    // The first reading is one microsecond before midnight and later ones fall on the next day.
    // The thread ID takes the first, hence TID_20240307, and the date line a later one, hence
    // 2024-03-08. Sharing one reading between them would fail the last check.
    set_clock([&readings] {
        LocalTime t = papyra::testing::fixed_time();
        if (readings++ > 0) {
            t.day = 8;
            t.hour = 0;
            t.minute = 0;
            t.second = 0;
            t.microsecond = 0;
        } else {
            t.hour = 23;
            t.minute = 59;
            t.second = 59;
            t.microsecond = 999999;
        }
        return t;
    });
    const PatternResult r = generate_pattern(QStringLiteral("pulse"), QStringLiteral("B"),
                                             QStringLiteral("x"));
    EXPECT_TRUE(QFileInfo(r.path).fileName().startsWith(QStringLiteral("TID_20240307_")));
    EXPECT_EQ(r.text.split(u'\n').at(11), QStringLiteral("**Date:** 2024-03-08"));
}

TEST(GeneratePattern, RepeatedThreadIdNeverReplacesExistingFile) {
    TempLayout layout;
    // Draws run 0, 1, 2 and so on, so a repeated draw can be forced by setting the counter back.
    std::uint32_t draw = 0;
    set_random([&draw](std::uint32_t n) { return draw++ % n; });
    const PatternResult first = generate_pattern(QStringLiteral("senate"), QStringLiteral("A"),
                                                 QStringLiteral("t"));
    // Pattern and topic are the same too, so the first ID drawn matches the existing file's name
    // in full, and the second starter has to draw again.
    draw = 0;  // the next starter draws the same thread ID first
    const PatternResult second = generate_pattern(QStringLiteral("senate"), QStringLiteral("B"),
                                                  QStringLiteral("t"));
    EXPECT_NE(second.path, first.path);
    EXPECT_EQ(layout.read(first.path), first.text.toUtf8());
    EXPECT_EQ(layout.read(second.path), second.text.toUtf8());

    // With a generator stuck on one value no free name can be drawn: the
    // failure is reported and the existing file is kept.
    int stuck_draws = 0;
    set_random([&stuck_draws](std::uint32_t) {
        ++stuck_draws;
        return 0u;
    });
    // Succeeds although the generator is stuck: "tunnel" and "u" make a name that is not taken
    // yet. It uses up the one name the generator can give for them.
    const PatternResult third = generate_pattern(QStringLiteral("tunnel"), QStringLiteral("C"),
                                                 QStringLiteral("u"));
    // Counts the draws of the failing call alone.
    stuck_draws = 0;
    try {
        generate_pattern(QStringLiteral("tunnel"), QStringLiteral("D"), QStringLiteral("u"));
        // ADD_FAILURE lets the test go on to check the draws and the kept file; FAIL would return
        // at once.
        ADD_FAILURE() << "wrote under a taken name";
    } catch (const Error& e) {
        // Names the outbox and not a file, since no file name was settled on.
        EXPECT_EQ(QString(e.what()), OUTBOX + ": no free thread ID for a new document");
    }
    // One draw for each attempt, and the attempts end at 100 rather than looping for ever.
    EXPECT_EQ(stuck_draws, 100);
    EXPECT_EQ(layout.read(third.path), third.text.toUtf8());
}

TEST(GeneratePattern, FailuresNameTheirCause) {
    TempLayout layout;
    try {
        generate_pattern(QStringLiteral("meeting"), QStringLiteral("A"), QStringLiteral("t"));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("meeting"), std::string::npos) << e.what();
    }
    // An unknown pattern must be refused before anything is written. Hidden entries are included
    // so that a leftover dot file would show.
    EXPECT_TRUE(QDir(OUTBOX).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    // An outbox that is a plain file cannot take a starter.
    const QString blocker = layout.write(QStringLiteral("not-a-folder"), "x");
    layout.configure([&](Config& cfg) { cfg.outbox = blocker; });
    EXPECT_THROW(generate_pattern(QStringLiteral("tunnel"), QStringLiteral("A"), QStringLiteral("t")), Error);
}

TEST(GeneratePattern, WriteFailureDrawsOnceAndLeavesNoFile) {
    TempLayout layout;
    // Made beforehand, so that the outbox is already there when writes are limited.
    ensure_dir(OUTBOX);
    int draws = 0;
    set_random([&](std::uint32_t) {
        ++draws;
        return 7u;
    });
    // Declared outside the block so that the checks run after the write limit has gone out of
    // scope. It stays empty if nothing is thrown, and the comparison then fails.
    QString message;
    {
        const papyra::testing::WriteLimit disk(64);  // smaller than any starter
        try {
            generate_pattern(QStringLiteral("forge"), QStringLiteral("A"), QStringLiteral("t"));
        } catch (const Error& e) {
            message = QString::fromUtf8(e.what());
        }
    }
    // The drawn 7 appears padded to six digits, 000007. The end of the message is the system's
    // text for a file over its size limit.
    EXPECT_EQ(message, OUTBOX + "/TID_20240307_000007_FORGE_t.md: cannot write: File too large");
    // A failed write must not be mistaken for a taken name, which would lead to another draw and
    // another attempt.
    EXPECT_EQ(draws, 1);
    // A partly written file would show here, under its final name or a hidden one.
    EXPECT_TRUE(QDir(OUTBOX).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}
