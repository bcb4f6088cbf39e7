// Excel workbooks (.xlsx): each visible sheet in workbook order as a heading
// and a table of the cells a person sees (a sheet with none gets no section).
// Shared and inline strings, numbers as Excel shows them in the General
// format, dates and times where the cell's format is a date format, booleans
// and errors as shown. Left out: hidden sheets, hidden and zero-height rows,
// hidden and zero-width columns, values whose number format section shows
// nothing (";;;"), and text whose colour (the format's [White], the font's
// by RGB, theme or palette, the default format's for cells without one)
// cannot be told from the cell's fill, or under 1.5 points. The row cap
// counts the rows kept, not their numbers.
#include "attach/xlsx_styles.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace papyra::attach {
namespace {

using sheet::DateKind;
using sheet::RichText;
using sheet::RunLook;

// A serial day number as the date it stands for.
QString date_text(double serial, DateKind kind, bool base1904) {
    if (!std::isfinite(serial) || serial < 0 || serial > 2958465) return QString::number(serial, 'g', 15);
    const QDate epoch = base1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    auto whole = qint64(std::floor(serial));
    // Excel counts 1900-02-29, a day that never was.
    if (!base1904 && whole < 61 && whole > 0) whole += 1;
    const QDate date = epoch.addDays(whole);
    const qint64 seconds = qint64(std::llround((serial - std::floor(serial)) * 86400.0)) % 86400;
    QString time = QStringLiteral("%1:%2")
                       .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0')) +
                   (seconds % 60 ? QStringLiteral(":%1").arg(seconds % 60, 2, 10, QLatin1Char('0'))
                                 : QString());
    switch (kind) {
    case DateKind::Date: return date.toString(Qt::ISODate);
    case DateKind::Time: return time;
    case DateKind::DateTime: return date.toString(Qt::ISODate) + u' ' + time;
    case DateKind::None: break;
    }
    return {};
}

// A number as the General format shows it: at most 15 significant digits.
QString number_text(const QString& raw) {
    bool ok = false;
    const double v = raw.toDouble(&ok);
    if (!ok) return raw;
    if (v == 0) return QStringLiteral("0");
    if (std::fabs(v) < 1e15 && std::fabs(v) >= 1e-9) {
        QString s = QString::number(v, 'f', std::max(0, 14 - int(std::floor(std::log10(std::fabs(v))))));
        if (s.contains(u'.')) {
            while (s.endsWith(u'0')) s.chop(1);
            if (s.endsWith(u'.')) s.chop(1);
        }
        return s;
    }
    return QString::number(v, 'g', 15);
}

// Column index of a cell reference ("C7" is 2), -1 when there is none.
int column_of(QStringView ref) {
    int col = 0, letters = 0;
    for (const QChar c : ref) {
        if (c >= u'A' && c <= u'Z') col = col * 26 + (c.unicode() - 'A' + 1), ++letters;
        else break;
        if (letters > 3) return -1;
    }
    return letters ? col - 1 : -1;
}

// The text of a string item (<si> or <is>) at the reader's current start,
// with the look of each run; reading aids of Japanese text are not shown.
RichText read_string_item(BoundedXml& x) {
    RichText out;
    RunLook look;
    bool styled = false, in_t = false, in_rpr = false;
    int phonetic = 0;
    const int level = x.depth();
    while (x.next()) {
        const QStringView n = x.name();
        if (x.end()) {
            if (x.depth() < level) break;
            if (n == QLatin1String("t")) in_t = false;
            else if (n == QLatin1String("rPh")) --phonetic;
            else if (n == QLatin1String("rPr")) in_rpr = false;
        } else if (x.start()) {
            if (n == QLatin1String("r")) {
                look = RunLook();
                out.runs.emplace_back(out.text.size(), look);
            } else if (n == QLatin1String("rPh")) {
                ++phonetic;
            } else if (n == QLatin1String("rPr")) {
                in_rpr = true;
            } else if (in_rpr && !out.runs.empty() && n == QLatin1String("color")) {
                out.runs.back().second.colour = sheet::Styles::colour_of(x);
                styled = true;
            } else if (in_rpr && !out.runs.empty() && n == QLatin1String("sz")) {
                out.runs.back().second.points = x.attr(QLatin1String("val")).toDouble();
                styled = true;
            } else if (n == QLatin1String("t")) {
                in_t = true;
            }
        } else if (in_t && phonetic == 0 && out.text.size() < kSheetMaxCell * 2) {
            out.text += x.reader().text();
        }
    }
    if (!styled) out.runs.clear();
    return out;
}

std::vector<RichText> read_shared_strings(Package& pkg, const QString& part) {
    BoundedXml x(pkg.part(part), pkg.budget());
    std::vector<RichText> strings;
    while (x.next() && strings.size() < 1000000)
        if (x.start() && x.name() == QLatin1String("si")) strings.push_back(read_string_item(x));
    return strings;
}

struct SheetRef {
    QString name, part;
};

// Whether a column width (in characters of the default font, some 7 px
// each) or a row height (in points) leaves room to see anything.
bool too_narrow(double characters) { return too_small_px(characters * 7); }

class XlsxReader {
public:
    explicit XlsxReader(Package& pkg) : pkg_(pkg) {}

