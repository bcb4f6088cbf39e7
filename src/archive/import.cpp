#include "archive/import.h"

#include "archive/intake_index.h"
#include "archive/mailbox.h"
#include "base/error.h"
#include "base/files.h"
#include "convert/engine.h"
#include "convert/intake.h"
#include "settings/settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace papyra {
namespace {

// One message of the source: its bytes, or the file to read them from.
struct Item {
    QString name;  // as reports name it
    QString file;  // empty for a message of an mbox
    QByteArray bytes;
    QString keep_name;  // the name to file it under; empty: its thread ID's
};

bool message_file(const QString& name) {
    const QString lower = name.toLower();
    return lower.endsWith(QLatin1String(".eml")) || lower.endsWith(QLatin1String(".msg"));
}

bool is_maildir(const QString& dir) {
    return QFileInfo(QDir(dir).filePath(QStringLiteral("cur"))).isDir() ||
           QFileInfo(QDir(dir).filePath(QStringLiteral("new"))).isDir();
}

// The files of a Maildir's new/ and cur/, or of a folder and its sub-folders
// (.eml and .msg), in a steady order.
QStringList source_files(const QString& dir, bool maildir) {
    QStringList files;
    if (maildir) {
        for (const char* sub : {"new", "cur"}) {
            QDirIterator it(QDir(dir).filePath(QLatin1String(sub)), QDir::Files | QDir::Hidden);
            while (it.hasNext()) {
                const QString f = it.next();
                if (!QFileInfo(f).fileName().startsWith(u'.')) files << f;
            }
        }
    } else {
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (message_file(QFileInfo(f).fileName())) files << f;
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class Run {
public:
    Run(int total, const ImportProgress& progress) : total_(total), progress_(progress) {
        ensure_dir(ARCHIVE);
    }

    // Hands one message to the engine; waits while enough are under way.
    void add(Item item) {
        const std::int64_t bytes = item.file.isEmpty() ? item.bytes.size() : QFileInfo(item.file).size();
        // Few waiting at a time: an mbox of a hundred thousand messages is
        // never held whole.
        while (engine_.unfinished() >= 4 * default_workers() + 8) {
            std::unique_lock<std::mutex> hold(m_);
            room_.wait_for(hold, std::chrono::milliseconds(20));
        }
        EngineTask task;
        task.bytes = bytes;
        task.run = [this, item = std::move(item)](bool) { convert(item); };
        engine_.submit(std::move(task));
    }

    ImportSummary finish() {
        engine_.wait_idle();
        return summary_;
    }

private:
    void convert(const Item& item) {
        QString failure;
        bool converted = false, present = false;
        try {
            const QByteArray bytes = item.file.isEmpty() ? item.bytes : read_bytes(item.file);
            // The same message twice in one source (copies in a mailbox) may
            // meet on two workers, before either is in the index.
            const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
            {
                std::lock_guard<std::mutex> hold(m_);
                present = seen_.contains(digest);
                seen_.insert(digest);
            }
            // What an earlier run (or the strip) filed is known to the index
            // by its bytes: a run stopped part-way goes on where it stopped.
            if (!present) {
                const IntakeResult r = import_and_index(bytes, item.name, item.keep_name);
                present = r.already_present;
                converted = !present;
            }
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        std::lock_guard<std::mutex> hold(m_);
        if (!failure.isEmpty()) {
            ++summary_.failed;
            summary_.failures << (failure.startsWith(item.name) ? failure
                                                                : item.name + QStringLiteral(": ") + failure);
        } else if (present) {
            ++summary_.already_present;
        } else if (converted) {
            ++summary_.converted;
        }
        ++dealt_;
        if (progress_) progress_(dealt_, total_);
        room_.notify_all();
    }

    const int total_;
    const ImportProgress progress_;
    std::mutex m_;
    std::condition_variable room_;
    QSet<QByteArray> seen_;  // this run's messages, by digest
    ImportSummary summary_;
    int dealt_ = 0;
    ConversionEngine engine_;
};

}  // namespace

ImportSummary import_mail(const QString& source, const ImportProgress& progress) {
    const QFileInfo info(source);
    if (info.isFile()) {
        const int total = int(MboxReader::count(source));
        MboxReader box(source);
        Run run(total, progress);
        int n = 0;
        while (std::optional<QByteArray> bytes = box.next()) {
            Item item;
            item.name = QStringLiteral("%1, message %2").arg(readable(source)).arg(++n);
            item.bytes = std::move(*bytes);
            run.add(std::move(item));
        }
        return run.finish();
    }
    if (!info.isDir()) throw Error(QStringLiteral("%1: no such file or folder").arg(readable(source)));
    const bool maildir = is_maildir(source);
    const QStringList files = source_files(source, maildir);
    Run run(int(files.size()), progress);
    for (const QString& f : files) {
        Item item;
        item.name = readable(f);
        item.file = f;
        // A Maildir's names say nothing to a person; a folder's do.
        if (!maildir) item.keep_name = QFileInfo(f).fileName();
        run.add(std::move(item));
    }
    return run.finish();
}

}  // namespace papyra
