/*
 * Turns the tokens of an OpenDocument text part into HTML, leaving out text it finds hidden or
 * impossible to see. take() passes a token to start(), finish() or text(); inside a paragraph,
 * text and inline markup gather in para_, and paragraph_end() hands them to flush_paragraph(),
 * which wraps them to suit a cell, list item, heading or plain paragraph. List and table tags go
 * straight to out_. start() pushes onto stacks and counters that finish() pops, and text_seen()
 * reads the same stacks, so tokens must come in document order. Note and comment text is diverted
 * to note_text_ and written by notes_section(), called after the text.
 */
#include "attach/odf.h"

#include <algorithm>

namespace papyra::attach {
namespace {

// Whether a hidden-paragraph or hidden-text field hides: its last computed
// state where it gives one, else its condition; one that cannot be read
// hides, since hiding is what the field is for.
bool field_hides(BoundedXml& x, const QHash<QString, double>& fields) {
    const QStringView state = x.attr(QLatin1String("text:is-hidden"));
    // Only the exact word "false" shows the text; another recorded state hides it, and the
    // condition is then not consulted.
    if (!state.isEmpty()) return state != QLatin1String("false");
    return evaluate_condition(x.attr(QLatin1String("text:condition")), fields).value_or(true);
}

}  // namespace

// An element that start() skips must not come back as an end token: the skip happens before
// anything is pushed for it, so finish() would pop the state of an outer element.
bool OdfText::take(BoundedXml& x) {
    if (x.start()) start(x, x.name());
    else if (x.end()) finish(x.name());
    else text(x.reader().text());
    return true;
}

// The style levels under the text being read, nearest first: its spans',
// its paragraph's, its frames' presentation and graphic styles.
bool OdfText::text_seen() const {
    std::vector<const OdfLook*> levels;
    // A span without a style name sets nothing and is left out; the paragraph's look is fetched
    // even when its name is empty.
    for (auto it = spans_.rbegin(); it != spans_.rend(); ++it)
        if (!it->style.isEmpty()) levels.push_back(&styles_.look(u"text", it->style));
    std::optional<Paint> para_fill;
    if (!paras_.empty()) {
        const OdfLook& p = styles_.look(u"paragraph", paras_.back().style);
        para_fill = p.background;
        levels.push_back(&p);
    }
    for (auto it = frame_looks_.rbegin(); it != frame_looks_.rend(); ++it)
        levels.insert(levels.end(), it->begin(), it->end());
    // Only the nearest highlight counts, as it covers those of the outer levels. A yellow span in
    // a grey paragraph on a white page, with no cell or frame open, gives yellow, grey, white.
    std::vector<Paint> under;
    for (const OdfLook* l : levels)
        if (l->highlight) {
            under.push_back(*l->highlight);
            break;
        }
    if (para_fill) under.push_back(*para_fill);
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) under.push_back(*it);
    under.push_back(page_);
    return odf_text_seen(levels, under);
}

void OdfText::frame_start(BoundedXml& x) {
    // Its fill and its text's looks from its presentation and graphic styles.
    std::vector<const OdfLook*> looks;
    // The presentation style is asked first, so its fill wins when the graphic style sets one too.
    std::optional<Paint> fill;
    for (const auto& [family, attr] :
         {std::pair{u"presentation", "presentation:style-name"}, std::pair{u"graphic", "draw:style-name"}}) {
        const QString style = x.attr(QLatin1String(attr)).toString();
        if (style.isEmpty()) continue;
        const OdfLook& l = styles_.look(family, style);
        looks.push_back(&l);
        if (l.background && !fill) fill = l.background;
    }
    // Pushed even when empty, so that finish() has one entry to pop for this frame. The looks are
    // held by address until then: styles_ must outlive the walker and keep its resolved looks in
    // place, as a std::map does when others are added.
    frame_looks_.push_back(std::move(looks));
    // A frame's fill lies under its own text; a frame without one shows the page.
    layers_.push_back(fill.value_or(page_.none() ? Paint::solid(kWhite) : page_));
    // Runs parallel to layers_: both are pushed and popped together, and the flag tells finish()
    // whether the top layer belongs to a frame or a cell.
    layer_is_frame_.push_back(true);
}

