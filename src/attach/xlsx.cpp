// Excel workbooks (.xlsx): each visible sheet in workbook order as a heading
// and a table of its used range (the cells that hold something, whatever the
// sheet's declared dimension says). Shared and inline strings, numbers as
// Excel shows them in the General format, dates and times where the cell's
// format is a date format, booleans and errors as shown.
#include "attach/office.h"

#include <QDate>
#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace papyra::attach {
namespace {

enum class DateKind { None, Date, Time, DateTime };

// Built-in formats 14-22 and 45-47 are dates and times; a custom format is
// one when its code, outside quotes and brackets, holds date or time letters.
DateKind kind_of_code(const QString& code) {
    bool date = false, time = false, quoted = false, bracket = false;
    for (const QChar c : code) {
        if (c == u'"') quoted = !quoted;
        else if (c == u'[' && !quoted) bracket = true;
        else if (c == u']' && !quoted) bracket = false;
        else if (quoted || bracket) continue;
        else if (c == u'y' || c == u'Y' || c == u'd' || c == u'D') date = true;
        else if (c == u'h' || c == u'H' || c == u's' || c == u'S') time = true;
        else if (c == u'm' || c == u'M') {
            // "m" is a month beside days and years, a minute beside hours.
        }
    }
    if (date && time) return DateKind::DateTime;
    return date ? DateKind::Date : time ? DateKind::Time : DateKind::None;
}

DateKind builtin_kind(int id) {
    if (id >= 14 && id <= 17) return DateKind::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return DateKind::Time;
    if (id == 22) return DateKind::DateTime;
    return DateKind::None;
}

// What a cell format (the "s" index of a cell) means for its text: a date
// kind, and whether nobody can see the text (a font colour too close to the
// cell's solid fill, or to white without one, or a size under 1.5 points).
struct CellFormat {
    DateKind date = DateKind::None;
    bool unseen = false;
};

// A font's colour (when given as RGB) and size in points (0 when not given).
struct Font {
    std::optional<Rgb> colour;
    double points = 0;
};

std::vector<CellFormat> read_formats(Package& pkg, const QString& part) {
    constexpr std::size_t kMaxEntries = 65536;
    BoundedXml x(pkg.part(part), pkg.budget());
    QHash<int, DateKind> custom;
    std::vector<Font> fonts;
    // What lies behind a cell's text: white without a fill, a solid fill's
    // colour, or nothing known (a pattern, a theme or indexed colour).
    std::vector<std::optional<Rgb>> fills;
    bool solid = false;
    std::vector<CellFormat> formats;
    enum class In { None, Fonts, Fills, CellXfs } in = In::None;
    while (x.next()) {
        const QStringView n = x.name();
        if (x.start()) {
            if (n == QLatin1String("numFmt")) {
                custom.insert(x.attr(QLatin1String("numFmtId")).toInt(),
                              kind_of_code(x.attr(QLatin1String("formatCode")).toString()));
            } else if (n == QLatin1String("fonts")) {
                in = In::Fonts;
            } else if (n == QLatin1String("fills")) {
                in = In::Fills;
            } else if (n == QLatin1String("cellXfs")) {
                in = In::CellXfs;
            } else if (in == In::Fonts && n == QLatin1String("font") && fonts.size() < kMaxEntries) {
                fonts.emplace_back();
            } else if (in == In::Fonts && !fonts.empty() && n == QLatin1String("color")) {
                fonts.back().colour = rgb_of_hex(x.attr(QLatin1String("rgb")));
            } else if (in == In::Fonts && !fonts.empty() && n == QLatin1String("sz")) {
                fonts.back().points = x.attr(QLatin1String("val")).toDouble();
            } else if (in == In::Fills && n == QLatin1String("fill") && fills.size() < kMaxEntries) {
                fills.emplace_back(kWhite);
                solid = false;
            } else if (in == In::Fills && !fills.empty() && n == QLatin1String("patternFill")) {
                const QStringView pattern = x.attr(QLatin1String("patternType"));
                solid = pattern == QLatin1String("solid");
                if (!solid && !pattern.isEmpty() && pattern != QLatin1String("none")) fills.back().reset();
            } else if (in == In::Fills && !fills.empty() && n == QLatin1String("gradientFill")) {
                fills.back().reset();
            } else if (in == In::Fills && !fills.empty() && solid && n == QLatin1String("fgColor")) {
                fills.back() = rgb_of_hex(x.attr(QLatin1String("rgb")));
            } else if (in == In::CellXfs && n == QLatin1String("xf") && formats.size() < kMaxEntries) {
                const int id = x.attr(QLatin1String("numFmtId")).toInt();
                CellFormat f;
                f.date = custom.contains(id) ? custom.value(id) : builtin_kind(id);
                const std::size_t font = x.attr(QLatin1String("fontId")).toUInt();
                const std::size_t fill = x.attr(QLatin1String("fillId")).toUInt();
                if (font < fonts.size()) {
                    const Font& ft = fonts[font];
                    const std::optional<Rgb> under = fill < fills.size() ? fills[fill]
                                                                         : std::optional<Rgb>(kWhite);
                    f.unseen = (ft.points > 0 && too_small_pt(ft.points)) ||
                               (ft.colour && under && too_faint(*ft.colour, *under));
                }
                formats.push_back(f);
            }
        } else if (x.end() && (n == QLatin1String("fonts") || n == QLatin1String("fills") ||
                               n == QLatin1String("cellXfs"))) {
            in = In::None;
        }
    }
    return formats;
}

QStringList read_shared_strings(Package& pkg, const QString& part) {
    BoundedXml x(pkg.part(part), pkg.budget());
    QStringList strings;
    QString current;
    bool in_si = false, in_t = false;
    int phonetic = 0;
    while (x.next()) {
        const QStringView n = x.name();
        if (x.start()) {
            if (n == QLatin1String("si")) in_si = true, current.clear();
            else if (n == QLatin1String("rPh")) ++phonetic;  // reading aids of Japanese text, not shown
            else if (n == QLatin1String("t")) in_t = true;
        } else if (x.end()) {
            if (n == QLatin1String("si")) {
                in_si = false;
                strings << current;
                if (strings.size() >= 1000000) break;
            } else if (n == QLatin1String("rPh")) {
                --phonetic;
            } else if (n == QLatin1String("t")) {
                in_t = false;
            }
        } else if (in_si && in_t && phonetic == 0 && current.size() < kSheetMaxCell * 2) {
            current += x.reader().text();
        }
    }
    return strings;
}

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

struct Sheet {
    QString name, part;
};

class XlsxReader {
public:
    explicit XlsxReader(Package& pkg) : pkg_(pkg) {}

