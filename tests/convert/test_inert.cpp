// Mail text keeps no live Markdown: images, script links and raw HTML read
// as text, while code, ordinary links and harmless angle brackets stay.
#include "convert/inert.h"

#include <gtest/gtest.h>

using namespace papyra;

namespace {

struct Case {
    const char* name;
    const char* in;
    const char* out;
};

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
    };
    for (const Case& c : cases)
        EXPECT_EQ(inert_markdown(QString::fromUtf8(c.in)).toStdString(), c.out) << c.name;
}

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
        const QString written = inert_header_value(value);
        EXPECT_EQ(written.toStdString(), c.out) << c.name;
        EXPECT_EQ(header_value_text(written), value) << c.name;
    }
}

}  // namespace