void OdfText::start(BoundedXml& x, QStringView n) {
    // Skipped with all they contain. A note's own citation would double the "[^1]" marker written
    // for it, and a comment's date would run into its text; a date outside a comment is a field
    // whose text is kept.
    if (n == QLatin1String("tracked-changes") || n == QLatin1String("note-citation") ||
        n == QLatin1String("binary-data") || n == QLatin1String("annotation-end") ||
        n == QLatin1String("sequence-decls") || n == QLatin1String("forms") || n == QLatin1String("object") ||
        n == QLatin1String("object-ole") || (n == QLatin1String("date") && annotation_ > 0)) {
        x.skip();
    } else if (n == QLatin1String("user-field-decl")) {
        bool ok = false;
        const double v = x.attr(QLatin1String("office:value")).toDouble(&ok);
        // A value that is not a number is stored as 0. Conditions see only the fields declared
        // before them, and no more than 1000 are kept.
        if (fields_.size() < 1000) fields_.insert(x.attr(QLatin1String("text:name")).toString(), ok ? v : 0);
    } else if (n == QLatin1String("hidden-paragraph")) {
        // It hides the paragraph that holds it, the text before it included.
        if (field_hides(x, fields_) && !paras_.empty()) paras_.back().dropped = true;
        // The field's own content is left out whether or not it hides the paragraph.
        x.skip();
    } else if (n == QLatin1String("hidden-text")) {
        // When it does not hide, nothing is pushed: its content arrives as ordinary text tokens.
        if (field_hides(x, fields_)) x.skip();
    } else if (n == QLatin1String("section")) {
        const QStringView display = x.attr(QLatin1String("text:display"));
        const bool hidden =
            display == QLatin1String("none") ||
            (display == QLatin1String("condition") &&
             evaluate_condition(x.attr(QLatin1String("text:condition")), fields_).value_or(true)) ||
            styles_.hidden(u"section", x.attr(QLatin1String("text:style-name")).toString());
        // Skipping the whole element drops its nested lists, tables and notes too, so no hidden
        // count has to be kept for a section.
        if (hidden) x.skip();
    } else if (n == QLatin1String("h") || n == QLatin1String("p")) {
        paragraph_start(x);
        // Set after paragraph_start(), which resets heading_ to 0. A heading in a frame inside a
        // paragraph is at depth 2 and leaves the outer one's level alone. Level 9 becomes 6, 0
        // becomes 1, and a missing level is 1.
        if (n == QLatin1String("h") && p_depth_ == 1) {
            bool ok = false;
            const int level = x.attr(QLatin1String("text:outline-level")).toInt(&ok);
            heading_ = ok ? std::clamp(level, 1, 6) : 1;
        }
    } else if (n == QLatin1String("span")) {
        const QString style = x.attr(QLatin1String("text:style-name")).toString();
        Span s;
        s.style = style;
        s.hidden = styles_.hidden(u"text", style);
        // hidden_ counts the open hidden spans and paragraphs, so the end of an inner one does not
        // reveal text still inside an outer one. A hidden span writes no tags and leaves bold and
        // italic false, so finish() closes none; notes are gathered as plain text and get no tags
        // either.
        if (s.hidden) {
            ++hidden_;
        } else if (note_body_ == 0 && annotation_ == 0) {
            s.bold = styles_.bold(u"text", style);
            s.italic = styles_.italic(u"text", style);
            if (s.bold) para_ += QLatin1String("<b>");
            if (s.italic) para_ += QLatin1String("<i>");
        }
        spans_.push_back(s);
    } else if (n == QLatin1String("a")) {
        Span s;
        s.style = x.attr(QLatin1String("text:style-name")).toString();
        const QString href = x.attr(QLatin1String("xlink:href")).toString();
        // link is set only when the opening tag was really written, so that finish() adds "</a>"
        // for no other case. The span is pushed regardless, to match its end token.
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
        // A missing or unreadable count means one space, and the clamp bounds what one small
        // element can add: 0 gives 1 space, 5000 gives 100.
        text(QString(ok ? std::clamp(count, 1, 100) : 1, u' '));
    } else if (n == QLatin1String("tab")) {
        text(u" ");
    } else if (n == QLatin1String("line-break")) {
        if (hidden_ == 0 && note_body_ == 0 && annotation_ == 0 && p_depth_ > 0)
            para_ += QLatin1String("<br>");
    } else if (n == QLatin1String("note")) {
        ++note_depth_;
        note_text_.clear();
        // The number is the place the note will take in notes_ when it ends: with two notes
        // stored, this one is "[^3]", and notes_section() prints it as the third.
        if (note_depth_ == 1 && hidden_ == 0) para_ += QStringLiteral("[^%1]").arg(notes_.size() + 1);
    } else if (n == QLatin1String("note-body")) {
        ++note_body_;
    } else if (n == QLatin1String("annotation")) {
        if (++annotation_ == 1) note_text_.clear(), annotation_author_.clear();
    } else if (n == QLatin1String("creator") && annotation_ > 0) {
        // Reading the whole element here keeps the author's name out of the comment's text.
        annotation_author_ = x.element_text().simplified();
    } else if (n == QLatin1String("list")) {
        QString style = x.attr(QLatin1String("text:style-name")).toString();
        // A nested list without a style of its own goes on with that of the list around it.
        if (style.isEmpty() && !list_styles_.empty()) style = list_styles_.back();
        // Levels count from 1, and this list is not pushed yet, hence the + 1: with one list open,
        // the new one is level 2.
        const bool ordered = styles_.ordered(style, int(list_styles_.size()) + 1);
        list_styles_.push_back(style);
        ordered_.push_back(ordered);
        item_open_.push_back(false);
        // No list tags inside a table or an open paragraph: para_ is not written yet there, so
        // they would land ahead of its text. The stacks are kept all the same, so that finish()
        // pops evenly.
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
        const auto& fill =
            styles_.look(u"table-cell", x.attr(QLatin1String("table:style-name")).toString()).background;
        // A cell without a fill still pushes an empty Paint, so its end has a layer to pop.
        layers_.push_back(fill.value_or(Paint()));
        layer_is_frame_.push_back(false);
    } else if (n == QLatin1String("frame") || n == QLatin1String("custom-shape") ||
               n == QLatin1String("rect") || n == QLatin1String("ellipse") || n == QLatin1String("polygon")) {
        // Wholly outside the page, it shows nothing; anchored to the text, it
        // moves with it and may be anywhere on the page.
        const auto px = odf_points(x.attr(QLatin1String("svg:x"))),
                   py = odf_points(x.attr(QLatin1String("svg:y")));
        const double w = odf_points(x.attr(QLatin1String("svg:width"))).value_or(0);
        const double h = odf_points(x.attr(QLatin1String("svg:height"))).value_or(0);
        const QStringView anchor = x.attr(QLatin1String("text:anchor-type"));
        const bool fixed = anchor.isEmpty() || anchor == QLatin1String("page");
        const double W = styles_.page_width(), H = styles_.page_height();
        // On a page 595 points wide, a fixed frame 100 wide at x = -120 ends at -20 and is off.
        // Anchored to the text, the same frame gives -120 + 100 + 595 = 575 and stays, since the
        // anchor may lie up to a page further in. Without a position it is kept.
        const auto off = [&](std::optional<double> at, double size, double extent) {
            if (!at) return false;
            return fixed ? (*at >= extent || *at + size <= 0) : (*at >= extent || *at + size + extent <= 0);
        };
        if (off(px, w, W) || off(py, h, H)) {
            x.skip();
            return;
        }
        if (n == QLatin1String("frame")) {
            frame_alt_.clear();
            frame_image_ = false;
            // A frame that gives no width is not taken as empty; one that does, with a width or
            // height of zero or unreadable, has its image's alt text left out.
            frame_zero_ = x.attr(QLatin1String("svg:width")).size() > 0 && (w <= 0 || h <= 0);
        }
        frame_start(x);
    } else if (n == QLatin1String("image")) {
        // Only noted here: the alt text may come after the image, so finish() writes it when the
        // frame ends. A description replaces a title, while a title does not replace a
        // description.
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
    } else if ((n == QLatin1String("span") || n == QLatin1String("a")) && !spans_.empty()) {
        const Span s = spans_.back();
        spans_.pop_back();
        if (s.hidden) --hidden_;
        // Closed in the reverse of the order start() opened them, to keep the HTML nested.
        if (s.italic) para_ += QLatin1String("</i>");
        if (s.bold) para_ += QLatin1String("</b>");
        if (s.link) para_ += QLatin1String("</a>");
    } else if (n == QLatin1String("note") && note_depth_ > 0) {
        // Stored even when empty, unlike a comment, because its marker is already in the text and
        // the later numbers depend on its place.
        if (--note_depth_ == 0 && hidden_ == 0) notes_ << note_text_.simplified();
    } else if (n == QLatin1String("note-body") && note_body_ > 0) {
        --note_body_;
    } else if (n == QLatin1String("annotation") && annotation_ > 0) {
        if (--annotation_ == 0 && hidden_ == 0 && !note_text_.trimmed().isEmpty())
            comments_ << (annotation_author_.isEmpty() ? QString() : annotation_author_ + u'\x1F') +
                             note_text_.simplified();
    } else if (n == QLatin1String("list") && !list_styles_.empty()) {
        // The same test as when the list was opened, so that tags are closed only where they were
        // written.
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
        // Only a cell's layer is popped here; a frame's stays for its own end.
        if (!layer_is_frame_.empty() && !layer_is_frame_.back())
            layers_.pop_back(), layer_is_frame_.pop_back();
    } else if (n == QLatin1String("frame") || n == QLatin1String("custom-shape") ||
               n == QLatin1String("rect") || n == QLatin1String("ellipse") || n == QLatin1String("polygon")) {
        if (n == QLatin1String("frame")) {
            if (frame_image_ && !frame_zero_ && !frame_alt_.isEmpty() && hidden_ == 0) {
                HtmlOut esc;
                esc.text(QStringLiteral("[Image: ") + frame_alt_ + u']');
                // Within a paragraph the alt text keeps its place among the words; elsewhere it
                // needs a paragraph of its own.
                if (p_depth_ > 0) para_ += esc.html();
                else out_->raw(QStringLiteral("<p>") + esc.html() + QStringLiteral("</p>"));
                plain_ += frame_alt_;
            }
            frame_image_ = false;
            frame_alt_.clear();
        }
        if (!frame_looks_.empty()) frame_looks_.pop_back();
        if (!layer_is_frame_.empty() && layer_is_frame_.back())
            layers_.pop_back(), layer_is_frame_.pop_back();
    }
}

