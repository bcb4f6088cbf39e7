/*
 * Works out which colours a document's text and fills have, so that text nobody could see can be
 * told from text that shows. Theme::read must run first: it stores the scheme colours and fill
 * styles that scheme, fill_style and read_colour look up. read_fill and fill_style turn fills into
 * Paint layers, background_of folds the layers into one colour, and unseen_colour compares text
 * with it. Whatever cannot be resolved becomes Unknown or empty on this path, and unseen_colour
 * then answers false.
 */
#include "attach/theme.h"

#include "attach/office.h"

#include <algorithm>
#include <cmath>

namespace papyra::attach {
namespace {

struct Hsl {
    double h = 0, s = 0, l = 0;  // 0..1
};

// Expects channels of 0..255. Hue is a fraction of a full turn: pure green gives (0 + 2) / 6 =
// 1/3, with saturation 1 and lightness 0.5.
Hsl hsl_of(const Rgb& c) {
    const double r = c.r / 255, g = c.g / 255, b = c.b / 255;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    Hsl out;
    out.l = (hi + lo) / 2;
    // Greys have no hue, and going on would divide by a zero `d`; hue and saturation stay 0.
    if (hi == lo) return out;
    const double d = hi - lo;
    out.s = out.l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    // Where red is highest and blue exceeds green the quotient is negative; adding 6 keeps the hue
    // within 0..1.
    if (hi == r) out.h = (g - b) / d + (g < b ? 6 : 0);
    else if (hi == g) out.h = (b - r) / d + 2;
    else out.h = (r - g) / d + 4;
    out.h /= 6;
    return out;
}

// One channel at position `t` on the colour circle: it climbs from p to q in the first sixth,
// holds q up to one half, falls back by two thirds and rests at p. Callers pass the hue shifted by
// a third, so `t` may leave 0..1 and is wrapped by one turn.
double hue_channel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

// Lightness and saturation are clamped here, so transforms may push them out of range first. Hue
// 0, saturation 1 and lightness 0.5 give q = 1 and p = 0, hence red: 255, 0, 0.
Rgb rgb_of(const Hsl& c) {
    const double l = std::clamp(c.l, 0.0, 1.0), s = std::clamp(c.s, 0.0, 1.0);
    if (s == 0) return Rgb{l * 255, l * 255, l * 255};
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    return Rgb{hue_channel(p, q, c.h + 1.0 / 3) * 255, hue_channel(p, q, c.h) * 255,
               hue_channel(p, q, c.h - 1.0 / 3) * 255};
}

double clamp255(double v) { return std::clamp(v, 0.0, 255.0); }

// The preset colour names of DrawingML that are likely to hide text.
std::optional<Rgb> preset_colour(QStringView name) {
    static const std::pair<const char*, Rgb> names[] = {
        {"white", {255, 255, 255}},  {"black", {0, 0, 0}},        {"red", {255, 0, 0}},
        {"green", {0, 128, 0}},      {"blue", {0, 0, 255}},       {"yellow", {255, 255, 0}},
        {"gray", {128, 128, 128}},   {"grey", {128, 128, 128}},   {"silver", {192, 192, 192}},
        {"snow", {255, 250, 250}},   {"ivory", {255, 255, 240}},  {"whiteSmoke", {245, 245, 245}},
        {"ltGray", {211, 211, 211}}, {"dkGray", {169, 169, 169}}, {"navy", {0, 0, 128}}};
    // The comparison is case-sensitive. A name not in the table gives nothing, which read_fill
    // turns into an Unknown paint.
    for (const auto& [n, rgb] : names)
        if (name == QLatin1String(n)) return rgb;
    return std::nullopt;
}

// A missing or malformed number counts as 0, so callers need no error path.
double number(QStringView v) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : 0;
}

}  // namespace

// The order of the layers matters: an opaque layer ends the walk, so an Unknown one beneath it
// does no harm, while an Unknown one reached first, or through translucent layers, makes the whole
// result empty.
std::optional<Rgb> background_of(const std::vector<Paint>& nearest_first) {
    std::vector<const Paint*> over;  // translucent layers above the opaque one, nearest first
    Rgb base = kWhite;
    for (const Paint& p : nearest_first) {
        if (p.kind == Paint::Kind::None || p.alpha <= 0) continue;
        if (p.kind == Paint::Kind::Unknown) return std::nullopt;
        if (p.alpha >= 1) {
            base = p.rgb;
            break;
        }
        over.push_back(&p);
    }
    // Blended from the farthest layer to the nearest, since each one is laid over the result of
    // those beneath it.
    for (auto it = over.rbegin(); it != over.rend(); ++it) base = blend((*it)->rgb, (*it)->alpha, base);
    return base;
}

