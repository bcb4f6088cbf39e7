/*
 * Keeps a table of file names with size and modification time in memory and mirrors it to a JSON
 * object that has one array per inbox. load() fills the table and has to come before the first
 * change, since save() replaces the inbox's whole array with what the table holds. A lookup
 * compares the stored values with a fresh stat of the file, so an edited or replaced file stops
 * matching without its entry being touched.
 */
#include "convert/failed_record.h"

#include "base/files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace papyra {
namespace {

// The key of an inbox in the record: its absolute path, links resolved.
QString inbox_key(const QString& inbox) {
    // canonicalFilePath() is empty for a path that does not exist; the cleaned absolute path then
    // serves as the key.
    const QString canonical = QFileInfo(inbox).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(inbox).absoluteFilePath()) : canonical;
}

QJsonObject read_record(const QString& path) {
    try {
        const QJsonDocument doc = QJsonDocument::fromJson(read_bytes(path));
        return doc.isObject() ? doc.object() : QJsonObject();
    } catch (const Error&) {
        return {};
    }
}

}  // namespace

FailedFile failed_file_now(const QString& path) {
    struct stat st;
    FailedFile f;
    // On failure the defaults stay, and their size of -1, which no real file has, is what prune()
    // looks for.
    if (::stat(file_name_bytes(path).constData(), &st) != 0) return f;
    f.size = qint64(st.st_size);
    // Widened before multiplying, so the product is computed in 64 bits: 5 s and 7 ns give
    // 5000000007.
    f.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return f;
}

FailedRecord::FailedRecord(const QString& record, const QString& inbox) : record_(record), inbox_(inbox) {}

void FailedRecord::load() {
    entries_.clear();
    const QJsonArray files = read_record(record_).value(inbox_key(inbox_)).toArray();
    for (const auto& v : files) {
        const QJsonObject o = v.toObject();
        // Names are kept as their bytes (hex), which any name has.
        const QString name = name_from_bytes(
            QByteArray::fromHex(o.value(QStringLiteral("name")).toString().toLatin1()));
        // A damaged entry without a usable name is passed over, and the rest still load.
        if (name.isEmpty()) continue;
        FailedFile f;
        f.size = qint64(o.value(QStringLiteral("size")).toDouble(-1));
        // Nanoseconds since 1970 are beyond 2^53, where a JSON double loses whole units, so they
        // travel as a decimal string; a rounded time would not match its file again.
        f.mtime_ns = o.value(QStringLiteral("mtime_ns")).toString().toLongLong();
        entries_.insert(name, f);
    }
}

bool FailedRecord::still_failed(const QString& name) const {
    const auto it = entries_.constFind(name);
    return it != entries_.constEnd() && *it == failed_file_now(QDir(inbox_).filePath(name));
}

void FailedRecord::add(const QString& name, const FailedFile& as) {
    entries_.insert(name, as);
    save();
}

void FailedRecord::remove(const QString& name) {
    // Writes only when the name was there, so removing an unknown one costs no disk access.
    if (entries_.remove(name)) save();
}

void FailedRecord::prune() {
    bool changed = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (failed_file_now(QDir(inbox_).filePath(it.key())).size < 0) {
            // erase() gives the next entry, so the iterator is advanced only in the other branch.
            it = entries_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) save();
}

void FailedRecord::save() const {
    // Read afresh so that the arrays of other inboxes sharing the file are carried over.
    QJsonObject all = read_record(record_);
    QJsonArray files;
    for (auto it = entries_.constBegin(); it != entries_.constEnd(); ++it) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), QString::fromLatin1(file_name_bytes(it.key()).toHex()));
        // For people reading the file; load() takes the name from the hex alone, as "612e656d6c"
        // for "a.eml".
        o.insert(QStringLiteral("shown"), readable(it.key()));
        o.insert(QStringLiteral("size"), double(it->size));
        o.insert(QStringLiteral("mtime_ns"), QString::number(it->mtime_ns));
        files.append(o);
    }
    const QString key = inbox_key(inbox_);
    // An inbox with no failures left loses its key instead of keeping an empty array.
    if (files.isEmpty()) all.remove(key);
    else all.insert(key, files);
    try {
        write_bytes(record_, QJsonDocument(all).toJson(QJsonDocument::Indented), true);
    } catch (const Error&) {
        // Spares work only; see the header.
    }
}

}  // namespace papyra
