// Any bytes as a ZIP archive: the listing and every entry's read stay within
// the archive's bytes and the bounds, whatever the headers declare.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "attach/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    papyra::attach::ZipArchive zip(bytes);
    if (zip.entries().size() > std::size_t(papyra::attach::kZipMaxEntries)) std::abort();
    std::int64_t total = 0;
    for (const papyra::attach::ZipEntry& e : zip.entries()) {
        if (e.name.isEmpty() || e.name.size() > papyra::attach::kZipMaxNameLength) std::abort();
        const papyra::attach::ZipArchive::Read r = zip.read(e);
        if (r.bytes.size() > papyra::attach::kZipMaxEntryBytes) std::abort();
        total += r.bytes.size();
    }
    if (total > papyra::attach::ReadBudget::kInflatedBytes) std::abort();
    return 0;
}
