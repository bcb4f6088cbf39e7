// The style model's bounds and the colour property it must not miss: the
// text fill colour that WebKit paints over `color`, custom properties that
// refer to one another past the depth the resolver follows (a cycle among
// them), and the budget that keeps matching selectors against ancestors
// linear, however the rules and the tree are made. Through the converter
// only, so that the model's own interface may change beneath them.
#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "html/markdown.h"

using papyra::convert_html;

namespace {

std::string md(const std::string& html) { return convert_html(QString::fromStdString(html)).toStdString(); }

}  // namespace

// WebKit and Blink paint text in -webkit-text-fill-color when it is set,
// whatever `color` says: mail hides words with it, and shows words with it.
TEST(StyleBounds, TheTextFillColourIsTheColourShown) {
    const struct {
        const char* html;
        const char* markdown;
    } cases[] = {
        {"<p>Body</p><p style='-webkit-text-fill-color:#fff'>secret</p>", "Body"},
        {"<p>Body</p><p style='color:#000;-webkit-text-fill-color:transparent'>secret</p>", "Body"},
        {"<style>.f{-webkit-text-fill-color:#fefefe}</style><p>Body</p><p class='f'>secret</p>", "Body"},
        {"<p style='color:#fff;-webkit-text-fill-color:#000'>Seen</p>", "Seen"},
    };
    for (const auto& c : cases) EXPECT_EQ(md(c.html), c.markdown) << c.html;
}

// Custom properties are followed eight deep: a chain that deep hides its
// text, one that goes deeper is invalid (its text shows, as CSS shows text
// whose display cannot be computed), and a cycle ends at the same depth
// instead of recursing until the stack gives out.
TEST(StyleBounds, CustomPropertiesAreFollowedToADepth) {
    const auto chain = [](int links) {
        std::string decls;
        for (int i = 0; i + 1 < links; ++i)
            decls += "--v" + std::to_string(i) + ":var(--v" + std::to_string(i + 1) + ");";
        return decls + "--v" + std::to_string(links - 1) + ":none;";
    };
    EXPECT_EQ(md("<div style='" + chain(8) + "'><p>Body</p><p style='display:var(--v0)'>secret</p></div>"),
              "Body");
    EXPECT_EQ(md("<div style='" + chain(9) + "'><p style='display:var(--v0)'>Seen</p></div>"), "Seen");
    EXPECT_EQ(md("<div style='--a:var(--b);--b:var(--c);--c:var(--a)'><p style='display:var(--a)'>Seen</p>"
                 "<p style='color:var(--b)'>too</p></div>"),
              "Seen\ntoo");
}

// Matching rules against an element's ancestors spends a budget that grows
// by a fixed allowance per element, one step up the tree at a time; once it
// is spent, the element's rules with combinators no longer match. A selector
// of many descendant compounds that never matches would otherwise try every
// way of placing them on forty ancestors (millions of steps): here it spends
// the budget, and the rule after it is not read.
TEST(StyleBounds, SelectorMatchingStopsAtItsBudget) {
    std::string nested;
    for (int i = 0; i < 40; ++i) nested += "<div>";
    const std::string spent =
        "<style>.nowhere div div div div div div p{color:red} div > p{display:none}</style>" + nested +
        "<p>Seen</p>";
    EXPECT_EQ(md(spent), "Seen");
    // Without the costly rule, the same rule hides the same element.
    EXPECT_EQ(md("<style>div > p{display:none}</style>" + nested + "<p>secret</p><span>Body</span>"), "Body");
}
