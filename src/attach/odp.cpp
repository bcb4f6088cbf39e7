// OpenDocument presentations (.odp): the pages in order, each under a
// heading with its title frame's text, then its other frames (text, tables,
// images' alt text, charts' titles from the embedded chart's own part), then
// its speaker notes. Pages whose style hides them are left out.
#include "attach/odf.h"

namespace papyra::attach {
namespace {

// The title of an embedded chart: the object's folder inside the package.
QString chart_title(Package& pkg, const QString& href) {
    // Only a path relative to the document is followed; one with a scheme or a leading slash
    // points out of the package's own folders.
    if (href.contains(QLatin1String("://")) || href.startsWith(u'/')) return {};
    const QString folder = resolve_part(QStringLiteral("content.xml"), href);
    if (folder.isEmpty()) return {};
    // Charts draw on the same budget as the main document, so many of them cannot add up to
    // unbounded reading.
    BoundedXml x(pkg.part(folder + QStringLiteral("/content.xml")), pkg.budget());
    QString title;
    int title_depth = 0;
    while (x.next()) {
        // Takes the first title only: its depth is noted at the start tag, and reading stops once
        // an end tag brings the depth below it, so spans inside the title are included.
        if (x.start() && x.name() == QLatin1String("title") && title_depth == 0) title_depth = x.depth();
        else if (x.end() && title_depth > 0 && x.depth() < title_depth) break;
        else if (x.text() && title_depth > 0 && title.size() < 1000) title += x.reader().text();
    }
    return title.simplified();
}

}  // namespace

OfficeText read_odp(Package& pkg) {
    OdfStyles styles;
    // Both parts are read for styles before the first question is put to them, since look() keeps
    // what it has resolved.
    styles.read(pkg.part(QStringLiteral("styles.xml")), pkg.budget());
    const QByteArray content = pkg.part(QStringLiteral("content.xml"));
    styles.read(content, pkg.budget());
    BoundedXml x(content, pkg.budget());
    HtmlOut out(pkg.budget());
    int number = 0, shown = 0;
    bool cut = false;
    while (!out.full() && x.next()) {
        if (!x.start() || x.name() != QLatin1String("page")) continue;
        // Hidden pages are counted too, so a heading gives the page's place in the file: with page
        // 2 hidden the headings are Slide 1 and Slide 3, while shown ends at 2.
        ++number;
        if (number > kOfficeMaxSlides) {
            cut = true;
            break;
        }
        const int page_depth = x.depth();
        const QString page_style = x.attr(QLatin1String("draw:style-name")).toString();
        const bool hidden = styles.hidden(u"drawing-page", page_style) ||
                            x.attr(QLatin1String("presentation:visibility")) == QLatin1String("hidden");
        if (hidden) {
            x.skip();
            continue;
        }
        // The slide's own fill, else its master page's.
        const Paint page = styles.look(u"drawing-page", page_style).background.value_or(styles.page_fill());
        // Three separate outputs, because the title has to be written first wherever its frame
        // stands in the page, and the notes last.
        HtmlOut title_html, body, notes;
        OdfText title_text(styles, title_html), body_text(styles, body), notes_text(styles, notes);
        title_text.set_page(page);
        body_text.set_page(page);
        // Notes stand on their own page, so their text is judged against white and not against the
        // slide's fill.
        notes_text.set_page(Paint::solid(kWhite));
        int title_depth = 0, notes_depth = 0;
        while (x.next()) {
            // Tested before all else, so that the page's own end tag leaves the loop and is not
            // handed on as content.
            if (x.end() && x.depth() < page_depth) break;
            const QStringView n = x.name();
            if (x.start() && n == QLatin1String("frame") && title_depth == 0 && notes_depth == 0 &&
                x.attr(QLatin1String("presentation:class")) == QLatin1String("title")) {
                title_depth = x.depth();
            } else if (x.start() && n == QLatin1String("notes") && notes_depth == 0) {
                notes_depth = x.depth();
            }
            if (x.start() && n == QLatin1String("object")) {
                const QString title = chart_title(pkg, x.attr(QLatin1String("xlink:href")).toString());
                // A chart's title goes to the body even when its frame is the title frame; charts
                // within the notes are dropped.
                if (!title.isEmpty() && notes_depth == 0) {
                    body.open("p");
                    body.text(QStringLiteral("[Chart: ") + title + u']');
                    body.close("p");
                }
                x.skip();
                continue;
            }
            // Notes are tested first, so a title frame on the notes page cannot be mistaken for
            // the slide's title.
            if (notes_depth > 0) {
                // The notes page shows a picture of the slide: no text of its own.
                if (x.start() && n == QLatin1String("frame") &&
                    x.attr(QLatin1String("presentation:class")) == QLatin1String("page")) {
                    x.skip();
                    continue;
                }
                if (x.end() && x.depth() < notes_depth) {
                    notes_depth = 0;
                    continue;
                }
                notes_text.take(x);
            } else if (title_depth > 0) {
                title_text.take(x);
                // Cleared only after take(), so title_text receives the end tag that closes the
                // frame as well.
                if (x.end() && x.depth() < title_depth) title_depth = 0;
            } else {
                body_text.take(x);
            }
        }
        ++shown;
        // The heading is a single line, so runs of white space and line breaks in the title become
        // single spaces.
        const QString title = title_text.take_plain().simplified();
        out.open("h1");
        // The number is put in before the title: a "%1" written in the title itself then stays as
        // it is.
        out.text(title.isEmpty() ? QStringLiteral("Slide %1").arg(number)
                                 : QStringLiteral("Slide %1: %2").arg(number).arg(title));
        out.close("h1");
        // Comes before html() is read, so that anything it writes is part of the slide.
        body_text.notes_section();
        out.raw(body.html());
        notes_text.notes_section();
        if (!notes.html().isEmpty()) {
            out.open("p");
            out.open("b");
            out.text(u"Notes:");
            out.close("b");
            out.close("p");
            out.raw(notes.html());
        }
    }
    OfficeText text;
    // The text counts as cut when the slide limit was passed, the reader stopped early or the
    // output filled up.
    text.cut = cut || x.stopped() || out.full();
    // With a DTD in the document the text stays empty and only the count is given.
    if (!x.has_dtd()) text.markdown = markdown_of(out);
    text.count = count_of(shown, "slide", "slides");
    return text;
}

}  // namespace papyra::attach
