// Any bytes as an Outlook .msg (compound file and MAPI properties): no crash,
// no hang, reading held to its budget of a few times the file's size, and
// when it reads, MIME that the message reader takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mime/message.h"
#include "mime/outlook_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    papyra::MsgReading reading;
    const std::optional<QByteArray> mime = papyra::outlook_msg_to_mime(bytes, &reading);
    // Every stream byte taken from the compound file counts against the
    // budget, and the budget stays a small multiple of the file: storages
    // that share streams or chains cannot make reading grow with their square.
    if (reading.bytes_read > reading.budget || reading.budget > 8 * qint64(size) + (2 << 20)) std::abort();
    if (!mime) return 0;
    try {
        (void)papyra::read_message(*mime, QStringLiteral("fuzz.msg"));
    } catch (...) {
        std::abort();  // what the builder writes is always a message
    }
    return 0;
}
