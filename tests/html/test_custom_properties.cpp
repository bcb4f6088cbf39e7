// Custom properties resolved through var() within two bounds: a resolved
// value past 16 KiB is invalid, and a document's substitutions together
// write at most 1 MiB; past either, a property that needs one is invalid,
// as CSS treats a value that cannot be computed. Counted on the style sheet.
#include <gtest/gtest.h>

#include <gumbo.h>

#include <QString>

#include <memory>
#include <string>

#include "html/markdown.h"
#include "html/style.h"

using namespace papyra::html;

namespace {

struct Parsed {
    GumboOutput* out;
    ~Parsed() { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

// The first element of `tag` in the document.
const GumboNode* first(const GumboNode* n, GumboTag tag) {
    if (n->type != GUMBO_NODE_ELEMENT) return nullptr;
    if (n->v.element.tag == tag) return n;
    for (unsigned i = 0; i < n->v.element.children.length; ++i)
        if (const GumboNode* e = first(static_cast<const GumboNode*>(n->v.element.children.data[i]), tag))
            return e;
    return nullptr;
}

// Custom properties --a to --h, each ten times the one before: --d resolves
// to 10^4 characters, --e to 10^5 (past the value cap), --h to 10^8.
std::string levels() {
    std::string css = "--a:xxxxxxxxxx;";
    for (char c = 'b'; c <= 'h'; ++c) {
        css += "--" + std::string(1, c) + ':';
        for (int i = 0; i < 10; ++i) css += "var(--" + std::string(1, char(c - 1)) + ')';
        css += ';';
    }
    return css;
}

struct Styled {
    bool seen = false;
    Visual visual;
};

// Styles the <p> of `html` (its <div> parent first) against `sheet`.
Styled style_p(const std::string& html, const StyleSheet& sheet) {
    const Parsed doc{gumbo_parse(html.c_str())};
    const GumboNode* div = first(doc.out->root, GUMBO_TAG_DIV);
    const GumboNode* p = first(doc.out->root, GUMBO_TAG_P);
    EXPECT_TRUE(div && p);
    MatchContext context;
    context.budget = 1 << 20;
    Visual outer;
    Styled s;
    if (!style_element(*div, root_visual(), sheet, context, outer)) return s;
    s.seen = style_element(*p, outer, sheet, context, s.visual) && s.visual.text_seen;
    return s;
}

TEST(CustomProperties, AValuePastItsCapIsInvalidAndItsFallbackStands) {
    struct Case {
        const char* what;
        std::string p_style;
        bool seen;
    } cases[] = {
        {"within the cap", "display:var(--d)", true},  // 10^4 x's: no display value CSS knows
        {"within the cap, hiding", "--n:none;display:var(--n)", false},
        {"past the cap: invalid, so not hidden", "display:var(--e)", true},
        {"past the cap with a fallback", "display:var(--e, none)", false},
        {"a value over the cap of its own",
         "--big:" + std::string(17 * 1024, 'x') + ";display:var(--big, none)", false},
    };
    for (const Case& c : cases) {
        const StyleSheet sheet;
        const Styled s = style_p("<div style='" + levels() + "'><p style='" + c.p_style + "'>t</p></div>",
                                 sheet);
        EXPECT_EQ(s.seen, c.seen) << c.what;
        EXPECT_LE(sheet.var_spent(), StyleSheet::MAX_VAR_EXPANSION) << c.what;
    }
    // The resolved value itself: 10^4 characters pass, 10^5 are cut off.
    const StyleSheet sheet;
    const Styled ok = style_p("<div style='" + levels() + "'><p style='color:var(--c, red)'>t</p></div>",
                              sheet);
    EXPECT_TRUE(ok.seen);
    EXPECT_EQ(ok.visual.color.r, 0) << "a value of 1,000 x's is no colour: the text stays black";
    const Styled fell_back = style_p(
        "<div style='" + levels() + "'><p style='color:var(--e, red)'>t</p></div>", sheet);
    EXPECT_EQ(fell_back.visual.color.r, 255) << "--e is invalid, so the fallback red stands";
}

TEST(CustomProperties, ADocumentsSubstitutionsStopAtTheirBudget) {
    StyleSheet sheet;
    sheet.add("*{" + levels() + "}");
    std::string html = "<div>";
    for (int i = 0; i < 200; ++i)
        html += "<p style='color:var(--h);font-size:var(--g);margin:var(--d)'>t</p>";
    html += "</div>";
    // Styling the same element two hundred times over, as the walker styles each.
    const Parsed doc{gumbo_parse(html.c_str())};
    const GumboNode* div = first(doc.out->root, GUMBO_TAG_DIV);
    ASSERT_TRUE(div);
    MatchContext context;
    context.budget = 1 << 30;
    Visual outer;
    ASSERT_TRUE(style_element(*div, root_visual(), sheet, context, outer));
    for (unsigned i = 0; i < div->v.element.children.length; ++i) {
        const auto* node = static_cast<const GumboNode*>(div->v.element.children.data[i]);
        if (node->type != GUMBO_NODE_ELEMENT) continue;
        Visual v;
        style_element(*node, outer, sheet, context, v);
    }
    EXPECT_GT(sheet.var_spent(), StyleSheet::MAX_VAR_EXPANSION / 2) << "the document spends its budget";
    EXPECT_LE(sheet.var_spent(), StyleSheet::MAX_VAR_EXPANSION);
    // Characters count, not only references: a few references to a long value spend it too.
    StyleSheet wide;
    wide.add("*{--long:" + std::string(10 * 1024, 'y') + ";color:var(--long);font-size:var(--long)}");
    for (int i = 0; i < 200; ++i) {
        Visual v;
        style_element(*div, root_visual(), wide, context, v);
    }
    EXPECT_GT(wide.var_spent(), StyleSheet::MAX_VAR_EXPANSION / 2);
    EXPECT_LE(wide.var_spent(), StyleSheet::MAX_VAR_EXPANSION);
    // Once it is spent, a substitution makes its property invalid: this one no longer hides.
    const Styled after = style_p("<div><p style='--n:none;display:var(--n)'>t</p></div>", sheet);
    EXPECT_TRUE(after.seen);
}

// Through the converter: the mail of 1.2 KB that asked for gigabytes gives
// its text, with every property that would need the bomb invalid.
TEST(CustomProperties, TheBombConvertsToItsText) {
    std::string html = "<html><head><style>*{" + levels() + "}</style></head><body>";
    for (int i = 0; i < 20; ++i)
        html += "<p style='color:var(--h);display:var(--h)'>line " + std::to_string(i) + "</p>";
    html += "</body></html>";
    const std::string md = papyra::convert_html(QString::fromStdString(html)).toStdString();
    EXPECT_NE(md.find("line 0"), std::string::npos);
    EXPECT_NE(md.find("line 19"), std::string::npos);
}

}  // namespace
