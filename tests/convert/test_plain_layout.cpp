// The layout of plain text before noise stripping: white-space lines are
// empty lines, and prose that a program indented deep is moved left, while
// code, logs and quotes keep their indentation.
#include "convert/plain_layout.h"

#include <gtest/gtest.h>

using namespace papyra;

TEST(PlainLayout, BlankLinesAndDeepProse) {
    const struct {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"white-space lines are empty", "a\n   \n\t\n \nb", "a\n\n\n\nb"},
        {"deep prose moves left, lines keep their offsets",
         "Hi\n\n                        Hi Netec Helpdesk\n                         on device FILE-SRV",
         "Hi\n\nHi Netec Helpdesk\n on device FILE-SRV"},
        {"a code block of four columns stays", "See:\n\n    the build fails here\n    and there",
         "See:\n\n    the build fails here\n    and there"},
        {"deep code stays", "        x = compute(a, b);\n        return x;",
         "        x = compute(a, b);\n        return x;"},
        {"a call stays", "            print(value)\n            done",
         "            print(value)\n            done"},
        {"a fence stays", "        ```\n        text", "        ```\n        text"},
        {"a quote stays", "         > quoted words\n         > more",
         "         > quoted words\n         > more"},
        {"mostly numbers stay", "          12 34\n          56 78\n          ab",
         "          12 34\n          56 78\n          ab"},
        {"a tab counts four columns", "\t\tDear Bob,\n\t\tthanks.", "Dear Bob,\nthanks."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain_layout(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.name;
}
