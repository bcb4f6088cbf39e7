// The text of text/enriched and text/richtext parts, as a reader sees it.
#include "mime/enriched.h"

#include <gtest/gtest.h>

using namespace papyra;

TEST(TextParts, EnrichedWithoutItsCommands) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<bold>Now</bold> is the time", "Now is the time"},
        {"a <<b> c", "a <b> c"},                                    // "<<" is a "<"
        {"one\nline\n\ntwo\n\n\nthree", "one line\ntwo\n\nthree"},  // n line breaks: n - 1
        {"<color><param>red</param>Red</color> text", "Red text"},
        {"a < b, not a command", "a < b, not a command"},
        {"<x-unknown>kept</x-unknown>", "kept"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enriched_to_text(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TextParts, RichtextWithoutItsCommands) {
    EXPECT_EQ(richtext_to_text("<bold>Hi</bold> there<nl>next<lt>tag>\nsame line"),
              "Hi there\nnext<tag> same line");
}