    OfficeText read() {
        OfficeText text;
        const QString book = QStringLiteral("xl/workbook.xml");
        const QHash<QString, Package::Rel> rels = pkg_.rels(book);
        QString strings_part = QStringLiteral("xl/sharedStrings.xml"),
                styles_part = QStringLiteral("xl/styles.xml");
        for (const Package::Rel& r : rels) {
            if (r.external) continue;
            if (r.type == QLatin1String("sharedStrings")) strings_part = r.target;
            else if (r.type == QLatin1String("styles")) styles_part = r.target;
        }
        std::vector<Sheet> sheets;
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
        formats_ = read_formats(pkg_, styles_part);
        QStringList parts;
        int shown = 0;
        for (const Sheet& s : sheets) {
            if (shown == kOfficeMaxSheets || cells_ >= kWorkbookMaxCells) {
                text.cut = true;
                break;
            }
            QString body = sheet(s.part, text.cut);
            QString section = QStringLiteral("# ") + one_line(s.name);
            if (!body.isEmpty()) section += QStringLiteral("\n\n") + body;
            parts << section;
            ++shown;
        }
        text.markdown = parts.join(QStringLiteral("\n\n"));
        text.count = count_of(qsizetype(sheets.size()), "sheet", "sheets");
        return text;
    }

private:
    static QString one_line(const QString& s) { return s.simplified(); }

    QString cell_value(const QString& type, const QString& value, const QString& inline_text,
                       int style) const {
        const CellFormat format = style >= 0 && std::size_t(style) < formats_.size()
                                      ? formats_[std::size_t(style)]
                                      : CellFormat();
        if (format.unseen) return {};  // a cell nobody can read shows as empty
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int i = value.trimmed().toInt(&ok);
            return ok && i >= 0 && i < strings_.size() ? strings_.at(i) : QString();
        }
        if (type == QLatin1String("inlineStr")) return inline_text;
        if (type == QLatin1String("b"))
            return value.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        if (type == QLatin1String("str") || type == QLatin1String("e") || type == QLatin1String("d"))
            return value;
        if (value.isEmpty()) return {};
        const DateKind kind = format.date;
        if (kind != DateKind::None) {
            bool ok = false;
            const double serial = value.toDouble(&ok);
            if (ok) return date_text(serial, kind, base1904_);
        }
        return number_text(value);
    }

