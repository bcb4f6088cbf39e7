// Any bytes, read as UTF-8 (broken sequences become U+FFFD), must convert
// without a crash, a hang or a runaway allocation.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "base/error.h"
#include "html/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        (void)papyra::convert_html(html);
    } catch (const papyra::Error&) {}
    return 0;
}