    OfficeText read() {
        OfficeText text;
        const QString book = QStringLiteral("xl/workbook.xml");
        const QHash<QString, Package::Rel> rels = pkg_.rels(book);
        QString strings_part = QStringLiteral("xl/sharedStrings.xml"),
                styles_part = QStringLiteral("xl/styles.xml"),
                theme_part = QStringLiteral("xl/theme/theme1.xml");
        for (const Package::Rel& r : rels) {
            if (r.external) continue;
            if (r.type == QLatin1String("sharedStrings")) strings_part = r.target;
            else if (r.type == QLatin1String("styles")) styles_part = r.target;
            else if (r.type == QLatin1String("theme")) theme_part = r.target;
        }
        std::vector<SheetRef> sheets;
        {
            BoundedXml x(pkg_.part(book), pkg_.budget());
            while (x.next()) {
                if (!x.start()) continue;
                if (x.name() == QLatin1String("workbookPr")) {
                    const QStringView v = x.attr(QLatin1String("date1904"));
                    base1904_ = v == QLatin1String("1") || v == QLatin1String("true");
                } else if (x.name() == QLatin1String("sheet")) {
                    const QStringView state = x.attr(QLatin1String("state"));
                    if (state == QLatin1String("hidden") || state == QLatin1String("veryHidden")) continue;
                    const Package::Rel rel = rels.value(x.attr(QLatin1String("r:id")).toString());
                    if (rel.external || rel.target.isEmpty()) continue;
                    if (rel.type != QLatin1String("worksheet")) continue;  // chart sheets hold no cells
                    sheets.push_back({x.attr(QLatin1String("name")).toString(), rel.target});
                }
            }
            text.cut = x.stopped();
        }
        strings_ = read_shared_strings(pkg_, strings_part);
        styles_.read(pkg_, styles_part, theme_part);
        QStringList parts;
        int shown = 0;
        for (const SheetRef& s : sheets) {
            if (shown == kOfficeMaxSheets || cells_ >= kWorkbookMaxCells) {
                text.cut = true;
                break;
            }
            ++shown;
            const QString body = sheet(s.part, text.cut);
            if (body.isEmpty()) continue;  // a sheet nobody sees anything in has no section
            parts << QStringLiteral("# ") + s.name.simplified() + QStringLiteral("\n\n") + body;
        }
        text.markdown = parts.join(QStringLiteral("\n\n"));
        text.count = count_of(qsizetype(sheets.size()), "sheet", "sheets");
        return text;
    }

private:
    QString cell_value(const QString& type, const QString& value, const RichText& inline_text, int xf,
                       bool unknown_background) const {
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int i = value.trimmed().toInt(&ok);
            if (!ok || i < 0 || std::size_t(i) >= strings_.size()) return {};
            const RichText& s = strings_[std::size_t(i)];
            return styles_.shown(xf, s.text, std::nullopt, true, &s, unknown_background);
        }
        if (type == QLatin1String("inlineStr"))
            return styles_.shown(xf, inline_text.text, std::nullopt, true, &inline_text, unknown_background);
        if (type == QLatin1String("str"))
            return styles_.shown(xf, value, std::nullopt, true, nullptr, unknown_background);
        if (type == QLatin1String("b")) {
            const QString v = value.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE")
                                                                    : QStringLiteral("FALSE");
            return styles_.shown(xf, v, std::nullopt, false, nullptr, unknown_background);
        }
        if (type == QLatin1String("e") || type == QLatin1String("d"))
            return styles_.shown(xf, value, std::nullopt, false, nullptr, unknown_background);
        if (value.isEmpty()) return {};
        bool ok = false;
        const double number = value.toDouble(&ok);
        QString shown = number_text(value);
        if (ok) {
            const DateKind kind = styles_.date_kind(xf);
            if (kind != DateKind::None) shown = date_text(number, kind, base1904_);
        }
        return styles_.shown(xf, shown, ok ? std::optional<double>(number) : std::nullopt, !ok, nullptr,
                             unknown_background);
    }

