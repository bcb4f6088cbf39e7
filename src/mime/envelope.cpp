/*
 * Reads a message's identifying values by parsing its headers alone. read_envelope turns an
 * Outlook file into MIME and calls itself on the result; other bytes are cut after the header
 * block, mended and handed to GMime. read_fields then fills the display fields, while the thread
 * identifiers are parsed from raw header values.
 */
#include "mime/envelope.h"

#include "mime/enclosures.h"
#include "mime/gmime_support.h"
#include "mime/outlook_msg.h"
#include "mime/raw_mend.h"

#include <gmime/gmime.h>

#include <cstring>

namespace papyra {
namespace {

// The header block and the empty line after it; the body is of no interest
// here, and a large message would cost its whole size to parse.
QByteArray header_block_of(const QByteArray& bytes) {
    const qsizetype start = header_start(bytes);
    for (qsizetype pos = start; pos < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', pos);
        if (end < 0) break;
        const QByteArrayView line = QByteArrayView(bytes).sliced(pos, end - pos);
        // For "A: b\r\n\r\nbody" the line at index 6 is "\r" and its break is at 7, so the first 8
        // bytes are kept.
        if (line.isEmpty() || line == "\r") return bytes.left(end + 1);
        pos = end + 1;
    }
    // Without an empty line all the bytes count as headers, and the added breaks close the block.
    return bytes + "\n\n";
}

QStringList ids_of(GMimeParserOptions* options, const char* raw) {
    QStringList ids;
    if (!raw) return ids;
    GMimeReferences* refs = g_mime_references_parse(options, raw);
    if (!refs) return ids;
    for (int i = 0; i < g_mime_references_length(refs); ++i)
        if (const char* id = g_mime_references_get_message_id(refs, i); id && *id)
            ids << QString::fromUtf8(id);
    // The list owns the identifier strings; fromUtf8 has copied them by now.
    g_mime_references_free(refs);
    return ids;
}

const char* raw_value(GMimeMessage* message, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    GMimeHeader* h = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
    // The pointer belongs to the message's header, so it is usable only while the message lives;
    // null when the header is absent.
    return h ? g_mime_header_get_raw_value(h) : nullptr;
}

}  // namespace

std::optional<Envelope> read_envelope(const QByteArray& bytes) {
    if (is_outlook_msg(bytes)) {
        const std::optional<QByteArray> mime = outlook_msg_to_mime(bytes);
        if (!mime) return std::nullopt;
        return read_envelope(*mime);
    }
    // Must follow the Outlook test: a .msg is a binary container holding zero bytes and would be
    // refused here.
    if (bytes.left(4096).contains('\0') || bytes.trimmed().isEmpty()) return std::nullopt;
    ensure_gmime();
    const ParserOptions options = make_options();
    const QByteArray head = mend_raw_message(header_block_of(bytes));
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(head.constData(), size_t(head.size())));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
    if (!message) return std::nullopt;
    Envelope e;
    e.fields = read_fields(message.get(), options.get());
    // GMime's own reading of the identifier also takes one written without
    // its angle brackets.
    if (const char* id = g_mime_message_get_message_id(message.get()); id && *id)
        e.message_id = QString::fromUtf8(id).trimmed();
    const QStringList answers = ids_of(options.get(), raw_value(message.get(), "In-Reply-To"));
    if (!answers.isEmpty()) e.in_reply_to = answers.first();
    e.references = ids_of(options.get(), raw_value(message.get(), "References"));
    return e;
}

}  // namespace papyra
