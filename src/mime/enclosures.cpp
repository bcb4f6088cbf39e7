#include "mime/enclosures.h"

#include "mime/gmime_support.h"
#include "mime/header_text.h"
#include "mime/mime_tree.h"
#include "mime/outlook_msg.h"
#include "mime/tnef.h"
#include "base/names.h"
#include "mime/tnef_message.h"
#include "base/text_classes.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace papyra {
namespace {

// A message part, or one of a message type that GMime kept as bytes (sent in
// a transfer encoding).
bool is_enclosure(GMimeObject* part, const QString& type) {
    return GMIME_IS_MESSAGE_PART(part) || type == QLatin1String("message/rfc822") ||
           type == QLatin1String("message/global") || type == QLatin1String("message/news");
}

std::optional<Section::Kind> report_kind(const QString& type) {
    if (type == QLatin1String("message/delivery-status") ||
        type == QLatin1String("message/global-delivery-status"))
        return Section::Kind::DeliveryReport;
    if (type == QLatin1String("message/disposition-notification") ||
        type == QLatin1String("message/global-disposition-notification"))
        return Section::Kind::DispositionReport;
    if (type == QLatin1String("message/feedback-report")) return Section::Kind::FeedbackReport;
    return std::nullopt;
}

// A winmail.dat by its type or its name (its leading bytes are checked once
// they are decoded).
bool named_as_tnef(GMimeObject* part, const QString& type) {
    return type == QLatin1String("application/ms-tnef") || type == QLatin1String("application/vnd.ms-tnef") ||
           filename_of(part).compare(QLatin1String("winmail.dat"), Qt::CaseInsensitive) == 0;
}

bool is_header_block(const QString& type) {
    return type == QLatin1String("text/rfc822-headers") || type == QLatin1String("message/global-headers");
}

// One level of a message: its parts in message order, down to (not into)
// the messages it encloses, which are read a level deeper.
class LevelReader {
public:
    LevelReader(int depth, GMimeParserOptions* options, MessageContent& m)
        : depth_(depth), options_(options), m_(m) {}

    void run(GMimeObject* root) {
        GMimeObject* body = choose_body(root);
        // Shown with the body (see read_parsed), so neither a file nor a section.
        const std::vector<GMimeObject*> shown = inline_text_parts(root, body);
        std::vector<GMimeObject*> stack{root};
        while (!stack.empty()) {
            GMimeObject* part = stack.back();
            stack.pop_back();
            if (!part || std::find(shown.begin(), shown.end(), part) != shown.end()) continue;
            const QString type = content_type_of(part);
            if (is_enclosure(part, type)) {
                enclosure(part);
                continue;
            }
            if (part != body && GMIME_IS_PART(part) && (tnef(part, type) || outlook_message(part, type)))
                continue;
            std::optional<Attachment> file = attachment_of(part);
            if (part != body && GMIME_IS_PART(part) && (file || type == QLatin1String("text/calendar")) &&
                !report_kind(type) && !is_header_block(type))
                attached_part(part, type, file);
            if (file) m_.attachments.push_back(std::move(*file));
            if (const std::optional<Section::Kind> kind = report_kind(type)) {
                Section s;
                s.kind = *kind;
                if (s.kind == Section::Kind::FeedbackReport)
                    s.fields = read_feedback_report(part_text(part), &s.fields_left_out);
                else s.recipients = read_report(part_text(part));
                if (!s.recipients.empty() || !s.fields.empty()) m_.sections.push_back(std::move(s));
            } else if (is_header_block(type)) {
                header_block(part);
            }
            if (GMIME_IS_MULTIPART(part)) {
                GMimeMultipart* mp = GMIME_MULTIPART(part);
                for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                    stack.push_back(g_mime_multipart_get_part(mp, i));
            }
        }
    }

private:
    // Read as a message a level deeper while within the limit; saved either
    // way, under its own name or one made from its subject, so that nothing in
    // it is lost; beyond the limit only listed, its named files saved as ever.
    void enclosure(GMimeObject* part) {
        const bool read = depth_ < kEnclosureLimit;
        std::optional<Attachment> file = attachment_of(part);
        std::optional<MessageContent> content;
        GMimeMessage* inner = GMIME_IS_MESSAGE_PART(part)
                                  ? g_mime_message_part_get_message(GMIME_MESSAGE_PART(part))
                                  : nullptr;
        QByteArray encoded;  // a message sent in a transfer encoding: GMime keeps it as bytes
        if (inner) {
            if (read) {
                content = read_parsed(inner, depth_ + 1, options_);
            } else if (!file) {
                content.emplace();
                content->fields = read_fields(inner, options_);
            }
        } else if (GMIME_IS_PART(part)) {
            encoded = file ? file->data : saved_bytes(part);
            content = read_bytes_at(encoded, depth_ + 1, options_, !read);
        }
        if (!file && (inner || !encoded.isEmpty())) {
            QString name = filename_of(part);
            if (name.isEmpty())
                name = enclosure_file_name(content ? content->fields.subject : MessageFields().subject);
            file = Attachment{name, inner ? saved_bytes(part) : encoded};
        }
        if (file) m_.attachments.push_back(std::move(*file));
        if (read && content) {
            m_.attachments.insert(m_.attachments.end(), content->attachments.begin(),
                                  content->attachments.end());
            Section s;
            s.message = std::move(*content);
            m_.sections.push_back(std::move(s));
        } else if (inner) {
            for (Attachment& a : collect_attachments(g_mime_message_get_mime_part(inner)))
                m_.attachments.push_back(std::move(a));
        }
    }

