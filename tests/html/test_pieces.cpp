/*
 * Checks that HTML converted piece by piece gives the same Markdown as HTML converted in one go.
 * One table lists the exact offsets at which block_boundaries may cut. Another feeds the same
 * markup to convert_html_in_pieces twice, once with the smallest distance between cuts and once
 * with a distance no input reaches, and compares the results. A generated body and a corpus on
 * disk repeat that comparison at size. The uncut conversion is the reference, so the table of
 * markup needs no expected Markdown.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <string>
#include <vector>

#include "html/depth_cap.h"
#include "html/pieces.h"

using papyra::html::block_boundaries;
using papyra::html::convert_html_in_pieces;

namespace {

// No input is this long, so as a smallest piece size it leaves the markup in one piece.
constexpr std::size_t WHOLE = std::string::npos;

// Cut before every boundary the scan allows.
QString smallest_pieces(const QString& html) { return convert_html_in_pieces(html, 1); }

struct Cuts {
    const char* name;
    const char* html;
    // Byte offsets into html, ascending, each the start of the tag that opens the next piece;
    // empty where no cut is allowed.
    std::vector<std::size_t> cuts;
};

// In the first row the paragraph takes bytes 0 to 7, so the first cut is 8. The div runs to byte
// 19 and the line break at 20 stays with it, so the next is 21. The list adds 14 bytes and gives
// 35.
const Cuts CUTS[] = {
    {"top-level blocks", "<p>a</p><div>b</div>\n<ul><li>c</ul><h1>d</h1>", {8, 21, 35}},
    {"an unclosed paragraph is closed by the next block", "<p>a<p>b<hr>", {4, 8}},
    {"nothing inside an open element", "<div><p>a</p><p>b</p></div><p>c", {27}},
    {"not before a table, which quirks mode puts into a paragraph", "<p>a<table><tr><td>b</table><p>c", {28}},
    {"not after a formatting element still open", "<b>a<p>b</p><p>c", {}},
    {"raw text and comments are no markup",
     "<style><p>x</style><!-- <p> --><script>'<p>'</script><p>a",
     {53}},
    {"not inside an open form", "<form><p>a</p></form><p>b", {21}},
    // The parser keeps other elements open here than the scan would think.
    {"an end tag closing more than the innermost element", "<div><span>a</div><p>b", {}},
    {"a stray end tag", "<p>a</div><p>b", {}},
    {"a list item outside a list", "<li>a<p>b", {}},
    {"a second body tag", "<body><p>a<body class=x><p>b", {}},
    {"a body tag after a cut", "<p>a<p>b<body><p>c", {}},
    {"a comment the parser ends at --!>", "<!-- a --!><div> --><p>b", {}},
    {"a script hiding its end tag in a comment", "<script><!--<script></script>--></script><p>a", {}},
    {"foreign content", "<svg><p>a</svg><p>b", {}},
    {"a nested form the parser ignores", "<form><form></form></form><p>b", {}},
};

TEST(HtmlPieces, BoundariesOnlyWhereNothingButTheFrameIsOpen) {
    for (const Cuts& c : CUTS) {
        SCOPED_TRACE(c.name);
        // A distance of 1 rules out no boundary, and the lists are compared whole, so a missing
        // cut fails just as an extra one does.
        EXPECT_EQ(block_boundaries(c.html, 1), c.cuts);
    }
}

TEST(HtmlPieces, BoundariesKeepTheirDistance) {
    // The possible cuts are 8, 16 and 24: 8 is nearer than 10 to the start, 16 is taken, and 24 is
    // only 8 past it. The braces make a vector holding the one value 16, not sixteen elements.
    EXPECT_EQ(block_boundaries("<p>a</p><p>b</p><p>c</p><p>d</p>", 10), std::vector<std::size_t>{16});
}

struct Same {
    const char* name;
    const char* html;
};

// Markup whose rendering depends on what comes before a cut.
const Same SAME[] = {
    {"text runs on around a hidden block", "a<div style='display:none'>x</div>b<div>c</div>"},
    {"the body's own style reaches every piece",
     "<body style='font-size:0'><p>hidden</p><div>hidden too</div>"},
    {"a hidden body hides every piece", "<html><body style='display:none'><p>a</p><p>b</p></body></html>"},
    {"marks taken back across blocks", "<b>a</b><p>b</p><b>c</b><b>d</b>"},
    {"a header label at the start of a line", "<p>x</p><b>From:</b> Ann<p>y</p>"},
    {"pipe tables keep their empty lines",
     "<p>a</p><table><tr><th>h</th></tr><tr><td>1</td></tr></table><p>b</p>"},
    {"text after the end of the body", "<html><body><p>a</p></body></html>\n<p>b</p>tail"},
    {"no-quirks doctype: a table closes the paragraph",
     "<!DOCTYPE html><p style='display:none'>a<div>x</div><p style='display:none'>b<table><tr><td>c</table>"},
    {"quirks doctype",
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2//EN\"><p style='display:none'>a<div>x</div><p style='display:none'>b<table><tr><td>c</table>"},
    {"a preformatted block keeps its lines", "<p>a</p><pre>\n x\n  y</pre><p>b</p>"},
    {"a less-than sign at the end of a piece", "<p>a &lt;</p><div>b&gt;</div>"},
    {"an empty input", ""},
    // Places among the body's children are counted on over the pieces.
    {"first and nth children of the body",
     "<style>body > p:first-child{display:none} p:nth-child(3n){display:none}</style>"
     "<p>1</p><p>2</p><p>3</p><div>4</div><p>5</p><p>6</p><p>7</p>"},
    {"the last child is in the last piece only",
     "<style>body > p:last-child{display:none}</style><p>1</p><p>2</p><p>3</p><p>4</p>"},
    {"places by type",
     "<style>p:nth-of-type(2), h2:last-of-type{display:none}</style><h2>a</h2><p>b</p><h2>c</h2><p>d</p><h2>e</h2>"},
    {"siblings inside one block of a later piece",
     "<style>h1 + p, h1 ~ div{display:none}</style><p>a</p><div><h1>b</h1><p>c</p><p>d</p><div>e</div></div>"},
};

TEST(HtmlPieces, SameMarkdownAsTheWholeMarkup) {
    for (const Same& c : SAME) {
        SCOPED_TRACE(c.name);
        const QString html = QString::fromUtf8(c.html);
        EXPECT_EQ(smallest_pieces(html).toStdString(), convert_html_in_pieces(html, WHOLE).toStdString());
    }
}

TEST(HtmlPieces, LargeBodyIsCutAndKeepsEveryParagraph) {
    QString html = "<!DOCTYPE html><html><body>";
    // Each paragraph is 36 characters plus the digits of its number, about 1.2 million characters
    // in all.
    for (int i = 0; i < 30000; ++i) html += QString("<p>Paragraph %1 with <b>bold</b>.</p>\n").arg(i);
    ASSERT_GT(static_cast<std::size_t>(html.size()), papyra::html::PIECE_SIZE);
    // Without a boundary both conversions below would run on one piece, and their agreement would
    // prove nothing.
    ASSERT_FALSE(block_boundaries(html.toStdString(), papyra::html::PIECE_SIZE / 4).empty());
    const QString whole = convert_html_in_pieces(html, WHOLE);
    EXPECT_EQ(convert_html_in_pieces(html, papyra::html::PIECE_SIZE / 4), whole);
    EXPECT_TRUE(whole.endsWith("Paragraph 29999 with **bold**."));
    // 30000 paragraphs on a line each have 29999 line feeds between them, so any other number
    // means a line was added or lost.
    EXPECT_EQ(whole.count(QChar(10)), 29999);
}

// Every real-world HTML input beside the project gives the same Markdown cut
// at every possible boundary as parsed whole.
TEST(HtmlPieces, CorpusSameMarkdownAsTheWholeMarkup) {
    const QString dir = QStringLiteral(PAPYRA_CORPUS) + "/html";
    // A machine without the corpus skips the test, but a corpus folder with no matching file fails
    // at the count after the loop.
    if (!QDir(dir).exists()) GTEST_SKIP() << "no corpus at " << dir.toStdString();
    int files = 0, cut = 0;
    QDirIterator it(dir, {"*.html", "*.htm"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // ASSERT leaves the test at the first file that cannot be opened, so an unreadable one is
        // not passed over in silence.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Invalid UTF-8 becomes replacement characters here, before either conversion, so both get
        // the same text.
        const QString html = QString::fromUtf8(bytes);
        SCOPED_TRACE(f.fileName().toStdString());
        EXPECT_EQ(smallest_pieces(html).toStdString(), convert_html_in_pieces(html, WHOLE).toStdString());
        ++files;
        // Reported but not checked: the tally tells how many files had a place to cut, since the
        // others compare equal trivially.
        if (!block_boundaries(html.toStdString(), 1).empty()) ++cut;
    }
    EXPECT_GT(files, 0);
    std::printf("%d files, %d of them cut into pieces\n", files, cut);
}

}  // namespace
