#include "mime/outlook_msg.h"

#include "mime/cfb.h"
#include "mime/charset.h"
#include "mime/enclosures.h"
#include "mime/gmime_support.h"
#include "mime/mapi.h"
#include "mime/ole_object.h"
#include "mime/message_id.h"
#include "mime/rtf.h"
#include "base/names.h"

#include <gmime/gmime.h>

#include <QHash>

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
const QString kEmbeddedMessage = QStringLiteral("__substg1.0_3701000D");  // also an OLE object's storage
const QString kOle10Native = QStringLiteral("\u0001Ole10Native");
const QString kPackage = QStringLiteral("Package");
const QString kOleContents = QStringLiteral("CONTENTS");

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

// A header value that reads back as exactly this text. The properties of a
// .msg are text, not MIME: a value that holds "=?" is written as encoded
// words of its own, so that what looks like an encoded word in it is shown
// as written, never decoded.
QByteArray literal_header_text(const QString& s) {
    QByteArray utf8 = header_text(s);
    if (!utf8.contains("=?")) return utf8;
    QByteArray out;
    // 45 bytes make 60 base64 characters: each word within the 75 allowed.
    for (qsizetype at = 0; at < utf8.size(); at += 45) {
        if (!out.isEmpty()) out += ' ';
        out += "=?utf-8?B?" + utf8.mid(at, 45).toBase64() + "?=";
    }
    return out;
}

bool smtp_like(const QString& address) {
    return address.contains(u'@') && !address.startsWith(u'/') && !address.contains(u' ');
}

// The addresses the transport headers (the header block the message arrived
// with) give: From, Sender, and each recipient's by display name.
struct TransportAddresses {
    QString from, sender;
    QHash<QString, QString> by_name;  // lower-case display name -> address
};

// The unfolded value of each field `name` of a header block.
QList<QByteArray> header_values(const QByteArray& block, const char* name) {
    QList<QByteArray> values;
    const QByteArray key = QByteArray(name).toLower() + ':';
    const QList<QByteArray> lines = block.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty()) break;  // the end of the header block
        if (!lines[i].toLower().startsWith(key)) continue;
        QByteArray value = lines[i].mid(key.size());
        while (i + 1 < lines.size() && (lines[i + 1].startsWith(' ') || lines[i + 1].startsWith('\t')))
            value += lines[++i];
        value.replace('\r', "");
        values << value;
    }
    return values;
}

TransportAddresses transport_addresses(const QString& headers) {
    TransportAddresses t;
    if (headers.isEmpty()) return t;
    const QByteArray block = headers.toUtf8();
    auto each = [&](const char* field, auto&& take) {
        for (const QByteArray& value : header_values(block, field)) {
            GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, value.constData()));
            for (int i = 0; list && i < internet_address_list_length(list.get()); ++i) {
                InternetAddress* a = internet_address_list_get_address(list.get(), i);
                if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
                const QString addr = QString::fromUtf8(
                    internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
                if (smtp_like(addr)) take(QString::fromUtf8(internet_address_get_name(a)).trimmed(), addr);
            }
        }
    };
    each("From", [&](const QString&, const QString& addr) {
        if (t.from.isEmpty()) t.from = addr;
    });
    each("Sender", [&](const QString&, const QString& addr) {
        if (t.sender.isEmpty()) t.sender = addr;
    });
    for (const char* field : {"To", "Cc", "Bcc"})
        each(field, [&](const QString& name, const QString& addr) {
            if (!name.isEmpty() && !t.by_name.contains(name.toLower()))
                t.by_name.insert(name.toLower(), addr);
        });
    return t;
}

// A person as an address list shows one: the name, quoted where it holds
// what an address would read as syntax, then the address.
QString person_text(const QString& name, const QString& address) {
    QString shown = QString::fromUtf8(header_text(name));
    if (shown.contains(u',') || shown.contains(u';') || shown.contains(u'<') || shown.contains(u'"') ||
        shown.contains(u'@') || shown.contains(u':'))
        shown = u'"' +
                QString(shown)
                    .replace(QLatin1String("\\"), QLatin1String("\\\\"))
                    .replace(QLatin1String("\""), QLatin1String("\\\"")) +
                u'"';
    if (address.isEmpty()) return shown;
    return shown.isEmpty() ? address : shown + QStringLiteral(" <") + address + u'>';
}

