#include "mime/tnef.h"

#include "mime/charset.h"
#include "mime/mapi.h"
#include "mime/message_id.h"
#include "mime/rtf.h"

namespace papyra {
namespace {

constexpr std::uint32_t kSignature = 0x223E9F78;
constexpr std::uint8_t kLevelMessage = 1;
constexpr std::uint8_t kLevelAttachment = 2;

// Attribute ids (type in the high word, as the stream has them).
constexpr std::uint32_t kAttBody = 0x0002800C;
constexpr std::uint32_t kAttMsgProps = 0x00069003;
constexpr std::uint32_t kAttOemCodepage = 0x00069007;
constexpr std::uint32_t kAttAttachRenddata = 0x00069002;
constexpr std::uint32_t kAttAttachTitle = 0x00018010;
constexpr std::uint32_t kAttAttachData = 0x0006800F;
constexpr std::uint32_t kAttAttachment = 0x00069005;

constexpr int kMaxAttributes = 100000;
constexpr std::uint32_t kMaxProperties = 10000;
constexpr std::uint32_t kMaxValues = 10000;

bool variable_type(std::uint16_t type) {
    return type == mapi::kString8 || type == mapi::kUnicode || type == mapi::kBinary || type == mapi::kObject;
}

// The size of one fixed value in the stream (4 bytes at least); 0 for a type
// the stream cannot be read past.
int fixed_size(std::uint16_t type) {
    switch (type) {
    case 0x0001:  // null
    case mapi::kInt16:
    case mapi::kInt32:
    case 0x0004:  // float
    case 0x000A:  // error
    case mapi::kBoolean: return 4;
    case 0x0005:  // double
    case 0x0006:  // currency
    case 0x0007:  // application time
    case mapi::kInt64:
    case mapi::kSysTime: return 8;
    case 0x0048: return 16;  // GUID
    default: return 0;
    }
}

// A MAPI property list as a TNEF attribute holds it; what reads cleanly
// before a fault is kept.
mapi::Properties read_properties(const QByteArray& bytes) {
    mapi::Properties props;
    mapi::LeReader r(bytes);
    const std::uint32_t count = r.u32();
    for (std::uint32_t i = 0; i < count && i < kMaxProperties && r.ok(); ++i) {
        const std::uint32_t tag = r.u32();
        const auto type = std::uint16_t(tag & 0xFFFF);
        const auto id = std::uint16_t(tag >> 16);
        mapi::Name name;
        if (id >= 0x8000) {  // a named property: its name follows
            name.guid = r.take(16);
            if (r.u32() == 0) {
                name.lid = r.u32();
            } else {
                const std::uint32_t len = r.u32();
                r.skip((std::uint64_t(len) + 3) & ~std::uint64_t(3));
            }
        }
        const auto base = std::uint16_t(type & ~mapi::kMultiValue & 0x0FFF);
        const bool multi = type & mapi::kMultiValue;
        const std::uint32_t values = (multi || variable_type(base)) ? r.u32() : 1;
        if (values > kMaxValues) return props;
        for (std::uint32_t v = 0; v < values && r.ok(); ++v) {
            mapi::Value value;
            value.type = base;
            if (variable_type(base)) {
                const std::uint32_t len = r.u32();
                if (len > std::uint32_t(r.left())) return props;
                value.data = r.take(len);
                r.skip((4 - len % 4) % 4);
                if (base == mapi::kObject) value.data = value.data.mid(16);  // the interface id
            } else {
                const int size = fixed_size(base);
                if (size == 0) return props;
                value.data = r.take(std::uint64_t(size));
            }
            if (r.ok() && v == 0 && !multi && !name.guid.isEmpty() && name.lid != 0)
                props.set_named(name, value);
            if (r.ok() && v == 0 && !multi) props.set(id, std::move(value));
        }
    }
    return props;
}

struct File {
    TnefFile file;
    QString short_name;
    mapi::Properties props;  // read once the message's code page is known
    bool has_data = false;   // an empty file is one; an embedded message or a link is none
};

QString cleaned_name(QString name) {
    while (!name.isEmpty() && name.back() == QChar(0)) name.chop(1);
    return name.trimmed();
}

// A MIME tag as a content type: "type/subtype" of RFC 2045 token characters
// in lower case, else none (a tag holding a line break or a parameter is no
// type the document can name).
QString media_type(const QString& tag) {
    static const QString specials = QStringLiteral("()<>@,;:\\\"/[]?=");
    QString t = cleaned_name(tag).toLower();
    const qsizetype slash = t.indexOf(u'/');
    if (slash <= 0 || slash + 1 >= t.size()) return {};
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = t.at(i).unicode();
        if (i == slash) continue;
        if (c <= 0x20 || c >= 0x7F || specials.contains(QChar(c))) return {};
    }
    return t;
}

}  // namespace

mapi::Properties tnef_properties(const QByteArray& bytes) { return read_properties(bytes); }

