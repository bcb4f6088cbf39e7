/*
 * Pins down what convert_html makes of HTML, from ordinary mail markup to input built to exhaust
 * or crash it. Small inputs sit in a table of HTML and expected Markdown, which one test walks,
 * comparing the whole output exactly. Inputs too long to spell out are built in loops by tests of
 * their own, which mostly check properties instead: how often a piece of text appears, how the
 * output ends, how long it may grow. The tests share nothing but the constant table, so they can
 * run alone and in any order.
 */
#include <gtest/gtest.h>

#include <QString>

#include "html/markdown.h"

using papyra::convert_html;

namespace {

// One row of the table, filled by position. The three fields have the same type, so HTML and
// Markdown given in the wrong order still compile and only show as a failing case. The pointers
// refer to string literals and own nothing.
struct Case {
    // Appears only in the failure message, so it should tell the row apart from its neighbours.
    const char* name;
    // Read as UTF-8 up to the first NUL, so a row cannot carry a NUL character;
    // BrokenBytesNeverCrash covers those with an explicit length. A fragment is enough: no html or
    // body tag is needed.
    const char* html;
    // The complete output, not an extract. Blocks are separated by line feeds and the last one has
    // none after it: two paragraphs One and Two give "One\nTwo". Characters outside ASCII are
    // written as their UTF-8 bytes.
    const char* markdown;
};

// Where a letter from a to f follows a \x escape, the literal is split, as in the zero-width row:
// a hex escape takes in as many hex digits as follow, so "\x8Bb" would be read as one number.
// Several rows only make sense beside their neighbours: a table of two rows and two columns
// becomes a Markdown table, while one with a single row, a single column, a heading in a cell or
// two paragraphs in a cell flows as plain lines. A change to that choice will usually move more
// than one row.
const Case CASES[] = {
    // The converter settings.
    {"image left out, alt text too", "<p>Hello <img src='a.png' alt='Logo'> world</p>", "Hello world"},
    {"a link holding only an image vanishes",
     "<a href='http://x.org/'><img src='b.png' alt='Banner'></a><p>Text</p>", "Text"},
    {"emphasis marks", "<p><em>a</em> <i>b</i> <strong>c</strong> <b>d</b> <b><i>e</i></b></p>",
     "*a* *b* **c** **d** **_e_**"},
    {"blanks inside emphasis move outside", "<p>x<b> bold </b>y<i> </i>z</p>", "x **bold** y z"},
    {"emphasis not doubled when nested", "<b>a<strong>b</strong></b>", "**ab**"},
    {"touching emphasis runs join",
     "<p><i>E</i>=<i>m</i><i>c</i><sup>2</sup> <code>A</code><code>B</code></p>", "*E*=*mc*2 `AB`"},
    {"quotes drawn around q", "<p>He said <q>yes</q>.</p>", "He said \xE2\x80\x9Cyes\xE2\x80\x9D."},
    {"bold that does not look bold", "<b style='font-weight:normal'><p>Doc text</p></b>", "Doc text"},
    {"one line feed between blocks", "<p>One</p><p>Two</p><div>Three</div><div><div>Four</div></div>",
     "One\nTwo\nThree\nFour"},
    {"inline link, target in angle brackets", "<p>See <a href=' https://ex.com/a b '>the site</a>.</p>",
     "See [the site](<https://ex.com/a b>)."},
    {"characters that would end the target", "<a href='http://x.org/?q=<b>'>q</a>",
     "[q](<http://x.org/?q=%3Cb%3E>)"},
    {"same-document anchor gives its text", "<a href='#top'>Back to top</a>", "Back to top"},
    {"link without target gives its text", "<a name='x'>plain</a> <a href=''>empty</a>", "plain empty"},
    {"mailto without angle brackets", "Mail <a href='mailto:bob@example.com'>Bob</a>",
     "Mail [Bob](mailto:bob@example.com)"},
    {"mailto with a blank stays one target", "<a href='MAILTO:bob@example.com?subject=Hi (there)'>Bob</a>",
     "[Bob](MAILTO:bob@example.com?subject=Hi%20%28there%29)"},
    {"a link that shows its own target says it once",
     "<a href='https://x.org/a?b=1'>https://x.org/a?b=1</a> <a href='mailto:bob@x.org'>bob@x.org</a> "
     "<a href='mailto:ann@x.org'>mailto:ann@x.org</a> <a href='https://x.org/'>x.org</a>",
     "<https://x.org/a?b=1> bob@x.org ann@x.org [x.org](<https://x.org/>)"},
    {"a target without a scheme is no autolink", "<a href='x.org'>x.org</a>", "[x.org](<x.org>)"},
    {"brackets in link text escaped", "<a href='http://x.org/'>a]b[c</a>", "[a\\]b\\[c](<http://x.org/>)"},
    {"link around a line break", "<a href='http://x.org/'>a<br>b</a>",
     "[a](<http://x.org/>)\n[b](<http://x.org/>)"},
    {"data table", "<table><tr><th>Name</th><th>Qty</th></tr><tr><td>Pen</td><td>2</td></tr></table>",
     "| Name | Qty |\n| --- | --- |\n| Pen | 2 |"},

    // Structure.
    {"headings", "<h1>Title</h1><h3>Sub <em>x</em><br>line</h3><h2></h2>", "# Title\n### Sub *x* line"},
    {"nested bullet list", "<ul><li>a<ul><li>b</li></ul></li><li><p>c</p><p>d</p></li><li></li></ul>",
     "- a\n  - b\n- c\n  d"},
    {"ordered list, start and value",
     "<ol start='9'><li>a</li><li>b<ol><li>c</li></ol></li><li value='20'>d</li></ol>",
     "9. a\n10. b\n    1. c\n20. d"},
    {"blockquote",
     "<p>Bob wrote:</p><blockquote><p>Hi</p><br><br><br><blockquote>Older</blockquote>End</blockquote>",
     "Bob wrote:\n> Hi\n>\n> > Older\n> End"},
    {"pre keeps its white space, no marks", "<pre>a  <b>b</b>\n\n  c &lt;d&gt;</pre>",
     "```\na  b\n\n  c <d>\n```"},
    {"pre holding a fence gets a longer one", "<pre>```\nx</pre>", "````\n```\nx\n````"},
    {"pre inside a quote", "<blockquote><pre>a\nb</pre></blockquote>", "> ```\n> a\n> b\n> ```"},
    {"inline code", "<p>run <code>make  all</code> or <kbd>q</kbd></p>", "run `make all` or `q`"},
    {"tt and a pre within a line are code",
     "<div>set <tt>CONFIG_X</tt> and run <pre>make  all</pre> now</div>",
     "set `CONFIG_X` and run `make all` now"},
    {"tt around paragraphs stays text", "<tt>Hello,<br>see you</tt><tt><p>a</p></tt>", "Hello,\nsee you\na"},
    {"inline code holding a backtick", "<code>a`b</code>", "`` a`b ``"},
    {"br is a line break, two make an empty line", "a<br>b<br><br>c<div>d<br></div><div><br></div>e",
     "a\nb\n\nc\nd\n\ne"},
    {"rule", "<p>a</p><hr><p>b</p>", "a\n***\nb"},
    {"entities decoded", "<p>&lt;tag&gt; &amp; &eacute; &#8212; &#x1F600;</p>",
     "\\<tag> & \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
    {"white space collapses like a browser", "<p>  a \n\t b   </p>  <span> c </span>", "a b\nc"},
    {"no-break space is a blank; alone it is an empty line",
     "<p>a&nbsp;&nbsp;b&nbsp;</p><p>&nbsp;</p><p>&nbsp;c</p>", "a b\n\nc"},
    {"unseen elements and comments dropped",
     "<head><title>T</title><style>p{}</style></head><body><script>x()</script><noscript>N</noscript>"
     "<template>t</template><!-- c --><svg><text>S</text></svg><select><option>O</select>Body</body>",
     "Body"},
    {"trailing blanks, runs of empty lines, ends", "<br><p>a &nbsp;</p><br><br><br><br><p>b</p><br>",
     "a\n\nb"},

    // Tables: data, layout, and data inside layout.
    {"cell breaks, paragraphs and pipes",
     "<table><tr><td>a<br>b</td><td><p>x|y</p></td></tr><tr><td>1</td><td>2</td></tr></table>",
     "| a b | x\\|y |\n| --- | --- |\n| 1 | 2 |"},
    {"spans keep the columns",
     "<table><tr><td colspan=2>wide</td><td>c</td></tr><tr><td rowspan=2>tall</td><td>b</td><td>c2</td></tr><tr><td>b3</td><td>c3</td></tr></table>",
     "| wide |  | c |\n| --- | --- | --- |\n| tall | b | c2 |\n|  | b3 | c3 |"},
    {"spacer column and empty row dropped",
     "<table><tr><td>a</td><td><img src=x></td><td>b</td></tr><tr><td></td><td>&nbsp;</td></tr><tr><td>c</td><td></td><td>d</td></tr></table>",
     "| a | b |\n| --- | --- |\n| c | d |"},
    {"two data tables in a row stay two",
     "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table><table><tr><td>e</td><td>f</td></tr><tr><td>g</td><td>h</td></tr></table>text",
     "| a | b |\n| --- | --- |\n| c | d |\n\n| e | f |\n| --- | --- |\n| g | h |\n\ntext"},
    {"presentation role flows",
     "<table role='presentation'><tr><td>Left</td><td>Right</td></tr><tr><td>a</td><td>b</td></tr></table>",
     "Left\nRight\na\nb"},
    {"single column flows", "<table><tr><td>One</td></tr><tr><td><b>Two</b></td></tr></table>",
     "One\n**Two**"},
    {"single row flows", "<table><tr><td>Logo</td><td>Menu</td></tr></table>", "Logo\nMenu"},
    {"rows mostly of one text flow",
     "<table><tr><td>Jane Roe</td></tr><tr><td>Sales</td></tr><tr><td>T: 555</td></tr><tr><td>Street 1</td><td>Logo text</td></tr><tr><td>Town</td><td>Slogan</td></tr></table>",
     "Jane Roe\nSales\nT: 555\nStreet 1\nLogo text\nTown\nSlogan"},
    {"heading in a cell makes layout",
     "<table><tr><td><h2>News</h2>Text</td><td>Side</td></tr><tr><td>a</td><td>b</td></tr></table>",
     "## News\nText\nSide\na\nb"},
    {"two paragraphs in a cell make layout",
     "<table><tr><td><p>P1</p><p>P2</p></td><td>x</td></tr><tr><td>a</td><td>b</td></tr></table>",
     "P1\nP2\nx\na\nb"},
    {"data table inside layout scaffolding",
     "<table><tr><td><p>Intro</p><table><tr><td>k</td><td>v</td></tr><tr><td>k2</td><td>v2</td></tr></table></td></tr><tr><td>Footer</td></tr></table>",
     "Intro\n\n| k | v |\n| --- | --- |\n| k2 | v2 |\n\nFooter"},
    {"link around a layout table stays on its cells",
     "<a href='http://x.org/'><table><tr><td><p>Sale</p></td></tr></table></a>", "[Sale](<http://x.org/>)"},
    {"table inside a list item",
     "<ul><li>Costs<table><tr><td>a</td><td>1</td></tr><tr><td>b</td><td>2</td></tr></table></li></ul>",
     "- Costs\n\n  | a | 1 |\n  | --- | --- |\n  | b | 2 |"},

    // Text a reader cannot see.
    {"display none", "<div style='display:none'>preview text</div><p>Body</p>", "Body"},
    {"visibility hidden, any case, important",
     "<span style='color:red; VISIBILITY: Hidden !important'>x</span>Body", "Body"},
    {"font size zero in any unit",
     "<span style='font-size:0'>a</span><span style='font-size:0px'>b</span><span style='font-size: 0pt'>c</span>"
     "<span style='font-size:0em'>d</span><span style='font-size:0.5em'>e</span><span style='font-size:10px'>f</span>",
     "ef"},
    {"a sized font inside a zero-size one shows again",
     "<div style='font-size:0px'> gap <div style='font-size:13px'>Shown</div><span>hidden</span></div>",
     "Shown"},
    {"collapsed height needs overflow hidden",
     "<div style='max-height:0px;overflow:hidden'>x</div><div style='max-height:0'>y</div>", "y"},
    {"hidden attribute", "<p hidden>x</p><p>y</p>", "y"},
    {"hidden cell leaves the table",
     "<table><tr><td>a</td><td style='display:none'>h</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
     "| a | b |\n| --- | --- |\n| c | d |"},
    {"zero-width characters removed",
     "<p>a\xE2\x80\x8B"
     "b\xE2\x80\x8C"
     "c\xE2\x80\x8D"
     "d\xE2\x81\xA0"
     "e\xEF\xBB\xBF"
     "f</p>",
     "abcdef"},
    {"preview padding of joiners and spaces", "<p>Hi&zwnj;&nbsp;&zwnj;&nbsp;&#8203;</p>", "Hi"},

    // Outlook's quoted header: a bare "From:" label starts its line unbolded.
    {"quoted header label", "<p>Hi</p><p><b>From:</b> Bob &lt;bob@x.org&gt;<br><b>Sent:</b> Monday</p>",
     "Hi\nFrom: Bob <bob@x.org>\n**Sent:** Monday"},
    {"header label inside a span", "<p><b><span style='font-size:11pt'>From:</span></b> Bob</p>",
     "From: Bob"},
    {"bold From: inside a line stays bold", "<p>Mail <b>From:</b> here</p>", "Mail **From:** here"},

    // Escaped markup in the text stays text: a viewer would render "<b>" as HTML.
    {"escaped tags", "<p>&lt;b&gt;bold&lt;/b&gt; &lt;img src=x onerror=y&gt; &lt;!-- c --&gt; &lt;?php</p>",
     "\\<b>bold\\</b> \\<img src=x onerror=y> \\<!-- c --> \\<?php"},
    {"a lone less-than stays readable", "<p>a &lt; b, x&lt;5, &lt;&lt;, 1 &lt;= 2</p>",
     "a < b, x<5, <<, 1 <= 2"},
    {"addresses and autolinks are no tags",
     "<p>Ann &lt;ann@x.org&gt; &lt;mailto:a@x.org&gt; &lt;https://x.org&gt;</p>",
     "Ann <ann@x.org> <mailto:a@x.org> <https://x.org>"},
    {"a tag split across elements or by an invisible character",
     "<p>&lt;<span>b&gt;x</span> &lt;\xE2\x80\x8Bscript&gt; &lt;<b>i</b>&gt;</p>",
     "\\<b>x \\<script> <**i**>"},
    {"inside a link and a table cell",
     "<a href='http://x.org/'>&lt;b&gt;</a><table><tr><td>&lt;/td&gt;</td><td>1</td></tr><tr><td>2</td><td>3</td></tr></table>",
     "[\\<b>](<http://x.org/>)\n\n| \\</td> | 1 |\n| --- | --- |\n| 2 | 3 |"},
    {"code keeps its text as written", "<p><code>&lt;b&gt;</code></p><pre>&lt;i&gt;</pre>",
     "`<b>`\n```\n<i>\n```"},

    // Malformed input.
    {"empty input", "", ""},
    {"bare text", "just text & more", "just text & more"},
    {"unclosed and misnested tags", "<p><b>bold<i>both</b>italic</i><p>next<table><td>x",
     "**bold*both***_italic_\nnext\nx"},
};

TEST(HtmlMarkdown, Cases) {
    for (const Case& c : CASES) {
        // Adds the row's name to failures reported until the end of this pass of the loop. Without
        // it a failure would show two strings but not which row they came from.
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT, so one wrong row does not hide the results of those after it.
        // The left side is a std::string, so the contents are compared and not the pointers.
        EXPECT_EQ(convert_html(QString::fromUtf8(c.html)).toStdString(), c.markdown);
    }
}

TEST(HtmlMarkdown, LongParagraphIsNeverWrapped) {
    // 400 times "word " is 2,000 characters; the last blank is cut off, leaving 1,999, because the
    // converter drops blanks at the end of a paragraph and the comparison would fail on that
    // alone. Equality then shows that no line feed was put in anywhere.
    const QString words = QString("word ").repeated(400).chopped(1);
    EXPECT_EQ(convert_html("<p>" + words + "</p>"), words);
}

TEST(HtmlMarkdown, BrokenBytesNeverCrash) {
    // Invalid UTF-8 arrives as U+FFFD; NUL characters are dropped.
    static const char raw[] =
        "<p>a\xff\xfe"
        "b\0c</p><b\0>d";
    // The explicit length keeps the two NULs inside the text and leaves out only the one that ends
    // the literal: 18 bytes of the array's 19. Built from the pointer alone, the array would end
    // at the first NUL, and neither the second paragraph half nor the damaged tag would be tested.
    const QByteArray bytes(raw, sizeof raw - 1);
    const QString md = convert_html(QString::fromUtf8(bytes));
    // Only the first replacement character is fixed here, so the test does not depend on how many
    // the two bad bytes turn into.
    EXPECT_TRUE(md.startsWith(QString::fromUtf8("a\xEF\xBF\xBD")));
    EXPECT_FALSE(md.contains(QChar(0)));
    // Half of a surrogate pair has no valid UTF-8 form, so it tests the way from QString into the
    // parser. Only the paragraph after it is checked; what becomes of the surrogate itself is left
    // open.
    EXPECT_TRUE(convert_html(QString(QChar(0xD800)) + "<p>x</p>").endsWith("\nx"));  // a lone surrogate
}

// A walk that recursed once per level without a limit could run out of stack here, and that would
// end the whole test program rather than fail one check.
TEST(HtmlMarkdown, DeepNestingKeepsTheTextAndTheStack) {
    // Counts repeats of the opening string, not elements: the table entry opens table, tr and td
    // each time, so its tree is several times deeper than that of the div entry.
    constexpr int depth = 100000;
    struct Deep {
        const char* open;
        // Null where the exact output would depend on the level at which the converter stops
        // indenting; such entries are checked by their ending and length instead.
        const char* expected;
    } const cases[] = {
        {"<div>", "deep"},           {"<b>", "**deep**"},   {"<span>", "deep"},
        {"<table><tr><td>", "deep"}, {"<ul><li>", nullptr}, {"<blockquote>", nullptr},
    };
    for (const Deep& d : cases) {
        SCOPED_TRACE(d.open);
        // Nothing is closed, so the parser has to end all the open elements itself when the input
        // runs out.
        const QString md = convert_html(QString(d.open).repeated(depth) + "deep");
        // Lists and quotes add two characters a level, so full indentation at this depth would
        // come to about 200,000 characters; the bound of 200 holds only if it stops early.
        if (d.expected) EXPECT_EQ(md, d.expected);
        else  // indentation stops growing: the line stays short
            EXPECT_TRUE(md.endsWith("deep") && md.size() < 200) << md.size();
    }
}

TEST(HtmlMarkdown, LongTagSoupTableKeepsItsMarks) {
    // Unclosed <b> and <div> in every cell end with the cell: a long sloppy
    // table is ordinary mail, not deep nesting, and loses nothing.
    QString html = "<table>";
    // The second td closes the first cell, and with it the div and the b, so v must come out
    // plain. A nesting limit that merely counted unclosed tags would see 1,500 of each by the end
    // and start dropping marks.
    for (int i = 0; i < 1500; ++i) html += "<tr><td><div><b>k<td>v";
    const QString md = convert_html(html);
    // The first row counts too, since it becomes the table's head; the delimiter line below it
    // does not match. A row that lost its bold or its second column would lower the count.
    EXPECT_EQ(md.count("| **k** | v |"), 1500);
    EXPECT_TRUE(md.endsWith("| **k** | v |"));
}

TEST(HtmlMarkdown, UnclosedFormattingBeforeManyBlocksKeepsTheText) {
    // The parser reopens every unclosed formatting element in each new list
    // item: 300 of them before 20,000 items would make gigabytes of tree.
    QString html = "<ul>";
    // The classes must differ. The HTML parsing rules keep at most three identical formatting
    // elements for reopening, so 300 equal tags would shrink to three, while c0 to c299 all stay:
    // 300 times 20,000 items would be six million elements.
    for (int i = 0; i < 300; ++i) html += QString("<b class=c%1>").arg(i);
    html += QString("<li>x").repeated(20000);
    const QString md = convert_html(html);
    // Matches only items whose text directly follows the bullet, so the bold is expected to be
    // given up here while the text of the 20,000 items stays.
    EXPECT_EQ(md.count("- x"), 20000);
    // The bare list takes four characters an item with its line feed, about 80,000 in all, so the
    // bound leaves some room but none for marks piling up per item.
    EXPECT_LT(md.size(), 200000);
}

TEST(HtmlMarkdown, DroppedTagWithTooManyAttributesIsNotCopiedTwice) {
    // A formatting tag beyond the cap that also carries too many attributes:
    // the text after it must come out once, and the output must not grow.
    QString attrs;
    // Each attribute has a name of its own, a0 to a69, because the parser drops repeated names and
    // would otherwise be left with one. The leading blank separates the first from the tag name.
    for (int a = 0; a < 70; ++a) attrs += QString(" a%1=x").arg(a);
    QString html;
    for (int i = 0; i < 2000; ++i) html += "<b" + attrs + ">";
    html += "tail";
    const QString md = convert_html(html);
    // Exactly one, so the check fails both when the text is lost and when it is written again.
    EXPECT_EQ(md.count("tail"), 1);
    // The input is about 826,000 characters, nearly all of it tags, so this is a loose bound that
    // catches growth with the number of tags rather than a stray mark.
    EXPECT_LT(md.size(), html.size());
}

}  // namespace
