// PowerPoint presentations (.pptx): the slides in presentation order (the
// slide list, not the part names), each under a heading with its title, then
// its text frames, tables, images' alt text and charts' titles, then its
// speaker notes. Hidden slides are left out.
#include "attach/office.h"

#include <algorithm>
#include <vector>

namespace papyra::attach {
namespace {

// The drawing text of one slide or notes part, written as HTML.
class SlideText {
public:
    SlideText(Package& pkg, const QString& part) : pkg_(pkg), part_(part), rels_(pkg.rels(part)) {}

    // Walks the part; `notes` keeps only the notes' body placeholder.
    void read(bool notes) {
        BoundedXml x(pkg_.part(part_), pkg_.budget());
        notes_ = notes;
        while (!body_.full() && x.next()) {
            const QStringView n = x.name();
            if (x.start()) start(x, n);
            else if (x.end()) finish(n);
            else if (in_t_ && keep()) run_text(x.reader().text());
        }
        if (x.stopped()) cut_ = true;
        if (x.has_dtd()) body_ = HtmlOut(), title_.clear();
    }

    bool hidden() const { return hidden_; }
    bool cut() const { return cut_; }
    const QString& title() const { return title_; }
    const HtmlOut& body() const { return body_; }
    bool empty() const { return body_.html().isEmpty(); }

private:
    bool keep() const { return !notes_ || notes_body_; }

    void run_text(QStringView s) {
        if (shape_is_title_ && !notes_) {
            title_ += s;
            return;
        }
        if (para_bold_) para_ += QLatin1String("<b>");
        if (run_italic_) para_ += QLatin1String("<i>");
        HtmlOut esc;
        esc.text(s);
        para_ += esc.html();
        if (run_italic_) para_ += QLatin1String("</i>");
        if (para_bold_) para_ += QLatin1String("</b>");
    }

    void start(BoundedXml& x, QStringView n) {
        if (n == QLatin1String("sld")) {
            hidden_ = x.attr(QLatin1String("show")) == QLatin1String("0");
        } else if (n == QLatin1String("Fallback")) {
            x.skip();
        } else if (n == QLatin1String("sp")) {
            shape_is_title_ = false;
            notes_body_ = false;
        } else if (n == QLatin1String("ph")) {
            const QStringView type = x.attr(QLatin1String("type"));
            shape_is_title_ = type == QLatin1String("title") || type == QLatin1String("ctrTitle");
            notes_body_ = type == QLatin1String("body");
        } else if (n == QLatin1String("cNvPr") && keep()) {
            // A picture's or a drawing's alt text; shapes carry their names here too,
            // so only a description counts.
            const QString alt = x.attr(QLatin1String("descr")).toString().simplified();
            if (!alt.isEmpty() && table_depth_ == 0) {
                body_.open("p");
                body_.text(QStringLiteral("[Image: ") + alt + u']');
                body_.close("p");
            }
        } else if (n == QLatin1String("chart") && keep()) {
            chart(rels_.value(x.attr(QLatin1String("r:id")).toString()));
        } else if (n == QLatin1String("tbl") && keep()) {
            body_.open("table");
            ++table_depth_;
        } else if (n == QLatin1String("tr") && table_depth_ > 0) {
            body_.open("tr");
        } else if (n == QLatin1String("tc") && table_depth_ > 0) {
            body_.open("td");
            cell_paragraphs_ = 0;
        } else if (n == QLatin1String("p")) {
            para_.clear();
            para_bullet_ = para_bold_ = false;
            level_ = 0;
            ++p_depth_;
        } else if (n == QLatin1String("pPr")) {
            level_ = std::clamp(x.attr(QLatin1String("lvl")).toInt(), 0, 8);
        } else if (n == QLatin1String("buChar") || n == QLatin1String("buAutoNum")) {
            para_bullet_ = true;
        } else if (n == QLatin1String("rPr")) {
            const QStringView b = x.attr(QLatin1String("b")), i = x.attr(QLatin1String("i"));
            para_bold_ = b == QLatin1String("1") || b == QLatin1String("true");
            run_italic_ = i == QLatin1String("1") || i == QLatin1String("true");
        } else if (n == QLatin1String("hlinkClick") && p_depth_ > 0 && in_run_props_) {
            const Package::Rel rel = rels_.value(x.attr(QLatin1String("r:id")).toString());
            if (rel.external && !rel.target.isEmpty()) {
                HtmlOut a;
                a.link(rel.target);
                para_ += a.html();
                link_open_ = true;
            }
        } else if (n == QLatin1String("r")) {
            para_bold_ = run_italic_ = false;
            in_run_props_ = true;
        } else if (n == QLatin1String("t")) {
            in_t_ = true;
            in_run_props_ = false;
        } else if (n == QLatin1String("br") && p_depth_ > 0) {
            if (shape_is_title_) title_ += u' ';
            else para_ += QLatin1String("<br>");
        }
    }

