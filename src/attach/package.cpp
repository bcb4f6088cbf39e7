/*
 * Decides what kind of package some bytes are and turns it into Markdown with a one-line
 * description. Office files go to the reader of their kind, while a plain ZIP becomes a table of
 * its files followed by the text of the documents inside. Those documents go back through the
 * general attachment reader one level deeper, so the depth count is what ends the recursion. One
 * budget is passed through all levels, and the notices about cut or unreadable content are added
 * in one place at the end.
 */
#include "attach/package.h"

#include "attach/office.h"
#include "attach/text_tools.h"
#include "base/names.h"

namespace papyra::attach {

bool is_package(Kind kind) {
    switch (kind) {
    case Kind::Docx:
    case Kind::Odt:
    case Kind::Xlsx:
    case Kind::Ods:
    case Kind::Pptx:
    case Kind::Odp:
    case Kind::Zip: return true;
    default: return false;
    }
}

// Main parts are looked for in a fixed order, so a package holding several gets the first match.
// The archive is opened without a budget, as only its entry list and at most one tiny entry are
// used.
Kind package_kind(const QByteArray& data) {
    if (!looks_like_zip(data)) return Kind::None;
    ZipArchive zip(data);
    // Bytes that start like a ZIP but have no usable entry list still count as a ZIP, not as None.
    if (!zip.valid()) return Kind::Zip;
    if (zip.find(QStringLiteral("word/document.xml"))) return Kind::Docx;
    if (zip.find(QStringLiteral("xl/workbook.xml"))) return Kind::Xlsx;
    if (zip.find(QStringLiteral("ppt/presentation.xml"))) return Kind::Pptx;
    if (const ZipEntry* m = zip.find(QStringLiteral("mimetype"));
        m && zip.find(QStringLiteral("content.xml"))) {
        // The size is checked before reading, so a large entry of this name is never unpacked. The
        // prefix tests below also accept longer types such as "opendocument.text-template".
        const QByteArray type = m->size < 200 ? zip.read(*m).bytes.trimmed() : QByteArray();
        if (type.startsWith("application/vnd.oasis.opendocument.text")) return Kind::Odt;
        if (type.startsWith("application/vnd.oasis.opendocument.spreadsheet")) return Kind::Ods;
        if (type.startsWith("application/vnd.oasis.opendocument.presentation")) return Kind::Odp;
    }
    return Kind::Zip;
}

namespace {

// An entry whose data belongs to another names that entry instead of a size, because the bytes
// exist only once.
QString entry_size(const ZipArchive& zip, const ZipEntry& e) {
    if (e.shares_data_with >= 0)
        return QStringLiteral("shares its data with ") +
               printed_name(zip.entries()[std::size_t(e.shares_data_with)].name);
    // The stated size is unsigned 64-bit and may be any number. Capping it at 2^50 keeps the
    // conversion to a signed type from turning negative.
    QString s = size_in_words(qsizetype(std::min<std::uint64_t>(e.size, std::uint64_t(1) << 50)));
    if (e.encrypted()) s += QStringLiteral(", encrypted");
    else if (!e.readable()) s += QStringLiteral(", not readable here");
    return s;
}

// Runs over the entries twice, first for the table and then for the contents, so the full listing
// stands before any document text.
OfficeText read_zip(const QByteArray& data, int zip_depth, ReadBudget& budget) {
    ZipArchive zip(data, &budget);
    OfficeText text;
    text.cut = zip.recovered();
    std::vector<QStringList> rows{{QStringLiteral("File"), QStringLiteral("Size")}};
    qsizetype files = 0;
    for (const ZipEntry& e : zip.entries()) {
        if (e.folder()) continue;
        // Counting goes on past the limit to keep the totals right: 620 files give 500 rows and
        // "120 more files not listed".
        if (++files <= kZipMaxListed) rows.push_back({e.name, entry_size(zip, e)});
    }
    QStringList parts;
    if (files > 0) parts << markdown_table(rows, 0);
    if (files > kZipMaxListed)
        parts << QStringLiteral("*%1 more files not listed.*").arg(files - kZipMaxListed);
    if (zip.listing_cut()) parts << QStringLiteral("*The archive holds more entries than are listed here.*");
    // The documents inside, each read as an attachment of its name would be.
    int documents = 0;
    qsizetype chars = 0;
    for (const ZipEntry& e : zip.entries()) {
        // Entries sharing data are skipped, so the same bytes are not read again under each name.
        if (e.folder() || !e.readable() || e.shares_data_with >= 0) continue;
        const QString base = e.name.mid(e.name.lastIndexOf(u'/') + 1);
        if (kind_of_name(base) == Kind::None) continue;
        // Tested only once another readable document turns up, so an archive with exactly the
        // permitted number is not marked as cut.
        if (documents == kZipMaxDocuments || chars > kOfficeMaxChars) {
            text.cut = true;
            break;
        }
        ZipArchive::Read r = zip.read(e);
        if (r.status == ZipArchive::Status::Unreadable) continue;
        AttachedPart inner{base, QStringLiteral("application/octet-stream"), QByteArray(), r.bytes};
        std::optional<AttachmentText> read = read_attachment(inner, budget, zip_depth + 1);
        // A document that yields nothing is skipped without using up one of the places; its row in
        // the table remains.
        if (!read) continue;
        ++documents;
        QString section = QStringLiteral("# ") + printed_name(e.name) + QStringLiteral("\n\n") +
                          read->description + QStringLiteral("\n\n") + headings_below(read->markdown, 2);
        if (r.status == ZipArchive::Status::Cut)
            section += QStringLiteral(
                "\n\n*The rest of this file is past a reading limit or damaged and was left out.*");
        chars += section.size();
        parts << section;
    }
    text.markdown = parts.join(QStringLiteral("\n\n"));
    text.count = count_of(files, "file", "files");
    return text;
}

}  // namespace

// Returns nothing for a ZIP nested too deep, a kind without a reader here, or a document that is
// empty though fully read.
std::optional<AttachmentText> read_package(const AttachedPart& part, Kind kind, int zip_depth,
                                           ReadBudget& budget) {
    // The outer ZIP has depth 0 and one inside it depth 1, which both pass; at depth 2 nothing is
    // returned.
    if (kind == Kind::Zip && zip_depth > kZipMaxDepth) return std::nullopt;
    OfficeText text;
    if (kind == Kind::Zip) {
        text = read_zip(part.data, zip_depth, budget);
    } else {
        Package pkg(part.data, &budget);
        switch (kind) {
        case Kind::Docx: text = read_docx(pkg); break;
        case Kind::Odt: text = read_odt(pkg); break;
        case Kind::Xlsx: text = read_xlsx(pkg); break;
        case Kind::Ods: text = read_ods(pkg); break;
        case Kind::Pptx: text = read_pptx(pkg); break;
        case Kind::Odp: text = read_odp(pkg); break;
        default: return std::nullopt;
        }
        // Three sources count as a cut: the reader's own bounds, a part that was cut while
        // reading, and a recovered archive. read_zip() has no Package and sets its flag itself.
        text.cut = text.cut || pkg.cut() || pkg.zip().recovered();
    }
    // Cells and names carry invisible characters as readily as text does.
    QString md = clean_text(text.markdown);
    while (md.endsWith(u'\n')) md.chop(1);
    // Tested after cleaning, so text made only of removed characters counts as empty. With a cut,
    // the notice replaces the missing text, so the reader does not take the file for an empty one.
    if (md.trimmed().isEmpty()) {
        if (!text.cut) return std::nullopt;  // an empty document: nothing to show
        md = QStringLiteral(
            "*The file could not be read: it is damaged, cut short or past a reading limit.*");
    } else if (text.cut) {
        md += QStringLiteral(
            "\n\n*The file is damaged, cut short or past a reading limit: what follows that point is left out.*");
    }
    AttachmentText out;
    out.markdown = md;
    // The type is the sender's words as much as the name is: on one line.
    const QString type = part.content_type.isEmpty() ? QStringLiteral("application/octet-stream")
                                                     : one_line(part.content_type);
    QStringList about{type, size_in_words(part.data.size())};
    if (!text.count.isEmpty()) about << text.count;
    out.description = QStringLiteral("*") + about.join(QStringLiteral(", ")) + u'*';
    return out;
}

}  // namespace papyra::attach
