#pragma once
// What a workbook's cell looks like: its number format (which section of
// the format applies to the value, whether that section shows anything, and
// the colour it names, such as [White] or [Color2]), its font (a colour by
// RGB, theme index with tint, indexed palette, or automatic; a size) and its
// fill (solid, none, or a pattern or gradient nobody can judge), with the
// default cell format (xf 0) for cells that name none. Rich text keeps the
// colour and size of each of its runs.
#include "attach/office.h"
#include "attach/theme.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace papyra::attach::sheet {

enum class DateKind { None, Date, Time, DateTime };

// A colour as SpreadsheetML gives it, resolved against the palette and theme.
struct ColourSpec {
    enum class Kind { None, Rgb, Theme, Indexed, Auto } kind = Kind::None;
    Rgb rgb;
    int index = 0;
    double tint = 0;
};

// One section of a number format ("0.00", "[Red]-0", "", "@").
struct Section {
    bool empty = true;  // shows nothing at all
    bool text = false;  // holds "@": the section for text
    std::optional<Rgb> colour;
    bool has_condition = false;
    QString op;  // "<", ">=", ...
    double limit = 0;
};

struct NumberFormat {
    std::vector<Section> sections;  // at most four
    DateKind date = DateKind::None;
    // The section a value uses: numbers by sign or condition, text the
    // fourth; -1 when none (shown as Excel shows it: not hidden).
    int section_for_number(double v) const;
    int section_for_text() const;
};
NumberFormat parse_format(const QString& code);

struct RunLook {
    std::optional<ColourSpec> colour;
    double points = 0;  // 0: the cell's
};
// A string with the look of its runs, when any run sets a colour or size.
struct RichText {
    QString text;
    std::vector<std::pair<qsizetype, RunLook>> runs;  // each run's start and look
};

class Styles {
public:
    void read(Package& pkg, const QString& styles_part, const QString& theme_part);
    // The text a cell shows, or empty when nobody could see it: `value` is
    // what the value reads as, `number` set for numeric values, `rich` the
    // look of the string's runs.
    QString shown(int xf, const QString& value, std::optional<double> number, bool text, const RichText* rich,
                  bool unknown_background) const;
    DateKind date_kind(int xf) const;

    std::optional<Rgb> colour(const ColourSpec& c) const;
    // Reads a colour element's attributes (rgb, theme, tint, indexed, auto).
    static std::optional<ColourSpec> colour_of(BoundedXml& x);

private:
    struct Font {
        std::optional<ColourSpec> colour;
        double points = 0;
    };
    struct Xf {
        int number_format = 0, font = 0, fill = 0;
    };
    const Xf& xf(int index) const;

    Theme theme_;
    std::vector<Rgb> palette_;
    QHash<int, NumberFormat> formats_;
    std::vector<Font> fonts_;
    std::vector<Paint> fills_;
    std::vector<Xf> xfs_;
};

}  // namespace papyra::attach::sheet
