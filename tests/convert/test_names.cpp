// Names as the document prints them: one line, in a code span no name can
// close, so that a renderer shows exactly the name's characters as text; and
// the documents of names, tags and parameters built to forge a line or a
// link, each name on the one line it belongs to.
#include "base/names.h"
#include "convert/message.h"

#include "cmark_oracle.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace papyra;

namespace {

TEST(Names, PrintedInACodeSpanLongerThanAnyRunInside) {
    const struct {
        const char* name;
        const char* printed;
    } cases[] = {
        {"report.pdf", "`report.pdf`"},
        {"a`b.txt", "``a`b.txt``"},
        {"a``b```c", "````a``b```c````"},
        {"`leading", "`` `leading ``"},
        {"trailing`", "`` trailing` ``"},
        {" both ", "`  both  `"},
        {"   ", "`   `"},
        {"", "` `"},
        {"back\\", "`back\\`"},
        {"two\r\nlines\nand\rmore\x0b!", "`two lines and more !`"},
        {"nul\x01", "`nul `"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printed_name(QString::fromUtf8(c.name)).toStdString(), c.printed) << c.name;
    EXPECT_EQ(printed_name(QStringLiteral("a\u2028b\u2029c\u0085d")), QStringLiteral("`a b c d`"));
    EXPECT_EQ(printed_name(QStringLiteral("x\u202Egpj.exe")), QStringLiteral("`xgpj.exe`"))
        << "a bidirectional override would show the name reversed";
}

// cmark shows each printed name, among other names and text, as one code
// element holding exactly the name on one line.
TEST(Names, RenderedByCmarkAsExactlyTheName) {
    if (!test::have_cmark()) GTEST_SKIP() << "cmark is not installed";
    const char* const names[] = {
        "plain.txt",
        "x` ![t](https://track.example/i.gif) [pay](javascript:alert(1)) `y",
        "`<img src=x onerror=alert(1)>`",
        "ends with a backslash\\",
        "``` fence ```",
        "`",
        "a\nb **From:** boss@bank.example",
        " <b>spaced</b> ",
    };
    for (const char* raw : names) {
        const QString name = QString::fromUtf8(raw);
        const QString line = QStringLiteral("**Attachments:** ") +
                             printed_name(QStringLiteral("first`.txt")) + QStringLiteral(", ") +
                             printed_name(name) + QStringLiteral(", `last.txt`");
        const std::optional<QString> html = test::cmark_html(line);
        ASSERT_TRUE(html) << "cmark did not run";
        EXPECT_EQ(test::live_markup(*html), QStringList()) << raw;
        static const QRegularExpression code(QStringLiteral("<code>(.*?)</code>"));
        QStringList shown;
        for (auto it = code.globalMatch(*html); it.hasNext();) {
            QString text = it.next().captured(1);
            text.replace(QLatin1String("&lt;"), QLatin1String("<"))
                .replace(QLatin1String("&gt;"), QLatin1String(">"))
                .replace(QLatin1String("&quot;"), QLatin1String("\""))
                .replace(QLatin1String("&amp;"), QLatin1String("&"));
            shown << text;
        }
        EXPECT_EQ(shown,
                  QStringList({QStringLiteral("first`.txt"), one_line(name), QStringLiteral("last.txt")}))
            << raw << "\n"
            << html->toStdString();
        EXPECT_EQ(html->count(u'\n'), 1) << "one paragraph of one line: " << html->toStdString();
    }
}

// The documents whose names, MIME tags, ZIP entry names and calendar
// parameters carry line breaks, headings, fields and links: as cmark shows
// them, no forged text starts a line or a block, and nothing is live.
TEST(Names, NoNameTagOrParameterForgesALine) {
    if (!test::have_cmark()) GTEST_SKIP() << "cmark is not installed";
    const char* const documents[] = {"n01_backtick_names", "n02_tnef_tag_breaks", "n03_zip_entry_names",
                                     "n04_calendar_names"};
    static const QRegularExpression leading_tags(QStringLiteral("^(?:\\s|<[^>]*>)*"));
    static const QRegularExpression forged(QStringLiteral(
        "^(?:#+\\s*)?(?:Forged|Approved|(?:\\*\\*)?From:(?:\\*\\*|</strong>)?\\s*(?:boss|ceo)@bank)"));
    for (const char* name : documents) {
        const QString md = parse_eml(QStringLiteral(PAPYRA_FIXTURES "/documents/%1.eml").arg(name)).markdown;
        for (const QString& line : md.split(u'\n'))
            EXPECT_FALSE(forged.match(QString(line).remove(leading_tags)).hasMatch())
                << name << ": " << line.toStdString();
        const std::optional<QString> html = test::cmark_html(md);
        ASSERT_TRUE(html) << "cmark did not run";
        EXPECT_EQ(test::live_markup(*html), QStringList()) << name;
        EXPECT_FALSE(html->contains(QLatin1String("<img"))) << name;
        EXPECT_FALSE(html->contains(QLatin1String("href=\"javascript:"))) << name;
        for (const QString& line : html->split(u'\n'))
            EXPECT_FALSE(forged.match(QString(line).remove(leading_tags)).hasMatch())
                << name << ": " << line.toStdString();
    }
}

}  // namespace
