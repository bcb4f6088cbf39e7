/*
 * Turns one taken file into a JobOutcome, either archiving it or converting it as a message.
 * run_job stamps the file before reading it, and the stamp is compared again just before filing,
 * so a file that changed in between ends the job as Changed. Inbox names claimed here are shared
 * with the window's thread, so each access to the set holds its mutex. RecentTakes carries what
 * one job of a key gave to the next.
 */
#include "ui/strip_worker.h"

#include "archive/index.h"
#include "archive/intake_index.h"
#include "base/files.h"
#include "convert/intake.h"
#include "convert/versions.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <sys/stat.h>

namespace papyra {
namespace {

// Not derived from std::exception, so run_job's handler for failures cannot mistake it for one.
struct ChangedWhileRead {};

// Throws ChangedWhileRead when the file is no longer what the job took.
void still_as_taken(const QString& path, const FileStamp& taken) {
    if (stamp_of(path) != taken) throw ChangedWhileRead{};
}

}  // namespace

FileStamp stamp_of(const QString& path) {
    struct stat st;
    FileStamp s;
    // A failed stat gives the default stamp, size -1. A file removed after it was taken therefore
    // compares unequal to its earlier stamp.
    if (::stat(file_name_bytes(path).constData(), &st) != 0) return s;
    s.size = qint64(st.st_size);
#ifdef __APPLE__
    const timespec& m = st.st_mtimespec;
    const timespec& c = st.st_ctimespec;
#else
    const timespec& m = st.st_mtim;
    const timespec& c = st.st_ctim;
#endif
    // Seconds are widened before the multiplication; 2 s and 5 ns give 2000000005.
    s.mtime_ns = qint64(m.tv_sec) * 1000000000 + m.tv_nsec;
    s.ctime_ns = qint64(c.tv_sec) * 1000000000 + c.tv_nsec;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    return s;
}

StripSeams& strip_seams() {
    static StripSeams seams;
    return seams;
}

void ClaimedNames::add(const QString& name) {
    QMutexLocker hold(&lock_);
    names_.insert(name);
}

void ClaimedNames::remove(const QString& name) {
    QMutexLocker hold(&lock_);
    names_.remove(name);
}

bool ClaimedNames::contains(const QString& name) const {
    QMutexLocker hold(&lock_);
    return names_.contains(name);
}

JobOutcome run_job(const Job& job, ClaimedNames& claims, const std::atomic<bool>& stopping,
                   RecentTakes& takes) {
    JobOutcome out;
    out.job = job;
    if (stopping) return out;  // Skipped: the file stays where it is
    const StripSeams& seams = strip_seams();
    out.taken = stamp_of(job.path);
    try {
        if (job.kind == JobKind::ForArchive) {
            // Read for the version comparison only: the archive functions get the path, not these
            // bytes.
            const QByteArray bytes = read_bytes(job.path);
            // A document has no Message-ID: only a longer text of the same
            // start is the same document.
            const std::optional<EarlierVersion> earlier = takes.earlier(job.key, bytes, job.taken_ms, false);
            if (seams.before_filing) seams.before_filing(job.path);
            still_as_taken(job.path, out.taken);
            // The earlier document may be gone by now; the file is then archived as a new one.
            const bool over = earlier && QFileInfo(earlier->document).isFile();
            const QString archived = over ? rearchive_markdown(job.path, earlier->document)
                                          : archive_markdown(job.path);
            takes.taken(job.key, bytes, job.taken_ms, {archived, QString()}, over);
        } else {
            QByteArray bytes;
            IntakeHooks hooks;
            hooks.before_copy = [&](const QString& copy) {
                // Noted in the outcome too, so the window can free the claim even when the job
                // fails later.
                claims.add(QFileInfo(copy).fileName());
                out.inbox_copy = copy;
            };
            hooks.before_filing = [&] {
                if (seams.before_filing) seams.before_filing(job.path);
                still_as_taken(job.path, out.taken);
            };
            if (!job.key.isEmpty())
                hooks.earlier_version = [&](const QByteArray& read) {
                    // Kept for takes.taken, which needs the same bytes once the conversion has
                    // returned.
                    bytes = read;
                    return takes.earlier(job.key, read, job.taken_ms);
                };
            const IntakeResult r = convert_and_index(job.path, hooks, &out.note);
            if (!job.key.isEmpty() && !r.already_present)
                takes.taken(job.key, bytes, job.taken_ms, {r.md_path, r.filed}, r.replaced);
            out.subject = r.subject;
            out.md_path = r.md_path;
            out.markdown = r.markdown;
            out.replaced = r.replaced;
            out.already_present = r.already_present;
        }
        out.status = JobOutcome::Status::Done;
    } catch (const ChangedWhileRead&) {
        out.status = JobOutcome::Status::Changed;
    } catch (const std::exception& e) {
        out.status = JobOutcome::Status::Failed;
        out.error = QString::fromUtf8(e.what());
    } catch (...) {
        // The window counts a job as in flight until its outcome arrives, so other thrown types
        // must end in one too.
        out.status = JobOutcome::Status::Failed;
        out.error = QStringLiteral("unexpected failure");
    }
    return out;
}

}  // namespace papyra