    // A winmail.dat is saved as it came, in case the unpacking misses
    // something, but listed by the files it holds, each read as an attachment
    // of the message; its body stands for a message without text of its own.
    bool tnef(GMimeObject* part, const QString& type) {
        if (!named_as_tnef(part, type)) return false;
        const QByteArray data = content_bytes(part);
        if (!is_tnef(data)) return false;
        std::optional<Attachment> file = attachment_of(part);
        if (!file) file = Attachment{QStringLiteral("winmail.dat"), data};
        file->listed = false;
        const QString tnef_name = file->filename;
        m_.attachments.push_back(std::move(*file));
        std::optional<TnefContent> content = read_tnef(data);
        if (!content) return true;
        if (content->files_left_out > 0)
            m_.left_out << QStringLiteral("%1 %2 past the first %3 in %4")
                               .arg(QString::number(content->files_left_out),
                                    content->files_left_out == 1 ? QStringLiteral("file")
                                                                 : QStringLiteral("files"),
                                    QString::number(kTnefMaxFiles), printed_name(tnef_name));
        for (TnefFile& f : content->files) {
            if (f.embedded_message && embedded_message(f)) continue;
            Section s;
            s.kind = Section::Kind::Attachment;
            s.part.name = f.name.isEmpty() ? QStringLiteral("attachment") : f.name;
            s.part.content_type = f.content_type.contains(u'/') ? f.content_type
                                                                : QStringLiteral("application/octet-stream");
            s.part.data = f.data;
            m_.attachments.push_back(Attachment{s.part.name, std::move(f.data)});
            m_.sections.push_back(std::move(s));
        }
        // A gateway may drop what Outlook knew of the thread; the stream still holds it.
        if (m_.fields.message_id.isEmpty()) m_.fields.message_id = content->message_id;
        if (m_.fields.in_reply_to.isEmpty() && m_.fields.references.isEmpty()) {
            m_.fields.in_reply_to = content->in_reply_to;
            m_.fields.references = content->references;
        }
        if (m_.body.trimmed().isEmpty() && m_.alternative_html.isEmpty() && m_.encrypted_with.isEmpty() &&
            !content->body.trimmed().isEmpty()) {
            m_.body = std::move(content->body);
            m_.body_is_html = content->body_is_html;
        }
        return true;
    }

