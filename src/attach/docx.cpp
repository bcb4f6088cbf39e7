// Word documents (.docx): the body in order, written as HTML for the HTML
// converter. Headings come from the paragraph style's name or outline level
// (style ids are localised: "Heading1", "berschrift1", "1"), lists from the
// numbering part; the page headers and footers the document shows follow
// the body once each, then the footnotes, endnotes and comments, each
// written once however often it is referred to. Every part goes through the
// same rules of what a reader can see (docx_walker.h). An embedded chunk
// (altChunk) inside the package is read when it is HTML (through the HTML
// converter, on its own), plain text or WordprocessingML; any other is
// named as not read.
#include "attach/docx_walker.h"

#include "attach/kind.h"
#include "attach/text_tools.h"
#include "html/markdown.h"

#include <algorithm>

namespace papyra::attach {
namespace word {

// One pass fills both tables. While an abstractNum is open, each numFmt records its abstract id
// and level in ordered_; a num then links its own id to an abstract one in abstract_of_. With
// abstractNum 3, level 0 in "decimal" and num 7 pointing to 3, ordered_ holds "3:0" and
// abstract_of_ maps "7" to "3". At most one of abstract and num is set at a time, which tells the
// two kinds of element apart.
void Numbering::read(Package& pkg, const QString& part) {
    BoundedXml x(pkg.part(part), pkg.budget());
    QString abstract, num;
    int level = -1;
    while (x.next()) {
        if (!x.start()) continue;
        const QStringView n = x.name();
        if (n == QLatin1String("abstractNum")) {
            abstract = x.attr(QLatin1String("w:abstractNumId")).toString();
            num.clear();
        } else if (n == QLatin1String("lvl")) {
            level = x.attr(QLatin1String("w:ilvl")).toInt();
        } else if (n == QLatin1String("numFmt") && !abstract.isEmpty() && num.isEmpty()) {
            const QStringView fmt = x.attr(QLatin1String("w:val"));
            // Letters and roman numerals count as ordered too: only "bullet" and "none" are left
            // out. The size caps here and on abstract_of_ bound the memory a huge numbering part
            // can take.
            if (fmt != QLatin1String("bullet") && fmt != QLatin1String("none") && ordered_.size() < 10000)
                ordered_.insert(abstract + u':' + QString::number(level));
        } else if (n == QLatin1String("num")) {
            num = x.attr(QLatin1String("w:numId")).toString();
            // With abstract empty, a numFmt inside a num's level override is passed over and does
            // not change the abstract list's entry.
            abstract.clear();
        } else if (n == QLatin1String("abstractNumId") && !num.isEmpty()) {
            if (abstract_of_.size() < 10000)
                abstract_of_.insert(num, x.attr(QLatin1String("w:val")).toString());
            num.clear();
        }
    }
}

namespace {

// The attribute `name` of the last `<w:tag ` in the bytes, in twips.
std::optional<double> last_twips(const QByteArray& doc, const QByteArray& tag, const QByteArray& name) {
    // The space after the tag keeps a longer element name with the same beginning from matching.
    const qsizetype at = doc.lastIndexOf("<w:" + tag + ' ');
    if (at < 0) return std::nullopt;
    const qsizetype end = doc.indexOf('>', at);
    // At most 400 bytes are looked at, so an element that is never closed does not pull in the
    // rest of the part.
    const QByteArray element = doc.mid(at, end < 0 ? 400 : std::min<qsizetype>(end - at, 400));
    const qsizetype a = element.indexOf(" w:" + name + "=\"");
    if (a < 0) return std::nullopt;
    // The 5 counts the characters around the name in the search string: space, "w", colon, equals
    // sign and quote. For the name "w" the value starts 6 bytes after the match.
    const qsizetype from = a + name.size() + 5;
    bool ok = false;
    const double v = element.mid(from, element.indexOf('"', from) - from).toDouble(&ok);
    // A negative, huge or unreadable number counts as absent, so the caller keeps its default.
    return ok && v >= 0 && v < 1e7 ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

PageBox PageBox::of(const QByteArray& document) {
    // The body's own section properties come last in the part: found in the
    // bytes, without a second walk of the XML.
    PageBox b;
    const auto take = [&](const char* tag, const char* name, double& into) {
        // One twip is 635 EMU, so a page 12240 twips wide becomes 7772400. Each measure is looked
        // up by itself: a missing one keeps the PageBox default while the others are still taken.
        if (const auto v = last_twips(document, tag, name)) into = *v * 635;
    };
    take("pgSz", "w", b.width);
    take("pgSz", "h", b.height);
    take("pgMar", "left", b.left);
    take("pgMar", "right", b.right);
    take("pgMar", "top", b.top);
    take("pgMar", "bottom", b.bottom);
    return b;
}

// Tells whether something `size` long, placed at `offset` from the named origin, lies wholly
// outside the page on one axis. All lengths are in the unit of the page box. Only touching the
// edge counts as outside: on a page 100 wide, an offset of -10 with size 10 from "page" ends at 0
// and is off.
bool PageBox::off(bool horizontal, QStringView from, double offset, double size) const {
    const double extent = horizontal ? width : height;
    double origin = 0;
    bool moves = false;  // the origin moves with the text: anywhere on the page
    if (from == QLatin1String("page") || from == QLatin1String("leftMargin") ||
        from == QLatin1String("topMargin") || from == QLatin1String("insideMargin") ||
        from == QLatin1String("outsideMargin")) {
        origin = 0;
    } else if (from == QLatin1String("rightMargin")) {
        origin = width - right;
    } else if (from == QLatin1String("bottomMargin")) {
        origin = height - bottom;
    } else if (from == QLatin1String("margin") || (horizontal && from == QLatin1String("column"))) {
        // "column" is measured from the left margin, and only horizontally; as a vertical origin
        // it falls to the moving case below.
        origin = horizontal ? left : top;
    } else {
        moves = true;  // character, paragraph, line
    }
    // The origin may be anywhere from 0 to extent, so the answer is yes only when no such place
    // would show it. With extent 100 and size 10, an offset of -110 is off, but -109 is not: from
    // an origin at 100 it would still reach 1.
    if (moves) return offset + size + extent <= 0 || offset >= extent;
    return origin + offset + size <= 0 || origin + offset >= extent;
}

// Each piece is brought to Markdown by itself, so text that is already Markdown never goes through
// the HTML converter. Trailing line breaks are cut and blank pieces dropped, which leaves exactly
// one blank line between neighbours.
QString Pieces::joined() const {
    QStringList parts;
    for (const Piece& p : pieces) {
        QString md = p.markdown ? p.text : [&] {
            HtmlOut h;
            h.raw(p.text);
            return markdown_of(h);
        }();
        while (md.endsWith(u'\n')) md.chop(1);
        if (!md.trimmed().isEmpty()) parts << md;
    }
    return parts.join(QStringLiteral("\n\n"));
}

namespace {

// Plain text as paragraphs: a blank line between them, a line break within.
QString plain_html(const QString& text) {
    HtmlOut out;
    for (const QString& para : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        if (para.trimmed().isEmpty()) continue;
        out.open("p");
        const QStringList lines = para.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) out.raw(u"<br>");
            out.text(lines.at(i));
        }
        out.close("p");
    }
    return out.html();
}

// Word files inside Word files, each read as a package of its own.
thread_local int g_word_files_open = 0;

bool is_html_type(const QString& type, const QString& part) {
    if (type == QLatin1String("text/html") || type == QLatin1String("application/xhtml+xml")) return true;
    const QString ext = extension_of(part);
    // The extension decides only when the package declares no type; a declared type other than the
    // two above is not overruled by a name ending in ".html".
    return type.isEmpty() &&
           (ext == QLatin1String("htm") || ext == QLatin1String("html") || ext == QLatin1String("xhtml"));
}

}  // namespace

// Turns the part behind a relationship id into one Piece, by its content type, and puts it in
// pieces_ in reading order. HTML and Word content arrive as Markdown, plain text and the note
// about an unread part as HTML that joined() converts later.
void Walker::alt_chunk(const QString& id) {
    const Package::Rel rel = rels_.value(id);
    if (rel.external || rel.target.isEmpty()) return;  // outside the package: nothing to read
    Pieces::Piece piece;
    const QString type = doc_.pkg.content_type(rel.target);
    // Two forms of Word content: word_part is a bare main document part inside this package,
    // word_file a whole .docx stored as one part.
    const bool word_part = type.startsWith(QLatin1String(
                               "application/vnd.openxmlformats-officedocument.wordprocessingml.")) &&
                           type.endsWith(QLatin1String(".main+xml"));
    const bool word_file = type ==
                           QLatin1String(
                               "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    const bool text = type == QLatin1String("text/plain") ||
                      (type.isEmpty() && extension_of(rel.target) == QLatin1String("txt"));
    if (mode_ != Mode::Body || !pieces_) {
        return;  // a chunk belongs in the body; elsewhere Word does not show it either
    }
    if (doc_.chunks_read.contains(rel.target)) return;  // shown once, at its first place
    // Marked before it is read, because a Word chunk's walker shares doc_: a chunk that refers to
    // itself finds its name here and stops.
    doc_.chunks_read.insert(rel.target);
    if (is_html_type(type, rel.target)) {
        QString md = clean_text(
            convert_html(clean_text(decode_text(doc_.pkg.part(rel.target), QByteArray()))));
        ReadBudget* budget = doc_.pkg.budget();
        // The charge is two bytes for each UTF-16 unit of the Markdown. When the budget refuses
        // it, the comma puts both steps under the if: the text is dropped and the document marked
        // as cut.
        if (budget && !budget->take_inflated(2 * std::int64_t(md.size()))) md.clear(), doc_.pkg.mark_cut();
        piece = {true, md};
    } else if (text) {
        piece = {false, plain_html(clean_text(decode_text(doc_.pkg.part(rel.target), QByteArray())))};
    } else if ((word_part || word_file) && doc_.chunk_depth < 2) {
        HtmlOut html(doc_.pkg.budget());
        Pieces inner;
        // The depth allows a chunk within a chunk. The body's chunk raises it from 0 to 1 and one
        // inside that to 2; a Word chunk met at 2 gets the note below instead.
        ++doc_.chunk_depth;
        if (word_part) {
            // The chunk writes to its own HTML and pieces, so chunks nested in it land in `inner`
            // and not in the outer document's list.
            Walker chunk(doc_, rel.target, html, Mode::Body, &inner);
            if (!chunk.walk()) doc_.pkg.mark_cut();
        } else {
            Package pkg(doc_.pkg.part(rel.target), doc_.pkg.budget());
            if (pkg.has(QStringLiteral("word/document.xml")) && g_word_files_open < 2) {
                // read_docx() builds a new DocxReader with a context of its own, so chunk_depth
                // does not carry over into the inner file. This counter for the thread limits
                // files within files instead, and must be lowered again after the read.
                ++g_word_files_open;
                const OfficeText t = read_docx(pkg);
                --g_word_files_open;
                inner.pieces.push_back({true, t.markdown});
                if (t.cut) doc_.pkg.mark_cut();
            }
        }
        --doc_.chunk_depth;
        // The HTML still held when the walk ends goes last, after the pieces placed during it.
        if (!html.html().isEmpty()) inner.pieces.push_back({false, html.html()});
        piece = {true, inner.joined()};
    } else {
        HtmlOut note;
        note.open("p");
        note.open("i");
        note.text(QStringLiteral("An embedded part of type %1 was not read: %2")
                      .arg(type.isEmpty() ? QStringLiteral("unknown") : type, rel.target));
        note.close("i");
        note.close("p");
        piece = {false, note.html()};
    }
    if (table_depth_ > 0 || !paras_.empty()) {
        // Placing it now would split the open table or paragraph between two pieces, each
        // converted on its own.
        pending_chunks_.push_back(std::move(piece));  // after the table or paragraph it sits in
        return;
    }
    // The order matters: open lists are closed first, then the HTML written so far becomes a
    // piece, and only then the chunk follows it.
    close_lists();
    flush_pieces();
    pieces_->pieces.push_back(std::move(piece));
}

}  // namespace word

namespace {

using word::DocumentContext;
using word::Walker;

// Reads one package, once. The constructor loads what the walkers look up (styles, numbering, page
// size) into doc_; read() then walks the parts, which all share that context.
class DocxReader {
public:
    explicit DocxReader(Package& pkg) : doc_(pkg), out_(pkg.budget()) {
        const QString main = QStringLiteral("word/document.xml");
        rels_ = pkg.rels(main);
        // The usual part names are defaults; an internal relationship of the matching type
        // replaces them, since a package may name its parts otherwise.
        QString numbering = QStringLiteral("word/numbering.xml");
        for (const Package::Rel& r : rels_) {
            if (r.external) continue;
            if (r.type == QLatin1String("numbering")) numbering = r.target;
            else if (r.type == QLatin1String("footnotes")) footnotes_ = r.target;
            else if (r.type == QLatin1String("endnotes")) endnotes_ = r.target;
            else if (r.type == QLatin1String("comments")) comments_ = r.target;
        }
        doc_.formats.read(pkg, rels_);
        doc_.numbering.read(pkg, numbering);
        doc_.page = word::PageBox::of(pkg.part(main));
    }

