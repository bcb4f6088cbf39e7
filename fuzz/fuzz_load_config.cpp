// Any bytes as papyra.toml: the loader gives a configuration or our Error
// (a parse error, a wrong type, an empty path), nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QFile>
#include <QTemporaryDir>

#include "base/error.h"
#include "base/text_classes.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;  // one folder for the whole run
    if (!dir.isValid()) std::abort();
    {
        QFile f(dir.filePath(QStringLiteral("papyra.toml")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        const papyra::Config cfg = papyra::_load_config(dir.path());
        // An empty folder path must never get through.
        if (papyra::text::trim(cfg.inbox).isEmpty() || papyra::text::trim(cfg.outbox).isEmpty()) std::abort();
    } catch (const papyra::Error&) {}
    return 0;
}
