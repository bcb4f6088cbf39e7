// What a reader sees: every way of hiding text drops it, and text a reader
// can see stays, whatever its colour, background or size.
#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "html/markdown.h"

using papyra::convert_html;

namespace {

// One row of a table: a label, the HTML given to the converter and the exact Markdown it must give
// back. All three point at string literals, which live as long as the program, so the constant
// tables own nothing and need no set-up. A new way of hiding or showing text is added as a row,
// without touching the tests.
struct Case {
    // Printed only when the row fails. The tests loop over whole tables, so without it a failure
    // would not say which row broke.
    const char* name;
    // Read as UTF-8. A bare fragment is enough; rows add a body tag or a style element only where
    // the rule under test depends on one.
    const char* html;
    // Compared as a whole, not searched for a word, so a stray blank line or a space left behind
    // by dropped text fails the row just as the text itself would.
    const char* markdown;
};

// Each row hides one word ("secret") beside the visible "Body".
const Case HIDDEN[] = {
    {"white on the default white", "<p>Body</p><p style='color:#fff'>secret</p>", "Body"},
    {"near-white on white", "<p>Body</p><p style='color:#f5f5f5'>secret</p>", "Body"},
    {"white by name, body text attribute", "<body text='white'>secret<p style='color:black'>Body</p></body>",
     "Body"},
    {"colour of its own background",
     "<p>Body</p><div style='background-color:#123456;color:#123457'>secret</div>", "Body"},
    {"font colour of an ancestor's bgcolor",
     "<body bgcolor='navy'><p>Body</p><div><font color='#000080'>secret</font></div></body>", "Body"},
    {"background shorthand with a colour",
     "<p>Body</p><div style='background:#333 none repeat'><span style='color:rgb(51,51,51)'>secret</span></div>",
     "Body"},
    {"hsl colour of the background",
     "<p>Body</p><div style='background:hsl(0,0%,20%)'><i style='color:#333'>secret</i></div>", "Body"},
    {"transparent", "<p>Body</p><p style='color:transparent'>secret</p>", "Body"},
    {"fill colour of the page", "<p>Body</p><p style='color:#000;-webkit-text-fill-color:#fff'>secret</p>",
     "Body"},
    {"fill colour from a rule, over an inherited colour",
     "<style>.f{-webkit-text-fill-color:rgba(0,0,0,0)}</style><p>Body</p><div style='color:red'><p class='f'>secret</p></div>",
     "Body"},
    {"alpha near zero", "<p>Body</p><p style='color:rgba(0,0,0,0.02)'>secret</p>", "Body"},
    {"tiny pixels", "<p>Body</p><p style='font-size:1px'>secret</p>", "Body"},
    {"tiny points", "<p>Body</p><p style='font-size:1pt'>secret</p>", "Body"},
    {"tiny em of an inherited size",
     "<p>Body</p><div style='font-size:8px'><span style='font-size:.2em'>secret</span></div>", "Body"},
    {"font shorthand", "<p>Body</p><p style='font:0/0 a'>secret</p>", "Body"},
    {"font size attribute cannot go below readable, style can",
     "<p>Body</p><font size='1' style='font-size:0'>secret</font>", "Body"},
    {"opacity zero", "<p>Body</p><p style='opacity:0'>secret</p>", "Body"},
    {"opacity multiplied down the tree",
     "<p>Body</p><div style='opacity:.2'><p style='opacity:.3'>secret</p></div>", "Body"},
    {"filter opacity", "<p>Body</p><p style='filter:opacity(0%)'>secret</p>", "Body"},
    {"scaled to nothing", "<p>Body</p><p style='transform:scale(0)'>secret</p>", "Body"},
    {"scaled on one axis", "<p>Body</p><p style='transform: translateZ(0) scaleY(0)'>secret</p>", "Body"},
    {"moved far away", "<p>Body</p><p style='transform:translateX(-200em)'>secret</p>", "Body"},
    {"positioned off-screen", "<p>Body</p><p style='position:absolute;left:-9999px'>secret</p>", "Body"},
    {"positioned off-screen in em", "<p>Body</p><p style='position:fixed;top:-100em'>secret</p>", "Body"},
    {"negative margin", "<p>Body</p><p style='margin:0 0 0 -5000px'>secret</p>", "Body"},
    {"text indent", "<p>Body</p><p style='text-indent:-9999px'>secret</p>", "Body"},
    {"clip to nothing", "<p>Body</p><p style='position:absolute;clip:rect(0,0,0,0)'>secret</p>", "Body"},
    {"clip-path inset", "<p>Body</p><p style='clip-path:inset(50%)'>secret</p>", "Body"},
    {"clip-path circle", "<p>Body</p><p style='clip-path:circle(0)'>secret</p>", "Body"},
    {"zero width, overflow hidden", "<p>Body</p><div style='width:0;overflow:hidden'>secret</div>", "Body"},
    {"zero max-height, overflow-y hidden",
     "<p>Body</p><div style='max-height:0px;overflow-y:hidden'>secret</div>", "Body"},
    {"one pixel high, overflow clipped", "<p>Body</p><div style='height:1px;overflow:clip'>secret</div>",
     "Body"},
    {"Outlook's hiding", "<p>Body</p><div style='mso-hide:all'>secret</div>", "Body"},
    {"content visibility", "<p>Body</p><div style='content-visibility:hidden'>secret</div>", "Body"},
    {"visibility hidden", "<p>Body</p><div style='visibility:hidden'>secret</div>", "Body"},
    {"comments inside the declaration", "<p>Body</p><div style='display:/* x */none'>secret</div>", "Body"},
    {"escapes in the property", "<p>Body</p><div style='displ\\61 y:none'>secret</div>", "Body"},
    {"custom property", "<p>Body</p><div style='--h:none;display:var(--h)'>secret</div>", "Body"},
    {"inherited custom property with fallback",
     "<div style='--c:#fff'><p style='color:black'>Body</p><p style='color:var(--c, black)'>secret</p></div>",
     "Body"},
    {"var fallback", "<p>Body</p><div style='display:var(--missing, none)'>secret</div>", "Body"},
    // A cycle is invalid, as a missing property is: the fallback stands.
    {"var cycle falls back",
     "<div style='--a:var(--b);--b:var(--a)'><p>Body</p><p style='display:var(--a, none)'>secret</p></div>",
     "Body"},
    {"type selector", "<style>article{display:none}</style><p>Body</p><article>secret</article>", "Body"},
    {"class selector", "<style>.pre{display:none}</style><p>Body</p><div class='x pre'>secret</div>", "Body"},
    {"id selector, any case", "<style>#Note{color:white}</style><p>Body</p><div id='note'>secret</div>",
     "Body"},
    {"compound selector", "<style>div.a#b{font-size:0}</style><p>Body</p><div class='a' id='b'>secret</div>",
     "Body"},
    {"descendant selector",
     "<style>table .c{opacity:0}</style><p>Body</p><table role='presentation'><tr><td><span class='c'>secret</span></td></tr></table>",
     "Body"},
    {"child selector", "<style>div > em{visibility:hidden}</style><p>Body</p><div><em>secret</em></div>",
     "Body"},
    {"selector list", "<style>h6, .s{display:none}</style><p>Body</p><p class='s'>secret</p>", "Body"},
    {"important rule over the inline style",
     "<style>.i{display:none !important}</style><p>Body</p><p class='i' style='display:block'>secret</p>",
     "Body"},
    {"later rule of equal weight wins",
     "<style>.a{color:black}.b{color:#fefefe}</style><p>Body</p><p class='a b'>secret</p>", "Body"},
    {"more specific rule wins over a later one",
     "<style>#x{color:#fff}.a{color:black}</style><p>Body</p><p id='x' class='a'>secret</p>", "Body"},
    {"media screen", "<style>@media screen{.m{display:none}}</style><p>Body</p><p class='m'>secret</p>",
     "Body"},
    {"comments in the style element",
     "<style>/*}*/.k{display/**/:/**/none}</style><p>Body</p><p class='k'>secret</p>", "Body"},
    {"style element after the text",
     "<p>Body</p><p class='late'>secret</p><style>.late{display:none}</style>", "Body"},
};

// Each row's text stays: a reader sees it.
const Case SEEN[] = {
    {"white on dark", "<div style='background:#222;color:#fff'>Seen</div>", "Seen"},
    {"coloured text on a coloured cell",
     "<table role='presentation'><tr><td bgcolor='#ffcc00'><font color='#0000aa'>Seen</font></td></tr></table>",
     "Seen"},
    {"white text in a dark cell of a white page",
     "<body bgcolor='#ffffff'><table role='presentation'><tr><td style='background-color:#000'><span style='color:#fff'>Seen</span></td></tr></table></body>",
     "Seen"},
    {"light grey still reads", "<p style='color:#ccc'>Seen</p>", "Seen"},
    {"small print of readable size", "<p style='font-size:7pt'>Seen</p><p style='font-size:9px'>too</p>",
     "Seen\ntoo"},
    {"a sized font inside a zero-size cell",
     "<div style='font-size:0'><span style='font-size:14px'>Seen</span></div>", "Seen"},
    {"text over a background image", "<div style='background:url(hero.png) #fff;color:#fff'>Seen</div>",
     "Seen"},
    {"background attribute holds an image",
     "<table role='presentation' background='bg.jpg'><tr><td><font color='white'>Seen</font></td></tr></table>",
     "Seen"},
    {"a link keeps the browser's link colour",
     "<div style='color:#fff'><a href='https://x.org/'>Seen</a></div>", "[Seen](<https://x.org/>)"},
    {"visible child of a hidden parent",
     "<div style='visibility:hidden'>gone <span style='visibility:visible'>Seen</span></div>", "Seen"},
    {"faded but readable", "<p style='opacity:.5'>Seen</p>", "Seen"},
    {"closed details can be opened", "<details><summary>Sum</summary>Seen</details>", "Sum\nSeen"},
    {"print media is not the screen", "<style>@media print{.p{display:none}}</style><p class='p'>Seen</p>",
     "Seen"},
    {"a media condition the screen does not meet",
     "<style>@media screen and (max-width:10px){.p{display:none}}</style><p class='p'>Seen</p>", "Seen"},
    {"pseudo-classes never match",
     "<style>.h:hover{display:none} p::before{display:none}</style><p class='h'>Seen</p>", "Seen"},
    {"a selector the model cannot read hides nothing",
     "<style>p:has(b){display:none}</style><p>Seen <b>too</b></p>", "Seen **too**"},
    {"the fill colour is what is drawn", "<p style='color:#fff;-webkit-text-fill-color:#000'>Seen</p>",
     "Seen"},
    {"inline style over a normal rule",
     "<style>.n{display:none}</style><p class='n' style='display:block'>Seen</p>", "Seen"},
    {"hidden attribute overridden by the author's display",
     "<style>.d{display:block}</style><p hidden class='d'>Seen</p>", "Seen"},
    {"unreadable values are ignored",
     "<p style='color:nonsense;font-size:calc(1px + 1em);opacity:abc'>Seen</p>", "Seen"},
    {"small negative offsets",
     "<p style='position:relative;left:-20px;margin-top:-10px;text-indent:-1em'>Seen</p>", "Seen"},
    {"zero zoom is the legacy normal", "<p style='zoom:0'>Seen</p>", "Seen"},
    {"blanks of unseen text still part words", "a<span style='color:#fff'> x </span>b", "a b"},
};

// Several rows sit just past a limit, so they fix what is computed and not only what is
// recognised. An opacity of .2 around .3 gives .06, which hides, though neither element is at
// zero. A size of .2em inside 8px comes to 1.6px. The colour #123457 on #123456 differs by one
// step of blue, so near colours count as equal, and hsl(0,0%,20%) has to come out as #333 before
// it can match the text. Cascade rows give both declarations, so choosing the wrong one shows the
// word.
TEST(Visibility, EveryWayOfHidingDropsTheText) {
    // The visible word in each row matters as much as the hidden one: a converter that dropped
    // everything would return nothing and fail here. EXPECT rather than ASSERT lets the loop go
    // on, so one run names all the broken rows.
    for (const Case& c : HIDDEN)
        EXPECT_EQ(convert_html(QString::fromUtf8(c.html)).toStdString(), c.markdown) << c.name;
}

// The counterweight to the hidden rows: a check made too eager passes those and fails here. Read
// together they bracket the limits: #f5f5f5 on white is dropped but #ccc stays, 1pt is dropped but
// 7pt (about 9.3px) stays, and a combined opacity of .06 is dropped but .5 stays. Some properties
// can be undone by a child: visibility set back to visible, or a 14px span inside a zero-size
// block. The last row keeps the blanks around a dropped "x", giving "a b" and not "ab".
TEST(Visibility, WhatAReaderSeesStays) {
    // Here the expected Markdown differs from row to row, since text that stays must also keep its
    // form: the link, the bold and the line break between blocks.
    for (const Case& c : SEEN)
        EXPECT_EQ(convert_html(QString::fromUtf8(c.html)).toStdString(), c.markdown) << c.name;
}

// If the cap is ever raised to 4001 rules or more, the filler below must grow with it, or the last
// rule is read and the test fails.
TEST(Visibility, RulesPastTheCapAreNotRead) {
    // The cap keeps the reading linear; a rule after it cannot hide anything.
    std::string html = "<style>";
    // Adds .r0 to .r3999, each a rule of its own with one selector. Red on the default white is
    // readable, so the filler uses up the cap without hiding anything itself.
    for (int i = 0; i < 4000; ++i) html += ".r" + std::to_string(i) + "{color:red}";
    // The hiding rule comes as number 4001, in the same style element as the filler. The first
    // paragraph matches one of the filler rules and the second matches only the rule past the cap.
    html += ".late{display:none}</style><p class='r1'>Kept</p><p class='late'>Also</p>";
    // Were the last rule read, the second paragraph would go and the result would be "Kept" alone.
    EXPECT_EQ(convert_html(QString::fromStdString(html)).toStdString(), "Kept\nAlso");
}

// The only style rule stands at the very start and the only element it matches near the very end,
// so the rule has to be carried over everything between them.
TEST(Visibility, RulesApplyAcrossThePiecesOfALargeBody) {
    // Large bodies are parsed in pieces: rules of the first still apply in the last.
    std::string html = "<html><head><style>.h{display:none}</style></head><body>";
    // Each paragraph is 12 characters plus its number, so the loop adds 328,890 bytes in all. The
    // test says something about pieces only while that is more than the size at which a body is
    // split; shrinking the count could leave it passing without testing anything.
    for (int i = 0; i < 20000; ++i) html += "<p>line " + std::to_string(i) + "</p>";
    // A visible paragraph follows the hidden one, so a conversion that stopped early cannot pass
    // for one that hid the word.
    html += "<p class='h'>secret</p><p>End</p></body></html>";
    const std::string md = convert_html(QString::fromStdString(html)).toStdString();
    EXPECT_EQ(md.find("secret"), std::string::npos);
    // The absence of the word alone would also hold for an empty result. This asks for the last
    // numbered line directly followed by "End": the tail was converted, and the dropped paragraph
    // left no blank line in its place.
    EXPECT_NE(md.find("line 19999\nEnd"), std::string::npos);
}

}  // namespace
