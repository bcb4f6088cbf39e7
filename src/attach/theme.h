#pragma once
// Colours as the Office formats state them: the theme's colour scheme and
// fill styles, DrawingML colour elements with their transforms (lumMod,
// tint, alpha...), and what a fill puts behind text. A picture, gradient or
// pattern is a background nobody can know without rendering it: it is
// Unknown, and text over it is always shown.
#include "attach/xml.h"
#include "base/visibility.h"

#include <QHash>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace papyra::attach {

// What lies behind text, as one layer states it.
struct Paint {
    enum class Kind {
        None,     // nothing of its own: what is under it shows through
        Solid,    // one colour
        Unknown,  // a picture, gradient or pattern
    };
    Kind kind = Kind::None;
    Rgb rgb;
    double alpha = 1;  // 0 transparent .. 1 opaque

    static Paint solid(const Rgb& c, double a = 1) { return Paint{Kind::Solid, c, a}; }
    static Paint unknown() { return Paint{Kind::Unknown, {}, 1}; }
    bool none() const { return kind == Kind::None; }
};

// The colour behind text from its layers, nearest first: the first that is
// not None decides (a translucent one is laid over what lies under it);
// nothing at all is white paper. Empty when a layer is Unknown.
std::optional<Rgb> background_of(const std::vector<Paint>& nearest_first);

// Text of `colour` (with its own alpha) over that background: can nobody
// see it? Never for an unknown background.
bool unseen_colour(const Rgb& colour, double alpha, const std::optional<Rgb>& background);

// The colour changes DrawingML and the Office themes apply, as (name, value)
// with the value as written (1/1000 of a percent for most).
using ColourTransforms = std::vector<std::pair<QString, double>>;
Rgb transformed(Rgb c, const ColourTransforms& transforms, double* alpha);

// Lightness in HSL moved as Word's themeTint/themeShade (0..255) and Excel's
// tint (-1..1) do.
Rgb tint_lightness(const Rgb& c, double tint);  // tint -1..1: darker below 0, lighter above

class Theme {
public:
    // Reads a theme part (a:theme): the colour scheme and the fill styles.
    void read(const QByteArray& part, ReadBudget* budget);
    // "dk1", "lt1", "dk2", "lt2", "accent1".."accent6", "hlink", "folHlink".
    std::optional<Rgb> scheme(const QString& name) const;
    // A fill style by its reference index (1.. the fill styles, 1001.. the
    // background fill styles), with `placeholder` as its phClr.
    Paint fill_style(int index, const std::optional<Rgb>& placeholder) const;

private:
    struct FillStyle {
        Paint::Kind kind = Paint::Kind::None;
        bool placeholder = false;  // the colour is the reference's own
        Rgb rgb;
        ColourTransforms transforms;
    };
    QHash<QString, Rgb> scheme_;
    std::vector<FillStyle> fills_, background_fills_;
};

// The names a slide's or document's colour map gives "bg1", "tx1", "bg2",
// "tx2" (Office's default: lt1, dk1, lt2, dk2); others map to themselves.
class ColourMap {
public:
    void set(const QString& from, const QString& to) { map_.insert(from, to); }
    QString scheme_name(const QString& name) const;

private:
    QHash<QString, QString> map_;
};

// The colour element at the reader's current start (a:srgbClr, a:schemeClr,
// a:sysClr, a:prstClr, a:scrgbClr, a:hslClr), read to its end with its
// transforms. `placeholder` stands for phClr. Empty when it names nothing known.
struct DrawingColour {
    Rgb rgb;
    double alpha = 1;
};
bool is_colour_element(QStringView name);
std::optional<DrawingColour> read_colour(BoundedXml& x, const Theme& theme, const ColourMap& map,
                                         const std::optional<Rgb>& placeholder = std::nullopt);

// The fill element at the reader's current start, read to its end:
// a:noFill, a:solidFill, a:gradFill, a:blipFill, a:pattFill (a:grpFill is
// the group's: the caller's). Nothing for another element.
bool is_fill_element(QStringView name);
Paint read_fill(BoundedXml& x, const Theme& theme, const ColourMap& map,
                const std::optional<Rgb>& placeholder = std::nullopt);

}  // namespace papyra::attach
