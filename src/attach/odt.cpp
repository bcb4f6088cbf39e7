// OpenDocument text (.odt): the body of content.xml in order through the ODF
// text walker, with its notes and comments after it.
#include "attach/odf.h"

namespace papyra::attach {
namespace {

QString pages_of(Package& pkg) {
    BoundedXml x(pkg.part(QStringLiteral("meta.xml")), pkg.budget());
    while (x.next())
        if (x.start() && x.name() == QLatin1String("document-statistic")) {
            const int pages = x.attr(QLatin1String("meta:page-count")).toInt();
            return pages > 0 ? count_of(pages, "page", "pages") : QString();
        }
    return {};
}

}  // namespace

// Each call reads one ZIP package into Markdown, a page count and a cut flag.
OfficeText read_odt(Package& pkg) {
    OdfStyles styles;
    // Both style sources fill one table before the walker is built on it. The bytes of content.xml
    // are parsed twice, here for styles and below for text.
    styles.read(pkg.part(QStringLiteral("styles.xml")), pkg.budget());
    const QByteArray content = pkg.part(QStringLiteral("content.xml"));
    styles.read(content, pkg.budget());
    HtmlOut out(pkg.budget());
    OdfText walker(styles, out);
    walker.set_page(styles.page_fill());
    BoundedXml x(content, pkg.budget());
    bool in_text = false;
    int text_depth = 0;
    while (!out.full() && x.next()) {
        if (!in_text) {
            // Nothing reaches the walker until a "text" element opens near the root. The depth
            // limit keeps a deeper element of that name from being taken for the body.
            if (x.start() && x.name() == QLatin1String("text") && x.depth() <= 3) {
                in_text = true;
                text_depth = x.depth();
            }
            continue;
        }
        // An end that brings the depth below the body's closes it, so later elements are not
        // walked.
        if (x.end() && x.depth() < text_depth) break;
        walker.take(x);
    }
    walker.notes_section();
    OfficeText text;
    text.cut = x.stopped() || out.full();
    // With a DTD the Markdown stays empty, while the cut flag and the count are still filled.
    if (!x.has_dtd()) text.markdown = markdown_of(out);
    text.count = pages_of(pkg);
    return text;
}

}  // namespace papyra::attach