bool unseen_colour(const Rgb& colour, double alpha, const std::optional<Rgb>& background) {
    if (!background) return false;
    // The text colour is blended first, so nearly transparent text is judged by the colour it
    // shows, not by the one it states.
    return too_faint(blend(colour, std::clamp(alpha, 0.0, 1.0), *background), *background);
}

Rgb tint_lightness(const Rgb& c, double tint) {
    Hsl h = hsl_of(c);
    tint = std::clamp(tint, -1.0, 1.0);
    // Below 0 the lightness shrinks towards black, above 0 it moves towards white: 0.4 becomes 0.2
    // with tint -0.5, and 0.4 * 0.5 + 0.5 = 0.7 with tint 0.5. Hue and saturation are kept.
    h.l = tint < 0 ? h.l * (1 + tint) : h.l * (1 - tint) + tint;
    return rgb_of(h);
}

// Applies the changes in list order, which affects the result: lightness 0.4 with lumMod 75000
// then lumOff 25000 gives 0.3, then 0.55; the other way round it gives 0.65, then 0.4875. Names
// not handled here are passed over. `alpha` may be null; otherwise the caller must set it
// beforehand, as alphaMod and alphaOff build on its value.
Rgb transformed(Rgb c, const ColourTransforms& transforms, double* alpha) {
    for (const auto& [name, raw] : transforms) {
        const double v = raw / 100000;
        if (name == QLatin1String("alpha")) {
            if (alpha) *alpha = std::clamp(v, 0.0, 1.0);
        } else if (name == QLatin1String("alphaMod")) {
            if (alpha) *alpha = std::clamp(*alpha * v, 0.0, 1.0);
        } else if (name == QLatin1String("alphaOff")) {
            if (alpha) *alpha = std::clamp(*alpha + v, 0.0, 1.0);
        } else if (name == QLatin1String("lumMod") || name == QLatin1String("lumOff") ||
                   name == QLatin1String("lum")) {
            Hsl h = hsl_of(c);
            if (name == QLatin1String("lumMod")) h.l *= v;
            else if (name == QLatin1String("lumOff")) h.l += v;
            else h.l = v;
            // Going back to RGB after each step clamps the lightness each time, so an overshoot is
            // not carried into the next transform.
            c = rgb_of(h);
        } else if (name == QLatin1String("tint")) {
            // `v` is the share of the colour that is kept, the rest being white: a channel of 100
            // with tint 40000 becomes 40 + 153 = 193.
            c = Rgb{clamp255(c.r * v + 255 * (1 - v)), clamp255(c.g * v + 255 * (1 - v)),
                    clamp255(c.b * v + 255 * (1 - v))};
        } else if (name == QLatin1String("shade")) {
            c = Rgb{clamp255(c.r * v), clamp255(c.g * v), clamp255(c.b * v)};
        } else if (name == QLatin1String("inv")) {
            c = Rgb{255 - c.r, 255 - c.g, 255 - c.b};
        } else if (name == QLatin1String("gray")) {
            // Weighted by how bright each primary looks, so green counts most and blue least.
            const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
            c = Rgb{y, y, y};
        }
    }
    return c;
}

// An entry of the map wins over the defaults below. The result is not looked up again, so a map
// that swaps two names cannot loop.
QString ColourMap::scheme_name(const QString& name) const {
    const auto it = map_.constFind(name);
    if (it != map_.constEnd()) return *it;
    if (name == QLatin1String("bg1")) return QStringLiteral("lt1");
    if (name == QLatin1String("tx1")) return QStringLiteral("dk1");
    if (name == QLatin1String("bg2")) return QStringLiteral("lt2");
    if (name == QLatin1String("tx2")) return QStringLiteral("dk2");
    return name;
}

bool is_colour_element(QStringView n) {
    return n == QLatin1String("srgbClr") || n == QLatin1String("schemeClr") || n == QLatin1String("sysClr") ||
           n == QLatin1String("prstClr") || n == QLatin1String("scrgbClr") || n == QLatin1String("hslClr");
}

// grpFill counts as a fill here, but read_fill answers Unknown for it, so a caller that knows the
// group's fill has to handle it before calling read_fill.
bool is_fill_element(QStringView n) {
    return n == QLatin1String("noFill") || n == QLatin1String("solidFill") ||
           n == QLatin1String("gradFill") || n == QLatin1String("blipFill") ||
           n == QLatin1String("pattFill") || n == QLatin1String("grpFill");
}

