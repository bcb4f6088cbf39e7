// OpenDocument spreadsheets (.ods): each visible sheet as a heading and a
// table of its used range. A cell's text is what the program displayed when
// it saved the file, so numbers and dates are shown as they were formatted.
// Repeated rows and cells (an ODF sheet ends in a million repeated empty
// ones) are counted, never expanded beyond the caps.
#include "attach/odf.h"

#include <algorithm>
#include <vector>

namespace papyra::attach {
namespace {

class SheetBuilder {
public:
    void start_row(qint64 repeat) {
        row_.clear();
        pending_cells_ = 0;
        repeat_ = std::clamp<qint64>(repeat, 1, 1 << 24);
    }
    void cell(const QString& text, qint64 repeat) {
        repeat = std::clamp<qint64>(repeat, 1, 1 << 24);
        if (text.trimmed().isEmpty()) {
            pending_cells_ += repeat;
            return;
        }
        while (pending_cells_ > 0 && row_.size() < kSheetMaxColumns) row_ << QString(), --pending_cells_;
        if (pending_cells_ > 0) columns_cut_ = true;
        pending_cells_ = 0;
        for (qint64 i = 0; i < repeat; ++i) {
            if (row_.size() >= kSheetMaxColumns) {
                columns_cut_ = true;
                break;
            }
            row_ << text;
        }
    }
    void end_row() {
        if (row_.isEmpty()) {
            if (!rows_.empty()) pending_rows_ += repeat_;
            return;
        }
        for (qint64 i = 0; i < pending_rows_ + repeat_; ++i) {
            if (rows_.size() > std::size_t(kSheetMaxRows)) {
                rows_left_ += pending_rows_ + repeat_ - i;
                break;
            }
            rows_.push_back(i < pending_rows_ ? QStringList() : row_);
        }
        pending_rows_ = 0;
    }
    QString markdown() {
        if (rows_.empty()) return {};
        // The used range starts at the first column that holds anything.
        qsizetype first = kSheetMaxColumns;
        for (const QStringList& r : rows_)
            for (qsizetype c = 0; c < r.size() && c < first; ++c)
                if (!r.at(c).trimmed().isEmpty()) first = c;
        for (QStringList& r : rows_) r = r.mid(std::min(first, r.size()));
        QString md = markdown_table(rows_);
        if (rows_left_ > 0) md += QStringLiteral("\n\n*%1 more rows left out.*").arg(rows_left_);
        if (columns_cut_) md += QStringLiteral("\n\n*Columns past the %1th left out.*").arg(kSheetMaxColumns);
        return md;
    }

private:
    std::vector<QStringList> rows_;
    QStringList row_;
    qint64 pending_cells_ = 0, pending_rows_ = 0, repeat_ = 1, rows_left_ = 0;
    bool columns_cut_ = false;
};

qint64 repeat_of(BoundedXml& x, QLatin1String attr) {
    bool ok = false;
    const qint64 n = x.attr(attr).toLongLong(&ok);
    return ok && n > 0 ? n : 1;
}

}  // namespace

OfficeText read_ods(Package& pkg) {
    OdfStyles styles;
    styles.read(pkg.part(QStringLiteral("styles.xml")));
    const QByteArray content = pkg.part(QStringLiteral("content.xml"));
    styles.read(content);
    BoundedXml x(content, pkg.budget());
    QStringList sections;
    SheetBuilder sheet;
    QString name, cell;
    bool in_sheet = false, in_cell = false, cut = false;
    int sheets = 0, cell_paragraphs = 0;
    qint64 cell_repeat = 1, cells = 0;
    while (x.next()) {
        const QStringView n = x.name();
        if (x.start()) {
            if (n == QLatin1String("table") && !in_sheet) {
                if (styles.hidden(x.attr(QLatin1String("table:style-name")).toString())) {
                    x.skip();
                    continue;
                }
                if (++sheets > kOfficeMaxSheets) {
                    cut = true;
                    break;
                }
                in_sheet = true;
                sheet = SheetBuilder();
                name = x.attr(QLatin1String("table:name")).toString().simplified();
            } else if (!in_sheet) {
                continue;
            } else if (n == QLatin1String("table-row")) {
                sheet.start_row(repeat_of(x, QLatin1String("table:number-rows-repeated")));
            } else if (n == QLatin1String("table-cell") || n == QLatin1String("covered-table-cell")) {
                in_cell = true;
                cell.clear();
                cell_paragraphs = 0;
                cell_repeat = repeat_of(x, QLatin1String("table:number-columns-repeated"));
            } else if (n == QLatin1String("annotation") || n == QLatin1String("tracked-changes") ||
                       n == QLatin1String("shapes") ||
                       (in_cell && n == QLatin1String("span") &&
                        styles.hidden(x.attr(QLatin1String("text:style-name")).toString()))) {
                x.skip();
            } else if (in_cell && n == QLatin1String("p")) {
                if (cell_paragraphs++ > 0) cell += u' ';
            } else if (in_cell && (n == QLatin1String("s") || n == QLatin1String("line-break"))) {
                cell += u' ';
            }
        } else if (x.end()) {
            if (!in_sheet) continue;
            if (n == QLatin1String("table-cell") || n == QLatin1String("covered-table-cell")) {
                in_cell = false;
                sheet.cell(cell, cell_repeat);
                if (++cells > kWorkbookMaxCells) {
                    cut = true;
                    break;
                }
            } else if (n == QLatin1String("table-row")) {
                sheet.end_row();
            } else if (n == QLatin1String("table")) {
                in_sheet = false;
                const QString body = sheet.markdown();
                sections << QStringLiteral("# ") + name +
                                (body.isEmpty() ? QString() : QStringLiteral("\n\n") + body);
            }
        } else if (in_cell && cell.size() < kSheetMaxCell * 2) {
            cell += x.reader().text();
        }
    }
    OfficeText text;
    if (in_sheet) {  // stopped inside a sheet: what was read of it
        const QString body = sheet.markdown();
        sections << QStringLiteral("# ") + name +
                        (body.isEmpty() ? QString() : QStringLiteral("\n\n") + body);
    }
    text.cut = cut || x.stopped();
    if (!x.has_dtd()) text.markdown = sections.join(QStringLiteral("\n\n"));
    text.count = count_of(std::min(sheets, kOfficeMaxSheets), "sheet", "sheets");
    return text;
}

}  // namespace papyra::attach