// "2,000": a count as the document writes one.
QString count_words(qsizetype n) {
    QString digits = QString::number(n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, u',');
    return digits;
}

class MsgBuilder {
public:
    // A file whose storages point back at each other could have the same
    // streams read again and again: all reading together is held to a few
    // times the file's size.
    MsgBuilder(const CompoundFile& cf, qsizetype file_size)
        : cf_(cf), budget_(4 * file_size + (1 << 20)), bytes_left_(budget_) {}

    qsizetype budget() const { return budget_; }
    // Lines of what was left out or saved unread.
    QStringList notes() const {
        QStringList out = notes_;
        if (recipients_left_ > 0)
            out << QStringLiteral("%1 recipients past the first %2 parts of the Outlook message")
                       .arg(count_words(recipients_left_), count_words(kMsgMaxParts));
        if (attachments_left_ > 0)
            out << QStringLiteral("%1 %2 past the first %3 parts of the Outlook message")
                       .arg(count_words(attachments_left_),
                            attachments_left_ == 1 ? QStringLiteral("attachment")
                                                   : QStringLiteral("attachments"),
                            count_words(kMsgMaxParts));
        if (bytes_left_ <= 0)
            out << QStringLiteral("the streams of the Outlook message past its reading budget of %1 bytes")
                       .arg(count_words(budget_));
        return out;
    }

    // The message in `storage`; `header` is the size of its property stream's
    // header (32 for the file's own message, 24 for an embedded one).
    GMimeMessage* message(int storage, int header, int depth) {
        ++parts_;
        const Properties p = properties(storage, header);
        const int cp = p.string_codepage();
        GMimeMessage* m = g_mime_message_new(TRUE);
        const QString subject = p.text(mapi::kSubject, cp);
        if (!subject.isEmpty())
            g_mime_message_set_subject(m, literal_header_text(subject).constData(), "utf-8");
        const TransportAddresses transport = transport_addresses(p.text(mapi::kTransportMessageHeaders, cp));
        from(m, p, cp, transport);
        recipients(m, storage, p, cp, transport);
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
        GMimeObject* body = this->body(p, p.body_codepage());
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
        for (const int i : kids(storage)) {
            if (bytes_left_ <= 0) return p;  // spent: nothing more is read
            const CompoundFile::Entry& e = cf_.entry(i);
            if (e.type != 2 || e.name.size() != kSubstg.size() + 8 || !e.name.startsWith(kSubstg)) continue;
            bool ok = false;
            const std::uint32_t tag = e.name.mid(kSubstg.size()).toUInt(&ok, 16);
            const auto type = std::uint16_t(tag & 0xFFFF);
            if (!ok || (type != mapi::kString8 && type != mapi::kUnicode && type != mapi::kBinary)) continue;
            p.set(std::uint16_t(tag >> 16), mapi::Value{type, read_stream(i)});
        }
        const QByteArray fixed = read_stream(kid(storage, kPropertiesStream));
        for (qsizetype at = header; at + 16 <= fixed.size(); at += 16) {
            const std::uint32_t tag = mapi::le32(fixed.constData() + at);
            const auto type = std::uint16_t(tag & 0xFFFF);
            if (fixed_type(type)) p.set(std::uint16_t(tag >> 16), mapi::Value{type, fixed.mid(at + 8, 8)});
        }
        return p;
    }

    // A stream's bytes within what is left of the budget, which it spends.
    QByteArray read_stream(int entry) {
        if (entry < 0 || bytes_left_ <= 0) return {};
        QByteArray value = cf_.stream(entry, std::min(kMaxStream, bytes_left_));
        bytes_left_ -= value.size() + 16;
        return value;
    }