    // A message, task or appointment inside a winmail.dat: an enclosed
    // message, saved as the .eml it stands for; false when it is no readable
    // TNEF stream (then it is a file like any other).
    bool embedded_message(const TnefFile& f) {
        const std::optional<TnefMessage> inner = tnef_message(f.data, kEnclosureLimit - depth_ - 1);
        if (!inner) return false;
        const bool read = depth_ < kEnclosureLimit;
        std::optional<MessageContent> content = read_bytes_at(inner->mime, depth_ + 1, options_, !read);
        if (!content) return false;
        m_.attachments.push_back(Attachment{enclosure_file_name(content->fields.subject), inner->mime});
        if (!read) return true;
        content->fields.more = inner->more_fields;
        m_.attachments.insert(m_.attachments.end(), content->attachments.begin(), content->attachments.end());
        Section s;
        s.message = std::move(*content);
        m_.sections.push_back(std::move(s));
        return true;
    }

    // An Outlook message attached as its .msg file: saved and listed as it
    // came, and read as an enclosed message (its own files saved beside it),
    // within the same nesting limit as any other.
    bool outlook_message(GMimeObject* part, const QString& type) {
        const QString name = filename_of(part);
        if (type != QLatin1String("application/vnd.ms-outlook") &&
            type != QLatin1String("application/x-msg") &&
            !name.endsWith(QLatin1String(".msg"), Qt::CaseInsensitive))
            return false;
        const QByteArray data = content_bytes(part);
        if (!is_outlook_msg(data)) return false;
        std::optional<Attachment> file = attachment_of(part);
        if (!file) file = Attachment{name.isEmpty() ? QStringLiteral("message.msg") : name, data};
        m_.attachments.push_back(std::move(*file));
        if (depth_ >= kEnclosureLimit) return true;
        MsgReading reading;
        const std::optional<QByteArray> mime = outlook_msg_to_mime(data, &reading);
        std::optional<MessageContent> content;
        if (mime) content = read_bytes_at(*mime, depth_ + 1, options_);
        if (!content) return true;  // no readable message in it: a file like any other
        content->left_out << reading.notes;
        m_.attachments.insert(m_.attachments.end(), content->attachments.begin(), content->attachments.end());
        Section s;
        s.message = std::move(*content);
        m_.sections.push_back(std::move(s));
        return true;
    }

    // A file part, or an invitation sent inline beside the body, kept in its
    // place among the sections; whether it has text is the readers' business.
    void attached_part(GMimeObject* part, const QString& type, const std::optional<Attachment>& file) {
        Section s;
        s.kind = Section::Kind::Attachment;
        s.part.name = file ? file->filename : QStringLiteral("invite.ics");
        s.part.content_type = type;
        const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
        s.part.charset = QByteArray(charset ? charset : "").trimmed();
        // A file that is not text is saved as these very bytes: shared, not decoded twice.
        s.part.data = file && !type.startsWith(QLatin1String("text/")) ? file->data : content_bytes(part);
        m_.sections.push_back(std::move(s));
    }

    // Returned headers without their message: the fields, read as a message's.
    void header_block(GMimeObject* part) {
        const QByteArray headers = part_text(part).toUtf8();
        std::optional<MessageContent> read = read_bytes_at(headers + "\n\n", depth_ + 1, options_, true);
        if (!read || !read->body.isEmpty()) return;  // no header block in it
        Section s;
        s.kind = Section::Kind::Headers;
        s.message = std::move(*read);
        m_.sections.push_back(std::move(s));
    }

    int depth_;
    GMimeParserOptions* options_;
    MessageContent& m_;
};

// A report field's value without the type in front of it ("rfc822; a@b",
// "smtp; 550 ..."): what follows the first ";" when a bare word precedes it.
QString without_type(const QString& value) {
    const qsizetype semi = value.indexOf(u';');
    if (semi <= 0) return value;
    for (qsizetype i = 0; i < semi; ++i)
        if (text::is_space(value.at(i).unicode())) return value;
    return text::trim(value.mid(semi + 1));
}

// A report body's fields with their continuation lines joined, names as
// written; an empty name stands for the empty line that ends a group.
std::vector<std::pair<QString, QString>> report_fields(const QString& text) {
    std::vector<std::pair<QString, QString>> fields;
    for (const QString& line :
         QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(u'\n')) {
        const QString bare = text::trim(line);
        if (bare.isEmpty()) {
            fields.emplace_back();
        } else if (text::is_space(line.front().unicode())) {
            if (!fields.empty() && !fields.back().first.isEmpty()) fields.back().second += u' ' + bare;
        } else if (const qsizetype colon = line.indexOf(u':'); colon > 0) {
            fields.emplace_back(text::trim(line.left(colon)), line.mid(colon + 1));
        }
    }
    return fields;
}

// A header field name as the standards spell one, short enough for a line.
bool field_name(const QString& name) {
    if (name.isEmpty() || name.size() > 64) return false;
    for (const QChar c : name)
        if (!(c.unicode() < 0x80 && (std::isalnum(c.unicode()) || c == u'-'))) return false;
    return true;
}

}  // namespace

