#include "mime/outlook_msg.h"

#include "mime/cfb.h"
#include "mime/charset.h"
#include "mime/enclosures.h"
#include "mime/gmime_support.h"
#include "mime/mapi.h"
#include "mime/message_id.h"
#include "mime/rtf.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <map>

namespace papyra {
namespace {

using mapi::Properties;

constexpr qsizetype kMaxStream = 64 * 1024 * 1024;
const QString kPropertiesStream = QStringLiteral("__properties_version1.0");
const QString kSubstg = QStringLiteral("__substg1.0_");
const QString kRecipientPrefix = QStringLiteral("__recip_version1.0_");
const QString kAttachmentPrefix = QStringLiteral("__attach_version1.0_");
const QString kEmbeddedMessage = QStringLiteral("__substg1.0_3701000D");

bool fixed_type(std::uint16_t type) {
    switch (type) {
    case mapi::kInt16:
    case mapi::kInt32:
    case mapi::kBoolean:
    case mapi::kInt64:
    case mapi::kSysTime: return true;
    default: return false;
    }
}

// One gulp of GMime output.
QByteArray serialised(GMimeObject* object) {
    GByteArray* buffer = g_byte_array_new();
    {
        GObjectPtr<GMimeStream> sink(g_mime_stream_mem_new_with_byte_array(buffer));
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(sink.get()), FALSE);
        g_mime_object_write_to_stream(object, nullptr, sink.get());
    }
    QByteArray out(reinterpret_cast<const char*>(buffer->data), qsizetype(buffer->len));
    g_byte_array_free(buffer, TRUE);
    return out;
}

// A value on one line: no line break of the file's reaches a header.
QByteArray header_text(QString s) {
    for (QChar& c : s)
        if (c.unicode() < 0x20) c = u' ';
    return s.trimmed().toUtf8();
}

bool smtp_like(const QString& address) {
    return address.contains(u'@') && !address.startsWith(u'/') && !address.contains(u' ');
}

class MsgBuilder {
public:
    // A file whose storages point back at each other could have the same
    // streams read again and again: all reading together is held to a few
    // times the file's size.
    MsgBuilder(const CompoundFile& cf, qsizetype file_size)
        : cf_(cf), bytes_left_(4 * file_size + (1 << 20)) {}

    // The message in `storage`; `header` is the size of its property stream's
    // header (32 for the file's own message, 24 for an embedded one).
    GMimeMessage* message(int storage, int header, int depth) {
        ++parts_;
        const Properties p = properties(storage, header);
        const int cp = p.codepage();
        GMimeMessage* m = g_mime_message_new(TRUE);
        const QString subject = p.text(mapi::kSubject, cp);
        if (!subject.isEmpty()) g_mime_message_set_subject(m, header_text(subject).constData(), "utf-8");
        from(m, p, cp);
        recipients(m, storage, p, cp);
        thread_ids(m, p, cp);
        std::optional<QDateTime> sent = p.time(mapi::kClientSubmitTime);
        if (!sent) sent = p.time(mapi::kDeliveryTime);
        if (sent) {
            GDateTime* date = g_date_time_new_from_unix_utc(sent->toSecsSinceEpoch());
            if (date) {
                g_mime_message_set_date(m, date);
                g_date_time_unref(date);
            }
        }
        GMimeObject* body = this->body(p, cp);
        std::vector<GMimeObject*> files = depth <= kEnclosureLimit ? attachments(storage, depth, cp)
                                                                   : std::vector<GMimeObject*>{};
        if (files.empty()) {
            g_mime_message_set_mime_part(m, body);
        } else {
            GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
            g_mime_multipart_add(mixed, body);
            for (GMimeObject* f : files) {
                g_mime_multipart_add(mixed, f);
                g_object_unref(f);
            }
            g_mime_message_set_mime_part(m, GMIME_OBJECT(mixed));
            g_object_unref(mixed);
        }
        g_object_unref(body);
        return m;
    }

private:
    // The identifiers that thread the message, as the ids they hold: nothing
    // else of the property's text reaches a header.
    static void thread_ids(GMimeMessage* m, const Properties& p, int cp) {
        const std::pair<std::uint16_t, const char*> fields[] = {{mapi::kInternetMessageId, "Message-ID"},
                                                                {mapi::kInReplyToId, "In-Reply-To"},
                                                                {mapi::kInternetReferences, "References"}};
        for (const auto& [id, field] : fields) {
            const QStringList ids = message_ids(p.text(id, cp));
            if (ids.isEmpty()) continue;
            const QByteArray value = (id == mapi::kInternetMessageId ? ids.first() : ids.join(u' ')).toUtf8();
            g_mime_object_set_header(GMIME_OBJECT(m), field, value.constData(), nullptr);
        }
    }