    QString sheet(const QString& part, bool& cut) {
        const QByteArray bytes = pkg_.part(part);
        // A picture behind the sheet: cells without a fill of their own lie on it.
        const bool picture = bytes.contains("<picture ");
        BoundedXml x(bytes, pkg_.budget());
        std::map<qint64, std::map<int, QString>> rows;  // kept rows -> column -> text
        std::set<int> hidden_columns;
        bool default_hidden = false;  // columns not described are of no width
        int column_work = 0;
        qint64 row = -1, next_row = 0, rows_left = 0, last_left = -1;
        int col = -1, xf = 0;
        bool row_hidden = false;
        QString type, value;
        RichText inline_text;
        bool in_v = false, sheet_cut = false;
        const auto keep = [&](qint64 r, int c, const QString& shown) {
            auto it = rows.find(r);
            if (it == rows.end()) {
                if (rows.size() > std::size_t(kSheetMaxRows)) {
                    // Full: a row after the last kept one is left out; one before it displaces it.
                    if (r > rows.rbegin()->first) {
                        if (r != last_left) ++rows_left, last_left = r;
                        return;
                    }
                    ++rows_left;
                    cells_ -= qint64(std::prev(rows.end())->second.size());
                    rows.erase(std::prev(rows.end()));
                }
                it = rows.emplace(r, std::map<int, QString>()).first;
            }
            if (it->second.emplace(c, shown).second) ++cells_;
        };
        while (x.next()) {
            const QStringView n = x.name();
            if (x.start()) {
                if (n == QLatin1String("sheetFormatPr")) {
                    bool ok = false;
                    const double w = x.attr(QLatin1String("defaultColWidth")).toDouble(&ok);
                    default_hidden = ok && too_narrow(w);
                } else if (n == QLatin1String("col")) {
                    bool ok = false;
                    const double w = x.attr(QLatin1String("width")).toDouble(&ok);
                    const bool hidden = x.attr(QLatin1String("hidden")) == QLatin1String("1") ||
                                        x.attr(QLatin1String("hidden")) == QLatin1String("true") ||
                                        (ok && too_narrow(w));
                    const int first = std::max(1, x.attr(QLatin1String("min")).toInt()) - 1;
                    const int last = std::min(16384, x.attr(QLatin1String("max")).toInt()) - 1;
                    // Work on column descriptions is bounded: a sheet has 16,384 columns.
                    for (int c = first; c <= last && column_work < (1 << 20); ++c, ++column_work) {
                        if (hidden) hidden_columns.insert(c);
                        else described_.insert(c);
                    }
                } else if (n == QLatin1String("row")) {
                    bool ok = false;
                    const qint64 r = x.attr(QLatin1String("r")).toLongLong(&ok);
                    row = ok && r > 0 ? r - 1 : next_row;
                    next_row = std::min<qint64>(row + 1, qint64(1) << 40);
                    col = -1;
                    const QStringView h = x.attr(QLatin1String("hidden"));
                    bool has_height = false;
                    const double height = x.attr(QLatin1String("ht")).toDouble(&has_height);
                    row_hidden = h == QLatin1String("1") || h == QLatin1String("true") ||
                                 (has_height && too_small_pt(height));
                } else if (n == QLatin1String("c")) {
                    const int c = column_of(x.attr(QLatin1String("r")));
                    col = c >= 0 ? c : std::min(col + 1, 1 << 20);
                    type = x.attr(QLatin1String("t")).toString();
                    xf = x.attr(QLatin1String("s")).toInt();  // none: the default format, 0
                    value.clear();
                    inline_text = RichText();
                } else if (n == QLatin1String("v")) {
                    in_v = true;
                } else if (n == QLatin1String("is")) {
                    inline_text = read_string_item(x);
                }
            } else if (x.end()) {
                if (n == QLatin1String("v")) {
                    in_v = false;
                } else if (n == QLatin1String("c") && row >= 0 && col >= 0) {
                    const bool col_hidden = hidden_columns.count(col) > 0 ||
                                            (default_hidden && described_.count(col) == 0);
                    if (row_hidden || col_hidden) continue;
                    const QString shown = cell_value(type, value, inline_text, xf, picture);
                    if (shown.trimmed().isEmpty()) continue;
                    if (col >= 16384) {
                        sheet_cut = true;
                    } else {
                        keep(row, col, shown);
                        if (cells_ >= kWorkbookMaxCells) {
                            sheet_cut = true;
                            break;
                        }
                    }
                }
            } else if (in_v && value.size() < kSheetMaxCell * 2) {
                value += x.reader().text();
            }
        }
        described_.clear();
        if (x.stopped()) sheet_cut = true;
        if (rows.empty()) {
            cut = cut || sheet_cut;
            return {};
        }
        int first_col = 1 << 30, last_col = -1;
        for (const auto& [r, cells] : rows) {
            first_col = std::min(first_col, cells.begin()->first);
            last_col = std::max(last_col, cells.rbegin()->first);
        }
        // The columns a person sees between the first and the last used one.
        std::vector<int> columns;
        int more_columns = 0;
        for (int c = first_col; c <= last_col; ++c) {
            if (hidden_columns.count(c)) continue;
            if (int(columns.size()) < kSheetMaxColumns) columns.push_back(c);
            else ++more_columns;
        }
        std::vector<QStringList> table;
        table.reserve(rows.size());
        for (const auto& [r, cells] : rows) {
            QStringList line;
            for (const int c : columns) {
                const auto cell = cells.find(c);
                line << (cell == cells.end() ? QString() : cell->second);
            }
            table.push_back(line);
        }
        QString md = markdown_table(table);
        if (rows_left > 0) md += QStringLiteral("\n\n*%1 more rows left out.*").arg(rows_left);
        if (more_columns > 0) md += QStringLiteral("\n\n*%1 more columns left out.*").arg(more_columns);
        if (sheet_cut)
            md += QStringLiteral("\n\n*The rest of this sheet is past a reading limit and was left out.*");
        return md;
    }

    Package& pkg_;
    std::vector<RichText> strings_;
    sheet::Styles styles_;
    std::set<int> described_;  // columns of the current sheet with a width of their own
    bool base1904_ = false;
    qint64 cells_ = 0;
};

}  // namespace

OfficeText read_xlsx(Package& pkg) { return XlsxReader(pkg).read(); }

}  // namespace papyra::attach
