// Any documents through the thread rendering: the input split at NUL bytes
// into up to eight documents, oldest first. No crash, no hang, and every
// message's heading in the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <QString>
#include <QStringList>

#include "convert/thread_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<QString> documents;
    for (const QString& d : text.split(QChar(0))) {
        if (documents.size() == 8) break;
        bool repeated = false;
        for (const QString& earlier : documents) repeated = repeated || earlier == d;
        if (!repeated) documents.push_back(d);
    }
    const QString thread = papyra::render_thread(documents);
    if (thread.count(QStringLiteral("## ")) < qsizetype(documents.size())) std::abort();
    return 0;
}
