#pragma once
// What a slide's text inherits: the theme and colour map of its master, the
// slide's effective background (its own, else its layout's, else its
// master's; a background reference goes into the theme's fill styles), and
// the text colour and size of each level from the placeholders of layout
// and master and from the master's text styles.
#include "attach/office.h"
#include "attach/theme.h"

#include <QHash>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace papyra::attach::slides {

// A run's colour and size as one level of styles sets them.
struct TextLook {
    std::optional<DrawingColour> colour;
    bool no_fill = false;  // the text is not filled at all
    bool unknown = false;  // a gradient or picture fill
    std::optional<double> points;
    void under(const TextLook& lower);  // takes from `lower` what this one does not set
};
using Levels = std::array<TextLook, 9>;

// Reads the fill of text (a:solidFill, a:noFill, a:gradFill...) at the
// reader's current start into `look`.
void read_text_fill(BoundedXml& x, const Theme& theme, const ColourMap& map, TextLook& look);
// Reads a background (p:bg: its own fill, or a reference into the theme's
// background fill styles) at the reader's current start.
Paint read_background(BoundedXml& x, const Theme& theme, const ColourMap& map);
// Reads a list style (a:lstStyle, p:titleStyle...) at the reader's current start.
Levels read_levels(BoundedXml& x, const Theme& theme, const ColourMap& map);

// One slide master or layout.
struct Design {
    Paint background;  // None when it sets none
    bool has_background = false;
    ColourMap map;
    bool has_map = false;
    QHash<QString, Levels> placeholders;  // by "type:" and "idx:" keys
    Levels title, body, other;            // the master's text styles
    QString master;                       // a layout's master part
};

// Everything a slide inherits, read once per layout and master.
class Designs {
public:
    explicit Designs(Package& pkg) : pkg_(pkg) {}

    struct Inherited {
        const Theme* theme = nullptr;
        ColourMap map;
        Paint background = Paint::solid(kWhite);
        const Design* layout = nullptr;
        const Design* master = nullptr;
    };
    // What the slide (or notes) part `layout_part` names as its layout inherits.
    Inherited for_layout(const QString& layout_part);

    // The look a placeholder of `type`/`idx` inherits at `level` (0..8): its
    // layout's and master's placeholders, then the master's text style for
    // its kind (title, body, other).
    TextLook placeholder(const Inherited& from, const QString& type, const QString& idx, int level) const;
    // What a shape that is no placeholder inherits: the master's other style.
    static TextLook other(const Inherited& from, int level);

    const Theme& theme_of(const QString& master_part);

private:
    const Design& design(const QString& part, bool master);

    Package& pkg_;
    QHash<QString, std::shared_ptr<Design>> designs_;
    QHash<QString, std::shared_ptr<Theme>> themes_;  // by master part
    Theme empty_theme_;
};

}  // namespace papyra::attach::slides