// The element's own attributes are read before the loop moves the reader on to its children. The
// reader must stand on the element's start.
std::optional<DrawingColour> read_colour(BoundedXml& x, const Theme& theme, const ColourMap& map,
                                         const std::optional<Rgb>& placeholder) {
    const QString n = x.name().toString();
    std::optional<Rgb> base;
    if (n == QLatin1String("srgbClr")) {
        base = rgb_of_hex(x.attr(QLatin1String("val")));
    } else if (n == QLatin1String("sysClr")) {
        // lastClr holds the colour itself and is preferred; without it only the two names below
        // are resolved, and others leave `base` empty.
        base = rgb_of_hex(x.attr(QLatin1String("lastClr")));
        if (!base) {
            const QStringView v = x.attr(QLatin1String("val"));
            if (v == QLatin1String("window")) base = kWhite;
            else if (v == QLatin1String("windowText")) base = kBlack;
        }
    } else if (n == QLatin1String("schemeClr")) {
        const QString v = x.attr(QLatin1String("val")).toString();
        // phClr bypasses the map and the theme: it takes the caller's colour, and without one the
        // result is empty.
        base = v == QLatin1String("phClr") ? placeholder : theme.scheme(map.scheme_name(v));
    } else if (n == QLatin1String("prstClr")) {
        base = preset_colour(x.attr(QLatin1String("val")));
    } else if (n == QLatin1String("scrgbClr")) {
        // Linear percentages: the sRGB curve, roughly, is enough for contrast.
        const auto channel = [&](const char* a) {
            const double lin = std::clamp(number(x.attr(QLatin1String(a))) / 100000, 0.0, 1.0);
            // A value of 50000 is 0.5 in linear light, and 0.5 to the power 1/2.2 is about 0.73,
            // so the channel becomes about 186 rather than 128.
            return 255 * std::pow(lin, 1 / 2.2);
        };
        base = Rgb{channel("r"), channel("g"), channel("b")};
    } else if (n == QLatin1String("hslClr")) {
        // Brings each value to the 0..1 that rgb_of expects: a hue of 7200000 gives 1/3, green.
        base = rgb_of(Hsl{number(x.attr(QLatin1String("hue"))) / 21600000,
                          number(x.attr(QLatin1String("sat"))) / 100000,
                          number(x.attr(QLatin1String("lum"))) / 100000});
    }
    ColourTransforms transforms;
    const int level = x.depth();
    // Runs to the element's end even when `base` is empty, so that the caller goes on behind it.
    // Direct children are the transforms; those without a value, such as inv and gray, get 0,
    // which transformed does not use for them.
    while (x.next()) {
        if (x.end() && x.depth() < level) break;
        if (x.start() && x.depth() == level + 1)
            transforms.emplace_back(x.name().toString(), number(x.attr(QLatin1String("val"))));
    }
    if (!base) return std::nullopt;
    DrawingColour out;
    // out.alpha starts at 1, so alphaMod and alphaOff work from an opaque colour.
    out.rgb = transformed(*base, transforms, &out.alpha);
    return out;
}

Paint read_fill(BoundedXml& x, const Theme& theme, const ColourMap& map,
                const std::optional<Rgb>& placeholder) {
    const QStringView n = x.name();
    if (n == QLatin1String("noFill")) {
        x.skip();
        return Paint();
    }
    if (n != QLatin1String("solidFill")) {
        x.skip();
        // Skipping still consumes the element, so the caller continues after it as it does after a
        // solid fill.
        return Paint::unknown();
    }
    std::optional<DrawingColour> colour;
    const int level = x.depth();
    while (x.next()) {
        if (x.end() && x.depth() < level) break;
        if (x.start() && is_colour_element(x.name())) colour = read_colour(x, theme, map, placeholder);
    }
    // A solid fill whose colour cannot be read is Unknown rather than None: None would let the
    // layer beneath decide, and text over this fill could be judged against the wrong colour.
    return colour ? Paint::solid(colour->rgb, colour->alpha) : Paint::unknown();
}

std::optional<Rgb> Theme::scheme(const QString& name) const {
    const auto it = scheme_.constFind(name);
    if (it == scheme_.constEnd()) return std::nullopt;
    return *it;
}

// Index 1 is the first entry of fills_ and 1001 the first of background_fills_ (1001 - 1000 - 1 =
// 0). An index outside its list gives Unknown, not an absent fill.
Paint Theme::fill_style(int index, const std::optional<Rgb>& placeholder) const {
    const std::vector<FillStyle>& list = index >= 1001 ? background_fills_ : fills_;
    const int i = (index >= 1001 ? index - 1000 : index) - 1;
    if (index == 0 || index == 1000) return Paint();  // no fill
    if (i < 0 || std::size_t(i) >= list.size()) return Paint::unknown();
    const FillStyle& f = list[std::size_t(i)];
    if (f.kind != Paint::Kind::Solid) return f.kind == Paint::Kind::None ? Paint() : Paint::unknown();
    // The placeholder is filled in here and not while reading, because each reference to the style
    // may bring another colour; the style's transforms then apply to that colour.
    const std::optional<Rgb> base = f.placeholder ? placeholder : std::optional<Rgb>(f.rgb);
    if (!base) return Paint::unknown();
    double alpha = 1;
    const Rgb c = transformed(*base, f.transforms, &alpha);
    return Paint::solid(c, alpha);
}