    OfficeText read() {
        OfficeText text;
        // The body is walked first because headers() and notes() go by the header parts, notes and
        // comments listed in doc_.
        Walker body(doc_, QStringLiteral("word/document.xml"), out_, Walker::Mode::Body, &pieces_);
        text.cut = !body.walk();
        headers(text.cut);
        notes(text.cut);
        // Added after headers() and notes(), as both write to out_: this last piece holds the end
        // of the body together with them.
        if (!out_.html().isEmpty()) pieces_.pieces.push_back({false, out_.html()});
        text.markdown = pieces_.joined();
        text.cut = text.cut || out_.full();
        return text;
    }

private:
    // Each header and footer the pages show, once: a page header repeats on
    // every page, and its words are one thing the document says.
    void headers(bool& cut) {
        // Compared by their HTML, so two header parts with the same content, say for first and
        // later pages, appear once.
        QSet<QString> seen;
        bool any = false;
        for (const QString& part : doc_.header_parts) {
            HtmlOut html(doc_.pkg.budget());
            Walker w(doc_, part, html, Walker::Mode::Story);
            // walk() stands on the left of the || so that it still runs when cut is already true;
            // the other way round, later headers would be lost after the first cut.
            cut = !w.walk() || cut;
            if (html.html().isEmpty() || seen.contains(html.html())) continue;
            seen.insert(html.html());
            // The heading waits for the first part that has something to show, so a document with
            // empty headers gets none.
            if (!any) {
                out_.open("h1");
                out_.text(u"Page headers and footers");
                out_.close("h1");
                any = true;
            }
            out_.raw(html.html());
        }
    }

