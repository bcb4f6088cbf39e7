#pragma once
// What a run of a Word document looks like, as Word works it out: document
// defaults, then the paragraph's style (the default paragraph style when it
// names none) with every style it is based on, then the character style
// with its own chain, then the run's direct properties. Each property comes
// from the last level that sets it, and an explicit off value ("0",
// "false") unsets what a lower level set, so a run can show what its style
// hides. A tracked change's record of the old formatting is never the run's
// own. Colours may name the theme, with a tint or shade; shading follows its
// pattern. Style chains are followed to their end, each style once.
#include "attach/office.h"
#include "attach/theme.h"

#include <QHash>
#include <QString>

#include <map>
#include <optional>

namespace papyra::attach::word {

// A colour as a run states it: "auto" lets Word choose one that shows.
struct Colour {
    bool automatic = false;
    Rgb rgb;
};

struct RunProps {
    std::optional<bool> bold, italic, vanish;
    std::optional<Colour> colour;
    std::optional<double> half_points;
    std::optional<double> width;  // character width, percent
    std::optional<Paint> shading, highlight;

    // `top`'s properties, where it sets them, replace these.
    void take(const RunProps& top);
};

// Whether a w:val of an on/off property turns it on (no value is on).
bool on_value(QStringView v);

class Formats {
public:
    // The theme, settings and styles of the main document part.
    void read(Package& pkg, const QHash<QString, Package::Rel>& rels);

    // Reads the run property at the reader's current start into `into`; a
    // w:rPrChange (the old formatting of a tracked change) is skipped whole.
    void run_property(BoundedXml& x, RunProps& into) const;
    // What a w:shd element puts behind text.
    Paint shading(BoundedXml& x) const;
    // A colour by the theme's name for it (Word's names: "background1",
    // "accent2"), with tint and shade (hex 00..FF) applied.
    std::optional<Rgb> theme_colour(QStringView name, QStringView tint, QStringView shade) const;

    // The run properties of the paragraph and character style levels below
    // a run's own (document defaults first).
    RunProps run_base(const QString& paragraph_style, const QString& character_style) const;
    // A paragraph style's heading level (1..9, 0 none) and shading.
    int heading(const QString& paragraph_style) const;
    std::optional<Paint> paragraph_shading(const QString& paragraph_style) const;
    // A table style (or one it is based on) that shades cells: what is
    // behind a cell's text is then not known from the cell alone.
    bool table_style_shades(const QString& table_style) const;

    // The page behind everything: white, or the document's background when
    // its settings display it.
    Paint page() const { return page_; }
    void set_page_background(const Paint& p) {
        if (display_background_) page_ = p;
    }
    bool even_and_odd_headers() const { return even_odd_; }
    const Theme& theme() const { return theme_; }
    const ColourMap& colour_map() const { return drawing_map_; }

private:
    struct Style {
        QString based_on;
        QChar type;  // 'p' paragraph, 'c' character, 't' table, 'n' numbering
        int heading = 0;
        RunProps run;
        std::optional<Paint> shading;
        bool shades = false;  // a table style with shading anywhere in it
    };
    // A style with all it inherits: its run properties merged root first,
    // and the nearest heading level and paragraph shading of its chain.
    struct Resolved {
        RunProps run;
        int heading = 0;
        std::optional<Paint> shading;
        bool shades = false;
    };
    void read_styles(Package& pkg, const QString& part);
    void read_settings(Package& pkg, const QString& part);
    // Ids of another type than `type` count as absent. Each style of a chain
    // is resolved once, however many styles are based on it.
    const Resolved& resolved(const QString& id, QChar type) const;
    QString paragraph_style_or_default(const QString& id) const;

    QHash<QString, Style> styles_;
    QString default_paragraph_, default_character_;
    RunProps defaults_;
    Theme theme_;
    QHash<QString, QString> scheme_map_;  // "bg1" -> "light1"...
    ColourMap drawing_map_;
    Paint page_;
    bool display_background_ = false, even_odd_ = false;
    mutable std::map<QString, Resolved> resolved_;  // by type + id; its references stay valid
};

}  // namespace papyra::attach::word