void OdfText::text(QStringView s) {
    if (hidden_ > 0) return;
    if (annotation_ > 0 || note_body_ > 0) {
        // The limit is tested before adding, so the last piece may carry the text past 20000
        // characters.
        if (note_text_.size() < 20000 && text_seen()) note_text_ += s;
        return;
    }
    // Drops what lies in a note but outside its body, and the white space between block elements.
    if (note_depth_ > 0 || p_depth_ == 0) return;
    if (!text_seen()) return;
    HtmlOut esc;
    esc.text(s);
    para_ += esc.html();
    plain_ += s;
}

void OdfText::paragraph_start(BoundedXml& x) {
    Para p;
    p.style = x.attr(QLatin1String("text:style-name")).toString();
    p.hidden = styles_.hidden(u"paragraph", p.style);
    if (p.hidden) ++hidden_;
    if (annotation_ > 0 || note_body_ > 0) {
        if (!note_text_.isEmpty()) note_text_ += u' ';
        // Note paragraphs do not raise p_depth_, so para_ and the heading level of the paragraph
        // holding the note are untouched.
        p.in_note = true;
    } else if (++p_depth_ == 1) {
        para_.clear();
        heading_ = 0;
    } else {
        para_ += QLatin1String("<br>");  // a frame's text inside the paragraph
    }
    // Taken after the clear or the "<br>", so dropping an inner paragraph cuts its own text and
    // not the outer one's.
    p.html_start = para_.size();
    p.plain_start = plain_.size();
    p.note_start = note_text_.size();
    paras_.push_back(p);
}

