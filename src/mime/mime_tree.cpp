#include "mime/mime_tree.h"

#include "mime/charset.h"
#include "mime/enriched.h"
#include "mime/gmime_support.h"
#include "mime/uudecode.h"
#include "base/text_classes.h"

#include <QRegularExpression>
#include <gmime/gmime.h>

#include <cctype>
#include <optional>
#include <utility>

namespace papyra {
namespace {

QByteArray lower(const char* s) { return QByteArray(s ? s : "").toLower(); }

// First word of Content-Disposition, lower-cased; empty when there is none.
QByteArray disposition_of(GMimeObject* part) {
    if (!g_mime_object_get_header(part, "Content-Disposition")) return {};
    QByteArray d = lower(g_mime_object_get_disposition(part)).trimmed();
    const qsizetype end = d.indexOf(';');
    return end >= 0 ? d.left(end).trimmed() : d;
}

// What a GMime writer puts into a memory stream, as bytes.
template <typename Write>
QByteArray written_bytes(Write write) {
    GByteArray* buffer = g_byte_array_new();
    {
        GObjectPtr<GMimeStream> sink(g_mime_stream_mem_new_with_byte_array(buffer));
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(sink.get()), FALSE);
        write(sink.get());
    }
    QByteArray out(reinterpret_cast<const char*>(buffer->data), qsizetype(buffer->len));
    g_byte_array_free(buffer, TRUE);
    return out;
}

// The part's content as the message holds it, transfer encoding and all.
QByteArray encoded_bytes(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!stream) return {};
    g_mime_stream_reset(stream);
    QByteArray out = written_bytes([&](GMimeStream* sink) { g_mime_stream_write_to_stream(stream, sink); });
    g_mime_stream_reset(stream);
    return out;
}

// The part's content with its transfer encoding undone. GMime's uudecoder
// stops short on a line that lost its trailing blanks; ours pads it.
QByteArray decoded_bytes(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_UUENCODE)
        return uudecode_content(encoded_bytes(part));
    return written_bytes([&](GMimeStream* sink) { g_mime_data_wrapper_write_to_stream(content, sink); });
}

// Control characters that no text holds (tab, line ends and form feed aside).
bool has_controls(const QByteArray& bytes) {
    for (const char c : bytes)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ||
            c == 0x7F)
            return true;
    return false;
}

// Plain words under a base64 label: printable text with blanks inside its
// lines, which base64 never has, or a number of base64 characters that no
// encoding gives (4n + 1: a word of five letters), or words whose decoding
// holds control characters; and no line that reads as base64 (a list footer
// of words can follow real base64).
bool words_not_base64(const QByteArray& raw, const QByteArray& decoded) {
    bool inner_blank = false;
    qsizetype run = 0;       // base64 characters since the line start, -1 once the line holds others
    qsizetype alphabet = 0;  // base64 characters other than the padding
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw.at(i));
        if (c >= 0x80 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t')) return false;
        if (c == ' ' && i > 0 && i + 1 < raw.size() && raw.at(i - 1) > ' ' && raw.at(i + 1) > ' ')
            inner_blank = true;
        if (std::isalnum(c) || c == '+' || c == '/') ++alphabet;
        if (c == '\n' || c == '\r') {
            if (run >= 20) return false;
            run = 0;
        } else if (run >= 0) {
            run = (std::isalnum(c) || c == '+' || c == '/' || c == '=') ? run + 1 : -1;
        }
    }
    return (inner_blank || alphabet % 4 == 1 || has_controls(decoded)) && run < 20;
}

QByteArray serialised(GMimeObject* object) {
    return written_bytes([&](GMimeStream* sink) { g_mime_object_write_to_stream(object, nullptr, sink); });
}

QByteArray bare_id(QByteArray id) {
    id = id.trimmed();
    if (id.startsWith('<') && id.endsWith('>')) id = id.mid(1, id.size() - 2);
    return id;
}

