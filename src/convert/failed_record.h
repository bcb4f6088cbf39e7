#pragma once
// The inbox's files that failed to convert, kept in .papyra-failed.json beside
// the inbox's lock file (outside the inbox), so that a strip started later
// does not take a bad file again and again: it is taken again only once it no
// longer matches its record (name, size, modification time). A backfill,
// asked for by the user, tries every message and names those that fail.
// Only whoever holds the inbox's lock writes it.
#include <QHash>
#include <QString>

namespace papyra {

struct FailedFile {
    qint64 size = -1;
    qint64 mtime_ns = 0;
    bool operator==(const FailedFile& o) const { return size == o.size && mtime_ns == o.mtime_ns; }
    bool operator!=(const FailedFile& o) const { return !(*this == o); }
};

// As the file at path is now; size -1 when nothing is there.
FailedFile failed_file_now(const QString& path);

class FailedRecord {
public:
    // `record` is the file's path; `inbox` the folder the names are in (one
    // record file may serve several inboxes that share a parent folder).
    FailedRecord(const QString& record, const QString& inbox);

    // Read from the file; a missing or unreadable one is an empty record.
    void load();
    // Whether the named file still is as it was when it failed.
    bool still_failed(const QString& name) const;
    // Changes are written at once; a failure to write is ignored (the
    // record only spares work: at worst a bad file is tried again).
    void add(const QString& name, const FailedFile& as);
    void remove(const QString& name);
    // Forgets names whose files have gone from the inbox.
    void prune();
    const QHash<QString, FailedFile>& entries() const { return entries_; }

private:
    void save() const;
    QString record_, inbox_;
    QHash<QString, FailedFile> entries_;
};

}  // namespace papyra