void read_after_body(GMimeObject* root, int depth, GMimeParserOptions* options, MessageContent& m) {
    LevelReader(depth, options, m).run(root);
}

QString enclosure_file_name(const QString& subject) {
    constexpr int kMaxChars = 100;
    static const QString unsafe = QStringLiteral("/\\:*?\"<>|");
    QString name;
    for (const QChar c : one_line(subject)) {
        const QChar shown = unsafe.contains(c) ? QChar(u' ') : c;
        if (shown == u' ' && (name.isEmpty() || name.endsWith(u' '))) continue;
        name += shown;
    }
    while (!name.isEmpty() && name.front() == u'.') name.remove(0, 1);  // no hidden file
    if (name.size() > kMaxChars) {
        name.truncate(kMaxChars);
        if (name.back().isHighSurrogate()) name.chop(1);
    }
    name = text::trim(name);
    return (name.isEmpty() ? QStringLiteral("message") : name) + QStringLiteral(".eml");
}

std::vector<ReportRecipient> read_report(const QString& text) {
    const std::vector<std::pair<QString, QString>> fields = report_fields(text);
    std::vector<ReportRecipient> out;
    ReportRecipient r;
    QString original;
    bool open = false, has_final = false, has_original = false;
    auto close = [&] {
        if (open) {
            if (r.recipient.isEmpty()) r.recipient = original;
            out.push_back(r);
        }
        r = ReportRecipient();
        original.clear();
        open = has_final = has_original = false;
    };
    for (const auto& [raw_name, raw] : fields) {
        const QString value = text::trim(decode_unstructured(raw.toUtf8()));
        const QString name = raw_name.toLower();
        if (name.isEmpty()) {
            close();
        } else if (name == QLatin1String("final-recipient")) {
            if (has_final) close();  // a recipient without the empty line before it
            r.recipient = without_type(value);
            open = has_final = true;
        } else if (name == QLatin1String("original-recipient")) {
            if (has_final || has_original) close();
            original = without_type(value);
            open = has_original = true;
        } else if (name == QLatin1String("action") && r.action.isEmpty()) {
            r.action = value;
            open = true;
        } else if (name == QLatin1String("status") && r.status.isEmpty()) {
            r.status = value;
            open = true;
        } else if (name == QLatin1String("diagnostic-code") && r.diagnostic.isEmpty()) {
            r.diagnostic = without_type(value);
            open = true;
        } else if (name == QLatin1String("disposition") && r.action.isEmpty()) {
            // "manual-action/MDN-sent-manually; displayed": what became of the message
            r.action = value.contains(u';') ? text::trim(value.mid(value.indexOf(u';') + 1)) : value;
            open = true;
        } else if ((name == QLatin1String("error") || name == QLatin1String("failure") ||
                    name == QLatin1String("warning")) &&
                   r.diagnostic.isEmpty()) {
            r.diagnostic = value;
            open = true;
        }
    }
    close();
    return out;
}

std::vector<std::pair<QString, QString>> read_feedback_report(const QString& text, int* left_out) {
    std::vector<std::pair<QString, QString>> out;
    int past = 0;
    for (const auto& [name, raw] : report_fields(text)) {
        if (!field_name(name)) continue;
        if (out.size() == kReportMaxFields) {
            if (!text::trim(raw).isEmpty()) ++past;  // counted, not decoded
            continue;
        }
        const QString value = text::trim(decode_unstructured(raw.toUtf8()));
        if (value.isEmpty()) continue;
        out.emplace_back(name, value);
    }
    if (left_out) *left_out = past;
    return out;
}

}  // namespace papyra
