#include "attach/odf.h"

#include <algorithm>

namespace papyra::attach {
namespace {

bool is_bold(QStringView weight) {
    if (weight == QLatin1String("bold")) return true;
    bool ok = false;
    const int w = weight.toInt(&ok);
    return ok && w >= 600;
}

// A font size too small to read: under 1.5 pt (2 px), in points or pixels.
bool unreadable_size(QStringView size) {
    const bool pt = size.endsWith(QLatin1String("pt")), px = size.endsWith(QLatin1String("px"));
    if (!pt && !px) return false;
    bool ok = false;
    const double n = size.chopped(2).trimmed().toDouble(&ok);
    return ok && n >= 0 && (pt ? too_small_pt(n) : too_small_px(n));
}

}  // namespace

void OdfStyles::read(const QByteArray& part) {
    BoundedXml x(part);
    QString style, list;
    while (x.next()) {
        if (x.start()) {
            const QStringView n = x.name();
            if (n == QLatin1String("body")) break;  // the automatic styles come before it
            if (n == QLatin1String("style")) {
                style = x.attr(QLatin1String("style:name")).toString();
                const QString parent = x.attr(QLatin1String("style:parent-style-name")).toString();
                if (!parent.isEmpty()) parents_.insert(style, parent);
            } else if (n == QLatin1String("text-properties") && !style.isEmpty()) {
                int f = flags_.value(style);
                if (is_bold(x.attr(QLatin1String("fo:font-weight")))) f |= Bold;
                if (x.attr(QLatin1String("fo:font-style")) == QLatin1String("italic")) f |= Italic;
                if (x.attr(QLatin1String("text:display")) == QLatin1String("none") ||
                    unreadable_size(x.attr(QLatin1String("fo:font-size"))))
                    f |= Hidden;
                flags_.insert(style, f);
            } else if (n == QLatin1String("drawing-page-properties") && !style.isEmpty()) {
                if (x.attr(QLatin1String("presentation:visibility")) == QLatin1String("hidden"))
                    flags_[style] |= Hidden;
            } else if (n == QLatin1String("table-properties") && !style.isEmpty()) {
                if (x.attr(QLatin1String("table:display")) == QLatin1String("false")) flags_[style] |= Hidden;
            } else if (n == QLatin1String("list-style")) {
                list = x.attr(QLatin1String("style:name")).toString();
            } else if (n == QLatin1String("list-level-style-number") && !list.isEmpty()) {
                ordered_.insert(list + u':' + x.attr(QLatin1String("text:level")).toString());
            }
        } else if (x.end()) {
            if (x.name() == QLatin1String("style")) style.clear();
            else if (x.name() == QLatin1String("list-style")) list.clear();
        }
    }
}

bool OdfStyles::flag(const QString& name, int f) const {
    QString at = name;
    for (int i = 0; i < 16 && !at.isEmpty(); ++i) {
        if (flags_.value(at) & f) return true;
        at = parents_.value(at);
    }
    return false;
}

bool OdfText::take(BoundedXml& x) {
    if (x.start()) start(x, x.name());
    else if (x.end()) finish(x.name());
    else text(x.reader().text());
    return true;
}

void OdfText::start(BoundedXml& x, QStringView n) {
    if (n == QLatin1String("tracked-changes") || n == QLatin1String("note-citation") ||
        n == QLatin1String("binary-data") || n == QLatin1String("annotation-end") ||
        n == QLatin1String("sequence-decls") || n == QLatin1String("forms") || n == QLatin1String("object") ||
        n == QLatin1String("object-ole") || (n == QLatin1String("date") && annotation_ > 0)) {
        x.skip();
    } else if (n == QLatin1String("hidden-paragraph") || n == QLatin1String("hidden-text") ||
               n == QLatin1String("section")) {
        // Hidden unless it says otherwise; a section only when it says so.
        const bool hidden = n == QLatin1String("section")
                                ? x.attr(QLatin1String("text:display")) == QLatin1String("none")
                                : x.attr(QLatin1String("text:is-hidden")) != QLatin1String("false");
        if (hidden) x.skip();
    } else if (n == QLatin1String("h") || n == QLatin1String("p")) {
        const bool hidden = styles_.hidden(x.attr(QLatin1String("text:style-name")).toString());
        p_hidden_.push_back(hidden);
        if (hidden) ++hidden_;
        paragraph_start();
        if (n == QLatin1String("h") && p_depth_ == 1) {
            bool ok = false;
            const int level = x.attr(QLatin1String("text:outline-level")).toInt(&ok);
            heading_ = ok ? std::clamp(level, 1, 6) : 1;
        }
    } else if (n == QLatin1String("span")) {
        const QString style = x.attr(QLatin1String("text:style-name")).toString();
        Span s;
        s.hidden = styles_.hidden(style);
        if (s.hidden) {
            ++hidden_;
        } else if (note_body_ == 0 && annotation_ == 0) {
            s.bold = styles_.bold(style);
            s.italic = styles_.italic(style);
            if (s.bold) para_ += QLatin1String("<b>");
            if (s.italic) para_ += QLatin1String("<i>");
        }
        spans_.push_back(s);
    } else if (n == QLatin1String("a")) {
        Span s;
        const QString href = x.attr(QLatin1String("xlink:href")).toString();
        if (!href.isEmpty() && hidden_ == 0 && note_body_ == 0 && annotation_ == 0 && p_depth_ > 0) {
            HtmlOut a;
            a.link(href);
            para_ += a.html();
            s.link = true;
        }
        spans_.push_back(s);
    } else if (n == QLatin1String("s")) {
        bool ok = false;
        const int count = x.attr(QLatin1String("text:c")).toInt(&ok);
        text(QString(ok ? std::clamp(count, 1, 100) : 1, u' '));
    } else if (n == QLatin1String("tab")) {
        text(u" ");
    } else if (n == QLatin1String("line-break")) {
        if (hidden_ == 0 && note_body_ == 0 && annotation_ == 0 && p_depth_ > 0)
            para_ += QLatin1String("<br>");
    } else if (n == QLatin1String("note")) {
        ++note_depth_;
        note_text_.clear();
        if (note_depth_ == 1 && hidden_ == 0) para_ += QStringLiteral("[^%1]").arg(notes_.size() + 1);
    } else if (n == QLatin1String("note-body")) {
        ++note_body_;
    } else if (n == QLatin1String("annotation")) {
        if (++annotation_ == 1) note_text_.clear(), annotation_author_.clear();
    } else if (n == QLatin1String("creator") && annotation_ > 0) {
        annotation_author_ = x.element_text().simplified();
    } else if (n == QLatin1String("list")) {
        QString style = x.attr(QLatin1String("text:style-name")).toString();
        if (style.isEmpty() && !list_styles_.empty()) style = list_styles_.back();
        const bool ordered = styles_.ordered(style, int(list_styles_.size()) + 1);
        list_styles_.push_back(style);
        ordered_.push_back(ordered);
        item_open_.push_back(false);
        if (table_depth_ == 0 && p_depth_ == 0) out_->open(ordered ? "ol" : "ul");
    } else if ((n == QLatin1String("list-item") || n == QLatin1String("list-header")) &&
               !item_open_.empty()) {
        if (table_depth_ == 0 && p_depth_ == 0) out_->open("li");
        item_open_.back() = true;
        item_paragraphs_ = 0;
    } else if (n == QLatin1String("table") && p_depth_ == 0) {
        out_->open("table");
        ++table_depth_;
    } else if (n == QLatin1String("table-row") && table_depth_ > 0) {
        out_->open("tr");
    } else if ((n == QLatin1String("table-cell") || n == QLatin1String("covered-table-cell")) &&
               table_depth_ > 0) {
        out_->open("td");
        cell_paragraphs_ = 0;
    } else if (n == QLatin1String("frame")) {
        frame_alt_.clear();
        frame_image_ = false;
    } else if (n == QLatin1String("image")) {
        frame_image_ = true;
        x.skip();  // its bytes, when inline, are never read
    } else if ((n == QLatin1String("desc") || (n == QLatin1String("title") && frame_alt_.isEmpty())) &&
               x.reader().namespaceUri().endsWith(QLatin1String("svg-compatible:1.0"))) {
        // A frame's alt text; text:title, the field showing the document's
        // title, is text like any other.
        frame_alt_ = x.element_text().simplified();
    }
}

void OdfText::finish(QStringView n) {
    if (n == QLatin1String("h") || n == QLatin1String("p")) {
        paragraph_end();
        if (!p_hidden_.empty()) {
            if (p_hidden_.back()) --hidden_;
            p_hidden_.pop_back();
        }
    } else if ((n == QLatin1String("span") || n == QLatin1String("a")) && !spans_.empty()) {
        const Span s = spans_.back();
        spans_.pop_back();
        if (s.hidden) --hidden_;
        if (s.italic) para_ += QLatin1String("</i>");
        if (s.bold) para_ += QLatin1String("</b>");
        if (s.link) para_ += QLatin1String("</a>");
    } else if (n == QLatin1String("note") && note_depth_ > 0) {
        if (--note_depth_ == 0 && hidden_ == 0) notes_ << note_text_.simplified();
    } else if (n == QLatin1String("note-body") && note_body_ > 0) {
        --note_body_;
    } else if (n == QLatin1String("annotation") && annotation_ > 0) {
        if (--annotation_ == 0 && hidden_ == 0 && !note_text_.trimmed().isEmpty())
            comments_ << (annotation_author_.isEmpty() ? QString() : annotation_author_ + u'\x1F') +
                             note_text_.simplified();
    } else if (n == QLatin1String("list") && !list_styles_.empty()) {
        const bool top = table_depth_ == 0 && p_depth_ == 0;
        if (top && item_open_.back()) out_->close("li");
        if (top) out_->close(ordered_.back() ? "ol" : "ul");
        list_styles_.pop_back();
        ordered_.pop_back();
        item_open_.pop_back();
    } else if ((n == QLatin1String("list-item") || n == QLatin1String("list-header")) &&
               !item_open_.empty()) {
        if (item_open_.back() && table_depth_ == 0 && p_depth_ == 0) out_->close("li");
        item_open_.back() = false;
    } else if (n == QLatin1String("table") && table_depth_ > 0 && p_depth_ == 0) {
        out_->close("table");
        --table_depth_;
    } else if (n == QLatin1String("table-row") && table_depth_ > 0) {
        out_->close("tr");
    } else if ((n == QLatin1String("table-cell") || n == QLatin1String("covered-table-cell")) &&
               table_depth_ > 0) {
        out_->close("td");
    } else if (n == QLatin1String("frame")) {
        if (frame_image_ && !frame_alt_.isEmpty() && hidden_ == 0) {
            HtmlOut esc;
            esc.text(QStringLiteral("[Image: ") + frame_alt_ + u']');
            if (p_depth_ > 0) para_ += esc.html();
            else out_->raw(QStringLiteral("<p>") + esc.html() + QStringLiteral("</p>"));
            plain_ += frame_alt_;
        }
        frame_image_ = false;
        frame_alt_.clear();
    }
}

void OdfText::text(QStringView s) {
    if (hidden_ > 0) return;
    if (annotation_ > 0 || note_body_ > 0) {
        if (note_text_.size() < 20000) note_text_ += s;
        return;
    }
    if (note_depth_ > 0 || p_depth_ == 0) return;
    HtmlOut esc;
    esc.text(s);
    para_ += esc.html();
    plain_ += s;
}

void OdfText::paragraph_start() {
    if (annotation_ > 0 || note_body_ > 0) {
        if (!note_text_.isEmpty()) note_text_ += u' ';
        return;
    }
    if (++p_depth_ == 1) {
        para_.clear();
        heading_ = 0;
    } else {
        para_ += QLatin1String("<br>");  // a frame's text inside the paragraph
    }
}

void OdfText::paragraph_end() {
    if (annotation_ > 0 || note_body_ > 0 || p_depth_ == 0) return;
    if (--p_depth_ > 0) return;
    flush_paragraph(para_);
    para_.clear();
    plain_ += u' ';
}

void OdfText::flush_paragraph(const QString& html) {
    if (html.isEmpty()) return;
    if (table_depth_ > 0) {
        if (cell_paragraphs_++ > 0) out_->text(u" ");
        out_->raw(html);
    } else if (!item_open_.empty() && item_open_.back()) {
        if (item_paragraphs_++ > 0) out_->raw(u"<br>");
        out_->raw(html);
    } else if (heading_ > 0) {
        const QString tag = QStringLiteral("h%1").arg(heading_);
        out_->raw(QStringLiteral("<%1>%2</%1>").arg(tag, html));
    } else {
        out_->raw(QStringLiteral("<p>") + html + QStringLiteral("</p>"));
    }
}

void OdfText::notes_section() {
    if (!notes_.isEmpty()) {
        out_->open("h1");
        out_->text(u"Notes");
        out_->close("h1");
        for (qsizetype i = 0; i < notes_.size(); ++i) {
            out_->open("p");
            out_->text(QStringLiteral("[^%1]: ").arg(i + 1) + notes_.at(i));
            out_->close("p");
        }
    }
    if (!comments_.isEmpty()) {
        out_->open("h1");
        out_->text(u"Comments");
        out_->close("h1");
        out_->open("ul");
        for (const QString& c : comments_) {
            out_->open("li");
            const qsizetype sep = c.indexOf(u'\x1F');
            if (sep >= 0) {
                out_->open("b");
                out_->text(c.left(sep) + u':');
                out_->close("b");
                out_->text(u" ");
            }
            out_->text(sep >= 0 ? c.mid(sep + 1) : c);
            out_->close("li");
        }
        out_->close("ul");
    }
    notes_.clear();
    comments_.clear();
}

}  // namespace papyra::attach
