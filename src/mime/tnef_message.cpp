/*
 * Rebuilds a TNEF stream as the bytes of a MIME message, with the times and place of a task or
 * appointment set beside it. The stream is walked twice: read_tnef yields the body and files,
 * read_attributes the subject, class, dates and property list. build joins both into a tree of
 * GMime objects and calls itself for embedded messages with one level less to go; serialised then
 * writes the finished tree out. Subject, addresses and file names pass through header_text on
 * their way in. Objects are reference counted: once one is added to its parent, the local
 * reference is dropped.
 */
#include "mime/tnef_message.h"

#include "mime/gmime_support.h"
#include "mime/mapi.h"
#include "mime/tnef.h"

#include <QLocale>

#include <gmime/gmime.h>

namespace papyra {
namespace {

// Message attributes of a TNEF stream (type in the high word).
constexpr std::uint32_t kAttSubject = 0x00018004;
constexpr std::uint32_t kAttDateSent = 0x00038005;
constexpr std::uint32_t kAttDateStart = 0x00030006;
constexpr std::uint32_t kAttDateEnd = 0x00030007;
constexpr std::uint32_t kAttMsgProps = 0x00069003;
constexpr std::uint32_t kAttOemCodepage = 0x00069007;
constexpr std::uint32_t kAttMessageClass = 0x00078008;

// Named properties of appointments and tasks.
constexpr std::uint32_t kLidAppointmentStart = 0x820D;
constexpr std::uint32_t kLidAppointmentEnd = 0x820E;
constexpr std::uint32_t kLidLocation = 0x8208;
constexpr std::uint32_t kLidTaskStart = 0x8104;
constexpr std::uint32_t kLidTaskDue = 0x8105;

// What the stream says of its message outside the files and the body.
struct Attributes {
    // Raw bytes, because the code page needed to decode them may come from a later attribute or
    // from the property list.
    QByteArray subject, message_class;
    std::optional<QDateTime> sent, start, end;
    mapi::Properties props;
    int oem_codepage = 0;
};

// A TNEF date (year, month, day, hour, minute, second, weekday; 16 bits each).
std::optional<QDateTime> tnef_date(const QByteArray& d) {
    // Six 16-bit fields make 12 bytes; the weekday after them is not read, so a value lacking it
    // still counts.
    if (d.size() < 12) return std::nullopt;
    const QDate date(mapi::le16(d.constData()), mapi::le16(d.constData() + 2), mapi::le16(d.constData() + 4));
    const QTime time(mapi::le16(d.constData() + 6), mapi::le16(d.constData() + 8),
                     mapi::le16(d.constData() + 10));
    // Out-of-range fields, such as month 13, give no date at all, which lets the caller fall back
    // or leave the field out.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

// Expects a stream that already passed the signature check, since it starts at offset 6 without
// looking at what comes before. build ensures this by calling read_tnef first. When an attribute
// occurs twice, the later one wins.
Attributes read_attributes(const QByteArray& bytes) {
    constexpr int kMaxAttributes = 100000;
    Attributes a;
    mapi::LeReader r(bytes, 6);
    // Nine bytes are the smallest attribute head: one of level, four of id, four of length.
    for (int n = 0; n < kMaxAttributes && r.left() >= 9; ++n) {
        const std::uint8_t level = r.u8();
        const std::uint32_t id = r.u32();
        const std::uint32_t length = r.u32();
        // A length running past the end stops the walk; the attributes read before it are kept.
        if (length > std::uint32_t(r.left())) break;
        const QByteArray data = r.take(length);
        r.skip(std::min<qsizetype>(2, r.left()));
        // Attachment attributes are skipped here, as read_tnef gathers the files.
        if (level != 1) continue;
        if (id == kAttSubject) a.subject = data;
        else if (id == kAttMessageClass) a.message_class = data;
        else if (id == kAttDateSent) a.sent = tnef_date(data);
        else if (id == kAttDateStart) a.start = tnef_date(data);
        else if (id == kAttDateEnd) a.end = tnef_date(data);
        else if (id == kAttMsgProps) a.props = tnef_properties(data);
        else if (id == kAttOemCodepage && data.size() >= 4)
            a.oem_codepage = int(mapi::le32(data.constData()));
    }
    return a;
}

// Decodes an attribute's 8-bit text by placing it in a throwaway property list under id 0, so that
// it gets the same code page handling as the string properties. Trailing NULs go first, since
// trimming whitespace would not remove them.
QString trimmed_text(QByteArray bytes, int codepage) {
    while (!bytes.isEmpty() && bytes.back() == '\0') bytes.chop(1);
    mapi::Properties p;
    p.set(0, mapi::Value{mapi::kString8, bytes});
    return p.text(0, codepage).trimmed();
}

// A value on one line: no line break of the stream's reaches a header.
QByteArray header_text(QString s) {
    // Each control character becomes one space, so a CR LF pair leaves two spaces and the value
    // stays on its line.
    for (QChar& c : s)
        if (c.unicode() < 0x20) c = u' ';
    return s.trimmed().toUtf8();
}

QString shown_date(const QDateTime& t) {
    // The C locale keeps day and month names in English whatever the user's settings; the fixed
    // +0000 is right only because the time is converted to UTC first.
    return QLocale::c().toString(t.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
           QStringLiteral(" +0000");
}

void set_date(GMimeMessage* m, const QDateTime& t) {
    // GLib returns null for a time outside the range it can represent; the message then simply
    // gets no date from here.
    if (GDateTime* date = g_date_time_new_from_unix_utc(t.toSecsSinceEpoch())) {
        g_mime_message_set_date(m, date);
        g_date_time_unref(date);
    }
}

// Adds one sender or recipient, or nothing when both name and address are blank. Without an @ the
// entry becomes an empty group, which can carry a bare display name where a mailbox would need an
// address. The group is labelled with the name, or with the address text when the name is blank.
void add_address(InternetAddressList* list, const QString& name, const QString& address) {
    if (address.isEmpty() && name.trimmed().isEmpty()) return;
    const QByteArray n = header_text(name);
    InternetAddress* a = address.isEmpty() || !address.contains(u'@')
                             ? internet_address_group_new(n.isEmpty() ? header_text(address).constData()
                                                                      : n.constData())
                             : internet_address_mailbox_new(n.isEmpty() ? nullptr : n.constData(),
                                                            header_text(address).constData());
    internet_address_list_add(list, a);
    g_object_unref(a);
}

GMimeObject* file_part(const TnefFile& f) {
    // An empty content type means the stream named no usable one, so the generic binary type
    // stands in. "image/png" is split at the slash into "image" and "png".
    const QByteArray type = f.content_type.contains(u'/') ? f.content_type.toUtf8()
                                                          : "application/octet-stream";
    GMimePart* part = g_mime_part_new_with_type(type.left(type.indexOf('/')).constData(),
                                                type.mid(type.indexOf('/') + 1).constData());
    g_mime_part_set_filename(
        part, header_text(f.name.isEmpty() ? QStringLiteral("attachment") : f.name).constData());
    g_mime_object_set_disposition(GMIME_OBJECT(part), "attachment");
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(f.data.constData(), gsize(f.data.size())));
    // The default encoding marks these bytes as raw; base64, set on the part below, is applied
    // when the message is written, so any binary content survives.
    GObjectPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return GMIME_OBJECT(part);
}

// Returns the stream from its signature on, whether or not a 16-byte interface id precedes it, and
// empty bytes when neither position holds a signature.
QByteArray tnef_stream(const QByteArray& bytes) {
    if (is_tnef(bytes)) return bytes;
    if (bytes.size() > 16 && is_tnef(bytes.mid(16))) return bytes.mid(16);  // the interface id before it
    return {};
}

// Returns a message the caller must unref, or null when the stream is no TNEF. Times and place go
// to `more` instead of the header.
GMimeMessage* build(const QByteArray& stream, int depth_left,
                    std::vector<std::pair<QString, QString>>& more) {
    const std::optional<TnefContent> content = read_tnef(stream);
    if (!content) return nullptr;
    const Attributes a = read_attributes(stream);
    const mapi::Properties& p = a.props;
    int cp = p.string_codepage();
    // Zero means the property list names no code page; the one from the stream's own attribute is
    // used instead.
    if (cp == 0) cp = a.oem_codepage;
    GMimeMessage* m = g_mime_message_new(TRUE);
    QString subject = p.text(mapi::kSubject, cp);
    if (subject.isEmpty()) subject = trimmed_text(a.subject, cp);
    if (!subject.isEmpty()) g_mime_message_set_subject(m, header_text(subject).constData(), "utf-8");
    // The SMTP form is preferred because an address without an @ would end up as a group in
    // add_address.
    QString address = p.text(mapi::kSenderSmtpAddress, cp);
    if (address.isEmpty()) address = p.text(mapi::kSenderEmail, cp);
    QString name = p.text(mapi::kSenderName, cp);
    if (name.isEmpty()) name = p.text(mapi::kSentRepresentingName, cp);
    add_address(g_mime_message_get_from(m), name, address);
    // Only display names are at hand here, parted by semicolons: "Ann; Bob" becomes two groups
    // without addresses.
    for (const QString& to : p.text(mapi::kDisplayTo, cp).split(u';', Qt::SkipEmptyParts))
        add_address(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_TO), to.trimmed(), {});
    std::optional<QDateTime> sent = p.time(mapi::kClientSubmitTime);
    if (!sent) sent = a.sent;
    if (sent) set_date(m, *sent);

    // A task's and an appointment's own times and place.
    const QString kind = p.text(mapi::kMessageClass, cp).isEmpty() ? trimmed_text(a.message_class, cp)
                                                                   : p.text(mapi::kMessageClass, cp);
    // Matching by prefix also takes in longer classes, such as "IPM.Schedule.Meeting.Request".
    const bool task = kind.startsWith(QLatin1String("IPM.Task"), Qt::CaseInsensitive);
    const bool appointment = kind.startsWith(QLatin1String("IPM.Appointment"), Qt::CaseInsensitive) ||
                             kind.startsWith(QLatin1String("IPM.Schedule.Meeting"), Qt::CaseInsensitive);
    if (task || appointment) {
        const QByteArray set = task ? mapi::task_set() : mapi::appointment_set();
        // Each time is looked for first under its named property, then under the general one, then
        // in the stream's date attribute. A task has a due date and never an end, so the end
        // lookups are skipped for it.
        std::optional<QDateTime> start = p.time(mapi::Name{set, task ? kLidTaskStart : kLidAppointmentStart});
        if (!start) start = p.time(mapi::kStartDate);
        if (!start) start = a.start;
        std::optional<QDateTime> end = task ? std::nullopt : p.time(mapi::Name{set, kLidAppointmentEnd});
        if (!task && !end) end = p.time(mapi::kEndDate);
        if (!task && !end) end = a.end;
        const std::optional<QDateTime> due = task ? p.time(mapi::Name{set, kLidTaskDue}) : std::nullopt;
        const QString location = p.text(mapi::Name{mapi::appointment_set(), kLidLocation}, cp).trimmed();
        if (start) more.emplace_back(QStringLiteral("Start"), shown_date(*start));
        if (end) more.emplace_back(QStringLiteral("End"), shown_date(*end));
        if (due) more.emplace_back(QStringLiteral("Due"), shown_date(*due));
        if (!location.isEmpty())
            more.emplace_back(QStringLiteral("Location"), QString::fromUtf8(header_text(location)));
    }

    GMimeTextPart* body = g_mime_text_part_new_with_subtype(content->body_is_html ? "html" : "plain");
    g_mime_text_part_set_text(body, content->body.toUtf8().constData());
    if (content->files.empty()) {
        g_mime_message_set_mime_part(m, GMIME_OBJECT(body));
    } else {
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_mime_multipart_add(mixed, GMIME_OBJECT(body));
        for (const TnefFile& f : content->files) {
            GMimeObject* part = nullptr;
            if (f.embedded_message && depth_left > 0) {
                std::vector<std::pair<QString, QString>> inner_more;  // shown only one level down
                if (const QByteArray inner = tnef_stream(f.data); !inner.isEmpty())
                    if (GMimeMessage* im = build(inner, depth_left - 1, inner_more)) {
                        part = GMIME_OBJECT(g_mime_message_part_new_with_message("rfc822", im));
                        g_object_unref(im);
                    }
            }
            // An embedded message that could not be built is attached as a plain file with its raw
            // bytes. One found with no depth left is dropped entirely, so the nesting ends there.
            if (!part && !(f.embedded_message && depth_left <= 0)) part = file_part(f);
            if (!part) continue;
            g_mime_multipart_add(mixed, part);
            g_object_unref(part);
        }
        g_mime_message_set_mime_part(m, GMIME_OBJECT(mixed));
        g_object_unref(mixed);
    }
    g_object_unref(body);
    return m;
}

QByteArray serialised(GMimeObject* object) {
    GByteArray* buffer = g_byte_array_new();
    {
        GObjectPtr<GMimeStream> sink(g_mime_stream_mem_new_with_byte_array(buffer));
        // The stream must not own the buffer: it is released at the end of this block, while the
        // bytes are still to be copied below.
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(sink.get()), FALSE);
        g_mime_object_write_to_stream(object, nullptr, sink.get());
    }
    QByteArray out(reinterpret_cast<const char*>(buffer->data), qsizetype(buffer->len));
    g_byte_array_free(buffer, TRUE);
    return out;
}

}  // namespace

// With a `depth_left` of 1, messages embedded directly in this one are enclosed, but those inside
// them are left out; with 0 only the ordinary files remain.
std::optional<TnefMessage> tnef_message(const QByteArray& bytes, int depth_left) {
    const QByteArray stream = tnef_stream(bytes);
    if (stream.isEmpty()) return std::nullopt;
    ensure_gmime();
    TnefMessage out;
    GMimeMessage* m = build(stream, depth_left, out.more_fields);
    if (!m) return std::nullopt;
    out.mime = serialised(GMIME_OBJECT(m));
    g_object_unref(m);
    return out;
}

}  // namespace papyra
