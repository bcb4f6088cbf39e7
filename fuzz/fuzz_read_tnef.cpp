// Any bytes as a winmail.dat: no crash, no hang, at most the capped number of
// files, and no file larger than the stream that held it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mime/tnef.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<papyra::TnefContent> t = papyra::read_tnef(bytes);
    if (!t) return 0;
    if (t->files.size() > size_t(papyra::kTnefMaxFiles)) std::abort();
    for (const papyra::TnefFile& f : t->files)
        if (f.data.size() > bytes.size()) std::abort();
    return 0;
}
