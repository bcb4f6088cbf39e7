/*
 * Reads little-endian numbers from bytes and turns stored property values into text, integers,
 * dates and code pages. LeReader moves a position through a byte array, and after one failed read
 * the later ones fail too. Properties finds a value by id or by name, then checks its type, and
 * for numbers and dates its length, before converting it. The code page a message names selects,
 * through codepage_label(), the charset for its 8-bit text.
 */
#include "mime/mapi.h"

#include "mime/charset.h"


namespace papyra::mapi {

// The caller must have checked that two bytes are there. They are read as unsigned because a plain
// char may be signed, and 0xFF would then spread its sign bit over the result.
std::uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint16_t(u[0] | (u[1] << 8));
}

std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) |
           (std::uint32_t(u[3]) << 24);
}

// Comparing `n` with the bytes left, instead of adding it to the position, keeps a huge declared
// length from wrapping round. A failure is final: even a shorter read is refused afterwards.
bool LeReader::need(std::uint64_t n) {
    if (!ok_ || n > std::uint64_t(b_.size() - pos_)) {
        ok_ = false;
        return false;
    }
    return true;
}

std::uint8_t LeReader::u8() {
    if (!need(1)) return 0;
    return static_cast<std::uint8_t>(b_.at(pos_++));
}

std::uint16_t LeReader::u16() {
    if (!need(2)) return 0;
    const std::uint16_t v = le16(b_.constData() + pos_);
    pos_ += 2;
    return v;
}

std::uint32_t LeReader::u32() {
    if (!need(4)) return 0;
    const std::uint32_t v = le32(b_.constData() + pos_);
    pos_ += 4;
    return v;
}

// Empty both for a failed read and for n = 0; ok() tells them apart. The position moves only on
// success.
QByteArray LeReader::take(std::uint64_t n) {
    if (!need(n)) return {};
    QByteArray out = b_.mid(pos_, qsizetype(n));
    pos_ += qsizetype(n);
    return out;
}

void LeReader::skip(std::uint64_t n) {
    if (need(n)) pos_ += qsizetype(n);
}

// The pointer leads into the map and stays valid while more properties are added, since map nodes
// do not move.
const Value* Properties::get(std::uint16_t id) const {
    const auto it = values_.find(id);
    return it == values_.end() ? nullptr : &it->second;
}

QByteArray codepage_label(int codepage) {
    switch (codepage) {
    case 874: return "windows-874";
    case 932: return "shift_jis";
    case 936: return "gbk";
    case 949: return "euc-kr";
    case 950: return "big5";
    case 1200: return "utf-16le";
    case 20127: return "us-ascii";
    case 20866: return "koi8-r";
    case 21866: return "koi8-u";
    case 50220:
    case 50221:
    case 50222: return "iso-2022-jp";
    case 51932: return "euc-jp";
    case 54936: return "gb18030";
    case 65001: return "utf-8";
    default: break;
    }
    if (codepage >= 1250 && codepage <= 1258) return "windows-" + QByteArray::number(codepage);
    // The part number is the distance from 28590: 28591 is iso-8859-1 and 28605 is iso-8859-15.
    if (codepage >= 28591 && codepage <= 28606) return "iso-8859-" + QByteArray::number(codepage - 28590);
    return "windows-1252";
}

const Value* Properties::get(const Name& name) const {
    const auto it = named_.find(name);
    return it == named_.end() ? nullptr : &it->second;
}

// The first three fields of a GUID are stored little-endian, so 00062002 is written 02 20 06 00.
// Lookup compares these bytes exactly.
QByteArray appointment_set() { return QByteArray::fromHex("0220060000000000C000000000000046"); }

QByteArray task_set() { return QByteArray::fromHex("0320060000000000C000000000000046"); }

QString Properties::text(std::uint16_t id, int codepage) const { return text_of(get(id), codepage); }

QString Properties::text(const Name& name, int codepage) const { return text_of(get(name), codepage); }

std::optional<QDateTime> Properties::time(std::uint16_t id) const { return time_of(get(id)); }

std::optional<QDateTime> Properties::time(const Name& name) const { return time_of(get(name)); }

QString Properties::text_of(const Value* v, int codepage) {
    if (!v) return {};
    QString out;
    if (v->type == kUnicode) {
        // An odd last byte is ignored: five bytes give two units.
        const qsizetype units = v->data.size() / 2;
        out.reserve(units);
        for (qsizetype i = 0; i < units; ++i) out += QChar(le16(v->data.constData() + 2 * i));
    } else if (v->type == kString8) {
        out = decode_charset(v->data, codepage_label(codepage));
    } else {
        return {};
    }
    while (!out.isEmpty() && out.back() == QChar(0)) out.chop(1);
    return out;
}

std::optional<QByteArray> Properties::binary(std::uint16_t id) const {
    const Value* v = get(id);
    // An object's bytes are returned like binary ones. A property that is present but empty gives
    // an empty array, not nullopt.
    if (!v || (v->type != kBinary && v->type != kObject)) return std::nullopt;
    return v->data;
}

std::optional<std::int64_t> Properties::integer(std::uint16_t id) const {
    const Value* v = get(id);
    if (!v) return std::nullopt;
    // The cast to a signed type comes before widening, so FF FF reads as -1 and not 65535.
    if (v->type == kInt16 && v->data.size() >= 2) return std::int16_t(le16(v->data.constData()));
    // A boolean is expected in four bytes, like a 32-bit integer; a shorter one gives nothing.
    if ((v->type == kInt32 || v->type == kBoolean) && v->data.size() >= 4)
        return std::int32_t(le32(v->data.constData()));
    return std::nullopt;
}

std::optional<QDateTime> Properties::time_of(const Value* v) {
    if (!v || v->type != kSysTime || v->data.size() < 8) return std::nullopt;
    // The low half comes first. The high half is widened before the shift, which would otherwise
    // lose it.
    const std::uint64_t ticks = std::uint64_t(le32(v->data.constData())) |
                                (std::uint64_t(le32(v->data.constData() + 4)) << 32);
    // 100-ns ticks since 1601-01-01; years 1970 to 9999 only.
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
    constexpr std::int64_t kMaxSeconds = 253402300799LL;
    // This test must come before the subtraction, which is unsigned and would wrap for earlier
    // dates.
    if (ticks < kUnixEpoch) return std::nullopt;
    const std::int64_t seconds = std::int64_t((ticks - kUnixEpoch) / 10000000ULL);
    if (seconds > kMaxSeconds) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

namespace {

// An id that is absent, not an integer, or outside 1 to 65535 is passed over for the second one.
// The range is checked before the value is narrowed to int.
int first_codepage(const Properties& p, std::uint16_t first, std::uint16_t second) {
    for (const std::uint16_t id : {first, second})
        if (const std::optional<std::int64_t> cp = p.integer(id); cp && *cp > 0 && *cp < 65536)
            return int(*cp);
    return 0;
}

}  // namespace

int Properties::string_codepage() const { return first_codepage(*this, kMessageCodepage, kInternetCodepage); }

int Properties::body_codepage() const { return first_codepage(*this, kInternetCodepage, kMessageCodepage); }

}  // namespace papyra::mapi