void OdfText::paragraph_end() {
    if (paras_.empty()) return;
    const Para p = paras_.back();
    paras_.pop_back();
    if (p.hidden) --hidden_;
    if (p.in_note) {
        if (p.dropped) note_text_.truncate(p.note_start);
        return;
    }
    if (p_depth_ == 0) return;
    if (p.dropped) {
        // A hidden paragraph field hides all of its paragraph, the text before it too.
        para_.truncate(p.html_start);
        plain_.truncate(p.plain_start);
    }
    // An inner paragraph's text stays in para_ and goes out with the outermost one.
    if (--p_depth_ > 0) return;
    flush_paragraph(para_);
    para_.clear();
    // Keeps the words of neighbouring paragraphs apart in the plain text.
    plain_ += u' ';
}

// Takes HTML already escaped by text(), hence raw(). The order of the tests matters: list items
// stay open inside a table and the other way round, and the cell wins, its paragraphs joined by
// spaces. In a list item they are joined by "<br>", and a heading in either loses its heading tag.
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
            // U+001F parts the author from the text; XML 1.0 does not allow that character, so
            // neither can contain it. A comment without an author has no separator and is written
            // whole.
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
    // Emptied so that a later call writes only what was met since; note numbers then start again
    // at 1.
    notes_.clear();
    comments_.clear();
}

}  // namespace papyra::attach
