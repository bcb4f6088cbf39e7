// The archive's header reader on any text: subject, sender and date are one
// line each, whatever the first lines hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "archive/index.h"
#include "base/error.h"

namespace {
bool one_line(const QString& value) {
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029)
            return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const papyra::Headers h = papyra::_extract_headers(text);
        if (!one_line(h.subject) || !one_line(h.sender) || !one_line(h.date)) std::abort();
    } catch (const papyra::Error&) {}
    return 0;
}