    void finish(QStringView n) {
        if (n == QLatin1String("t")) {
            in_t_ = false;
        } else if (n == QLatin1String("r")) {
            if (link_open_) para_ += QLatin1String("</a>");
            link_open_ = false;
        } else if (n == QLatin1String("p") && p_depth_ > 0) {
            --p_depth_;
            paragraph_done();
        } else if (n == QLatin1String("tc") && table_depth_ > 0) {
            body_.close("td");
        } else if (n == QLatin1String("tr") && table_depth_ > 0) {
            body_.close("tr");
        } else if (n == QLatin1String("tbl") && table_depth_ > 0) {
            body_.close("table");
            --table_depth_;
        } else if (n == QLatin1String("sp")) {
            close_list();
            if (shape_is_title_ && !title_.isEmpty() && !title_.endsWith(u' ')) title_ += u' ';
            shape_is_title_ = false;
        }
    }

    void paragraph_done() {
        if (shape_is_title_ && !notes_) {
            if (!title_.isEmpty() && !title_.endsWith(u' ')) title_ += u' ';
            return;
        }
        if (!keep() || para_.isEmpty()) return;
        if (table_depth_ > 0) {
            if (cell_paragraphs_++ > 0) body_.text(u" ");
            body_.raw(para_);
            return;
        }
        if (para_bullet_) {
            while (list_depth_ < level_ + 1) body_.open("ul"), ++list_depth_;
            while (list_depth_ > level_ + 1) body_.close("ul"), --list_depth_;
            body_.open("li");
            body_.raw(para_);
            body_.close("li");
            return;
        }
        close_list();
        body_.open("p");
        body_.raw(para_);
        body_.close("p");
    }

    void close_list() {
        while (list_depth_ > 0) body_.close("ul"), --list_depth_;
    }

    // A chart's title, from the chart part inside the package.
    void chart(const Package::Rel& rel) {
        if (rel.external || rel.target.isEmpty()) return;
        BoundedXml x(pkg_.part(rel.target), pkg_.budget());
        QString title;
        bool in_title = false, in_t = false;
        int title_depth = 0;
        while (x.next()) {
            if (x.start()) {
                if (x.name() == QLatin1String("title") && !in_title) in_title = true, title_depth = x.depth();
                else if (in_title && x.name() == QLatin1String("t")) in_t = true;
            } else if (x.end()) {
                if (x.name() == QLatin1String("t")) in_t = false;
                else if (in_title && x.depth() < title_depth) break;
            } else if (in_t && title.size() < 1000) {
                title += x.reader().text();
            }
        }
        title = title.simplified();
        if (title.isEmpty()) return;
        body_.open("p");
        body_.text(QStringLiteral("[Chart: ") + title + u']');
        body_.close("p");
    }

    Package& pkg_;
    QString part_;
    QHash<QString, Package::Rel> rels_;
    HtmlOut body_;
    QString title_, para_;
    bool notes_ = false, hidden_ = false, cut_ = false;
    bool shape_is_title_ = false, notes_body_ = false, in_t_ = false, in_run_props_ = false;
    bool para_bullet_ = false, para_bold_ = false, run_italic_ = false, link_open_ = false;
    int p_depth_ = 0, table_depth_ = 0, cell_paragraphs_ = 0, level_ = 0, list_depth_ = 0;
};

}  // namespace

OfficeText read_pptx(Package& pkg) {
    OfficeText text;
    const QString main = QStringLiteral("ppt/presentation.xml");
    const QHash<QString, Package::Rel> rels = pkg.rels(main);
    QStringList slides;
    {
        BoundedXml x(pkg.part(main), pkg.budget());
        while (x.next()) {
            if (x.start() && x.name() == QLatin1String("sldId")) {
                const Package::Rel rel = rels.value(x.attr(QLatin1String("r:id")).toString());
                if (!rel.external && !rel.target.isEmpty()) slides << rel.target;
            }
        }
    }
    HtmlOut out(pkg.budget());
    int number = 0, shown = 0;
    for (const QString& part : slides) {
        ++number;
        if (number > kOfficeMaxSlides || out.full()) {
            text.cut = true;
            break;
        }
        SlideText slide(pkg, part);
        slide.read(false);
        if (slide.hidden()) continue;
        ++shown;
        text.cut = text.cut || slide.cut();
        out.open("h1");
        const QString title = slide.title().simplified();
        out.text(title.isEmpty() ? QStringLiteral("Slide %1").arg(number)
                                 : QStringLiteral("Slide %1: %2").arg(number).arg(title));
        out.close("h1");
        out.raw(slide.body().html());
        // The speaker notes, through the slide's own relationship.
        for (const Package::Rel& rel : pkg.rels(part)) {
            if (rel.external || rel.type != QLatin1String("notesSlide")) continue;
            SlideText notes(pkg, rel.target);
            notes.read(true);
            if (notes.empty()) break;
            out.open("p");
            out.open("b");
            out.text(u"Notes:");
            out.close("b");
            out.close("p");
            out.raw(notes.body().html());
            break;
        }
    }
    text.markdown = markdown_of(out);
    text.count = count_of(shown, "slide", "slides");
    return text;
}

}  // namespace papyra::attach
