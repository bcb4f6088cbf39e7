#pragma once
// The walk over one part of a Word document (the body, a header or footer,
// the footnotes, endnotes or comments, an embedded WordprocessingML chunk),
// written as HTML for the HTML converter. Every part goes through the same
// rules of what can be seen: the cascade of docx_format.h, the nearest fill
// under each run (its highlight, its shading, the paragraph's, the cell's or
// table's, the text box's, else the page), the size rule with the character
// width, and drawings that are hidden, of zero size or anchored off the page.
#include "attach/docx_format.h"

#include <QSet>

#include <map>
#include <memory>
#include <vector>

namespace papyra::attach::word {

// Which ordered (numbered) lists the numbering part declares.
class Numbering {
public:
    void read(Package& pkg, const QString& part);
    bool ordered(const QString& num, int level) const {
        return ordered_.contains(abstract_of_.value(num) + u':' + QString::number(level));
    }

private:
    QHash<QString, QString> abstract_of_;
    QSet<QString> ordered_;
};

// The page in EMU (the size and margins of the document's last section).
struct PageBox {
    double width = 12240 * 635.0, height = 15840 * 635.0;
    double left = 1440 * 635.0, right = 1440 * 635.0, top = 1440 * 635.0, bottom = 1440 * 635.0;
    static PageBox of(const QByteArray& document);
    // Whether a shape of `size` at `offset` from the origin `relative_from`
    // names lies wholly outside the page along one axis; an origin that moves
    // with the text may lie anywhere on the page.
    bool off(bool horizontal, QStringView relative_from, double offset, double size) const;
};

// What the walks of one document share: the package, the formats, the
// numbering, the notes and headers referred to, and the chunks met.
struct DocumentContext {
    Package& pkg;
    Formats formats;
    Numbering numbering;
    PageBox page;
    int chunk_depth = 0;  // altChunk documents inside altChunk documents
    // Footnote and endnote references by (kind, id), numbered in the order
    // first met; each note is written once however often it is referred to.
    std::map<std::pair<int, QString>, int> note_numbers;
    std::vector<std::pair<int, QString>> notes_in_order;
    QStringList comment_ids;
    QSet<QString> comments_seen;
    // Header and footer parts to show (each once), in the order met.
    QStringList header_parts;
    QSet<QString> chunks_read;

    explicit DocumentContext(Package& p) : pkg(p) {}
};

// Output in order: HTML written by the walks, and Markdown of embedded HTML
// documents, which goes through the HTML converter on its own (its style
// sheet must not reach the rest of the document).
struct Pieces {
    struct Piece {
        bool markdown = false;
        QString text;
    };
    std::vector<Piece> pieces;
    QString joined() const;
};

class Walker {
public:
    enum class Mode { Body, Story, Notes };

    // `out` receives the HTML; `pieces` (Body mode) the chunks that are
    // Markdown already, with `out` flushed into it before each.
    Walker(DocumentContext& doc, const QString& part, HtmlOut& out, Mode mode, Pieces* pieces = nullptr);

    // Walks the whole part. False when it stopped early (a bound, bad XML).
    bool walk();

    // Notes mode: each note's HTML by (kind, id), kind 0 footnote, 1 endnote,
    // 2 comment; the comment's author.
    struct Note {
        QString html, author;
    };
    std::map<std::pair<int, QString>, Note>& notes() { return notes_; }

private:
    struct Para {
        QString html;
        QString style;
        std::optional<Paint> shading;
        int heading = -1;  // from the paragraph's own outline level; -1 none
        int list_level = -1;
        QString num_id;
        int style_heading = -1;   // the style's, once looked up
        std::vector<bool> links;  // hyperlinks open in it: whether each wrote <a>
    };
    struct Run {
        RunProps direct;
        QString style;
        std::optional<RunProps> effective;
    };
    // What lies under the text of an open table, cell or text box. A flow
    // table (inside a paragraph or a note) writes no table markup.
    struct Layer {
        enum class Kind { Table, Cell, Box } kind;
        Paint paint;
        bool flow = false;
        int depth = 0;  // of the element that opened it
    };
    struct Shape {  // a drawing being read
        bool anchor = false, hidden = false, zero = false;
        bool simple_pos = false;
        double x = 0, y = 0, cx = -1, cy = -1;
        QString from_h, from_v;
        bool pos_h = false, pos_v = false;  // a posOffset was given
        Paint fill;
        bool fill_set = false;
        int depth = 0;
    };

    void start(BoundedXml& x);
    void finish(BoundedXml& x);
    void paragraph_property(BoundedXml& x, QStringView n);
    void inline_element(BoundedXml& x, QStringView n);
    void drawing_element(BoundedXml& x, QStringView n);
    void shape_element(BoundedXml& x, QStringView n);
    void vml_shape(BoundedXml& x);
    void section(BoundedXml& x);
    void alt_chunk(const QString& id);
    void text(QStringView s);

    const RunProps& effective();
    bool run_hidden();
    std::optional<Rgb> background();
    bool shape_hidden(const Shape& s) const;

    int heading_of(Para& p) const;
    void paragraph_done();
    void list_item(Para& p);
    void close_list();
    void close_lists();
    void flush_pieces();
    void emit_pending_chunks();
    void image(const QString& alt);

    DocumentContext& doc_;
    QString part_;
    HtmlOut& out_;
    Mode mode_;
    Pieces* pieces_;
    QHash<QString, Package::Rel> rels_;

    std::vector<Para> paras_;
    std::vector<Layer> layers_;  // innermost last
    std::optional<Run> run_;
    std::vector<Shape> shapes_;
    int ppr_depth_ = 0, rpr_depth_ = 0, table_depth_ = 0, cell_paragraphs_ = 0;
    qsizetype cell_tag_ = 0;
    bool in_text_ = false;
    std::vector<bool> lists_, item_open_;
    std::vector<Pieces::Piece> pending_chunks_;  // chunks met inside a table
    // Notes mode.
    std::map<std::pair<int, QString>, Note> notes_;
    std::pair<int, QString> note_;
    bool in_note_ = false;
};

}  // namespace papyra::attach::word
