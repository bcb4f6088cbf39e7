/*
 * Checks how a subject line becomes a lower-case, hyphenated slug, and how that slug is joined to
 * a date, a six-digit number and an upper-cased kind to form an identifier. The identifier tests
 * first build a temporary layout, which fixes the date and the random draw, so exact strings can
 * be compared.
 */
#include "convert/naming.h"
#include "support/layout.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace papyra;

TEST(Slugify, Table) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Just one reply prefix goes, and only at the very start: "Re: Fwd: Lunch?" keeps "fwd", and
    // two leading spaces keep "re".
    const Case cases[] = {
        {"RE: Q3 Budget -- Final!!", "q3-budget-final"},
        {"Re: Fwd: Lunch?", "fwd-lunch"},
        {"RE:RE: loop", "re-loop"},
        {"fw :  x", "x"},
        {"Budget_Q1 / Q3 & Q4", "budget-q1-q3-q4"},
        {"Café Plans für Q3", "café-plans-für-q3"},
        {"x²½ test", "x²½-test"},
        {"  Re: leading space", "re-leading-space"},
        {"!!!", ""},
        {"", ""},
        {"Cafe\xcc\x81 bar", "cafe-bar"},  // a combining accent is no word character
        {"a\xc2\xa0"
         "b\xe3\x80\x80"
         "c",
         "a-b-c"},  // no-break and ideographic spaces
        {"\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2 \xe4\xb8\x96\xe7\x95\x8c", "привет-世界"},
        {"-- x --", "x"},
        {"\xf0\x90\x90\x80 z", "\xf0\x90\x90\xa8-z"},  // U+10400 lower-cases to U+10428
    };
    for (const Case& c : cases) EXPECT_EQ(slugify(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Slugify, LengthCutsAtLastHyphen) {
    EXPECT_EQ(slugify(QString(60, u'A')), QString(50, u'a'));
    // The first 50 characters end exactly after "iota", yet the cut still falls back to the hyphen
    // before it, leaving 45.
    EXPECT_EQ(slugify("alpha-beta-gamma-delta-epsilon-zeta-eta-theta-iota-kappa-mu"),
              "alpha-beta-gamma-delta-epsilon-zeta-eta-theta");
    EXPECT_EQ(slugify(QString(44, u'x') + " abcde fgh"), QString(44, u'x'));
    // Code points, not UTF-16 units: 50 letters outside the BMP fit exactly.
    const QString wide = QString::fromUtf8("\xf0\x90\x90\xa8").repeated(50);  // U+10428, lower case
    EXPECT_EQ(slugify(wide), wide);
    EXPECT_EQ(slugify(wide + "x"), wide);
}

TEST(MakeTid, FieldsAndPadding) {
    papyra::testing::TempLayout layout;  // 2024-03-07, draws 42
    EXPECT_EQ(_make_tid("email", "q3-budget"), "TID_20240307_000042_EMAIL_q3-budget");
    EXPECT_EQ(_make_tid("forge", ""), "TID_20240307_000042_FORGE_");
    // The callback receives an exclusive bound, so n - 1 is the largest draw; 999999 shows the
    // bound is 1000000.
    set_random([](std::uint32_t n) { return n - 1; });
    EXPECT_EQ(_make_tid("pulse", "x"), "TID_20240307_999999_PULSE_x");
}

TEST(MakeTid, RealGeneratorGivesSixDigits) {
    papyra::testing::TempLayout layout;
    set_random({});  // the real generator, restored to the fixed one by the layout's end
    static const QRegularExpression form("^TID_20240307_[0-9]{6}_EMAIL_s$");
    // About one draw in ten is below 100000, so 200 rounds would almost surely expose lost zero
    // padding.
    for (int i = 0; i < 200; ++i) {
        const QString tid = _make_tid("email", "s");
        ASSERT_TRUE(form.match(tid).hasMatch()) << tid.toStdString();
    }
}
