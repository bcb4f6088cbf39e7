/*
 * Keeps converted documents in one process-wide list, ordered by last use and guarded by a mutex.
 * A lookup builds a key from the caller's path and stat result. A hit moves its entry to the
 * front, while a miss releases the mutex, runs the caller's conversion and locks again to store
 * the result. The key is only as fresh as the stat the caller passes in.
 */
#include "mcp/document_cache.h"

#include <QCryptographicHash>

#include <list>
#include <mutex>
#include <tuple>

namespace papyra {
namespace {

struct Key {
    QString path;
    dev_t device;
    ino_t inode;
    off_t size;
    long long modified_s, modified_ns, changed_s, changed_ns;
    bool operator==(const Key& o) const {
        return std::tie(path, device, inode, size, modified_s, modified_ns, changed_s, changed_ns) ==
               std::tie(o.path, o.device, o.inode, o.size, o.modified_s, o.modified_ns, o.changed_s,
                        o.changed_ns);
    }
};

struct Cache {
    std::mutex lock;
    std::list<std::pair<Key, ConvertedDocument>> entries;  // the one used last first
    qint64 conversions = 0;
};

// A function-local static is built on the first call, and the language makes that safe when
// several threads arrive at once.
Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

ConvertedDocument converted_document(const QString& path, const struct stat& st,
                                     const std::function<QByteArray()>& convert) {
    const Key key{path,
                  st.st_dev,
                  st.st_ino,
                  st.st_size,
                  static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long long>(st.st_mtim.tv_nsec),
                  static_cast<long long>(st.st_ctim.tv_sec),
                  static_cast<long long>(st.st_ctim.tv_nsec)};
    Cache& c = cache();
    {
        const std::lock_guard<std::mutex> held(c.lock);
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
            if (it->first == key) {
                // Splicing relinks the node without copying the document. The returned copy is
                // made while the lock is still held.
                c.entries.splice(c.entries.begin(), c.entries, it);
                return c.entries.front().second;
            }
    }
    // Converted without the lock: a slow message does not hold up the others.
    ConvertedDocument doc;
    doc.markdown = convert();
    doc.digest = QString::fromLatin1(
        QCryptographicHash::hash(doc.markdown, QCryptographicHash::Sha256).toHex().left(16));
    const std::lock_guard<std::mutex> held(c.lock);
    // Reached only when the conversion did not throw. Two threads that miss on the same key both
    // count.
    ++c.conversions;
    c.entries.remove_if([&](const auto& e) { return e.first == key; });  // converted twice at once
    c.entries.emplace_front(key, doc);
    while (c.entries.size() > size_t(kCachedDocuments)) c.entries.pop_back();
    return doc;
}

qint64 conversions_run() {
    const std::lock_guard<std::mutex> held(cache().lock);
    return cache().conversions;
}

}  // namespace papyra
