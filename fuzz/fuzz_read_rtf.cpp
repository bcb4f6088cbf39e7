// Any bytes as compressed RTF (the first byte chooses compressed or raw RTF):
// no crash, no hang, output within the cap, and the RTF read to text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mime/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    QByteArray rtf = bytes;
    if (data[0] & 1) {
        const std::optional<QByteArray> raw = papyra::decompress_rtf(bytes);
        if (!raw) return 0;
        if (raw->size() > papyra::kRtfMaxBytes) std::abort();
        rtf = *raw;
    }
    const papyra::RtfBody body = papyra::rtf_body(rtf);
    if (body.text.size() > 2 * rtf.size() + 16) std::abort();  // never more than the input says
    return 0;
}