bool is_tnef(const QByteArray& bytes) {
    return bytes.size() >= 6 && mapi::le32(bytes.constData()) == kSignature;
}

std::optional<TnefContent> read_tnef(const QByteArray& bytes) {
    if (!is_tnef(bytes)) return std::nullopt;
    mapi::LeReader r(bytes, 6);  // signature and key
    std::vector<File> files;
    mapi::Properties message;
    QByteArray plain;
    int oem_codepage = 0;
    int past_cap = 0;  // attachments begun past the cap
    for (int n = 0; n < kMaxAttributes && r.left() >= 9; ++n) {
        const std::uint8_t level = r.u8();
        const std::uint32_t id = r.u32();
        const std::uint32_t length = r.u32();
        if (length > std::uint32_t(r.left())) break;  // a length past the end: the stream is cut there
        const QByteArray data = r.take(length);
        r.skip(std::min<qsizetype>(2, r.left()));  // checksum
        if (level == kLevelMessage) {
            if (id == kAttBody) plain = data;
            else if (id == kAttMsgProps) message = read_properties(data);
            else if (id == kAttOemCodepage && data.size() >= 4)
                oem_codepage = int(mapi::le32(data.constData()));
        } else if (level == kLevelAttachment) {
            if (id == kAttAttachRenddata) {
                if (int(files.size()) >= kTnefMaxFiles) ++past_cap;
                else files.emplace_back();
            }
            if (files.empty() || past_cap > 0) continue;
            File& f = files.back();
            if (id == kAttAttachTitle) {
                f.short_name = cleaned_name(decode_charset(data, mapi::codepage_label(oem_codepage)));
            } else if (id == kAttAttachData) {
                f.file.data = data;
                f.has_data = true;
            } else if (id == kAttAttachment) {
                f.props = read_properties(data);
                const std::int64_t method =
                    f.props.integer(mapi::kAttachMethod).value_or(mapi::kAttachByValue);
                if (f.file.data.isEmpty())
                    if (const std::optional<QByteArray> bin = f.props.binary(mapi::kAttachDataBin))
                        if (method == mapi::kAttachByValue || method == mapi::kAttachEmbeddedMessage) {
                            f.file.data = *bin;
                            f.has_data = true;
                        }
                // A message, task or appointment of its own, as a TNEF stream.
                f.file.embedded_message = method == mapi::kAttachEmbeddedMessage;
            }
        }
    }
    // 8-bit string properties are in the message's code page, its body in
    // the internet one; the stream's OEM code page stands in for either.
    int strings_cp = message.string_codepage(), codepage = message.body_codepage();
    if (strings_cp == 0) strings_cp = oem_codepage;
    if (codepage == 0) codepage = oem_codepage;
    TnefContent out;
    out.files_left_out = past_cap;
    for (File& f : files) {
        for (const std::uint16_t name_id : {mapi::kAttachLongFilename, mapi::kDisplayName}) {
            if (!f.file.name.isEmpty()) break;
            f.file.name = cleaned_name(f.props.text(name_id, strings_cp));
        }
        f.file.content_type = media_type(f.props.text(mapi::kAttachMimeTag, strings_cp));
        if (f.file.name.isEmpty()) f.file.name = f.short_name;
        if (!f.has_data) continue;  // nothing of it to save
        out.files.push_back(std::move(f.file));
    }
    // What a mail program shows: the HTML, or the RTF (HTML it encapsulates
    // first), with the plain text before RTF that is only text.
    std::optional<RtfBody> rtf;
    if (const std::optional<QByteArray> compressed = message.binary(mapi::kRtfCompressed))
        if (const std::optional<QByteArray> raw = decompress_rtf(*compressed)) rtf = rtf_body(*raw);
    if (const mapi::Value* html = message.get(mapi::kBodyHtml)) {
        out.body = html->type == mapi::kBinary ? decode_charset(html->data, mapi::codepage_label(codepage))
                                               : message.text(mapi::kBodyHtml, codepage);
        out.body_is_html = true;
    } else if (rtf && rtf->html && !rtf->text.trimmed().isEmpty()) {
        out.body = rtf->text;
        out.body_is_html = true;
    } else if (!message.text(mapi::kBody, codepage).trimmed().isEmpty()) {
        out.body = message.text(mapi::kBody, codepage);
    } else if (!plain.isEmpty()) {
        out.body = decode_charset(plain, mapi::codepage_label(codepage));
    } else if (rtf) {
        out.body = rtf->text;
    }
    while (!out.body.isEmpty() && out.body.back() == QChar(0)) out.body.chop(1);
    out.message_id = message_ids(message.text(mapi::kInternetMessageId, codepage)).value(0);
    out.in_reply_to = message_ids(message.text(mapi::kInReplyToId, codepage)).join(u' ');
    out.references = message_ids(message.text(mapi::kInternetReferences, codepage)).join(u' ');
    return out;
}

}  // namespace papyra