    // In Notes mode the result is taken from the walker's notes(), keyed by kind and id, and not
    // from the HTML. It is moved out because the walker ends with this call.
    std::map<std::pair<int, QString>, Walker::Note> read_notes(const QString& part, bool& cut) {
        HtmlOut unused;
        Walker w(doc_, part, unused, Walker::Mode::Notes);
        cut = !w.walk() || cut;
        return std::move(w.notes());
    }

    void notes(bool& cut) {
        if (!doc_.notes_in_order.empty()) {
            auto foot = read_notes(footnotes_, cut);
            auto end = read_notes(endnotes_, cut);
            out_.open("h1");
            out_.text(u"Notes");
            out_.close("h1");
            for (std::size_t i = 0; i < doc_.notes_in_order.size() && !out_.full(); ++i) {
                // The kind belongs to the key because ids may repeat between the two parts:
                // footnote 2 and endnote 2 are different notes.
                const auto& [kind, id] = doc_.notes_in_order[i];
                const auto& notes = kind == 0 ? foot : end;
                const auto it = notes.find({kind, id});
                out_.open("p");
                // The label is the note's place in notes_in_order, not its id in the file: the
                // first is "[^1]: ". A note whose text is not found still gets its label, so the
                // numbers stay in step.
                out_.text(QStringLiteral("[^%1]: ").arg(i + 1));
                if (it != notes.end()) out_.raw(it->second.html);
                out_.close("p");
            }
        }
        if (!doc_.comment_ids.isEmpty()) {
            auto comments = read_notes(comments_, cut);
            // Collected apart from out_, so that the heading and list are written only when some
            // comment has text.
            QString list;
            for (const QString& id : doc_.comment_ids) {
                const auto it = comments.find({2, id});
                if (it == comments.end() || it->second.html.isEmpty()) continue;
                HtmlOut item;
                item.open("li");
                if (!it->second.author.simplified().isEmpty()) {
                    item.open("b");
                    item.text(it->second.author.simplified() + u':');
                    item.close("b");
                    item.text(u" ");
                }
                item.raw(it->second.html);
                item.close("li");
                list += item.html();
                // Checked after adding, so the list can pass the limit by one comment but does not
                // go on growing.
                if (list.size() > kOfficeMaxChars) break;
            }
            if (!list.isEmpty()) {
                out_.open("h1");
                out_.text(u"Comments");
                out_.close("h1");
                out_.open("ul");
                out_.raw(list);
                out_.close("ul");
            }
        }
    }

    DocumentContext doc_;
    QHash<QString, Package::Rel> rels_;
    QString footnotes_ = QStringLiteral("word/footnotes.xml");
    QString endnotes_ = QStringLiteral("word/endnotes.xml");
    QString comments_ = QStringLiteral("word/comments.xml");
    HtmlOut out_;
    word::Pieces pieces_;
};

// The page count is the one stored in the document's properties, not worked out from the text.
// Only the first Pages element is used, and zero or anything but a number gives an empty string.
QString pages_of(Package& pkg) {
    BoundedXml x(pkg.part(QStringLiteral("docProps/app.xml")), pkg.budget());
    while (x.next())
        if (x.start() && x.name() == QLatin1String("Pages")) {
            bool ok = false;
            const int pages = x.element_text().trimmed().toInt(&ok);
            return ok && pages > 0 ? count_of(pages, "page", "pages") : QString();
        }
    return {};
}

}  // namespace

// Also called by alt_chunk() for a Word file inside this one, which uses only the Markdown and the
// cut flag.
OfficeText read_docx(Package& pkg) {
    DocxReader reader(pkg);
    OfficeText text = reader.read();
    text.count = pages_of(pkg);
    return text;
}

}  // namespace papyra::attach