    // Fixed values from the property stream; the variable ones from a stream
    // each ("__substg1.0_" with the id and type in hex).
    Properties properties(int storage, int header) {
        Properties p;
        if (bytes_left_ <= 0) return p;
        for (const int i : kids(storage)) {
            const CompoundFile::Entry& e = cf_.entry(i);
            if (e.type != 2 || e.name.size() != kSubstg.size() + 8 || !e.name.startsWith(kSubstg)) continue;
            bool ok = false;
            const std::uint32_t tag = e.name.mid(kSubstg.size()).toUInt(&ok, 16);
            const auto type = std::uint16_t(tag & 0xFFFF);
            if (!ok || (type != mapi::kString8 && type != mapi::kUnicode && type != mapi::kBinary)) continue;
            QByteArray value = cf_.stream(i, std::min(kMaxStream, bytes_left_));
            bytes_left_ -= value.size() + 16;
            p.set(std::uint16_t(tag >> 16), mapi::Value{type, std::move(value)});
        }
        const QByteArray fixed = cf_.stream(kid(storage, kPropertiesStream),
                                            std::max<qsizetype>(0, std::min(kMaxStream, bytes_left_)));
        bytes_left_ -= fixed.size() + 16;
        for (qsizetype at = header; at + 16 <= fixed.size(); at += 16) {
            const std::uint32_t tag = mapi::le32(fixed.constData() + at);
            const auto type = std::uint16_t(tag & 0xFFFF);
            if (fixed_type(type)) p.set(std::uint16_t(tag >> 16), mapi::Value{type, fixed.mid(at + 8, 8)});
        }
        return p;
    }

    void from(GMimeMessage* m, const Properties& p, int cp) const {
        QString address;
        for (const std::uint16_t id : {mapi::kSenderSmtpAddress, mapi::kSentRepresentingSmtpAddress,
                                       mapi::kSenderEmail, mapi::kSentRepresentingEmail})
            if (address.isEmpty() && smtp_like(p.text(id, cp))) address = p.text(id, cp);
        QString name = p.text(mapi::kSenderName, cp);
        if (name.isEmpty()) name = p.text(mapi::kSentRepresentingName, cp);
        add(g_mime_message_get_from(m), name, address);
    }

    // An address, or a display name alone when there is none: written as a
    // group of no one, which the reader shows as the name.
    static void add(InternetAddressList* list, const QString& name, const QString& address) {
        if (address.isEmpty() && name.trimmed().isEmpty()) return;
        const QByteArray n = header_text(name);
        InternetAddress* a = address.isEmpty()
                                 ? internet_address_group_new(n.constData())
                                 : internet_address_mailbox_new(n.isEmpty() ? nullptr : n.constData(),
                                                                header_text(address).constData());
        internet_address_list_add(list, a);
        g_object_unref(a);
    }

    void recipients(GMimeMessage* m, int storage, const Properties& p, int cp) {
        std::vector<std::pair<QString, int>> found;
        for (const int i : kids(storage))
            if (cf_.entry(i).type == 1 && cf_.entry(i).name.startsWith(kRecipientPrefix))
                found.emplace_back(cf_.entry(i).name, i);
        std::sort(found.begin(), found.end());
        if (found.size() > size_t(kMsgMaxParts)) found.resize(size_t(kMsgMaxParts));
        for (const auto& [name, i] : found) {
            if (parts_ >= kMsgMaxParts) break;
            ++parts_;
            const Properties r = properties(i, 8);
            QString address = r.text(mapi::kSmtpAddress, cp);
            if (!smtp_like(address)) address = r.text(mapi::kEmailAddress, cp);
            if (!smtp_like(address)) address.clear();
            const GMimeAddressType type = r.integer(mapi::kRecipientType).value_or(1) == 2
                                              ? GMIME_ADDRESS_TYPE_CC
                                          : r.integer(mapi::kRecipientType).value_or(1) == 3
                                              ? GMIME_ADDRESS_TYPE_BCC
                                              : GMIME_ADDRESS_TYPE_TO;
            add(g_mime_message_get_addresses(m, type), r.text(mapi::kDisplayName, cp), address);
        }
        if (!found.empty()) return;
        // Without recipient storages, the names the message shows.
        const std::pair<std::uint16_t, GMimeAddressType> shown[] = {
            {mapi::kDisplayTo, GMIME_ADDRESS_TYPE_TO}, {mapi::kDisplayCc, GMIME_ADDRESS_TYPE_CC}};
        for (const auto& [id, type] : shown)
            for (const QString& name : p.text(id, cp).split(u';', Qt::SkipEmptyParts))
                add(g_mime_message_get_addresses(m, type), name.trimmed(), {});
    }

    static GMimeObject* text_part(const char* subtype, const QString& text) {
        GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
        g_mime_text_part_set_text(part, text.toUtf8().constData());
        return GMIME_OBJECT(part);
    }