// The sub-part whose Content-ID equals the start parameter, else the first.
GMimeObject* related_root(GMimeMultipart* related) {
    const int n = g_mime_multipart_get_count(related);
    if (n == 0) return nullptr;
    const QByteArray start = bare_id(
        g_mime_object_get_content_type_parameter(GMIME_OBJECT(related), "start"));
    if (!start.isEmpty())
        for (int i = 0; i < n; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(related, i);
            if (bare_id(g_mime_object_get_content_id(child)) == start) return child;
        }
    return g_mime_multipart_get_part(related, 0);
}

// A multipart whose boundary is missing or never occurs is not split by the
// parser: its whole content stands in the prologue. That text is the body
// rather than nothing.
const char* unsplit_text(GMimeMultipart* mp) {
    const char* prologue = g_mime_multipart_get_prologue(mp);
    return (prologue && *prologue) ? prologue : nullptr;
}

// The name a signature part is listed under when it has none of its own;
// empty for a part that is no signature.
QString signature_name(GMimeObject* part) {
    if (!GMIME_IS_PART(part)) return {};
    const QString type = content_type_of(part);
    if (type == QLatin1String("application/pgp-signature")) return QStringLiteral("signature.asc");
    if (type == QLatin1String("application/pkcs7-signature") ||
        type == QLatin1String("application/x-pkcs7-signature"))
        return QStringLiteral("smime.p7s");
    return {};
}

// "type/subtype" made of RFC 2045 token characters; anything else (such as
// "<html>") is an invalid Content-Type, which counts as text/plain.
bool valid_type_syntax(const char* header) {
    static const QRegularExpression syntax(
        QStringLiteral("^[ \\t]*[!#$%&'*+.^_`|~0-9A-Za-z-]+[ \\t]*/[ \\t]*[!#$%&'*+.^_`|~0-9A-Za-z-]+"));
    return syntax.match(QString::fromUtf8(header)).hasMatch();
}

}  // namespace

QString content_type_of(GMimeObject* part) {
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    const char* header = g_mime_object_get_header(part, "Content-Type");
    if (!ct || !header || !valid_type_syntax(header)) return QStringLiteral("text/plain");
    const QByteArray type = lower(g_mime_content_type_get_media_type(ct));
    const QByteArray sub = lower(g_mime_content_type_get_media_subtype(ct));
    if (type.isEmpty() || sub.isEmpty()) return QStringLiteral("text/plain");
    return QString::fromUtf8(type + '/' + sub);
}

GMimeObject* choose_body(GMimeObject* root) {
    GMimeObject* html = nullptr;
    std::vector<GMimeObject*> stack{root};
    while (!stack.empty()) {
        GMimeObject* part = stack.back();
        stack.pop_back();
        // A multipart is structure whatever its disposition says.
        if (!part || (disposition_of(part) == "attachment" && !GMIME_IS_MULTIPART(part)) ||
            GMIME_IS_MESSAGE_PART(part) || content_type_of(part).startsWith(QLatin1String("message/")))
            continue;
        if (GMIME_IS_MULTIPART(part)) {
            GMimeMultipart* mp = GMIME_MULTIPART(part);
            if (g_mime_multipart_get_count(mp) == 0) {
                if (unsplit_text(mp)) return part;  // a multipart without a usable boundary
                continue;
            }
            if (content_type_of(part) == QLatin1String("multipart/related")) {
                stack.push_back(related_root(mp));
                continue;
            }
            for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                stack.push_back(g_mime_multipart_get_part(mp, i));
            continue;
        }
        const QString type = content_type_of(part);
        if (type == QLatin1String("text/plain") && !g_mime_object_get_header(part, "Content-Type") &&
            GMIME_IS_PART(part) && decoded_bytes(GMIME_PART(part)).trimmed().isEmpty())
            continue;  // a part of nothing but blank lines, with no type, is no text
        if (type == QLatin1String("text/plain")) return part;
        if (type == QLatin1String("text/html") && !html) html = part;
    }
    return html;
}

