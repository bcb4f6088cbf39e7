// Any bytes as an attached calendar: no crash, no hang, never a raw
// component line, and an output bounded by the reader's caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "attach/calendar.h"
#include "attach/text_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = papyra::attach::decode_text(bytes, QByteArray());
    const papyra::attach::Calendar cal = papyra::attach::read_calendar(text);
    if (cal.markdown.contains(QLatin1String("\nBEGIN:VEVENT"))) std::abort();
    if (cal.events < 0 || cal.uids.size() > papyra::attach::kCalendarMaxEvents) std::abort();
    return 0;
}
