// Any text through the noise stripper: no crash, no hang, and a result no
// longer than the text plus the blank line that separates two messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "base/error.h"
#include "convert/noise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QString out = papyra::strip_noise(text);
        if (out.size() > text.size() + text.count(u'\n') + 1) std::abort();
    } catch (const papyra::Error&) {}
    return 0;
}