GMimeObject* html_alternative(GMimeObject* root, GMimeObject* plain) {
    // The multipart/alternative that holds the plain part as one of its own.
    std::vector<GMimeObject*> stack{root};
    GMimeMultipart* alternative = nullptr;
    while (!stack.empty() && !alternative) {
        GMimeObject* part = stack.back();
        stack.pop_back();
        if (!part || !GMIME_IS_MULTIPART(part)) continue;
        GMimeMultipart* mp = GMIME_MULTIPART(part);
        for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i) {
            GMimeObject* child = g_mime_multipart_get_part(mp, i);
            if (child == plain && content_type_of(part) == QLatin1String("multipart/alternative"))
                alternative = mp;
            stack.push_back(child);
        }
    }
    if (!alternative) return nullptr;
    // Its HTML: a text/html part, or the root of a multipart/related one.
    for (int i = g_mime_multipart_get_count(alternative) - 1; i >= 0; --i) {
        GMimeObject* child = g_mime_multipart_get_part(alternative, i);
        if (child && GMIME_IS_MULTIPART(child) &&
            content_type_of(child) == QLatin1String("multipart/related"))
            child = related_root(GMIME_MULTIPART(child));
        if (child && GMIME_IS_PART(child) && disposition_of(child) != "attachment" &&
            content_type_of(child) == QLatin1String("text/html"))
            return child;
    }
    return nullptr;
}

QString part_text(GMimeObject* part) {
    if (GMIME_IS_MULTIPART(part)) {
        const char* text = unsplit_text(GMIME_MULTIPART(part));
        return decode_detected(QByteArray(text ? text : ""));
    }
    if (!GMIME_IS_PART(part)) return {};
    const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
    QByteArray bytes = decoded_bytes(GMIME_PART(part));
    if (g_mime_part_get_content_encoding(GMIME_PART(part)) == GMIME_CONTENT_ENCODING_BASE64 &&
        !is_valid_utf8(bytes)) {
        // Decoding gave garbage: a text that is plainly words keeps them.
        const QByteArray raw = encoded_bytes(GMIME_PART(part));
        if (words_not_base64(raw, bytes)) bytes = raw;
    }
    return decode_text_part(bytes, QByteArray(charset ? charset : ""));
}

namespace {

bool contains_part(GMimeObject* tree, GMimeObject* wanted) {
    if (!wanted) return false;
    std::vector<GMimeObject*> stack{tree};
    while (!stack.empty()) {
        GMimeObject* part = stack.back();
        stack.pop_back();
        if (part == wanted) return true;
        if (part && GMIME_IS_MULTIPART(part)) {
            GMimeMultipart* mp = GMIME_MULTIPART(part);
            for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                stack.push_back(g_mime_multipart_get_part(mp, i));
        }
    }
    return false;
}

// A text part that is shown in the message rather than listed as a file.
bool inline_text(GMimeObject* part) {
    if (!GMIME_IS_PART(part) || disposition_of(part) == "attachment" ||
        g_mime_object_get_content_disposition_parameter(part, "filename"))
        return false;
    const QString type = content_type_of(part);
    return type.startsWith(QLatin1String("text/")) && type != QLatin1String("text/calendar") &&
           type != QLatin1String("text/rfc822-headers") && signature_name(part).isEmpty();
}

}  // namespace

std::vector<GMimeObject*> inline_text_parts(GMimeObject* root, GMimeObject* body) {
    std::vector<GMimeObject*> out;
    bool after_body = body == nullptr;
    std::vector<GMimeObject*> stack{root};
    while (!stack.empty()) {
        GMimeObject* part = stack.back();
        stack.pop_back();
        if (!part || GMIME_IS_MESSAGE_PART(part) ||
            content_type_of(part).startsWith(QLatin1String("message/")))
            continue;
        if (part == body) {
            after_body = true;
            continue;
        }
        if (GMIME_IS_MULTIPART(part)) {
            GMimeMultipart* mp = GMIME_MULTIPART(part);
            const QString type = content_type_of(part);
            if (g_mime_multipart_get_count(mp) == 0) continue;
            if (type == QLatin1String("multipart/alternative") ||
                type == QLatin1String("multipart/related")) {
                // One text of its own: the part a mail program shows; none
                // when it holds the body (its other versions say the same).
                if (contains_part(part, body)) {
                    after_body = true;
                    continue;
                }
                GMimeObject* shown = choose_body(part);
                if (after_body && shown && shown != part && inline_text(shown)) out.push_back(shown);
                continue;
            }
            for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                stack.push_back(g_mime_multipart_get_part(mp, i));
            continue;
        }
        if (after_body && inline_text(part)) out.push_back(part);
    }
    return out;
}

