/*
 * Turns the reply of a PDF helper into the Markdown, description and note of an attachment. The
 * reply's status is settled first, since an encrypted or damaged file gets one sentence and no
 * pages. Otherwise the pages are taken in order, and only those marked as checked have their text
 * cleaned and shown. Pages that were never reached are reported in a separate note, so the text
 * itself holds only what was read.
 */
#include "attach/pdf.h"

#include "attach/text_tools.h"
#include "base/names.h"

#include <algorithm>

namespace papyra::attach {
namespace {

// One page's text: lines without the indentation of the page layout (four
// spaces would make a code block), no control characters, at most one blank
// line in a row.
QString page_text(const std::string& utf8) {
    const QString text = clean_text(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    QStringList lines;
    // Starting as if a blank line came before drops the blank lines at the top of a page.
    bool blank = true;
    for (QString line : text.split(u'\n')) {
        // Tabs and carriage returns become blanks before trimming, so a line of nothing else ends
        // up empty.
        for (QChar& c : line)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u' ';
        line = line.trimmed();
        if (line.isEmpty() && blank) continue;
        blank = line.isEmpty();
        lines << line;
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines.join(u'\n');
}

QString pages_in_words(std::uint64_t n) {
    return n == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(n);
}

}  // namespace

// Always starts with type and size; `extras` follow in the order given.
QString binary_description(const AttachedPart& part, const QStringList& extras) {
    const QString type = part.content_type.isEmpty() ? QStringLiteral("application/octet-stream")
                                                     : one_line(part.content_type);
    QStringList about{type, size_in_words(part.data.size())};
    about << extras;
    return QStringLiteral("*") + about.join(QStringLiteral(", ")) + u'*';
}

bool looks_like_pdf(const QByteArray& data) {
    // Finds the marker anywhere in the first 1024 bytes, so leading bytes before the header are
    // tolerated. The array only borrows the data and lasts for this one expression.
    return QByteArray::fromRawData(data.constData(), std::min<qsizetype>(data.size(), 1024))
        .contains("%PDF-");
}

AttachmentText pdf_text(const AttachedPart& part, const wire::Reply& reply, const QString& cut_short) {
    AttachmentText out;
    QStringList extras;
    // A total of zero means no count is known, so none is claimed.
    if (reply.units_total > 0) extras << pages_in_words(reply.units_total);
    out.description = binary_description(part, extras);
    if (reply.status == wire::kEncrypted) {
        out.markdown = QStringLiteral(
            "*This PDF is encrypted: its text cannot be read without its password.*");
        return out;
    }
    if (reply.status == wire::kDamaged) {
        out.markdown = QStringLiteral("*This PDF could not be read: it is damaged or incomplete.*");
        return out;
    }
    // The page being read when the helper stopped was not checked either.
    std::vector<wire::Unit> units = reply.units;
    // Adds an unchecked entry for that page. With 3 of 10 pages delivered and the reply
    // incomplete, there are 4 entries: page 4 gets the notice below and the note begins at page 5.
    if (!reply.complete && units.size() < reply.units_total) units.push_back(wire::Unit{{}, false, 0, 0});
    QStringList pages;
    const bool marked = reply.units_total > 1;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The text of an unchecked page is withheld even if the reply carries some.
        if (!units[i].checked) {
            pages << QStringLiteral("*Page %1 is not shown: its text could not be checked for hidden words.*")
                         .arg(i + 1);
            continue;
        }
        const QString text = page_text(units[i].text);
        // Pages without text are left out, but numbering follows the index, so the others keep
        // their true page numbers.
        if (text.isEmpty()) continue;
        pages << (marked ? QStringLiteral("*Page %1*\n\n").arg(i + 1) + text : text);
    }
    // An unchecked page would have left its notice in the list, so getting here means that each
    // page received was checked and had no text.
    if (pages.isEmpty()) {
        out.markdown =
            units.size() < reply.units_total && !units.empty()
                ? QStringLiteral("*The first %1 of this PDF have no text layer.*")
                      .arg(pages_in_words(units.size()))
                : QStringLiteral(
                      "*This PDF has no text layer (it may be a scan): there is no text to show.*");
        return out;
    }
    out.markdown = pages.join(QStringLiteral("\n\n"));
    // The reason in `cut_short` follows after a colon; without one the sentence simply ends.
    if (units.size() < reply.units_total)
        out.note = QStringLiteral("*Pages %1 to %2 of %3 not read%4.*")
                       .arg(units.size() + 1)
                       .arg(reply.units_total)
                       .arg(printed_name(part.name))
                       .arg(cut_short.isEmpty() ? QString() : QStringLiteral(": ") + cut_short);
    return out;
}

}  // namespace papyra::attach
