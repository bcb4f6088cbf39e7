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

// Builds one sheet's table from start_row(), then cell() for each cell, then end_row(), with
// markdown() once at the end. Blank cells and rows are only counted, and are written out when
// something with text follows, so blanks at the end of a row or sheet cost nothing and never
// appear.
class SheetBuilder {
public:
    void start_row(qint64 repeat) {
        row_.clear();
        pending_cells_ = 0;
        // The upper limit of 16777216 keeps the sums of repeats far from overflowing.
        repeat_ = std::clamp<qint64>(repeat, 1, 1 << 24);
    }
    void cell(const QString& text, qint64 repeat) {
        repeat = std::clamp<qint64>(repeat, 1, 1 << 24);
        if (text.trimmed().isEmpty()) {
            // Three blank cells followed by "x" give a row of four, the blanks being added only
            // when "x" arrives; with no "x" they are forgotten at the next start_row().
            pending_cells_ += repeat;
            return;
        }
        while (pending_cells_ > 0 && row_.size() < kSheetMaxColumns) row_ << QString(), --pending_cells_;
        // Blanks still pending after the row is full mean this text lies past the last column
        // kept.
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
        // No text came in this row. Blank rows above the first filled one are dropped, later ones
        // wait for a filled row to follow.
        if (row_.isEmpty()) {
            if (!rows_.empty()) pending_rows_ += repeat_;
            return;
        }
        // Writes the waiting blank rows first, then the row itself as often as it repeats: two
        // blanks and a repeat of 3 make five turns.
        for (qint64 i = 0; i < pending_rows_ + repeat_; ++i) {
            if (rows_.size() > std::size_t(kSheetMaxRows)) {
                // What remains is added in one step, not by looping on through millions of
                // repeats. Stopping at turn 4 of those five, counted from 0, leaves 1.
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
        // Each row is searched only to the left of the best column so far. Rows ["", "", "x"] and
        // ["", "y"] give 1, and cutting there leaves ["", "x"] and ["y"].
        for (const QStringList& r : rows_)
            for (qsizetype c = 0; c < r.size() && c < first; ++c)
                if (!r.at(c).trimmed().isEmpty()) first = c;
        // The smaller of the two covers rows shorter than the cut, among them the blank ones,
        // which become or stay empty.
        for (QStringList& r : rows_) r = r.mid(std::min(first, r.size()));
        QString md = markdown_table(rows_);
        if (rows_left_ > 0) md += QStringLiteral("\n\n*%1 more rows left out.*").arg(rows_left_);
        if (columns_cut_) md += QStringLiteral("\n\n*Columns past the %1th left out.*").arg(kSheetMaxColumns);
        return md;
    }

private:
    std::vector<QStringList> rows_;
    QStringList row_;
    // The pending counts are blanks met but not yet written; rows_left_ counts rows dropped past
    // the limit.
    qint64 pending_cells_ = 0, pending_rows_ = 0, repeat_ = 1, rows_left_ = 0;
    bool columns_cut_ = false;
};

// A missing, malformed, zero or negative count is read as 1, since the element itself stands for
// one row or cell.
qint64 repeat_of(BoundedXml& x, QLatin1String attr) {
    bool ok = false;
    const qint64 n = x.attr(attr).toLongLong(&ok);
    return ok && n > 0 ? n : 1;
}

// The columns of one sheet as the table describes them: which are hidden
// and the default style of their cells.
class Columns {
public:
    void add(qint64 count, bool hidden, const QString& cell_style) {
        count = std::clamp<qint64>(count, 1, 1 << 20);
        // Columns past this many ranges are not described, and count as visible and without a
        // default style.
        if (ranges_.size() >= 20000) return;
        // Ranges are half open and follow each other without gaps, which find() needs for its
        // binary search. Storing the hidden count so far saves adding up earlier ranges on each
        // question.
        ranges_.push_back({next_, next_ + count, hidden, hidden_so_far_, cell_style});
        next_ += count;
        if (hidden) hidden_so_far_ += count;
    }
    // How many of the columns [at, at + count) a person sees.
    qint64 visible(qint64 at, qint64 count) const {
        // With 3 visible columns, 2 hidden and 5 visible, visible(2, 4) covers columns 2 to 5: 2
        // hidden lie before column 6 and 0 before column 2, so 4 - 2 = 2 are seen.
        return count - (hidden_before(at + count) - hidden_before(at));
    }
    QString cell_style(qint64 at) const {
        const auto it = find(at);
        return it != ranges_.end() && it->start <= at ? it->style : QString();
    }

private:
    struct Range {
        qint64 start, end;
        bool hidden;
        qint64 hidden_before;  // hidden columns in the ranges before this one
        QString style;
    };
    // The first range that ends after the column, which is the one holding it, or the end when the
    // column lies past all ranges.
    std::vector<Range>::const_iterator find(qint64 at) const {
        return std::lower_bound(ranges_.begin(), ranges_.end(), at,
                                [](const Range& r, qint64 v) { return r.end <= v; });
    }
    // Hidden columns before column `at`.
    qint64 hidden_before(qint64 at) const {
        const auto it = find(at);
        if (it == ranges_.end()) return hidden_so_far_;
        // Inside a hidden range the part up to the column is added: for column 4 in a hidden range
        // from 3 to 5 that is 1.
        return it->hidden_before + (it->hidden && at > it->start ? at - it->start : 0);
    }
    std::vector<Range> ranges_;
    qint64 next_ = 0, hidden_so_far_ = 0;
};

bool collapsed(BoundedXml& x) {
    const QStringView v = x.attr(QLatin1String("table:visibility"));
    return v == QLatin1String("collapse") || v == QLatin1String("filter");
}

}  // namespace

// Reads the styles of both parts, then walks the content once. Start tags set up the current
// sheet, row and cell, text is added to the cell only if it can be seen, and end tags hand the
// finished cell, row or sheet on to the SheetBuilder.
OfficeText read_ods(Package& pkg) {
    OdfStyles styles;
    styles.read(pkg.part(QStringLiteral("styles.xml")), pkg.budget());
    const QByteArray content = pkg.part(QStringLiteral("content.xml"));
    styles.read(content, pkg.budget());
    BoundedXml x(content, pkg.budget());
    QStringList sections;
    SheetBuilder sheet;
    Columns columns;
    QString name, cell, row_style, cell_style, para_style;
    std::vector<QString> spans;  // the styles of the spans open in the cell
    bool in_sheet = false, in_cell = false, cut = false;
    int sheets = 0, cell_paragraphs = 0;
    qint64 cell_repeat = 1, cells = 0, col = 0;
    // Whether text of the open spans, paragraph and cell can be seen on the cell's fill.
    const auto seen = [&] {
        std::vector<const OdfLook*> levels;
        // Backwards, so the innermost span comes first, as odf_text_seen() expects; paragraph and
        // cell follow as the outer levels.
        for (auto it = spans.rbegin(); it != spans.rend(); ++it) levels.push_back(&styles.look(u"text", *it));
        const OdfLook& cell_look = styles.look(u"table-cell", cell_style);
        levels.push_back(&styles.look(u"paragraph", para_style));
        levels.push_back(&cell_look);
        std::vector<Paint> under;
        // Only the nearest highlight is taken, as it covers those further out; the cell's own fill
        // lies beneath it.
        for (const OdfLook* l : levels)
            if (l->highlight) {
                under.push_back(*l->highlight);
                break;
            }
        if (cell_look.background) under.push_back(*cell_look.background);
        return odf_text_seen(levels, under);
    };
    const auto close_sheet = [&] {
        // Cleared first, so the check after the loop does not close the same sheet twice.
        in_sheet = false;
        const QString body = sheet.markdown();
        // A sheet nobody sees anything in has no section.
        if (!body.isEmpty()) sections << QStringLiteral("# ") + name + QStringLiteral("\n\n") + body;
    };
    while (x.next()) {
        const QStringView n = x.name();
        if (x.start()) {
            if (n == QLatin1String("table") && !in_sheet) {
                // A hidden sheet is passed over before it is counted, so it uses up neither the
                // sheet limit nor the reported number.
                if (styles.hidden(u"table", x.attr(QLatin1String("table:style-name")).toString())) {
                    x.skip();
                    continue;
                }
                if (++sheets > kOfficeMaxSheets) {
                    cut = true;
                    break;
                }
                in_sheet = true;
                // Rows, pending blanks and column ranges belong to one sheet, so both helpers
                // start afresh.
                sheet = SheetBuilder();
                columns = Columns();
                name = x.attr(QLatin1String("table:name")).toString().simplified();
            } else if (!in_sheet) {
                continue;
            } else if (n == QLatin1String("table-column")) {
                const auto& width = styles
                                        .look(u"table-column",
                                              x.attr(QLatin1String("table:style-name")).toString())
                                        .column_width;
                // A column is hidden when it is collapsed, filtered out or too narrow to see; one
                // with no width given counts as visible.
                columns.add(repeat_of(x, QLatin1String("table:number-columns-repeated")),
                            collapsed(x) || (width && too_small_pt(*width)),
                            x.attr(QLatin1String("table:default-cell-style-name")).toString());
            } else if (n == QLatin1String("table-row")) {
                const auto& height = styles
                                         .look(u"table-row",
                                               x.attr(QLatin1String("table:style-name")).toString())
                                         .row_height;
                if (collapsed(x) || (height && too_small_pt(*height))) {
                    x.skip();  // a collapsed, filtered or flat row shows nothing
                    continue;
                }
                row_style = x.attr(QLatin1String("table:default-cell-style-name")).toString();
                col = 0;
                sheet.start_row(repeat_of(x, QLatin1String("table:number-rows-repeated")));
            } else if (n == QLatin1String("table-cell") || n == QLatin1String("covered-table-cell")) {
                // A covered cell, lying under a merged one, still takes up its columns; leaving it
                // out would shift the rest of the row to the left.
                in_cell = true;
                cell.clear();
                spans.clear();
                para_style.clear();
                cell_paragraphs = 0;
                cell_repeat = repeat_of(x, QLatin1String("table:number-columns-repeated"));
                cell_style = x.attr(QLatin1String("table:style-name")).toString();
                // The cell's own style comes first, then the row's default, then that of the
                // column it starts in.
                if (cell_style.isEmpty()) cell_style = row_style;
                if (cell_style.isEmpty()) cell_style = columns.cell_style(col);
            } else if (n == QLatin1String("annotation") || n == QLatin1String("tracked-changes") ||
                       n == QLatin1String("shapes") ||
                       (in_cell && n == QLatin1String("span") &&
                        styles.hidden(u"text", x.attr(QLatin1String("text:style-name")).toString()))) {
                // Skipped with all they contain: the paragraphs of an annotation, for one, would
                // otherwise be joined to the cell's text.
                x.skip();
            } else if (in_cell && n == QLatin1String("span")) {
                spans.push_back(x.attr(QLatin1String("text:style-name")).toString());
            } else if (in_cell && n == QLatin1String("p")) {
                para_style = x.attr(QLatin1String("text:style-name")).toString();
                // Paragraphs of a cell are joined by a single space, with none before the first,
                // because a table cell has to stay on one line.
                if (cell_paragraphs++ > 0) cell += u' ';
            } else if (in_cell && (n == QLatin1String("s") || n == QLatin1String("line-break"))) {
                cell += u' ';
            }
        } else if (x.end()) {
            if (!in_sheet) continue;
            if (n == QLatin1String("span") && in_cell && !spans.empty()) {
                spans.pop_back();
            } else if (n == QLatin1String("table-cell") || n == QLatin1String("covered-table-cell")) {
                in_cell = false;
                // Only the columns a person sees take the cell.
                const qint64 shown = columns.visible(col, cell_repeat);
                // Moves past hidden columns too, since the ranges are counted in the sheet's own
                // columns.
                col += std::clamp<qint64>(cell_repeat, 1, 1 << 20);
                if (shown > 0) sheet.cell(cell, shown);
                // Counts cell elements, not their repeats, so one element that stands for
                // thousands of blank cells costs 1.
                if (++cells > kWorkbookMaxCells) {
                    cut = true;
                    break;
                }
            } else if (n == QLatin1String("table-row")) {
                sheet.end_row();
            } else if (n == QLatin1String("table")) {
                close_sheet();
            }
        } else if (in_cell && cell.size() < kSheetMaxCell * 2 && seen()) {
            // The length is tested before adding, so the last run may go past the limit. seen() is
            // asked last, as it looks up the style of every open level.
            cell += x.reader().text();
        }
    }
    OfficeText text;
    // A row left unfinished is not in it, because only end_row() stores a row.
    if (in_sheet) close_sheet();  // stopped inside a sheet: what was read of it
    text.cut = cut || x.stopped();
    if (!x.has_dtd()) text.markdown = sections.join(QStringLiteral("\n\n"));
    // The counter stands one past the limit when the loop ended on a sheet too many, hence the
    // smaller value.
    text.count = count_of(std::min(sheets, kOfficeMaxSheets), "sheet", "sheets");
    return text;
}

}  // namespace papyra::attach
