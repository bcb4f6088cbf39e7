// The style model's bounds and the colour property it must not miss: the
// text fill colour that WebKit paints over `color`, custom properties that
// refer to one another past the depth the resolver follows (a cycle among
// them), and the budget that keeps matching selectors against ancestors
// linear, however the rules and the tree are made.
#include <gtest/gtest.h>

#include <gumbo.h>

#include <QString>

#include <string>

#include "html/markdown.h"
#include "html/style.h"

using namespace papyra::html;
using papyra::convert_html;

namespace {

struct Parsed {
    GumboOutput* out;
    ~Parsed() { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

// The element of `tag` nearest the root, and the elements above it.
const GumboElement* find(const GumboNode* n, GumboTag tag, Ancestors& above) {
    if (n->type != GUMBO_NODE_ELEMENT) return nullptr;
    if (n->v.element.tag == tag) return &n->v.element;
    above.push_back(&n->v.element);
    for (unsigned i = 0; i < n->v.element.children.length; ++i)
        if (const GumboElement* e = find(static_cast<const GumboNode*>(n->v.element.children.data[i]), tag,
                                         above))
            return e;
    above.pop_back();
    return nullptr;
}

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
// instead of recursing until the document's budget is spent.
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
    // The cycle costs its few references each time it is used, not the
    // document's whole budget of substitutions at once.
    StyleSheet sheet;
    sheet.add("*{--a:var(--b);--b:var(--a)}");
    const Parsed doc{gumbo_parse("<p style='display:var(--a);color:var(--b)'>t</p>")};
    Ancestors above;
    const GumboElement* p = find(doc.out->root, GUMBO_TAG_P, above);
    ASSERT_TRUE(p);
    long budget = 1 << 20;
    Visual v;
    EXPECT_TRUE(style_element(*p, root_visual(), sheet, above, budget, v));
    EXPECT_LT(sheet.var_spent(), 100u);
}

// Matching a rule against the ancestors spends the budget it is given, one
// step up the tree at a time, and stops there: a selector of many
// descendant compounds that never matches would otherwise try every way of
// placing its compounds on forty ancestors (millions of steps).
TEST(StyleBounds, SelectorMatchingStopsAtItsBudget) {
    std::string html;
    for (int i = 0; i < 40; ++i) html += "<div>";
    html += "<p>text</p>";
    const Parsed doc{gumbo_parse(html.c_str())};
    Ancestors above;
    const GumboElement* p = find(doc.out->root, GUMBO_TAG_P, above);
    ASSERT_TRUE(p);
    ASSERT_GE(above.size(), 40u);

    StyleSheet hard;
    hard.add(".nowhere div div div div div div p{display:none}");
    long budget = 10000;
    Visual v;
    EXPECT_TRUE(style_element(*p, root_visual(), hard, above, budget, v));
    EXPECT_LT(budget, 0) << "the budget was spent";
    EXPECT_GT(budget, -1000) << "and the walk stopped once it was";

    // With steps to spare, a rule of combinators matches as ever.
    StyleSheet easy;
    easy.add("div div > div p{display:none}");
    long enough = 10000;
    EXPECT_FALSE(style_element(*p, root_visual(), easy, above, enough, v));
    EXPECT_GT(enough, 0);
}
