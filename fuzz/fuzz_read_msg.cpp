// Any bytes as an Outlook .msg (compound file and MAPI properties): no crash,
// no hang, and when it reads, MIME that the message reader takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mime/message.h"
#include "mime/outlook_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QByteArray> mime = papyra::outlook_msg_to_mime(bytes);
    if (!mime) return 0;
    try {
        (void)papyra::read_message(*mime, QStringLiteral("fuzz.msg"));
    } catch (...) {
        std::abort();  // what the builder writes is always a message
    }
    return 0;
}
