// backfill's first step: what the inbox holds is converted as the strip
// would convert it, before the outbox's documents are filed.
#include "archive/search.h"

#include "archive/intake_index.h"

#include "base/files.h"
#include "base/inbox_lock.h"
#include "convert/engine.h"
#include "convert/failed_record.h"
#include "convert/intake.h"
#include "settings/settings.h"

#include <QDir>

#include <algorithm>
#include <mutex>

namespace papyra {

// Converts the .eml and .msg files of the inbox under the inbox lock, one engine task per file,
// and returns how many succeeded. When the lock is held elsewhere it converts nothing and sets
// left_to_strip. Tasks share the count, the failure list and the failed record, all changed under
// one mutex.
int convert_inbox(QStringList& failed, bool& left_to_strip) {
    failed.clear();
    left_to_strip = false;
    if (!QFileInfo(INBOX).isDir()) return 0;
    InboxLock lock(INBOX);
    if (!lock.try_acquire()) {
        left_to_strip = true;
        return 0;
    }
    FailedRecord record(lock.failed_record_path(), INBOX);
    record.load();
    QStringList names;
    for (const DirEntry& e : list_dir(INBOX)) {
        const QString lower = e.name.toLower();
        const qsizetype dot = lower.lastIndexOf(u'.');
        // Skips names without a dot and those whose only dot comes first: ".eml" gives 0, "a.eml"
        // gives 1.
        if (dot <= 0) continue;
        const QString ext = lower.mid(dot);
        if (ext == QLatin1String(".eml") || ext == QLatin1String(".msg")) names << e.name;
    }
    std::sort(names.begin(), names.end());
    std::mutex m;
    int converted = 0;
    {
        ConversionEngine engine;
        for (const QString& name : names) {
            EngineTask task;
            const QString path = QDir(INBOX).filePath(name);
            task.bytes = std::max<qint64>(failed_file_now(path).size, 0);
            task.run = [&, name, path](bool) {
                // Taken before converting, so a file that changes meanwhile is recorded as it was
                // when the attempt began.
                const FailedFile as = failed_file_now(path);
                try {
                    convert_and_index(path);
                    std::lock_guard<std::mutex> hold(m);
                    ++converted;
                    record.remove(name);
                } catch (const std::exception& e) {
                    std::lock_guard<std::mutex> hold(m);
                    failed << QString::fromUtf8(e.what());
                    // The strip leaves it alone until it changes.
                    record.add(name, as);
                }
            };
            engine.submit(std::move(task));
        }
        // The tasks hold references to locals here, so they must finish before those are read or
        // destroyed.
        engine.wait_idle();
    }
    // Tasks may fail in any order; sorting makes the list repeatable.
    failed.sort();
    return converted;
}

}  // namespace papyra
