#pragma once
// What the OpenDocument readers share: the styles that make text bold,
// italic or hidden and lists numbered, and the walker that writes ODF text
// (headings, paragraphs, spans, links, lists, tables, notes, comments, frames'
// alt text) as HTML. Hidden paragraphs and text, text whose style does not
// display it or sets it too small to read, and tracked deletions are left out.
#include "attach/office.h"

#include <QHash>
#include <QSet>

#include <utility>
#include <vector>

namespace papyra::attach {

class OdfStyles {
public:
    // Reads the styles of one part (styles.xml, then content.xml's automatic ones).
    void read(const QByteArray& part);
    bool bold(const QString& name) const { return flag(name, Bold); }
    bool italic(const QString& name) const { return flag(name, Italic); }
    bool hidden(const QString& name) const { return flag(name, Hidden); }
    bool ordered(const QString& list_style, int level) const {
        return ordered_.contains(list_style + u':' + QString::number(level));
    }

private:
    enum Flag { Bold = 1, Italic = 2, Hidden = 4 };
    bool flag(const QString& name, int f) const;
    QHash<QString, int> flags_;
    QHash<QString, QString> parents_;
    QSet<QString> ordered_;
};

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

private:
    void start(BoundedXml& x, QStringView n);
    void finish(QStringView n);
    void text(QStringView s);
    void paragraph_start();
    void paragraph_end();
    void flush_paragraph(const QString& html);

    const OdfStyles& styles_;
    HtmlOut* out_;
    QString para_, plain_;
    int heading_ = 0, p_depth_ = 0, table_depth_ = 0, cell_paragraphs_ = 0;
    // Open spans: whether each opened <b>, <i>, hid its text or opened a link.
    struct Span {
        bool bold = false, italic = false, hidden = false, link = false;
    };
    std::vector<Span> spans_;
    int hidden_ = 0;
    // Lists: the list style of each open list, and whether an item is open.
    std::vector<QString> list_styles_;
    std::vector<bool> item_open_, ordered_;
    int item_paragraphs_ = 0;
    // Notes: inside a note's citation (skipped) or body (diverted).
    int note_depth_ = 0, note_body_ = 0, annotation_ = 0;
    QString note_text_, annotation_author_;
    QStringList notes_, comments_;
    std::vector<bool> p_hidden_;  // each open paragraph: hidden by its style
    QString frame_alt_;
    bool frame_image_ = false;
};

}  // namespace papyra::attach