    // The sender as a mail program shows one: the real sender (the sender
    // properties), and when the message was sent on behalf of someone else
    // (the "sent representing" properties), "on behalf of" that person. An
    // address is the SMTP one, else the one the transport headers give;
    // without either, the display name alone.
    static void from(GMimeMessage* m, const Properties& p, int cp, const TransportAddresses& t) {
        auto smtp = [&](std::initializer_list<std::uint16_t> ids) {
            for (const std::uint16_t id : ids)
                if (smtp_like(p.text(id, cp))) return p.text(id, cp);
            return QString();
        };
        QString sender = smtp({mapi::kSenderSmtpAddress, mapi::kSenderEmail});
        QString represented = smtp({mapi::kSentRepresentingSmtpAddress, mapi::kSentRepresentingEmail});
        if (sender.isEmpty()) sender = t.sender.isEmpty() ? t.from : t.sender;
        if (represented.isEmpty()) represented = t.from;
        const QString sender_name = p.text(mapi::kSenderName, cp).trimmed();
        const QString represented_name = p.text(mapi::kSentRepresentingName, cp).trimmed();
        const bool someone_else = (!represented.isEmpty() || !represented_name.isEmpty()) &&
                                  (!sender.isEmpty() || !sender_name.isEmpty()) &&
                                  (!sender.isEmpty() && !represented.isEmpty()
                                       ? sender.compare(represented, Qt::CaseInsensitive) != 0
                                       : sender_name.compare(represented_name, Qt::CaseInsensitive) != 0);
        if (!someone_else) {
            add(g_mime_message_get_from(m), sender_name.isEmpty() ? represented_name : sender_name,
                sender.isEmpty() ? represented : sender);
            return;
        }
        // Written as a group of no one, which the reader shows by its name.
        add(g_mime_message_get_from(m),
            person_text(sender_name, sender) + QStringLiteral(" on behalf of ") +
                person_text(represented_name, represented),
            {});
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

    void recipients(GMimeMessage* m, int storage, const Properties& p, int cp, const TransportAddresses& t) {
        std::vector<std::pair<QString, int>> found;
        for (const int i : kids(storage))
            if (cf_.entry(i).type == 1 && cf_.entry(i).name.startsWith(kRecipientPrefix))
                found.emplace_back(cf_.entry(i).name, i);
        std::sort(found.begin(), found.end());
        for (const auto& [name, i] : found) {
            if (parts_ >= kMsgMaxParts) {
                ++recipients_left_;
                continue;
            }
            ++parts_;
            const Properties r = properties(i, 8);
            QString address = r.text(mapi::kSmtpAddress, cp);
            if (!smtp_like(address)) address = r.text(mapi::kEmailAddress, cp);
            if (!smtp_like(address))
                address = t.by_name.value(r.text(mapi::kDisplayName, cp).trimmed().toLower());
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
                add(g_mime_message_get_addresses(m, type), name.trimmed(),
                    t.by_name.value(name.trimmed().toLower()));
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

    // A file part of the message: its name, a MIME tag when it is one, its bytes.
    static GMimeObject* file_part(const QString& name, const QString& mime_tag, const QByteArray& data) {
        QByteArray type = header_text(mime_tag).toLower();
        if (!type.contains('/') || type.contains(';')) type = "application/octet-stream";
        const qsizetype slash = type.indexOf('/');
        GMimePart* part = g_mime_part_new_with_type(type.left(slash).constData(),
                                                    type.mid(slash + 1).constData());
        g_mime_part_set_filename(part, header_text(name).constData());
        GObjectPtr<GMimeStream> stream(
            g_mime_stream_mem_new_with_buffer(data.constData(), gsize(data.size())));
        GObjectPtr<GMimeDataWrapper> wrapper(
            g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(part, wrapper.get());
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        return GMIME_OBJECT(part);
    }

    // An attached OLE object: the file it packages under the attachment's
    // name, read like any file; else its bytes as "<name>.bin", with a note.
    GMimeObject* ole_object(int storage, const Properties& a, QString name, int cp) {
        QString label;
        QByteArray data;
        bool packaged = false;
        if (const int native = kid(storage, kOle10Native); native >= 0 && cf_.entry(native).type == 2) {
            if (const std::optional<OleFile> f = ole10_native_file(read_stream(native))) {
                label = f->label;
                data = f->data;
                packaged = true;
            }
        } else if (const int package = kid(storage, kPackage); package >= 0 && cf_.entry(package).type == 2) {
            data = read_stream(package);
            packaged = true;
        }
        if (name.trimmed().isEmpty()) name = label;
        if (name.trimmed().isEmpty()) name = QStringLiteral("attachment");
        if (packaged) return file_part(name, a.text(mapi::kAttachMimeTag, cp), data);
        // The object's own contents stream, else its largest stream.
        int chosen = kid(storage, kOleContents);
        if (chosen < 0 || cf_.entry(chosen).type != 2)
            for (const int i : kids(storage))
                if (cf_.entry(i).type == 2 && (chosen < 0 || cf_.entry(i).size > cf_.entry(chosen).size))
                    chosen = i;
        const QString saved = name + QStringLiteral(".bin");
        notes_ << QStringLiteral("%1, an embedded object Papyra cannot read, saved as it is")
                      .arg(printed_name(saved));
        return file_part(saved, QString(), read_stream(chosen));
    }

    std::vector<GMimeObject*> attachments(int storage, int depth, int cp) {
        std::vector<std::pair<QString, int>> found;
        for (const int i : kids(storage))
            if (cf_.entry(i).type == 1 && cf_.entry(i).name.startsWith(kAttachmentPrefix))
                found.emplace_back(cf_.entry(i).name, i);
        std::sort(found.begin(), found.end());
        std::vector<GMimeObject*> out;
        for (const auto& [name, i] : found) {
            if (parts_ >= kMsgMaxParts) {
                ++attachments_left_;
                continue;
            }
            ++parts_;
            const Properties a = properties(i, 8);
            QString file;
            for (const std::uint16_t id :
                 {mapi::kAttachLongFilename, mapi::kAttachFilename, mapi::kDisplayName})
                if (file.trimmed().isEmpty()) file = a.text(id, cp);
            const int embedded = kid(i, kEmbeddedMessage);
            if (embedded >= 0 && cf_.entry(embedded).type == 1) {
                // A message's storage has a property stream; an OLE object's has none.
                if (a.integer(mapi::kAttachMethod) == mapi::kAttachOle ||
                    kid(embedded, kPropertiesStream) < 0) {
                    out.push_back(ole_object(embedded, a, file, cp));
                    continue;
                }
                GMimeMessage* inner = message(embedded, 24, depth + 1);
                GMimeMessagePart* part = g_mime_message_part_new_with_message("rfc822", inner);
                g_object_unref(inner);
                out.push_back(GMIME_OBJECT(part));
                continue;
            }
            const std::optional<QByteArray> data = a.binary(mapi::kAttachDataBin);
            if (!data) continue;  // a link to a file elsewhere: nothing of its own to save
            if (file.trimmed().isEmpty()) file = QStringLiteral("attachment");
            out.push_back(file_part(file, a.text(mapi::kAttachMimeTag, cp), *data));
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
    const qsizetype budget_;
    qsizetype bytes_left_;
    QStringList notes_;
    qsizetype recipients_left_ = 0, attachments_left_ = 0;
    qsizetype walk_left_ = 1 << 20;
    std::map<int, std::vector<int>> kids_;
    int parts_ = 0;
};

}  // namespace

QString MsgBuilder::decode_html(const QByteArray& bytes, int cp) {
    return decode_charset(bytes, mapi::codepage_label(cp));
}

bool is_outlook_msg(const QByteArray& bytes) { return CompoundFile::has_signature(bytes); }

std::optional<QByteArray> outlook_msg_to_mime(const QByteArray& bytes, MsgReading* reading) {
    const std::optional<CompoundFile> cf = CompoundFile::open(bytes);
    if (!cf || cf->child(cf->root(), kPropertiesStream) < 0) return std::nullopt;
    ensure_gmime();
    MsgBuilder builder(*cf, bytes.size());
    GObjectPtr<GMimeMessage> m(builder.message(cf->root(), 32, 0));
    if (reading) {
        reading->bytes_read = cf->bytes_read();
        reading->budget = builder.budget();
        reading->notes = builder.notes();
    }
    return serialised(GMIME_OBJECT(m.get()));
}

}  // namespace papyra