// Walks the part once, with `in` telling which section the reader is inside. Styles are appended
// to the lists, so a second part read into the same Theme would have its styles numbered after the
// first one's.
void Theme::read(const QByteArray& part, ReadBudget* budget) {
    BoundedXml x(part, budget);
    enum class In { None, Scheme, Fills, BackgroundFills } in = In::None;
    int list_depth = 0;
    QString slot;
    while (x.next()) {
        const QStringView n = x.name();
        if (x.end()) {
            if (n == QLatin1String("clrScheme") || n == QLatin1String("fillStyleLst") ||
                n == QLatin1String("bgFillStyleLst"))
                in = In::None;
            continue;
        }
        if (!x.start()) continue;
        if (n == QLatin1String("clrScheme")) {
            in = In::Scheme;
        } else if (n == QLatin1String("fillStyleLst") || n == QLatin1String("bgFillStyleLst")) {
            in = n == QLatin1String("fillStyleLst") ? In::Fills : In::BackgroundFills;
            list_depth = x.depth();
        } else if (in == In::Scheme && x.depth() >= 2 && !is_colour_element(n)) {
            // The slot's name comes from the element around the colour and is kept until the
            // colour inside it is reached.
            slot = n.toString();  // dk1, lt1, accent1...
        } else if (in == In::Scheme && is_colour_element(n) && !slot.isEmpty()) {
            std::optional<Rgb> rgb;
            if (n == QLatin1String("sysClr")) {
                rgb = rgb_of_hex(x.attr(QLatin1String("lastClr")));
                // Unlike read_colour, any name other than "window" counts as black here, so a
                // system colour always fills its slot while there is room.
                if (!rgb) rgb = x.attr(QLatin1String("val")) == QLatin1String("window") ? kWhite : kBlack;
            } else if (n == QLatin1String("srgbClr")) {
                rgb = rgb_of_hex(x.attr(QLatin1String("val")));
            }
            if (rgb && scheme_.size() < 64) scheme_.insert(slot, *rgb);
            // Without the skip, a child of the colour element would be taken for the next slot
            // name.
            x.skip();
        } else if ((in == In::Fills || in == In::BackgroundFills) && x.depth() == list_depth + 1) {
            std::vector<FillStyle>& list = in == In::Fills ? fills_ : background_fills_;
            FillStyle f;
            if (n == QLatin1String("solidFill")) {
                f.kind = Paint::Kind::Solid;
                const int level = x.depth();
                while (x.next()) {
                    if (x.end() && x.depth() < level) break;
                    if (!x.start()) continue;
                    // Inside solidFill the colour sits one level down and its transforms two
                    // levels down. They are stored unapplied, for fill_style to run once the base
                    // colour is known.
                    if (x.depth() == level + 1 && is_colour_element(x.name())) {
                        if (x.name() == QLatin1String("schemeClr")) {
                            const QString v = x.attr(QLatin1String("val")).toString();
                            f.placeholder = v == QLatin1String("phClr");
                            if (!f.placeholder) {
                                // Looks in the scheme read so far, so clrScheme has to come before
                                // the fill lists in the part. The empty ColourMap gives the
                                // default names: "bg1" finds "lt1".
                                const std::optional<Rgb> c = scheme(ColourMap().scheme_name(v));
                                if (c) f.rgb = *c;
                                else f.kind = Paint::Kind::Unknown;
                            }
                        } else if (const auto c = rgb_of_hex(x.attr(QLatin1String("val")))) {
                            f.rgb = *c;
                        } else {
                            f.kind = Paint::Kind::Unknown;
                        }
                    } else if (x.depth() == level + 2) {
                        f.transforms.emplace_back(x.name().toString(), number(x.attr(QLatin1String("val"))));
                    }
                }
            } else {
                f.kind = n == QLatin1String("noFill") ? Paint::Kind::None : Paint::Kind::Unknown;
                x.skip();
            }
            // Styles that cannot be resolved are stored too, because an entry's position is its
            // reference index. Those beyond the sixteenth are dropped, and fill_style answers
            // Unknown for them.
            if (list.size() < 16) list.push_back(std::move(f));
        }
    }
}

}  // namespace papyra::attach