    QString sheet(const QString& part, bool& cut) {
        BoundedXml x(pkg_.part(part), pkg_.budget());
        std::map<int, std::map<int, QString>> rows;  // row -> column -> text, only cells with text
        int row = -1, col = -1, style = -1, next_row = 0;
        QString type, value, inline_text;
        bool in_v = false, in_is_t = false, in_is = false, sheet_cut = false;
        int phonetic = 0;
        while (x.next()) {
            const QStringView n = x.name();
            if (x.start()) {
                if (n == QLatin1String("row")) {
                    bool ok = false;
                    const int r = x.attr(QLatin1String("r")).toInt(&ok);
                    row = ok && r > 0 ? r - 1 : next_row;
                    next_row = row + 1;
                    col = -1;
                } else if (n == QLatin1String("c")) {
                    const int c = column_of(x.attr(QLatin1String("r")));
                    col = c >= 0 ? c : col + 1;
                    type = x.attr(QLatin1String("t")).toString();
                    const QStringView s = x.attr(QLatin1String("s"));
                    style = s.isEmpty() ? -1 : s.toInt();
                    value.clear();
                    inline_text.clear();
                } else if (n == QLatin1String("v")) {
                    in_v = true;
                } else if (n == QLatin1String("is")) {
                    in_is = true;
                } else if (n == QLatin1String("rPh")) {
                    ++phonetic;
                } else if (in_is && n == QLatin1String("t")) {
                    in_is_t = true;
                }
            } else if (x.end()) {
                if (n == QLatin1String("v")) {
                    in_v = false;
                } else if (n == QLatin1String("is")) {
                    in_is = false;
                } else if (n == QLatin1String("t")) {
                    in_is_t = false;
                } else if (n == QLatin1String("rPh")) {
                    --phonetic;
                } else if (n == QLatin1String("c") && row >= 0 && col >= 0) {
                    const QString shown = cell_value(type, value, inline_text, style);
                    if (!shown.trimmed().isEmpty()) {
                        if (row >= kSheetMaxRows * 4 || col >= 16384) {
                            sheet_cut = true;
                        } else {
                            rows[row][col] = shown;
                            if (++cells_ >= kWorkbookMaxCells) {
                                sheet_cut = true;
                                break;
                            }
                        }
                    }
                }
            } else if (in_v && value.size() < kSheetMaxCell * 2) {
                value += x.reader().text();
            } else if (in_is_t && phonetic == 0 && inline_text.size() < kSheetMaxCell * 2) {
                inline_text += x.reader().text();
            }
        }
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
        const int width = std::min(last_col - first_col + 1, kSheetMaxColumns);
        const int first_row = rows.begin()->first, last_row = rows.rbegin()->first;
        const int height = std::min(last_row - first_row + 1, kSheetMaxRows + 1);
        std::vector<QStringList> table;
        table.reserve(std::size_t(height));
        for (int r = first_row; r < first_row + height; ++r) {
            QStringList line;
            const auto it = rows.find(r);
            for (int c = first_col; c < first_col + width; ++c) {
                QString value;
                if (it != rows.end())
                    if (const auto cell = it->second.find(c); cell != it->second.end()) value = cell->second;
                line << value;
            }
            table.push_back(line);
        }
        QString md = markdown_table(table);
        const int more_rows = last_row - first_row + 1 - height;
        if (more_rows > 0) md += QStringLiteral("\n\n*%1 more rows left out.*").arg(more_rows);
        if (last_col - first_col + 1 > width)
            md += QStringLiteral("\n\n*%1 more columns left out.*").arg(last_col - first_col + 1 - width);
        if (sheet_cut)
            md += QStringLiteral("\n\n*The rest of this sheet is past a reading limit and was left out.*");
        return md;
    }

    Package& pkg_;
    QStringList strings_;
    std::vector<CellFormat> formats_;
    bool base1904_ = false;
    qint64 cells_ = 0;
};

}  // namespace

OfficeText read_xlsx(Package& pkg) { return XlsxReader(pkg).read(); }

}  // namespace papyra::attach
