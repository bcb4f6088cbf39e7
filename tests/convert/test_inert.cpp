// Mail text keeps no live Markdown: images, script links and raw HTML read
// as text, while code, ordinary links and harmless angle brackets stay.
#include "convert/inert.h"

#include "cmark_oracle.h"

#include <gtest/gtest.h>

using namespace papyra;

namespace {

// Both strings are UTF-8 literals. In the tables of inert_markdown, out is the whole expected
// Markdown; in the header table it is what inert_header_value writes. A row whose out equals its
// in proves that nothing was touched.
struct Case {
    const char* name;
    const char* in;
    const char* out;
};

// The rows above "What stays as written" gain backslashes, the rows below it come back unchanged.
// Where the backslash lands decides what it disarms: before "[" for an image or a definition,
// before "<" for a tag or an autolink, and before the "]" that ends a link's label, so "[Open
// invoice\](javascript:alert(1))" never closes its label and reads as plain words. In the literals
// "\\" is one backslash.
TEST(Inert, EscapesOnlyWhatWouldBeLive) {
    const Case cases[] = {
        {"image", "See ![](https://t.example/p.gif) here", "See !\\[](https://t.example/p.gif) here"},
        {"reference image", "![logo][1]\n\n[1]: https://t.example/x",
         "!\\[logo][1]\n\n[1]: https://t.example/x"},
        {"script link", "[Open invoice](javascript:alert(1))", "[Open invoice\\](javascript:alert(1))"},
        {"script link in angle brackets, any case: the broken link leaves an autolink", "[a](<JavaScript:x>)",
         "[a\\](\\<JavaScript:x>)"},
        {"scheme spelled with a character reference", "[a](&#106;avascript:x)", "[a\\](&#106;avascript:x)"},
        {"scheme split by an escape and a tab entity", "[a](java&Tab;script&colon;x)",
         "[a\\](java&Tab;script&colon;x)"},
        {"data, vbscript and file targets", "[a](data:text/html,x) [b](vbscript:x) [c]( file:///etc/passwd)",
         "[a\\](data:text/html,x) [b\\](vbscript:x) [c\\]( file:///etc/passwd)"},
        {"reference definition with a script target", "[x]\n\n[x]: javascript:alert(1)",
         "[x]\n\n\\[x]: javascript:alert(1)"},
        {"script autolink", "go <javascript:alert(1)> now", "go \\<javascript:alert(1)> now"},
        {"raw tags", "<img src=x onerror=alert(1)> and </div> and <br/>",
         "\\<img src=x onerror=alert(1)> and \\</div> and \\<br/>"},
        {"tag with quoted attributes over two lines", "<a href=\"x\"\ntitle='y'>",
         "\\<a href=\"x\"\ntitle='y'>"},
        {"comment, declaration, processing instruction", "a <!-- b --> c <!DOCTYPE html> <?php x ?>",
         "a \\<!-- b --> c \\<!DOCTYPE html> \\<?php x ?>"},
        {"an HTML block needs no closing at a line's start", "<div\nx", "\\<div\nx"},
        {"quoted HTML block", "> <script", "> \\<script"},
        // What stays as written.
        {"web and mail links", "[site](https://x.org) [m](mailto:a@b.c) <https://x.org>",
         "[site](https://x.org) [m](mailto:a@b.c) <https://x.org>"},
        {"address in angle brackets", "Ann <ann@x.org> wrote", "Ann <ann@x.org> wrote"},
        {"comparisons and arrows", "a < b, x<y, 1 <= 2, <- back, <3", "a < b, x<y, 1 <= 2, <- back, <3"},
        {"a tag never closed, inside a line", "if a <b and c", "if a <b and c"},
        {"escaped already", "\\<b> and \\![x](y)", "\\<b> and \\![x](y)"},
        {"exclamation without a bracket after", "Wow! [x](https://a.b)", "Wow! [x](https://a.b)"},
        {"code span", "Use `<img src=x>` or ``![a](b)``", "Use `<img src=x>` or ``![a](b)``"},
        {"code span across lines", "`a\n<b>`", "`a\n<b>`"},
        {"unclosed backticks are literal", "`<b>", "`\\<b>"},
        {"fenced code", "```\n<div>![a](b)\n```\n<b>", "```\n<div>![a](b)\n```\n\\<b>"},
        {"tilde fence", "~~~html\n<p>\n~~~", "~~~html\n<p>\n~~~"},
        {"fence in a quote ends with the quote", "> ```\n> <b>\n<i>", "> ```\n> <b>\n\\<i>"},
        {"indented code", "Patch:\n\n    <vector>\n    ![x](y)", "Patch:\n\n    <vector>\n    ![x](y)"},
        {"indented lines of a list item are no code", "- item\n\n    <img src=x>",
         "- item\n\n    \\<img src=x>"},
        {"a code span does not cross a blank line", "`a\n\n<b>`", "`a\n\n\\<b>`"},
        {"a backslash ends a code span like any character", "`a\\` <b> `c`", "`a\\` \\<b> `c`"},
        {"an escaped backtick opens no span", "\\`<b>`", "\\`\\<b>`"},
    };
    // The checks do not stop the loop, so one run reports each failing row by its name. Comparing
    // std::string rather than QString makes a mismatch print as text.
    for (const Case& c : cases)
        EXPECT_EQ(inert_markdown(QString::fromUtf8(c.in)).toStdString(), c.out) << c.name;
}

// Only what a renderer acts on gets a backslash: angle brackets in code,
// logs and patches sent as plain text stay as sent.
TEST(Inert, AngleBracketsStayUnlessARendererWouldActOnThem) {
    // Position matters as well as the name. "<module>" after other words stays, but a complete tag
    // alone on its line opens an HTML block in CommonMark that runs to the next blank line. With
    // "<imageA>" before a fence, the fence would be swallowed and the "<img ...>" inside it would
    // be live, so the tag gets a backslash; with a blank line right after it the block carries
    // nothing along, and it stays.
    const Case cases[] = {
        {"placeholders in logs and usage lines", "File \"x.py\", line 1, in <module>\n-T <imageA> <stdin>",
         "File \"x.py\", line 1, in <module>\n-T <imageA> <stdin>"},
        {"closing and empty tags of no element", "</imageA> <foo-bar/> <x1>", "</imageA> <foo-bar/> <x1>"},
        {"a tag of no element with an attribute", "<imageA src=x> <foo bar>", "\\<imageA src=x> \\<foo bar>"},
        {"HTML, SVG and MathML elements in any case", "<B>x</b> <svg> <Math> <animateMotion> <path>",
         "\\<B>x\\</b> \\<svg> \\<Math> \\<animateMotion> \\<path>"},
        {"autolinks of other schemes", "<ftp://x.org/a> <irc://x> <tel:+123> <HTTPS://x.org> <mailto:a@b.c>",
         "\\<ftp://x.org/a> \\<irc://x> \\<tel:+123> <HTTPS://x.org> <mailto:a@b.c>"},
        {"a lone tag before a blank line opens a block of one line", "<imageA>\n\nnext", "<imageA>\n\nnext"},
        {"a lone tag opens a block that would carry the lines after it",
         "<imageA>\n```\n<img src=x onerror=alert(1)>\n```",
         "\\<imageA>\n```\n<img src=x onerror=alert(1)>\n```"},
        {"an HTML block of an element needs no closing", "<svg\nx", "\\<svg\nx"},
        {"a line starting with an unknown name is no block", "<module\nx", "<module\nx"},
        {"a lone tag in a list item or a quote", "- <imageA>\n  <b>\n> 2. <x>\n> more",
         "- \\<imageA>\n  \\<b>\n> 2. \\<x>\n> more"},
        {"script definitions in list items and quoted lists",
         "- [x]: javascript:alert(1)\n\n> 1. [y]: javascript:alert(2)\n\n* + 12) [z]: data:text/html,x",
         "- \\[x]: javascript:alert(1)\n\n> 1. \\[y]: javascript:alert(2)\n\n* + 12) \\[z]: data:text/html,x"},
        {"a web definition in a list item stays", "- [x]: https://x.org", "- [x]: https://x.org"},
        {"a number without a marker is no list item", "2024.[x]: javascript:y", "2024.[x]: javascript:y"},
    };
    // The name of the row goes into the message because many rows differ by a few characters only.
    for (const Case& c : cases)
        EXPECT_EQ(inert_markdown(QString::fromUtf8(c.in)).toStdString(), c.out) << c.name;
}

// The oracle: cmark renders each hostile text with live markup as sent, and
// with none once made inert.
TEST(Inert, RenderedByCmarkNothingIsLive) {
    // GTEST_SKIP leaves the test at once, so a machine without cmark reports a skip and not a
    // failure.
    if (!test::have_cmark()) GTEST_SKIP() << "cmark is not installed";
    // A row belongs here only if cmark makes something live of it as it stands; the first check in
    // the loop fails for a row that is harmless from the start.
    const char* const hostile[] = {
        "See ![](https://t.example/p.gif) here",
        "[Open invoice](javascript:alert(1))",
        "[a](&#106;avascript:x)",
        "[x]\n\n[x]: javascript:alert(1)",
        "[x] and [y]\n\n- [x]: javascript:alert(1)\n\n> 1. [y]: javascript:alert(2)",
        "go <javascript:alert(1)> now <irc://x.org/a>",
        "<img src=x onerror=alert(1)> and </div> and <br/>",
        "a <!-- b --> c <!DOCTYPE html> <?php x ?> <![CDATA[x]]>",
        "<div\nx",
        "> <script",
        "<b>bold</b> <svg><path d=\"M0\"/></svg> <math><mi>x</mi></math>",
        "<imageA onclick=alert(1)>",
        "<imageA>\n```\n<img src=x onerror=alert(1)>\n```",
        "- <imageA>\n  <img src=x onerror=alert(1)>",
        "`a\\` <b onclick=x> `c`",
    };
    for (const char* text : hostile) {
        const QString raw = QString::fromUtf8(text);
        const std::optional<QString> as_sent = test::cmark_html(raw);
        const std::optional<QString> made_inert = test::cmark_html(inert_markdown(raw));
        // Each conversion may give no value, so this must hold before the two optionals are
        // dereferenced below.
        ASSERT_TRUE(as_sent && made_inert) << "cmark did not run";
        // Proves that live_markup sees this kind of markup at all. Without it, a detector that
        // finds nothing would let the next check pass for any text.
        EXPECT_FALSE(test::live_markup(*as_sent).isEmpty()) << "not hostile as sent: " << text;
        // Compared with an empty list instead of asking isEmpty(), so that a failure prints the
        // markup that was still live.
        EXPECT_EQ(test::live_markup(*made_inert), QStringList()) << text << "\n" << made_inert->toStdString();
    }
}

// inert_header_value and header_value_text have to be exact opposites: a value is written inert
// into the document and must be readable from it unchanged. That is why backslashes of the value
// itself matter here. One that would read as an escape is doubled, others stay: "\[" becomes
// "\\[", "\<" becomes "\\\<" (the doubled backslash, then the one for the tag), while a backslash
// before a space or at the end is left alone.
TEST(Inert, HeaderValuesComeBackExactly) {
    const Case cases[] = {
        {"tags", "Payroll <b>update</b>", "Payroll \\<b>update\\</b>"},
        {"image", "![x](https://t.example/a.gif)", "!\\[x](https://t.example/a.gif)"},
        {"script link", "[Pay](javascript:alert(1))", "[Pay\\](javascript:alert(1))"},
        {"backslashes of the value", "C:\\[dir]\\ and \\\\ and \\<b> and \\",
         "C:\\\\[dir]\\ and \\\\\\ and \\\\\\<b> and \\"},
        {"addresses", "Ann <ann@x.org>, \"Bo\\\\b\" <b@x.org>", "Ann <ann@x.org>, \"Bo\\\\\\b\" <b@x.org>"},
    };
    for (const Case& c : cases) {
        const QString value = QString::fromUtf8(c.in);
        // The written form is checked first and then read back. The second check alone would also
        // pass if both functions did nothing, and the first alone would not show that the escapes
        // can be told from the value's own backslashes.
        const QString written = inert_header_value(value);
        EXPECT_EQ(written.toStdString(), c.out) << c.name;
        EXPECT_EQ(header_value_text(written), value) << c.name;
    }
}

}  // namespace
