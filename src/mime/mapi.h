#pragma once
// MAPI properties as Outlook's file formats carry them (the attribute stream of
// a winmail.dat and the property streams of a .msg): a value per property id,
// and the few readings of one that a message needs. Every read is bounded by
// the bytes at hand; nothing here trusts a declared size.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace papyra::mapi {

// Property types (the low word of a property tag).
enum Type : std::uint16_t {
    kInt16 = 0x0002,
    kInt32 = 0x0003,
    kBoolean = 0x000B,
    kObject = 0x000D,
    kInt64 = 0x0014,
    kString8 = 0x001E,
    kUnicode = 0x001F,
    kSysTime = 0x0040,
    kBinary = 0x0102,
    kMultiValue = 0x1000,
};

// Property ids (the high word of a property tag) that a message is read from.
enum Id : std::uint16_t {
    kMessageClass = 0x001A,
    kSubject = 0x0037,
    kClientSubmitTime = 0x0039,
    kStartDate = 0x0060,
    kEndDate = 0x0061,
    kSentRepresentingName = 0x0042,
    kSentRepresentingAddrType = 0x0064,
    kSentRepresentingEmail = 0x0065,
    kTransportMessageHeaders = 0x007D,
    kSenderName = 0x0C1A,
    kSenderAddrType = 0x0C1E,
    kSenderEmail = 0x0C1F,
    kRecipientType = 0x0C15,
    kDisplayCc = 0x0E03,
    kDisplayTo = 0x0E04,
    kDeliveryTime = 0x0E06,
    kBody = 0x1000,
    kInternetMessageId = 0x1035,
    kInternetReferences = 0x1039,
    kInReplyToId = 0x1042,
    kRtfCompressed = 0x1009,
    kBodyHtml = 0x1013,
    kDisplayName = 0x3001,
    kAddrType = 0x3002,
    kEmailAddress = 0x3003,
    kAttachDataBin = 0x3701,  // also the embedded message (as an object)
    kAttachFilename = 0x3704,
    kAttachMethod = 0x3705,
    kAttachLongFilename = 0x3707,
    kAttachMimeTag = 0x370E,
    kSmtpAddress = 0x39FE,
    kInternetCodepage = 0x3FDE,
    kMessageCodepage = 0x3FFD,
    kSenderSmtpAddress = 0x5D01,
    kSentRepresentingSmtpAddress = 0x5D02,
};

// How an attachment is held (PR_ATTACH_METHOD).
constexpr std::int64_t kAttachByValue = 1;
constexpr std::int64_t kAttachEmbeddedMessage = 5;
constexpr std::int64_t kAttachOle = 6;

struct Value {
    std::uint16_t type = 0;  // without the multi-value flag
    QByteArray data;         // a fixed value's bytes (little-endian), or a variable one's
};

// A named property: its property set (a GUID as the file stores it, 16
// bytes) and its numeric name.
struct Name {
    QByteArray guid;
    std::uint32_t lid = 0;
    bool operator<(const Name& o) const { return guid != o.guid ? guid < o.guid : lid < o.lid; }
};

// The property sets of appointments and tasks ({00062002-...}, {00062003-...}).
QByteArray appointment_set();
QByteArray task_set();

// The first value of each property id, and of each named property.
class Properties {
public:
    void set(std::uint16_t id, Value v) { values_.emplace(id, std::move(v)); }
    void set_named(const Name& name, Value v) { named_.emplace(name, std::move(v)); }
    bool has(std::uint16_t id) const { return values_.count(id) != 0; }
    const Value* get(std::uint16_t id) const;
    const Value* get(const Name& name) const;

    // A string property as text: Unicode as UTF-16LE, 8-bit ones in `codepage`
    // (a Windows code page number; Windows-1252 when 0 or unknown); trailing
    // NULs dropped. Empty when absent or of another type.
    QString text(std::uint16_t id, int codepage) const;
    std::optional<QByteArray> binary(std::uint16_t id) const;
    std::optional<std::int64_t> integer(std::uint16_t id) const;
    // A FILETIME as a UTC date; nothing when absent or out of range.
    std::optional<QDateTime> time(std::uint16_t id) const;
    std::optional<QDateTime> time(const Name& name) const;
    QString text(const Name& name, int codepage) const;

    // The code page of the message's 8-bit string properties: the message
    // code page, else the internet one; 0 when it names neither.
    int string_codepage() const;
    // The code page of its body (the 8-bit plain text and the HTML bytes):
    // the internet code page, else the message one; 0 when it names neither.
    int body_codepage() const;

private:
    static QString text_of(const Value* v, int codepage);
    static std::optional<QDateTime> time_of(const Value* v);
    std::map<std::uint16_t, Value> values_;
    std::map<Name, Value> named_;
};

// The charset label GMime and the decoders know for a Windows code page.
QByteArray codepage_label(int codepage);

// Bounded little-endian reading of a byte array; a read past the end gives
// zeros and marks the reader failed, so that loops over it stop.
class LeReader {
public:
    explicit LeReader(const QByteArray& bytes, qsizetype pos = 0) : b_(bytes), pos_(pos) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    QByteArray take(std::uint64_t n);
    void skip(std::uint64_t n);
    qsizetype pos() const { return pos_; }
    qsizetype left() const { return ok_ ? b_.size() - pos_ : 0; }
    bool ok() const { return ok_; }

private:
    bool need(std::uint64_t n);
    const QByteArray& b_;
    qsizetype pos_;
    bool ok_ = true;
};

std::uint16_t le16(const char* p);
std::uint32_t le32(const char* p);

}  // namespace papyra::mapi
