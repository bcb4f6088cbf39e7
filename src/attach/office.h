#pragma once
// What the Office readers share: the parts of a package and their
// relationships (only ever parts inside the package: an external target is
// a link to show, never something to read), the HTML each text reader
// writes for the HTML converter (so headings, lists, tables, emphasis and
// links come out exactly as they do for a mail body), and the Markdown table
// of the spreadsheet readers.
#include "attach/budget.h"
#include "attach/xml.h"
#include "attach/zip.h"
#include "base/visibility.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace papyra::attach {

// Characters one reader writes at most: more than a whole message's share
// of attachment text, which the document cuts again at its own caps.
constexpr qsizetype kOfficeMaxChars = 400000;
// Sheets, slides and ZIP members read at most.
constexpr int kOfficeMaxSheets = 50;
constexpr int kOfficeMaxSlides = 500;
// Rows and columns of one sheet shown at most, and cells in one workbook.
constexpr int kSheetMaxRows = 1000;
constexpr int kSheetMaxColumns = 64;
constexpr qint64 kWorkbookMaxCells = 200000;
// A cell's characters at most.
constexpr int kSheetMaxCell = 500;

// What a reader gives: its Markdown, the count for the description ("2
// sheets", "5 slides", "3 pages"; empty when unknown), and whether a bound
// stopped it before the end.
struct OfficeText {
    QString markdown;
    QString count;
    bool cut = false;
};

// One package: its parts, read through the ZIP's bounds and the message's
// budget, with a cut in any part remembered.
class Package {
public:
    explicit Package(const QByteArray& data, ReadBudget* budget = nullptr) : zip_(data, budget) {}
    ZipArchive& zip() { return zip_; }
    // The account every part, token and written character is taken from.
    ReadBudget* budget() const { return zip_.budget(); }
    bool has(const QString& part) const { return zip_.find(part) != nullptr; }
    // The part's bytes; empty when absent or unreadable.
    QByteArray part(const QString& name);
    bool cut() const { return cut_; }
    void mark_cut() { cut_ = true; }

    struct Rel {
        QString type;    // the last path segment of the relationship type ("image", "hyperlink")
        QString target;  // a part name inside the package, or the external URL as written
        bool external = false;
    };
    // The relationships of `part` ("word/document.xml" reads
    // "word/_rels/document.xml.rels"), by id; internal targets resolved to
    // part names.
    QHash<QString, Rel> rels(const QString& part);

    // A part's content type by [Content_Types].xml (its override, else the
    // default of its extension), lower case; empty when none is declared.
    QString content_type(const QString& part);

private:
    ZipArchive zip_;
    bool cut_ = false;
    bool types_read_ = false;
    QHash<QString, QString> overrides_, defaults_;
};

// A target relative to the folder of `from` ("../media/a.png" from
// "ppt/slides/s1.xml" is "ppt/media/a.png"); empty when it would leave the
// package.
QString resolve_part(const QString& from, const QString& target);

// The HTML a text reader writes for the HTML converter, with text escaped
// and a bound on its size. With a budget, everything written is taken from
// it too; once it is full (its own bound or the budget), nothing more is
// written, whatever the caller's loop does.
class HtmlOut {
public:
    explicit HtmlOut(ReadBudget* budget = nullptr) : budget_(budget) {}
    void open(const char* tag);
    void close(const char* tag);
    void text(QStringView s);
    void link(const QString& href);  // opens <a href="...">; close with close("a")
    void raw(QStringView html);      // markup built of escaped text
    void insert(qsizetype at, const QString& html);
    bool full() const { return refused_ || html_.size() > kOfficeMaxChars * 2; }
    const QString& html() const { return html_; }

private:
    // Takes what was written since `before` from the budget, or undoes it.
    void charge(qsizetype before);

    QString html_;
    ReadBudget* budget_ = nullptr;
    bool refused_ = false;
};

// The converter's Markdown of the HTML, invisible characters removed.
QString markdown_of(const HtmlOut& html);

// Rows of cells as a Markdown table, the first row as the header, "|" and
// "\" escaped, line breaks as blanks; every row as wide as the widest. The
// cells of column `name_column` below the header are names, each written
// whole by printed_name() with only "|" escaped (a table reads "\|" inside a
// code span as "|").
QString markdown_table(const std::vector<QStringList>& rows, qsizetype name_column = -1);

using papyra::Rgb;

// "RRGGBB" as Word writes a colour, or "AARRGGBB" as Excel does (the alpha
// is ignored); nothing for "auto" or anything else.
std::optional<Rgb> rgb_of_hex(QStringView v);

// "1 sheet", "2 sheets".
QString count_of(qsizetype n, const char* one, const char* many);

// The readers, each over a package whose main part is present.
OfficeText read_docx(Package& pkg);
OfficeText read_odt(Package& pkg);
OfficeText read_xlsx(Package& pkg);
OfficeText read_ods(Package& pkg);
OfficeText read_pptx(Package& pkg);
OfficeText read_odp(Package& pkg);

}  // namespace papyra::attach
