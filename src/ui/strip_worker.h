#pragma once
// The strip's jobs, run by the conversion engine (convert/engine.h) off the
// thread that draws the window, each reporting back what came of it.
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace papyra {

class RecentTakes;

// One state of a file: appending, truncating or replacing it changes at
// least one field. A path with nothing at it has size -1.
struct FileStamp {
    qint64 size = -1;
    qint64 mtime_ns = 0;
    qint64 ctime_ns = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool exists() const { return size >= 0; }
    bool operator==(const FileStamp& o) const {
        return size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns && device == o.device &&
               inode == o.inode;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// Links followed: a link dropped onto the strip stands for its target.
FileStamp stamp_of(const QString& path);

// Knobs the window's tests turn. Set them before the window opens.
struct StripSeams {
    // How long a new file must stay unchanged before it is taken, where the
    // file's completeness is not learnt from the system's events (files there
    // at start, file systems whose events cannot be trusted or had).
    int settle_ms = 1000;
    // How often folders the watcher does not cover are listed, and a strip
    // without the inbox's lock tries for it again.
    int poll_ms = 1000;
    // Runs on the worker thread with the job's path just before a message or
    // document is filed; a test blocks here to hold a conversion. Closing the
    // window requests the worker thread's interruption before it waits.
    // A test that blocks here polls ConversionEngine::current_stopping().
    std::function<void(const QString& path)> before_filing;
    // Stands in for starting a folder's events: gives the paths that could
    // not be watched. Empty: the system's own.
    std::function<QStringList(const QStringList& paths)> add_watches;
    // Stands in for asking whether a folder's file system gives events that
    // can be trusted. Empty: asked of the file system.
    std::function<bool(const QString& dir)> events_trusted;
};
StripSeams& strip_seams();

// Inbox names a conversion is about to occupy with its copy of a dropped
// file: the worker claims a name before the copy appears, the window frees
// it once it has heard the outcome, and the window's listings pass claimed
// names over, so no copy is taken a second time as a new message.
class ClaimedNames {
public:
    void add(const QString& name);
    void remove(const QString& name);
    bool contains(const QString& name) const;

private:
    mutable QMutex lock_;
    QSet<QString> names_;
};

enum class JobKind { Drop, Inbox, ForArchive };

struct Job {
    quint64 id = 0;
    JobKind kind = JobKind::Drop;
    QString path;
    // The version rule's key (convert/versions.h): the watched name, or empty
    // for a file dropped from elsewhere. Jobs of one key run in take order.
    QString key;
    qint64 taken_ms = 0;  // on the window's steady clock
};

struct JobOutcome {
    enum class Status {
        Done,
        Failed,
        Changed,  // the file changed while it was read: nothing filed, to be taken again
        Skipped,  // the window was closing before the job began
    };
    Job job;
    Status status = Status::Skipped;
    QString subject, md_path, markdown;  // a conversion that is Done
    bool replaced = false;               // Done: an earlier version's document was written over
    bool already_present = false;        // Done: converted before, md_path names that document
    QString note;                        // Done: what the conversion adds to say (a reused Message-ID)
    QString error;                       // Failed: what went wrong
    QString inbox_copy;                  // Drop: where the copy went, when one was made
    FileStamp taken;                     // the file as the job found it
};

// Runs one job to its end on the calling thread; never throws. `stopping`
// set before the job begins skips it. `takes` holds what earlier versions of
// watched files gave.
JobOutcome run_job(const Job& job, ClaimedNames& claims, const std::atomic<bool>& stopping,
                   RecentTakes& takes);

}  // namespace papyra