TextPart shown_text(GMimeObject* part) {
    const QString type = content_type_of(part);
    TextPart t;
    t.text = part_text(part);
    if (type == QLatin1String("text/html")) t.is_html = true;
    else if (type == QLatin1String("text/enriched")) t.text = enriched_to_text(t.text);
    else if (type == QLatin1String("text/richtext")) t.text = richtext_to_text(t.text);
    return t;
}

QString filename_of(GMimeObject* part) {
    const char* name = GMIME_IS_PART(part) ? g_mime_part_get_filename(GMIME_PART(part)) : nullptr;
    if (!name) name = g_mime_object_get_content_disposition_parameter(part, "filename");
    if (!name) name = g_mime_object_get_content_type_parameter(part, "name");
    return name ? text::trim(QString::fromUtf8(name)) : QString();
}

QByteArray saved_bytes(GMimeObject* part) {
    if (GMIME_IS_PART(part))
        return content_type_of(part).startsWith(QLatin1String("text/")) ? part_text(part).toUtf8()
                                                                        : decoded_bytes(GMIME_PART(part));
    if (GMIME_IS_MESSAGE_PART(part)) {
        // An attached e-mail is saved as the message it is.
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        return inner ? serialised(GMIME_OBJECT(inner)) : QByteArray();
    }
    return serialised(part);
}

QByteArray content_bytes(GMimeObject* part) {
    return GMIME_IS_PART(part) ? decoded_bytes(GMIME_PART(part)) : QByteArray();
}

std::optional<Attachment> attachment_of(GMimeObject* part) {
    // A multipart is structure whatever its disposition: its parts are read,
    // the whole is no file (a digest "attached" is its messages).
    if (GMIME_IS_MULTIPART(part)) return std::nullopt;
    const QByteArray disposition = disposition_of(part);
    QString name = filename_of(part);
    // A signature is listed whatever its disposition: the reader learns
    // the message is signed, and its bytes never reach the text.
    const QString signature = signature_name(part);
    if (!signature.isEmpty() && name.isEmpty()) name = signature;
    if ((disposition != "attachment" && (disposition != "inline" || name.isNull()) && signature.isEmpty()) ||
        name.isEmpty())
        return std::nullopt;
    return Attachment{name, saved_bytes(part)};
}

std::vector<Attachment> collect_attachments(GMimeObject* root) {
    std::vector<Attachment> out;
    std::vector<GMimeObject*> stack{root};
    while (!stack.empty()) {
        GMimeObject* part = stack.back();
        stack.pop_back();
        if (!part) continue;
        if (std::optional<Attachment> a = attachment_of(part)) out.push_back(std::move(*a));
        if (GMIME_IS_MULTIPART(part)) {
            GMimeMultipart* mp = GMIME_MULTIPART(part);
            for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                stack.push_back(g_mime_multipart_get_part(mp, i));
        } else if (GMIME_IS_MESSAGE_PART(part)) {
            if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part)))
                stack.push_back(g_mime_message_get_mime_part(inner));
        }
    }
    return out;
}

}  // namespace papyra

namespace papyra {

QString encryption_of(GMimeObject* root) {
    std::vector<GMimeObject*> stack{root};
    while (!stack.empty()) {
        GMimeObject* part = stack.back();
        stack.pop_back();
        if (!part) continue;
        const QString type = content_type_of(part);
        if (type == QLatin1String("multipart/encrypted") ||
            type == QLatin1String("application/pgp-encrypted"))
            return QStringLiteral("PGP");
        if (type == QLatin1String("application/pkcs7-mime") ||
            type == QLatin1String("application/x-pkcs7-mime")) {
            const QByteArray kind = lower(g_mime_object_get_content_type_parameter(part, "smime-type"));
            if (kind != "signed-data" && kind != "certs-only") return QStringLiteral("S/MIME");
        }
        if (GMIME_IS_MULTIPART(part)) {
            GMimeMultipart* mp = GMIME_MULTIPART(part);
            for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                stack.push_back(g_mime_multipart_get_part(mp, i));
        }
    }
    return {};
}

}  // namespace papyra