    // Plain and HTML as an alternative when both are there; the RTF for what
    // is missing (the HTML it encapsulates, or its text).
    GMimeObject* body(const Properties& p, int cp) const {
        QString plain = p.text(mapi::kBody, cp);
        QString html;
        if (const mapi::Value* v = p.get(mapi::kBodyHtml))
            html = v->type == mapi::kBinary ? decode_html(v->data, cp) : p.text(mapi::kBodyHtml, cp);
        if (html.trimmed().isEmpty() || plain.trimmed().isEmpty())
            if (const std::optional<QByteArray> compressed = p.binary(mapi::kRtfCompressed))
                if (const std::optional<QByteArray> raw = decompress_rtf(*compressed)) {
                    RtfBody rtf = rtf_body(*raw);
                    if (rtf.html && html.trimmed().isEmpty()) html = rtf.text;
                    else if (!rtf.html && plain.trimmed().isEmpty()) plain = rtf.text;
                }
        plain.remove(QChar(0));
        html.remove(QChar(0));
        const bool has_plain = !plain.trimmed().isEmpty(), has_html = !html.trimmed().isEmpty();
        if (has_plain && has_html) {
            GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
            GMimeObject* a = text_part("plain", plain);
            GMimeObject* b = text_part("html", html);
            g_mime_multipart_add(alt, a);
            g_mime_multipart_add(alt, b);
            g_object_unref(a);
            g_object_unref(b);
            return GMIME_OBJECT(alt);
        }
        return has_html ? text_part("html", html) : text_part("plain", plain);
    }

    static QString decode_html(const QByteArray& bytes, int cp);

    std::vector<GMimeObject*> attachments(int storage, int depth, int cp) {
        std::vector<std::pair<QString, int>> found;
        for (const int i : kids(storage))
            if (cf_.entry(i).type == 1 && cf_.entry(i).name.startsWith(kAttachmentPrefix))
                found.emplace_back(cf_.entry(i).name, i);
        std::sort(found.begin(), found.end());
        std::vector<GMimeObject*> out;
        for (const auto& [name, i] : found) {
            if (parts_ >= kMsgMaxParts) break;
            ++parts_;
            const Properties a = properties(i, 8);
            const int embedded = kid(i, kEmbeddedMessage);
            if (embedded >= 0 && cf_.entry(embedded).type == 1) {
                GMimeMessage* inner = message(embedded, 24, depth + 1);
                GMimeMessagePart* part = g_mime_message_part_new_with_message("rfc822", inner);
                g_object_unref(inner);
                out.push_back(GMIME_OBJECT(part));
                continue;
            }
            const std::optional<QByteArray> data = a.binary(mapi::kAttachDataBin);
            if (!data) continue;  // an OLE object or a link: nothing of its own to save
            QString file;
            for (const std::uint16_t id :
                 {mapi::kAttachLongFilename, mapi::kAttachFilename, mapi::kDisplayName})
                if (file.trimmed().isEmpty()) file = a.text(id, cp);
            if (file.trimmed().isEmpty()) file = QStringLiteral("attachment");
            QByteArray type = header_text(a.text(mapi::kAttachMimeTag, cp)).toLower();
            if (!type.contains('/') || type.contains(';')) type = "application/octet-stream";
            const qsizetype slash = type.indexOf('/');
            GMimePart* part = g_mime_part_new_with_type(type.left(slash).constData(),
                                                        type.mid(slash + 1).constData());
            g_mime_part_set_filename(part, header_text(file).constData());
            GObjectPtr<GMimeStream> stream(
                g_mime_stream_mem_new_with_buffer(data->constData(), gsize(data->size())));
            GObjectPtr<GMimeDataWrapper> wrapper(
                g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
            g_mime_part_set_content(part, wrapper.get());
            g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
            out.push_back(GMIME_OBJECT(part));
        }
        return out;
    }

    // The entries in a storage, each storage walked once; storages that
    // share one subtree cannot make the walks add up past a fixed budget.
    const std::vector<int>& kids(int storage) {
        static const std::vector<int> none;
        const auto it = kids_.find(storage);
        if (it != kids_.end()) return it->second;
        if (walk_left_ <= 0) return none;
        std::vector<int> found = cf_.children(storage);
        walk_left_ -= qsizetype(found.size()) + 1;
        return kids_.emplace(storage, std::move(found)).first->second;
    }

    int kid(int storage, const QString& name) {
        for (const int i : kids(storage))
            if (cf_.entry(i).name.compare(name, Qt::CaseInsensitive) == 0) return i;
        return -1;
    }

    const CompoundFile& cf_;
    qsizetype bytes_left_;
    qsizetype walk_left_ = 1 << 20;
    std::map<int, std::vector<int>> kids_;
    int parts_ = 0;
};

}  // namespace

QString MsgBuilder::decode_html(const QByteArray& bytes, int cp) {
    return decode_charset(bytes, mapi::codepage_label(cp));
}

bool is_outlook_msg(const QByteArray& bytes) { return CompoundFile::has_signature(bytes); }

std::optional<QByteArray> outlook_msg_to_mime(const QByteArray& bytes) {
    const std::optional<CompoundFile> cf = CompoundFile::open(bytes);
    if (!cf || cf->child(cf->root(), kPropertiesStream) < 0) return std::nullopt;
    ensure_gmime();
    MsgBuilder builder(*cf, bytes.size());
    GObjectPtr<GMimeMessage> m(builder.message(cf->root(), 32, 0));
    return serialised(GMIME_OBJECT(m.get()));
}

}  // namespace papyra
