// Any bytes as the window's state file: a record or the empty record, and
// whatever it reads is written back in a form that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/error.h"
#include "ui/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const papyra::SavedState s = papyra::parse_state(bytes);
        const QString name = s.name.value_or(QString()), topic = s.topic.value_or(QString());
        const papyra::SavedState again = papyra::parse_state(papyra::state_json(name, topic));
        if (again.name != name || again.topic != topic) std::abort();
        // Any text, taken from the bytes, survives the round trip as well.
        const QString text = QString::fromUtf8(bytes);
        if (papyra::parse_state(papyra::state_json(text, name)).name != text) std::abort();
    } catch (const papyra::Error&) {}
    return 0;
}
