#pragma once
// ZIP archives written by the tests, whose headers may lie as a hostile
// archive's do.
#include <QByteArray>

#include <cstdint>
#include <vector>
#include <zlib.h>

namespace papyra::test {

inline QByteArray raw_deflate(const QByteArray& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// One entry of a ZIP written by the tests; the declared sizes may lie.
struct Entry {
    QByteArray name, data;
    bool deflate = true;
    std::int64_t declared = -1;  // uncompressed size to declare; -1: the true one
    std::uint16_t flags = 0;
    std::uint16_t method = 0xFFFF;  // to declare; 0xFFFF: as the data is
};

inline void le(QByteArray& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// `extras`, when given, holds each entry's extra fields, written in both headers.
inline QByteArray make_zip(const std::vector<Entry>& entries, const std::vector<QByteArray>& extras = {}) {
    QByteArray z, central;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const QByteArray extra = i < extras.size() ? extras[i] : QByteArray();
        const QByteArray body = e.deflate ? raw_deflate(e.data) : e.data;
        const std::uint16_t method = e.method != 0xFFFF ? e.method : (e.deflate ? 8 : 0);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size()));
        const std::uint64_t size = e.declared >= 0 ? std::uint64_t(e.declared) : std::uint64_t(e.data.size());
        const auto offset = std::uint32_t(z.size());
        auto header = [&](QByteArray& out, bool local) {
            out += local ? QByteArray("PK\x03\x04", 4) : QByteArray("PK\x01\x02", 4);
            if (!local) le(out, 20, 2);
            le(out, 20, 2), le(out, e.flags, 2), le(out, method, 2), le(out, 0, 4), le(out, crc, 4);
            le(out, std::uint64_t(body.size()), 4), le(out, size, 4),
                le(out, std::uint64_t(e.name.size()), 2), le(out, std::uint64_t(extra.size()), 2);
            if (!local) le(out, 0, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 4), le(out, offset, 4);
            out += e.name;
            out += extra;
        };
        header(z, true);
        z += body;
        header(central, false);
    }
    const auto at = std::uint32_t(z.size());
    z += central;
    z += QByteArray("PK\x05\x06", 4);
    le(z, 0, 4), le(z, entries.size(), 2), le(z, entries.size(), 2), le(z, std::uint64_t(central.size()), 4),
        le(z, at, 4);
    le(z, 0, 2);
    return z;
}

}  // namespace papyra::test
