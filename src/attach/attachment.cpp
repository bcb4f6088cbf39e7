#include "attach/attachment.h"

#include "attach/calendar.h"
#include "attach/csv.h"
#include "attach/kind.h"
#include "attach/package.h"
#include "attach/text_tools.h"
#include "base/names.h"
#include "html/markdown.h"
#include "mime/enriched.h"
#include "mime/rtf.h"

namespace papyra {

using namespace attach;

namespace {

QString language_of(Kind kind, const QString& name) {
    switch (kind) {
    case Kind::Json: return QStringLiteral("json");
    case Kind::Xml: return QStringLiteral("xml");
    case Kind::Source: return extension_of(name);
    default: return {};
    }
}

// Enriched text and richtext without their markup; any other text as it is.
QString shown_text(const QString& type, const QString& text) {
    if (type == QLatin1String("text/enriched")) return enriched_to_text(text);
    if (type == QLatin1String("text/richtext")) return richtext_to_text(text);
    return text;
}

QString office_noun(const QString& name) {
    switch (kind_of_name(name)) {
    case Kind::Xlsx: return QStringLiteral("workbook");
    case Kind::Pptx: return QStringLiteral("presentation");
    case Kind::Docx: return QStringLiteral("Word document");
    default: return QStringLiteral("Office document");
    }
}

}  // namespace

std::optional<AttachmentText> read_attachment(const AttachedPart& part) {
    ReadBudget budget;
    return read_attachment(part, budget);
}

std::optional<AttachmentText> read_attachment(const AttachedPart& part, ReadBudget& budget, int zip_depth) {
    const Kind kind = kind_of(part.content_type, part.name, part.data);
    if (kind == Kind::None || kind == Kind::Pdf) return std::nullopt;
    if (budget.out_of_time()) {
        // Each reader takes time in proportion to its file, but fifty files
        // can still spend the message's time: the rest say so, as a PDF does.
        AttachmentText late;
        late.description = QStringLiteral("*%1, %2*")
                               .arg(part.content_type.isEmpty() ? QStringLiteral("application/octet-stream")
                                                                : one_line(part.content_type),
                                    size_in_words(part.data.size()));
        late.markdown = QStringLiteral(
            "*This attachment could not be read: the time for this message's attachments was spent.*");
        return late;
    }
    if (is_package(kind)) return read_package(part, kind, zip_depth, budget);
    // The type is the sender's words as much as the name is: on one line.
    const QString type = part.content_type.isEmpty() ? QStringLiteral("application/octet-stream")
                                                     : one_line(part.content_type);
    AttachmentText out;
    if (kind == Kind::EncryptedOffice) {
        // Said as a locked PDF is: the file is there, its text is not to be had.
        out.description = QStringLiteral("*%1, %2*").arg(type, size_in_words(part.data.size()));
        out.markdown = QStringLiteral("*This %1 is encrypted: its text cannot be read without its password.*")
                           .arg(office_noun(part.name));
        return out;
    }
    // Every kind read here is text, whose line breaks mail sends as CR LF
    // whatever the file held: each counts as one byte, so a message and its
    // copy with other line ends give the same document.
    QStringList about{type, size_in_words(part.data.size() - part.data.count("\r\n"))};
    const QString text = clean_text(decode_text(part.data, part.charset));
    switch (kind) {
    case Kind::Csv:
    case Kind::Tsv: {
        const CsvTable table = read_csv(text, kind == Kind::Tsv, &budget);
        out.markdown = table.markdown;
        about << (table.rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(table.rows));
        break;
    }
    case Kind::Calendar: {
        Calendar cal = read_calendar(text, &budget);
        if (cal.events == 0) {
            out.markdown = fenced(text, QString());  // a calendar of no event: what it says, as it stands
        } else {
            out.markdown = cal.markdown;
            out.uids = cal.uids;
            about << (cal.events == 1 ? QStringLiteral("1 event")
                                      : QStringLiteral("%1 events").arg(cal.events));
        }
        break;
    }
    case Kind::Html:
        // Converted as a body is, never noise-stripped: the file is content.
        out.markdown = clean_text(convert_html(text));
        break;
    case Kind::Rtf: {
        // Never the raw markup: the HTML it wraps converted, else its visible text.
        const RtfBody rtf = rtf_body(part.data, [&budget](std::int64_t n) { return budget.take_tokens(n); });
        out.markdown = rtf.html ? clean_text(convert_html(rtf.text))
                                : fenced(clean_text(rtf.text), QString());
        break;
    }
    case Kind::Json:
    case Kind::Xml:
    case Kind::Source:
        // XML stays text: nothing in it is parsed, so no entity is expanded.
        out.markdown = fenced(text, language_of(kind, part.name));
        break;
    case Kind::Text:
    case Kind::Log:
        // Text, logs and configuration files are what they are, line by
        // line: a "# " in a config file is no heading.
        out.markdown = fenced(shown_text(type, text), QString());
        break;
    case Kind::Pdf:  // read by the helper program
    case Kind::Markdown:
    default: out.markdown = text; break;
    }
    while (out.markdown.endsWith(u'\n')) out.markdown.chop(1);
    if (out.markdown.trimmed().isEmpty() ||
        (out.markdown.startsWith(QLatin1String("```")) && text.trimmed().isEmpty()))
        return std::nullopt;
    // What the reader wrote is taken from the message's budget like any
    // inflated byte: past it, the text stops at a boundary and says so.
    if (!budget.take_inflated(2 * std::int64_t(out.markdown.size()))) {
        qsizetype left_out = 0;
        const qsizetype room = qsizetype(budget.inflated_left / 2);
        out.markdown = with_fences_closed(cut_at_boundary(out.markdown, room, left_out));
        budget.take_inflated(2 * std::int64_t(out.markdown.size()));
        out.note = QStringLiteral(
            "*The rest of this file is past the reading limit of one message and was left out.*");
        if (out.markdown.trimmed().isEmpty()) out.markdown = out.note, out.note.clear();
    }
    out.description = QStringLiteral("*") + about.join(QStringLiteral(", ")) + u'*';
    return out;
}

}  // namespace papyra
