// Rules of <style> elements: each selector form and each at-rule the model
// reads hides what it matches and nothing beside it; what the model cannot
// read is left out and counted when it would hide text; matching stays
// within its budget however the rules and the tree are shaped.
#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "html/markdown.h"

using papyra::convert_html;

namespace {

// Takes the overload without a count, for tests that look at the text alone. Both QString
// conversions use UTF-8, so text outside ASCII survives the round trip.
std::string md(const std::string& html) { return convert_html(QString::fromStdString(html)).toStdString(); }

// One row type serves both tables below: page() joins css and body, and the Markdown of the result
// must equal the last field exactly, line breaks included.
struct Row {
    const char* name;
    const char* css;   // the rules of one <style> element
    const char* body;  // "secret" where the rule must hide, other words where it must not
    // Holds all the text that stays visible, so one comparison shows both that the match is gone
    // and that the near miss is still there.
    const char* markdown;
};

// Each selector form hides the element it matches ("secret") and leaves
// its near miss beside it.
const Row SELECTORS[] = {
    {"attribute present", "[data-h]{display:none}", "<p data-h>secret</p><p data-x>Body</p>", "Body"},
    {"attribute equal", "[title=ab]{display:none}", "<p title='ab'>secret</p><p title='abc'>Body</p>",
     "Body"},
    {"attribute equal, quoted with blanks", "[title = \"a b\"]{display:none}",
     "<p title='a b'>secret</p><p title='a'>Body</p>", "Body"},
    {"word in a list", "[rel~=b]{display:none}", "<p rel='a b c'>secret</p><p rel='ab c'>Body</p>", "Body"},
    {"word with a blank matches nothing", "[rel~='a b']{display:none}", "<p rel='a b'>Body</p>", "Body"},
    {"language prefix", "[lang|=en]{display:none}", "<p lang='en-GB'>secret</p><p lang='eng'>Body</p>",
     "Body"},
    {"starts with", "[title^=ab]{display:none}", "<p title='abc'>secret</p><p title='cab'>Body</p>", "Body"},
    {"ends with", "[title$=bc]{display:none}", "<p title='abc'>secret</p><p title='bca'>Body</p>", "Body"},
    {"contains", "[title*=b]{display:none}", "<p title='abc'>secret</p><p title='ac'>Body</p>", "Body"},
    {"empty prefix matches nothing", "[title^='']{display:none}", "<p title='abc'>Body</p>", "Body"},
    {"case flag", "[title=AB i]{display:none}", "<p title='ab'>secret</p><p title='abc'>Body</p>", "Body"},
    {"case counts without the flag", "[title=AB]{display:none}",
     "<p title='AB'>secret</p><p title='ab'>Body</p>", "Body"},
    {"attributes HTML compares without case", "[align=CENTER]{display:none}",
     "<p align='center'>secret</p><p align='left'>Body</p>", "Body"},
    {"type with attribute", "td[width='1']{font-size:0}",
     "<table role='none'><tr><td width='1'>secret</td><td>Body</td></tr></table>", "Body"},
    {":not() of a compound list", "p:not(.a, [title]){display:none}",
     "<p class='c'>secret</p><p class='a'>Body</p><p title='t'>too</p>", "Body\ntoo"},
    {":not() of a state never drawn", "p:not(:hover){display:none}", "<p>secret</p><div>Body</div>", "Body"},
    {":is() and :where()", ":is(p, div).x{display:none} :where(.y){display:none}",
     "<p class='x'>secret</p><div class='y'>secret</div><p>Body</p>", "Body"},
    {":first-child", "p:first-child{display:none}", "<div>\n<p>secret</p>\n<p>Body</p></div>", "Body"},
    {":last-child", "p:last-child{display:none}", "<div><p>Body</p><p>secret</p>\n</div>", "Body"},
    {":only-child", "p:only-child{display:none}", "<div><p>secret</p></div><div><p>Body</p><p>too</p></div>",
     "Body\ntoo"},
    {":nth-child(odd)", "p:nth-child(odd){display:none}",
     "<div><p>secret</p><p>Body</p><p>secret</p><p>too</p></div>", "Body\ntoo"},
    {":nth-child(even)", "p:nth-child(even){display:none}", "<div><p>Body</p><p>secret</p><p>too</p></div>",
     "Body\ntoo"},
    {":nth-child(3n+1)", "p:nth-child(3n + 1){display:none}",
     "<div><p>secret</p><p>Body</p><p>too</p><p>secret</p><p>end</p></div>", "Body\ntoo\nend"},
    {":nth-child(-n+2)", "p:nth-child(-n+2){display:none}",
     "<div><p>secret</p><p>secret</p><p>Body</p></div>", "Body"},
    {":nth-last-child(2)", "p:nth-last-child(2){display:none}",
     "<div><p>Body</p><p>secret</p><p>too</p></div>", "Body\ntoo"},
    {":nth-of-type counts its own type only", "p:nth-of-type(2){display:none}",
     "<div><h2>T</h2><p>Body</p><p>secret</p></div>", "## T\nBody"},
    {":first-of-type", "p:first-of-type{display:none}", "<div><h2>T</h2><p>secret</p><p>Body</p></div>",
     "## T\nBody"},
    {":last-of-type", "p:last-of-type{display:none}", "<div><p>Body</p><p>secret</p><h2>T</h2></div>",
     "Body\n## T"},
    {":only-of-type", "p:only-of-type{display:none}",
     "<div><h2>T</h2><p>secret</p></div><div><p>Body</p><p>too</p></div>", "## T\nBody\ntoo"},
    {":nth-last-of-type(1)", "p:nth-last-of-type(1){display:none}",
     "<div><p>Body</p><p>secret</p><h2>T</h2></div>", "Body\n## T"},
    {"next sibling", "h1 + p{display:none}", "<h1>T</h1>\n<!-- c -->\n<p>secret</p><p>Body</p>", "# T\nBody"},
    {"next sibling is the very next element", "h1 + p{display:none}", "<h1>T</h1><div>Body</div><p>too</p>",
     "# T\nBody\ntoo"},
    {"later sibling", "h2 ~ p{display:none}",
     "<p>Body</p><h2>T</h2><div>too</div><p>secret</p><div><p>end</p></div>", "Body\n## T\ntoo\nend"},
    {"siblings then descendants", ".a + div > span ~ em{visibility:hidden}",
     "<p class='a'>x</p><div><span>y</span> <b>z</b> <em>secret</em></div><div><span>w</span> <em>Body</em></div>",
     "x\ny **z**\nw *Body*"},
    {":root", ":root > body > p{display:none}", "<p>secret</p><div><p>Body</p></div>", "Body"},
    {":empty", "p:empty + p{display:none}",
     "<p></p><p>secret</p><p><!-- c --></p><p>secret</p><p> </p><p>Body</p>", "Body"},
    {":link", "a:link{color:#fff}", "<a href='https://x.org/'>secret</a> <a name='n'>Body</a>", "Body"},
    {"states never drawn, in a list", ".h:hover, .s{display:none}",
     "<p class='h'>Body</p><p class='s'>secret</p>", "Body"},
};

// Each at-rule decides as an 800 x 600 px screen in the light scheme,
// without hover or pointer.
const Row AT_RULES[] = {
    {"media: max-width met", "@media (max-width: 1000px){.m{display:none}}",
     "<p class='m'>secret</p><p>Body</p>", "Body"},
    {"media: min-width not met", "@media (min-width: 1000px){.m{display:none}}", "<p class='m'>Body</p>",
     "Body"},
    {"media: only screen and a width in em", "@media only screen and (min-width: 30em){.m{display:none}}",
     "<p class='m'>secret</p><p>Body</p>", "Body"},
    {"media: the phone layout is not shown", "@media screen and (max-width: 600px){.desk{display:none}}",
     "<p class='desk'>Body</p>", "Body"},
    {"media: height", "@media (max-height: 600px) and (min-height: 600px){.m{display:none}}",
     "<p class='m'>secret</p><p>Body</p>", "Body"},
    {"media: range syntax",
     "@media (400px < width <= 800px){.m{display:none}} @media (width > 800px){.n{display:none}}",
     "<p class='m'>secret</p><p class='n'>Body</p>", "Body"},
    {"media: orientation",
     "@media (orientation: landscape){.m{display:none}} @media (orientation: portrait){.n{display:none}}",
     "<p class='m'>secret</p><p class='n'>Body</p>", "Body"},
    {"media: light scheme",
     "@media (prefers-color-scheme: light){.m{display:none}} @media (prefers-color-scheme: dark){.n{display:none}}",
     "<p class='m'>secret</p><p class='n'>Body</p>", "Body"},
    {"media: no hover or pointer",
     "@media (hover: none){.m{display:none}} @media (hover: hover), (pointer: fine){.n{display:none}}",
     "<p class='m'>secret</p><p class='n'>Body</p>", "Body"},
    {"media: never print", "@media print{.n{display:none}} @media not print{.m{display:none}}",
     "<p class='m'>secret</p><p class='n'>Body</p>", "Body"},
    {"media: a list is any of its queries", "@media print, (max-width: 900px){.m{display:none}}",
     "<p class='m'>secret</p><p>Body</p>", "Body"},
    {"media: not of a whole query", "@media not all and (monochrome){.m{display:none}}",
     "<p class='m'>secret</p><p>Body</p>", "Body"},
    {"media: or and not of conditions",
     "@media (max-width: 10px) or (not (color)){.n{display:none}} @media ((color) and (min-resolution: 1dppx)){.m{display:none}}",
     "<p class='m'>secret</p><p class='n'>Body</p>", "Body"},
    {"media: the pixel ratio of every vendor",
     "@media (-webkit-min-device-pixel-ratio: 2), (min--moz-device-pixel-ratio: 2){.n{display:none}}",
     "<p class='n'>Body</p>", "Body"},
    {"media: nested",
     "@media screen{@media (min-width: 100px){.m{display:none}} @media (min-width: 5000px){.n{display:none}}}",
     "<p class='m'>secret</p><p class='n'>Body</p>", "Body"},
    {"supports: a property the model reads",
     "@supports (display: flex) and ((opacity: 0) or (foo: 1)){.m{opacity:0}} @supports not (display: grid){.n{display:none}}",
     "<p class='m'>secret</p><p class='n'>Body</p>", "Body"},
    {"supports: a selector the model reads", "@supports selector(p + p){.m{display:none}}",
     "<p class='m'>secret</p><p>Body</p>", "Body"},
    {"rules after an at-rule keep their order",
     "@media screen{.m{display:none}} .m{display:block} @media print{.m{display:none}}",
     "<p class='m'>Body</p>", "Body"},
};

// The parser moves a leading style element into the head, so it is no sibling of the body's
// content and does not shift :first-child or the nth counts. It also supplies the html and body
// elements that the :root row names. The css goes in unescaped, which works for a > combinator
// because a style element holds raw text.
std::string page(const Row& r) { return std::string("<style>") + r.css + "</style>" + r.body; }

// An example of the counting: 3n + 1 gives 1, 4, 7 and so on, so of five paragraphs the first and
// fourth go and "Body", "too" and "end" stay. With -n+2 only n = 0 and n = 1 give a place, 2 and
// 1, so the first two go.
TEST(StyleRules, EachSelectorHidesWhatItMatchesOnly) {
    // EXPECT and not ASSERT, so that one failing row does not keep the others from running; the
    // name tells which row it was.
    for (const Row& r : SELECTORS) EXPECT_EQ(md(page(r)), r.markdown) << r.name;
}

// The width of 800 settles the range row: 400 < 800 <= 800 holds, while width > 800 does not. At
// the usual 16 px, 30em is 480 px and is met. Several rows pair a condition that holds with one
// that fails, so a model that applied every block, or none, would fail them.
TEST(StyleRules, AtRulesDecideAsTheScreen) {
    // The last row depends on order as well: display:block comes after the screen block with the
    // same specificity and so wins, and the print block behind it must not apply.
    for (const Row& r : AT_RULES) EXPECT_EQ(md(page(r)), r.markdown) << r.name;
}

// The attribute on the style element is weighed like the condition of an at-rule, but for all the
// rules in the element at once.
TEST(StyleRules, TheMediaAttributeDecidesAsTheScreen) {
    // 800 px is at least 600, so .m is hidden and the other paragraph is all that is left.
    EXPECT_EQ(
        md("<style media='screen and (min-width: 600px)'>.m{display:none}</style><p class='m'>secret</p>"
           "<p>Body</p>"),
        "Body");
    // The same width fails max-width: 600px. The only text sits in .m itself, so applying the rule
    // would leave nothing.
    EXPECT_EQ(
        md("<style media='screen and (max-width: 600px)'>.m{display:none}</style><p class='m'>Body</p>"),
        "Body");
    EXPECT_EQ(md("<style media='print'>.m{display:none}</style><p class='m'>Body</p>"), "Body");
}

// There is no field for the Markdown, because no row's rules may hide the one paragraph that the
// test adds.
struct Unread {
    const char* name;
    // Holds the style element itself and not just its rules, because one row sets the media
    // attribute on it.
    const char* style;  // the markup before the body
    // Two unread selectors on one rule give 1, while a layer, a container and a scope with one
    // hiding rule each give 3. A rule that would only turn text red or bold adds nothing, and
    // neither does a :hover rule, which is decided as not matching and so is not left out.
    int count;          // rules left out that would hide text
};

// What the model cannot evaluate is left out, and counted when it would hide.
const Unread UNREAD[] = {
    {"a selector not read", "<style>.m:has(b){display:none}</style>", 1},
    {"one per rule, not per selector", "<style>.m:has(b), .m:lang(de){visibility:hidden}</style>", 1},
    {"a selector not read that hides nothing", "<style>.m:has(b){color:red;font-weight:bold}</style>", 0},
    {"the colour of the page", "<style>.m:has(b){color:#fefefe}</style>", 1},
    {"a state never drawn", "<style>.m:hover{display:none} .m:focus-within{font-size:0}</style>", 0},
    {"a pseudo-element", "<style>p::before{display:none} .m::selection{color:white}</style>", 0},
    {"the first line of the element's own text", "<style>p::first-line{color:#fff}</style>", 1},
    {"a vendor's selector voids its list", "<style>x:-o-prefocus, .m{display:none}</style>", 1},
    {"a vendor's selector alone", "<style>::-webkit-scrollbar{display:none}</style>", 0},
    {"an unknown media feature", "<style>@media (scan: interlace){.m{display:none}}</style>", 1},
    {"a media query the screen does not meet", "<style>@media print{.m:has(b){display:none}}</style>", 0},
    {"a condition of an unknown property",
     "<style>@supports (-webkit-overflow-scrolling: touch){.m{display:none} .n{color:red}}</style>", 1},
    {"layers, containers and scopes",
     "<style>@layer base{.m{font-size:0}} @container (min-width: 1px){.m{opacity:0}} @scope (.a){p{display:none}}</style>",
     3},
    {"nested rules", "<style>.m{color:black; .n{display:none} &:hover{display:none}}</style>", 1},
    {"nested inside a rule not read", "<style>@media (unknown){@media screen{.m{display:none}}}</style>", 1},
    {"keyframes and font faces hold no rules",
     "<style>@keyframes k{from{opacity:0}} @font-face{font-family:x}</style>", 0},
    {"a media attribute not decided", "<style media='(unknown: 1)'>.m{display:none}</style>", 1},
    {"rules read count nothing", "<style>.x{display:none} @media screen{.n{opacity:0}}</style>", 0},
};

// The added paragraph has class m, which many of the rows aim at, so a rule applied although it
// should have been left out makes "Body" vanish.
TEST(StyleRules, RulesNotReadAreLeftOutAndCounted) {
    for (const Unread& u : UNREAD) {
        // No count can be -1, so the rows that expect 0 also show that the converter sets the
        // value and does not just leave it alone.
        int count = -1;
        // This overload reports the number of rules left out through its second argument.
        const QString out = convert_html(QString::fromUtf8(u.style) + "<p class='m'>Body</p>", count);
        EXPECT_EQ(out.toStdString(), "Body") << u.name;
        EXPECT_EQ(count, u.count) << u.name;
    }
}

// The 4000 filler rules match nothing in the body and use up the cap, so .late is not read and its
// paragraph stays. They set only a colour that hides nothing, so the count would not rise even if
// some of them were left out too.
TEST(StyleRules, RulesPastTheCapAreCounted) {
    std::string html = "<style>";
    for (int i = 0; i < 4000; ++i) html += ".r" + std::to_string(i) + "{color:red}";
    html += ".late{display:none} .later{color:red}</style><p class='late'>Also</p>";
    int count = 0;
    EXPECT_EQ(convert_html(QString::fromStdString(html), count).toStdString(), "Also");
    // Of the two rules after the fillers only .late would hide text; .later sets red and is not
    // counted.
    EXPECT_EQ(count, 1);
}

// The paragraph has class a7, which the long list does contain. If the rule were read, "Body"
// would vanish, so the text itself shows that it was left out.
TEST(StyleRules, SelectorsTooLongToMatchAreNotRead) {
    // Each element would test every part of the list.
    std::string list;
    // The first pass adds no comma, so the list runs .a0, .a1 and so on to .a99: 100 parts in one
    // selector.
    for (int i = 0; i < 100; ++i) list += (i ? ", .a" : ".a") + std::to_string(i);
    int count = 0;
    EXPECT_EQ(convert_html(QString::fromStdString("<style>:is(" + list +
                                                  "){display:none}</style><p class='a7'>Body</p>"),
                           count)
                  .toStdString(),
              "Body");
    // The rule counts once, however many parts its list has.
    EXPECT_EQ(count, 1);
    // Three parts in the same form are read and matched, which leaves the length as the reason why
    // the longer list was refused.
    EXPECT_EQ(md("<style>:is(.a1, .a2, .a3){display:none}</style><p class='a2'>secret</p><p>Body</p>"),
              "Body");
}

// The blocks all carry the same condition, and the screen meets it, so depth alone decides whether
// the rule inside applies.
TEST(StyleRules, BlocksNestedPastTheCapAreNotRead) {
    // Each level of nesting reads its block once more: eight levels are read.
    auto nested_media = [](int levels) {
        std::string css;
        for (int i = 0; i < levels; ++i) css += "@media screen{";
        css += ".m{display:none}";
        // As many closing braces as opening ones, so that the result depends on the depth and not
        // on how a block left open is repaired.
        for (int i = 0; i < levels; ++i) css += "}";
        return "<style>" + css + "</style><p class='m'>secret</p><p>Body</p>";
    };
    // At eight levels the rule is still reached and hides its paragraph.
    EXPECT_EQ(md(nested_media(8)), "Body");
    // One level more puts the rule out of reach, so the paragraph it would hide is printed as
    // well, on a line of its own.
    EXPECT_EQ(md(nested_media(9)), "secret\nBody");
}

// Every step of matching to an ancestor or a sibling spends the budget the
// walk gives each element: however the rules are shaped, the work stays
// linear, and once the budget is spent, rules with combinators stop matching.
// Each row spends it with a rule that walks the whole tree for every element,
// then asks for one more walk that would hide the secret.
struct Spend {
    const char* name;
    // A std::string and not a pointer as in the tables above: the markup is put together at run
    // time, and a pointer into the temporary would dangle.
    std::string html;
};

// Sets how many ancestors a walk must climb: a depth of 2 puts inner between two opening and two
// closing div tags. The closing tags matter because callers append more markup, which must not end
// up inside the innermost div.
std::string nested(int depth, const std::string& inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<div>";
    s += inner;
    for (int i = 0; i < depth; ++i) s += "</div>";
    return s;
}

// Sets how many elements start a walk and, as they stand side by side, how many siblings a later
// one has before it.
std::string repeated(int n, const std::string& unit) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

TEST(StyleRules, TheMatchingBudgetBoundsTheWork) {
    // In both rows the .h paragraph comes last, after the elements that spend the budget; placed
    // first, it could be matched before the budget ran out. Its .mark stands at the far end of the
    // walk, so a match needs all the steps in between.
    const Spend rows[] = {
        {"ancestors", "<style>.none span{color:red} .mark .h{display:none}</style><div class='mark'>" +
                          nested(400, repeated(3000, "<span>w</span>") + "<p class='h'>secret</p>") +
                          "</div>"},
        {"siblings",
         "<style>.none ~ p{color:red} .mark ~ .h{display:none}</style><div><p class='mark'>m</p>" +
             repeated(2000, "<p>w</p>") + "<p class='h'>secret</p></div>"},
    };
    for (const Spend& r : rows) {
        const std::string out = md(r.html);
        // Here "secret" must be present, the reverse of the tables above, because the rule that
        // would hide it has no steps left. Only the word is searched for, as the output also holds
        // thousands of filler words.
        EXPECT_NE(out.find("secret"), std::string::npos) << r.name;
    }
    // Without the spending rule the same walk is well within the budget.
    EXPECT_EQ(md("<style>.mark .h{display:none}</style><div class='mark'>" +
                 nested(400, repeated(3000, "<span>w</span>") + "<p class='h'>secret</p>") + "</div>")
                  .find("secret"),
              std::string::npos);
    // A single element has class h, so one walk back over 2000 paragraphs reaches .mark. This
    // shows that the selector does match, and that in the row above only the spent budget stopped
    // it.
    EXPECT_EQ(md("<style>.mark ~ .h{display:none}</style><div><p class='mark'>m</p>" +
                 repeated(2000, "<p>w</p>") + "<p class='h'>secret</p></div>")
                  .find("secret"),
              std::string::npos);
}

}  // namespace
