// The invisible characters that can carry words nobody sees, and the joiners
// that scripts and emoji need.
#include "base/text_classes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextClasses, InvisibleCharactersGoJoinersStay) {
    struct Case {
        const char* name;
        std::u32string in, out;
    };
    const Case cases[] = {
        {"tag characters", U"a\U000E0069\U000E0067\U000E006E\U000E007Fb", U"ab"},
        {"bidirectional controls and marks", U"\u202Ecod.exe\u202C \u2066x\u2069\u200E\u200F", U"cod.exe x"},
        {"one variation selector stays, the run after it goes", U"\u2764\uFE0F\uFE0F\U000E0100\uFE0E!",
         U"\u2764\uFE0F!"},
        {"a removed character does not part a run", U"\u263A\uFE0F\U000E0001\uFE0F", U"\u263A\uFE0F"},
        {"joiners stay", U"\U0001F468\u200D\U0001F4BB \u0915\u094D\u200C\u0937",
         U"\U0001F468\u200D\U0001F4BB \u0915\u094D\u200C\u0937"},
        {"nothing to remove", U"plain", U"plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(papyra::text::strip_invisible(QString::fromUcs4(c.in.data(), qsizetype(c.in.size()))),
                  QString::fromUcs4(c.out.data(), qsizetype(c.out.size())))
            << c.name;
}

}  // namespace
