// The rebuild: both tables written anew from the documents under the archive
// and in the outbox, each document joined with the message file it came from.
#include "archive/facts.h"
#include "archive/doc_folder.h"
#include "archive/index.h"
#include "archive/index_detail.h"
#include "archive/rows.h"
#include "archive/search.h"
#include "archive/sqlite.h"
#include "archive/threading.h"
#include "archive/walk.h"
#include "base/error.h"
#include "base/files.h"
#include "mime/envelope.h"
#include "settings/settings.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <vector>

namespace papyra {
namespace {

// Whether SQLite cannot read the file as a database at all: not a database,
// or pages it reports as malformed. A lock, a missing permission or a full
// disk is no reason to put the index aside.
bool unreadable_index(const QString& path) {
    std::unique_ptr<sql::Connection> db;
    try {
        db = std::make_unique<sql::Connection>(path, sql::Open::ReadWrite);
    } catch (const Error&) {
        return false;
    }
    int code = 0;
    try {
        sql::Statement check(*db, "PRAGMA quick_check(1)");
        try {
            return check.step() && check.text(0) != QLatin1String("ok");
        } catch (const Error&) {
            code = check.failed_code();
        }
    } catch (const Error&) {
        code = db->last_code();
    }
    return (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT;
}

// Puts the database (and its journal files, which belong to it and would
// otherwise be replayed into the new one) aside as "papyra.db.corrupt-<time>",
// under a name nothing occupies. Never deletes anything.
void put_index_aside(const QString& path) {
    const LocalTime t = now();
    const QString stamp = QString::asprintf("%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                                            t.minute, t.second);
    const QString base = path + QStringLiteral(".corrupt-") + stamp;
    const QStringList companions = {QStringLiteral("-journal"), QStringLiteral("-wal"),
                                    QStringLiteral("-shm")};
    const auto taken = [&](const QString& name) {
        if (QFileInfo(name).exists() || QFileInfo(name).isSymLink()) return true;
        for (const QString& c : companions)
            if (QFileInfo::exists(name + c)) return true;
        return false;
    };
    QString aside = base;
    for (int n = 2; taken(aside); ++n) aside = base + u'-' + QString::number(n);
    move_file(path, aside);
    for (const QString& c : companions)
        if (QFileInfo::exists(path + c)) move_file(path + c, aside + c);
}

// Ends a run that passed files over and had nowhere to list them.
void raise_skipped(const QStringList& skipped) {
    if (!skipped.isEmpty()) throw Error(skipped.join(u'\n'));
}

// A message as the join knows it.
struct Source {
    QString path;
    QByteArray sha256;
    Envelope envelope;
    bool taken = false;
};

// What a document and its message file both show: the sender's address, the
// instant of the Date (the value itself when it names none) and the subject.
QString join_key(const QString& from_addr, const QString& date_written, const QString& subject) {
    const QString when = date_utc_of(date_written);
    return from_addr + u'\x1f' + (when.isEmpty() ? date_written : when) + u'\x1f' + subject_key(subject);
}

class Sources {
public:
    void add(Source s) {
        const int i = int(all_.size());
        const std::vector<Person> from = people_of(s.envelope.fields.from);
        const QString address = from.empty() ? QString() : from.front().address;
        by_key_[join_key(address, s.envelope.fields.date, s.envelope.fields.subject)].push_back(i);
        if (const QString id = bare_message_id(s.envelope.message_id); !id.isEmpty()) by_id_[id].push_back(i);
        all_.push_back(std::move(s));
    }

    // The message file of a document: by its Message-ID line when it has
    // one (among several of that ID, the one that also matches the key),
    // else by the key. A file not yet given to another document comes first.
    Source* find(const SideRow& doc, const Headers& h) {
        const std::vector<Person> from = people_of(doc.from_addr);
        const QString key = join_key(from.empty() ? QString() : from.front().address, h.date, h.subject);
        if (!doc.message_id.isEmpty()) {
            const auto it = by_id_.constFind(doc.message_id);
            if (it == by_id_.cend()) return nullptr;
            const auto keyed = by_key_.constFind(key);
            const QSet<int> matching = keyed == by_key_.cend() ? QSet<int>()
                                                               : QSet<int>(keyed->cbegin(), keyed->cend());
            return best(*it, [&](int i) { return matching.contains(i); });
        }
        const auto it = by_key_.constFind(key);
        if (it == by_key_.cend()) return nullptr;
        return best(*it, [](int) { return true; });
    }

private:
    template <typename Prefer>
    Source* best(const std::vector<int>& candidates, Prefer prefer) {
        Source* chosen = nullptr;
        int score = -1;
        for (const int i : candidates) {
            Source& s = all_[size_t(i)];
            const int this_score = (prefer(i) ? 2 : 0) + (s.taken ? 0 : 1);
            if (this_score > score) {
                score = this_score;
                chosen = &s;
            }
        }
        if (chosen) chosen->taken = true;
        return chosen;
    }

    std::vector<Source> all_;
    QHash<QString, std::vector<int>> by_key_, by_id_;
};

// Runs work(0) ... work(n - 1) on up to four threads; returns when all are done.
void in_parallel(int n, const std::function<void(int)>& work) {
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    std::atomic<int> next{0};
    const auto run = [&] {
        for (int i = next++; i < n; i = next++) work(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::min(threads, n); ++t) pool.emplace_back(run);
    run();
    for (std::thread& t : pool) t.join();
}

int rebuild_index(QStringList& skipped, const Progress& progress) {
    _init_db();
    sql::Connection db(DB_PATH);
    // A larger page cache for this connection only: the merges of the
    // full-text segments reread pages that would otherwise be evicted.
    db.exec("PRAGMA cache_size = -65536");
    // Where SQLite is built to zero every freed page (Debian's default),
    // dropping the old table would write the whole old index twice, into
    // the journal and over itself. FAST still clears what costs no extra
    // writes, and the rebuilt index reuses the freed pages at once.
    db.exec("PRAGMA secure_delete = FAST");
    sql::Transaction tx(db);
    // Leaves the same empty tables as deleting every row, without reading
    // and tokenizing every old row to write its deletion into the full-text
    // index, which took longer than indexing the new rows; the old pages go
    // to the free list and are reused at once. The tables come back from the
    // same statements, and every step rolls back with the rest on a failure.
    db.exec("DROP TABLE IF EXISTS emails");
    db.exec("DROP TABLE IF EXISTS messages");
    db.exec(CREATE_SQL);
    _add_side_table(db);
    _set_schema_version(db, SCHEMA_VERSION);
    // Listed under the write lock: a file that another process moves in now
    // is indexed by that process after this commit.
    const FolderFiles archive = files_under(ARCHIVE);
    QStringList documents = archive.documents;
    {
        // The outbox's own documents are searchable before they are filed;
        // an outbox inside the archive folder was walked already.
        QSet<QString> seen(documents.cbegin(), documents.cend());
        for (const QString& path : direct_files(OUTBOX, QStringLiteral(".md")))
            if (!seen.contains(path)) documents << path;
    }
    const int total = int(archive.messages.size() + documents.size());
    int done = 0;
    const auto step = [&] {
        ++done;
        if (progress) progress(done, total);
    };
    Sources sources;
    // Reading a message file, its digest and its header block are the
    // rebuild's largest share of work and depend on nothing else: they run
    // on a few threads, in batches, and are joined in the walk's order.
    constexpr qsizetype BATCH = 2048;
    for (qsizetype first = 0; first < archive.messages.size(); first += BATCH) {
        const qsizetype n = std::min(BATCH, archive.messages.size() - first);
        std::vector<std::optional<Source>> found(static_cast<size_t>(n));
        in_parallel(int(n), [&](int i) {
            const QString& path = archive.messages.at(first + i);
            // A message file that cannot be read is no document; its own
            // document, if any, is indexed without it.
            try {
                const QByteArray bytes = read_bytes(path);
                if (std::optional<Envelope> envelope = read_envelope(bytes)) {
                    take_tnef_ids(*envelope, bytes);
                    found[size_t(i)] = Source{path, sha256_hex(bytes), std::move(*envelope)};
                }
            } catch (const std::exception&) {}
        });
        for (std::optional<Source>& s : found) {
            step();
            if (s) sources.add(std::move(*s));
        }
    }
    RowWriter writer(db);
    int count = 0;
    // The threads are the rules' answer over the whole archive, given once
    // every row is written.
    std::vector<ThreadMember> members;
    for (const QString& path : documents) {
        step();
        QString text;
        try {
            text = _read_markdown(path);
        } catch (const Error& e) {
            // One document that cannot be read must not keep the others
            // out of the index; it is named, and indexed once it is mended.
            skipped << QString::fromUtf8(e.what());
            continue;
        }
        const Headers h = _extract_headers(text);
        const QString name = QFileInfo(path).fileName();
        SideRow side = facts_of_document(text, name, attachment_names_of(path));
        if (const Source* s = sources.find(side, h)) take_source(side, s->envelope, s->path, s->sha256);
        ++count;
        writer.insert(count, {path, h, text, format_archived_at(now()), content_type_for(name)}, side);
        if (_threaded_kind(side.kind)) members.push_back(_thread_member(count, side, h.subject));
    }
    _write_threads(db, members);
    tx.commit();
    return count;
}

}  // namespace

int reindex_archive() {
    QStringList skipped;
    const int count = reindex_archive(skipped);
    raise_skipped(skipped);
    return count;
}

int reindex_archive(QStringList& skipped, const Progress& progress) {
    skipped.clear();
    try {
        return rebuild_index(skipped, progress);
    } catch (const Error&) {
        // The rebuild is the repair of a damaged index, so a file SQLite
        // cannot read must not stop it: it is kept aside, and the index is
        // built anew from the archive folder.
        if (!QFileInfo::exists(DB_PATH) || !unreadable_index(DB_PATH)) throw;
    }
    put_index_aside(DB_PATH);
    skipped.clear();
    return rebuild_index(skipped, progress);
}

}  // namespace papyra
