/*
 * Turns the bytes of one message into a MessageContent. read_message is the way in: it has Outlook
 * files converted to MIME first, then read_bytes_at mends the bytes, parses them with GMime and
 * fills the result through read_fields and read_parsed. Where GMime finds no message, headerless
 * may take the text as all body, and what it refuses makes read_message throw. GMime reads the
 * mended bytes in place, so they must outlive the parsed message, while the check for 8-bit
 * subjects goes back to the raw bytes.
 */
#include "mime/message.h"

#include "mime/charset.h"
#include "mime/enclosures.h"
#include "mime/gmime_support.h"
#include "mime/header_text.h"
#include "mime/message_id.h"
#include "mime/mime_tree.h"
#include "mime/outlook_msg.h"
#include "mime/raw_mend.h"
#include "base/error.h"

#include <gmime/gmime.h>

#include <cstring>
#include <memory>
#include <optional>

namespace papyra {
namespace {

// Null when the header is missing, empty but not null when it has no value. The bytes belong to
// the message, so the result must not outlive it.
QByteArray raw_header(GMimeObject* object, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    GMimeHeader* h = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
    if (!h) return QByteArray();
    const char* raw = g_mime_header_get_raw_value(h);
    // Read while the message lives, so GMime's bytes are not copied.
    return raw ? QByteArray::fromRawData(raw, qsizetype(std::strlen(raw))) : QByteArray("");
}

bool has_header(GMimeObject* object, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    return headers && g_mime_header_list_get_header(headers, name);
}

// The raw value of the message's own field `name` (folding undone), as the
// sender's bytes stand, before the pre-read reads them as UTF-8.
QByteArray raw_top_field(const QByteArray& bytes, const char* name) {
    const qsizetype n = qsizetype(std::strlen(name));
    for (qsizetype pos = header_start(bytes); pos < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', pos);
        if (end < 0) end = bytes.size();
        const QByteArray line = bytes.mid(pos, end - pos);
        // The first blank line ends the header block, so a body line that begins with the field
        // name is not taken for the field.
        if (line.trimmed().isEmpty()) break;
        // Stepping on before the match leaves pos at the next line, where folded lines of a
        // matching field would start.
        pos = end + 1;
        // The size test must come first, as line.at(n) needs a byte after the name. The colon test
        // rejects longer field names that begin alike.
        if (line.size() <= n || qstrnicmp(line.constData(), name, size_t(n)) != 0 || line.at(n) != ':')
            continue;
        QByteArray value = line.mid(n + 1);
        while (pos < bytes.size() && (bytes.at(pos) == ' ' || bytes.at(pos) == '\t')) {
            qsizetype e = bytes.indexOf('\n', pos);
            if (e < 0) e = bytes.size();
            value += bytes.mid(pos, e - pos);
            pos = e + 1;
        }
        // Line feeds were left out above but carriage returns were not: "Subject: a\r\n b\r\n" has
        // become " a\r b\r" and now turns into " a b".
        value.replace('\r', "");
        return value;
    }
    return {};
}

// A Subject of raw 8-bit bytes that are no UTF-8 (EUC-KR, Big5, ...) is read
// in the charset of the message's text, when it decodes there cleanly.
std::optional<QString> subject_in_text_charset(const QByteArray& bytes, GMimeObject* text_part) {
    const char* charset = text_part ? g_mime_object_get_content_type_parameter(text_part, "charset")
                                    : nullptr;
    if (!charset || !*charset) return std::nullopt;
    const QByteArray value = raw_top_field(bytes, "Subject");
    bool eight_bit = false;
    for (char c : value) eight_bit |= static_cast<unsigned char>(c) >= 0x80;
    // An ASCII or valid UTF-8 value needs no second reading; nullopt leaves the caller's subject
    // as it stands.
    if (!eight_bit || is_valid_utf8(value)) return std::nullopt;
    const QString text = decode_charset(value, QByteArray(charset));
    // A replacement character or 0x1A in the result counts as a failed decoding, so a wrong
    // charset label does not replace the subject.
    if (text.contains(QChar(QChar::ReplacementCharacter)) || text.contains(QChar(0x1A))) return std::nullopt;
    return decode_unstructured(text.toUtf8());
}

// A text that GMime finds no header block in is still a message: all body.
std::optional<MessageContent> headerless(const QByteArray& bytes) {
    // A NUL among the first 4096 bytes marks the input as binary; one further on does not.
    if (bytes.left(4096).contains('\0') || bytes.trimmed().isEmpty()) return std::nullopt;
    MessageContent m;
    m.body = decode_detected(bytes);
    return m;
}

}  // namespace

MessageFields read_fields(GMimeMessage* message, GMimeParserOptions* options) {
    GMimeObject* top = GMIME_OBJECT(message);
    MessageFields f;
    // The test keeps the default "(no subject)" for a missing header only; a Subject that is
    // present but empty goes through decoding.
    if (has_header(top, "Subject")) f.subject = decode_unstructured(raw_header(top, "Subject"));
    f.from = decode_addresses(raw_header(top, "From"), options);
    f.to = decode_addresses(raw_header(top, "To"), options);
    f.cc = decode_addresses(raw_header(top, "Cc"), options);
    f.bcc = decode_addresses(raw_header(top, "Bcc"), options);
    f.date = normalise_date(raw_header(top, "Date"));
    f.reply_to = decode_addresses(raw_header(top, "Reply-To"), options);
    // value(0) gives an empty string when no identifier was found, where indexing an empty list
    // would be invalid.
    f.message_id = message_ids(QString::fromUtf8(raw_header(top, "Message-ID"))).value(0);
    // message_ids strips blanks inside each identifier, so the joining space can only be a
    // separator.
    f.in_reply_to = message_ids(QString::fromUtf8(raw_header(top, "In-Reply-To"))).join(u' ');
    f.references = message_ids(QString::fromUtf8(raw_header(top, "References"))).join(u' ');
    return f;
}

MessageContent read_parsed(GMimeMessage* message, int depth, GMimeParserOptions* options) {
    MessageContent m;
    m.fields = read_fields(message, options);
    GMimeObject* root = g_mime_message_get_mime_part(message);
    if (!root) return m;
    GMimeObject* body = choose_body(root);
    if (body) {
        m.body = part_text(body);
        m.body_is_html = content_type_of(body) == QLatin1String("text/html");
        if (!m.body_is_html)
            if (GMimeObject* html = html_alternative(root, body)) m.alternative_html = part_text(html);
    } else {
        // Encryption is looked for only when no body was found, so a readable text beside an
        // encrypted part leaves this empty.
        m.encrypted_with = encryption_of(root);
    }
    // With a null body, inline_text_parts collects from the start of the tree, so a message made
    // only of text/enriched still shows its text.
    for (GMimeObject* part : inline_text_parts(root, body)) m.more_text.push_back(shown_text(part));
    read_after_body(root, depth, options, m);
    return m;
}

std::optional<MessageContent> read_bytes_at(const QByteArray& raw, int depth, GMimeParserOptions* options,
                                            bool fields_only) {
    ensure_gmime();
    int unread_parts = 0;
    const QByteArray bytes = mend_raw_message(raw, &unread_parts);
    // The stream reads the bytes where they are: a large message is not copied.
    // GMime only reads from it, and the array struct is freed without its data
    // after the stream and everything parsed from it are gone.
    struct BorrowedArray {
        GByteArray* array;
        ~BorrowedArray() { g_byte_array_free(array, FALSE); }
    } borrowed{g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(bytes.constData())),
                                     gsize(bytes.size()))};
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(borrowed.array));
    // The array must stay with BorrowedArray, which frees it; a stream that owned it would free it
    // a second time.
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    if (!message || !g_mime_message_get_mime_part(message.get())) return headerless(bytes);
    if (fields_only) {
        MessageContent m;
        m.fields = read_fields(message.get(), options);
        return m;
    }
    MessageContent m = read_parsed(message.get(), depth, options);
    // Set only on a full read: a fields-only or headerless result keeps the count at 0.
    m.unread_parts = unread_parts;
    // This runs after read_parsed because it overrides the subject set there. It needs the raw
    // bytes, and takes the charset from the same part that choose_body gave as the body.
    if (has_header(GMIME_OBJECT(message.get()), "Subject"))
        if (const std::optional<QString> subject = subject_in_text_charset(
                raw, choose_body(g_mime_message_get_mime_part(message.get()))))
            m.fields.subject = *subject;
    return m;
}

MessageContent read_message(const QByteArray& raw, const QString& name) {
    ensure_gmime();
    const ParserOptions options = make_options();
    if (is_outlook_msg(raw)) {
        MsgReading reading;
        const std::optional<QByteArray> mime = outlook_msg_to_mime(raw, &reading);
        if (!mime) throw Error(QStringLiteral("%1: not a readable Outlook message").arg(name));
        // The converted message takes the ordinary path, and the notes of the conversion follow
        // whatever that reading left out itself.
        MessageContent m = read_message(*mime, name);
        m.left_out << reading.notes;
        return m;
    }
    std::optional<MessageContent> m = read_bytes_at(raw, 0, options.get());
    if (!m) throw Error(QStringLiteral("%1: not an e-mail message (no header block)").arg(name));
    // The optional's content is not a local variable, so without the move the whole message,
    // attachments included, would be copied.
    return std::move(*m);
}

}  // namespace papyra
