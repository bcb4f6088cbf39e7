#pragma once
// What the OpenDocument readers share: the styles (automatic, named and each
// family's default style) with what they set for text, paragraphs, cells,
// frames, pages, rows and columns; the conditions of hidden paragraphs and
// sections; and the walker that writes ODF text (headings, paragraphs,
// spans, links, lists, tables, notes, comments, frames' alt text) as HTML.
//
// Left out is what a person does not see in the office program: hidden
// paragraphs and text, sections hidden outright or by a condition that
// holds, text a style does not display, text under 1.5 points, text whose
// colour cannot be told from what lies under it (its highlight, the
// paragraph's, the cell's or the frame's background, else the page's),
// frames wholly off the page, and tracked deletions. A bitmap, gradient or
// hatch is an unknown background: its text is shown.
#include "attach/office.h"
#include "attach/theme.h"

#include <QHash>
#include <QSet>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace papyra::attach {

// What one style sets (each property only where it says so).
struct OdfLook {
    std::optional<Rgb> colour;
    bool window_colour = false;             // style:use-window-font-color: the program picks one that shows
    std::optional<double> points, percent;  // font size, absolute or of the parent's
    std::optional<bool> hidden;             // text:display
    std::optional<bool> bold, italic;
    std::optional<Paint> highlight;                  // text's own background
    std::optional<Paint> background;                 // paragraph, cell, frame or page fill
    std::optional<double> row_height, column_width;  // in points
    std::optional<bool> table_shown;                 // table:display
};

// A length ("2.5cm", "12pt", "0.3in") in points; nothing when it is not one.
std::optional<double> odf_points(QStringView length);

// The condition of a hidden paragraph, hidden text or section: whether it
// holds, with the document's user fields (every other name is 0); nothing
// when it cannot be read.
std::optional<bool> evaluate_condition(QStringView condition, const QHash<QString, double>& fields);

class OdfStyles {
public:
    // Reads the styles of one part: styles.xml (with the default styles, the
    // page layouts and the master pages), then content.xml's automatic ones.
    void read(const QByteArray& part, ReadBudget* budget);

    // What a style sets with all it inherits: the style, the styles it is
    // based on, then its family's default style, each property from the
    // nearest that sets it (a size in percent taken of the one below).
    // Names are per family ("text", "paragraph", "table-cell", "graphic",
    // "presentation", "drawing-page"...). Each style is resolved once.
    const OdfLook& look(QStringView family, const QString& name) const;
    bool bold(QStringView family, const QString& name) const;
    bool italic(QStringView family, const QString& name) const;
    bool hidden(QStringView family, const QString& name) const;
    bool ordered(const QString& list_style, int level) const {
        return ordered_.contains(list_style + u':' + QString::number(level));
    }

    // The page: its size in points and its fill, from the first master page's
    // layout (and, for presentations, the master page's drawing-page style).
    double page_width() const { return page_width_; }
    double page_height() const { return page_height_; }
    Paint page_fill() const;

private:
    QHash<QString, OdfLook> looks_;                // by family + '\x1f' + name
    mutable std::map<QString, OdfLook> resolved_;  // likewise, with all they inherit
    QHash<QString, QString> parents_;              // likewise
    QHash<QString, OdfLook> defaults_;             // by family
    QHash<QString, OdfLook> layouts_;              // page layouts by name, their fill
    QHash<QString, std::pair<double, double>> layout_sizes_;
    QString first_master_layout_, first_master_page_style_;
    double page_width_ = 595, page_height_ = 842;  // A4, until a layout says otherwise
    QSet<QString> ordered_;
};

// Whether text of these resolved looks (nearest first: its spans', its
// paragraph's, its frames') can be seen over these backgrounds (nearest
// first; nothing at all is white paper).
bool odf_text_seen(const std::vector<const OdfLook*>& levels, const std::vector<Paint>& under);

class OdfText {
public:
    OdfText(const OdfStyles& styles, HtmlOut& out) : styles_(styles), out_(&out) {}

    // Takes one token of the part (the caller's walk decides which region is
    // text); returns false when the token is not text content.
    bool take(BoundedXml& x);

    // Text written since the last call, without markup (titles).
    QString take_plain() { return std::exchange(plain_, QString()); }

    // The notes and comments met so far, written after the text.
    void notes_section();

    // What lies under everything this walker reads (the page or slide).
    void set_page(const Paint& page) { page_ = page; }

private:
    void start(BoundedXml& x, QStringView n);
    void finish(QStringView n);
    void text(QStringView s);
    void paragraph_start(BoundedXml& x);
    void paragraph_end();
    void flush_paragraph(const QString& html);
    bool text_seen() const;
    void frame_start(BoundedXml& x);

    const OdfStyles& styles_;
    HtmlOut* out_;
    Paint page_;
    QHash<QString, double> fields_;  // the document's user fields, for conditions
    QString para_, plain_;
    int heading_ = 0, p_depth_ = 0, table_depth_ = 0, cell_paragraphs_ = 0;
    // Open spans: their style, and whether each opened <b>, <i>, hid its text or opened a link.
    struct Span {
        QString style;
        bool bold = false, italic = false, hidden = false, link = false;
    };
    std::vector<Span> spans_;
    int hidden_ = 0;
    // Open paragraphs: their style, whether hidden, and whether a hidden-paragraph field hides them.
    struct Para {
        QString style;
        bool hidden = false;
        bool dropped = false;
        bool in_note = false;
        qsizetype html_start = 0, plain_start = 0, note_start = 0;  // where its text begins
    };
    std::vector<Para> paras_;
    // What lies under the text: open cells' and frames' backgrounds, innermost last.
    std::vector<Paint> layers_;
    std::vector<bool> layer_is_frame_;
    std::vector<std::vector<const OdfLook*>> frame_looks_;  // each open frame's style looks
    // Lists: the list style of each open list, and whether an item is open.
    std::vector<QString> list_styles_;
    std::vector<bool> item_open_, ordered_;
    int item_paragraphs_ = 0;
    // Notes: inside a note's citation (skipped) or body (diverted).
    int note_depth_ = 0, note_body_ = 0, annotation_ = 0;
    QString note_text_, annotation_author_;
    QStringList notes_, comments_;
    QString frame_alt_;
    bool frame_image_ = false, frame_zero_ = false;
};

}  // namespace papyra::attach
