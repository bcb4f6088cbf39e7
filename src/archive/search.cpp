#include "archive/search.h"

#include "archive/index.h"
#include "archive/index_detail.h"
#include "archive/query.h"
#include "archive/sqlite.h"
#include "convert/intake.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace papyra {
namespace {

// The console's statement as it stands; the machine-readable forms add the
// file name and the filing time after its six columns, same rows, same order.
#define PAPYRA_SEARCH_COLUMNS \
    "SELECT path, subject, sender, date_str, content_type, snippet(emails, 5, '>>>', '<<<', '...', 40) as snippet"
#define PAPYRA_SEARCH_REST " FROM emails WHERE emails MATCH ? ORDER BY rank LIMIT ?"
const char* const SEARCH_SQL = PAPYRA_SEARCH_COLUMNS PAPYRA_SEARCH_REST;
const char* const SEARCH_FULL_SQL = PAPYRA_SEARCH_COLUMNS ", filename, archived_at" PAPYRA_SEARCH_REST;
#undef PAPYRA_SEARCH_COLUMNS
#undef PAPYRA_SEARCH_REST

// Name endings and name order follow the platform's file names: exact on
// Linux and macOS, without regard to case on Windows.
#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity NAME_CASE = Qt::CaseInsensitive;
QByteArray name_key(const QString& name) { return name.toCaseFolded().toUtf8(); }
#else
constexpr Qt::CaseSensitivity NAME_CASE = Qt::CaseSensitive;
// The name's bytes: UTF-8 orders as the code points do (UTF-16 units would
// not), and a name that is not UTF-8 still has a place.
QByteArray name_key(const QString& name) { return file_name_bytes(name); }
#endif

// Whether an entry is taken as a file: regular files, and links, which are
// listed so that reading them names the refusal instead of passing them over
// in silence; folders, pipes and the like are passed over.
bool file_like(const DirEntry& e) { return e.type == DirEntry::Type::File || e.type == DirEntry::Type::Link; }

// Files directly in dir whose names end in ending, by name; nothing when the
// folder is missing.
QStringList direct_files(const QString& dir, const QString& ending) {
    std::vector<DirEntry> entries;
    try {
        entries = list_dir(dir);
    } catch (const FileError& e) {
        if (e.kind() == FileError::Kind::Missing) return {};
        throw;
    }
    std::vector<std::pair<QByteArray, QString>> found;
    for (const DirEntry& e : entries)
        if (file_like(e) && e.name.endsWith(ending, NAME_CASE)) found.emplace_back(name_key(e.name), e.name);
    std::sort(found.begin(), found.end());
    QStringList paths;
    for (const auto& f : found) paths << QDir(dir).filePath(f.second);
    return paths;
}

// Every file under root at any depth ending in ".md", hidden ones included,
// ordered folder name by folder name and then by file name. Folders so named
// are passed over: a rebuild should not fail on them. Links to folders are not
// entered.
QStringList markdown_files_under(const QString& root) {
    struct Entry {
        std::vector<QByteArray> parts;
        QString path;
    };
    std::vector<Entry> entries;
    std::vector<std::pair<QString, std::vector<QByteArray>>> pending = {{root, {}}};
    while (!pending.empty()) {
        const auto [dir, parts] = std::move(pending.back());
        pending.pop_back();
        for (const DirEntry& e : list_dir(dir)) {
            std::vector<QByteArray> p = parts;
            p.push_back(name_key(e.name));
            if (e.type == DirEntry::Type::Folder)
                pending.emplace_back(QDir(dir).filePath(e.name), std::move(p));
            else if (file_like(e) && e.name.endsWith(QLatin1String(".md"), NAME_CASE))
                entries.push_back({std::move(p), QDir(dir).filePath(e.name)});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.parts < b.parts; });
    QStringList paths;
    for (const Entry& e : entries) paths << e.path;
    return paths;
}

}  // namespace

std::vector<SearchRow> search_archive(const QString& query, int limit, bool file_fields) {
    // Refused whether or not an index exists, so the limit never depends on
    // the state of the archive.
    if (const QString problem = query_size_problem(query); !problem.isEmpty()) throw Error(problem);
    if (!QFileInfo::exists(DB_PATH)) return {};  // nothing is created
    sql::Connection db(DB_PATH, sql::Open::ReadWrite);
    sql::Statement st(db, file_fields ? SEARCH_FULL_SQL : SEARCH_SQL);
    st.bind(1, query).bind(2, std::int64_t(limit));
    std::vector<SearchRow> rows;
    try {
        while (st.step()) {
            const QString stored = st.name(0);
            rows.push_back({readable(stored),
                            st.text(1),
                            st.text(2),
                            st.text(3),
                            st.text(4),
                            st.text(5),
                            {},
                            {},
                            stored});
            if (file_fields) {
                rows.back().filename = readable(st.name(6));
                rows.back().archived_at = st.text(7);
            }
        }
    } catch (const Error&) {
        // FTS5 reports a query it cannot read as a plain SQL error at the
        // step; that is about the user's words, not the file.
        if ((st.failed_code() & 0xff) == SQLITE_ERROR) throw Error(st.failed_message());
        throw;
    }
    return rows;
}

bool fts_query_is_valid(const QString& query) {
    sql::Connection db(QStringLiteral(":memory:"));
    db.exec(CREATE_SQL);
    sql::Statement st(db, "SELECT rowid FROM emails WHERE emails MATCH ?");
    st.bind(1, query);
    try {
        st.run();
        return true;
    } catch (const Error&) {
        return false;
    }
}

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
    // Leaves the same empty table as "DELETE FROM emails", without reading
    // and tokenizing every old row to write its deletion into the full-text
    // index, which took longer than indexing the new rows; the old pages go
    // to the free list and are reused at once. The table comes back from the
    // same statement, and both steps roll back with the rest on a failure.
    db.exec("DROP TABLE IF EXISTS emails");
    db.exec(CREATE_SQL);
    // Listed under the write lock: a file that another process moves in now
    // is indexed by that process after this commit.
    const QStringList files = markdown_files_under(ARCHIVE);
    const int total = int(files.size());
    sql::Statement insert(db, INSERT_SQL);
    int count = 0;
    for (int i = 0; i < total; ++i) {
        const QString& path = files.at(i);
        QString text;
        try {
            text = _read_markdown(path);
        } catch (const Error& e) {
            // One document that cannot be read must not keep the others
            // out of the index; it is named, and indexed once it is mended.
            skipped << QString::fromUtf8(e.what());
            if (progress) progress(i + 1, total);
            continue;
        }
        const Headers h = _extract_headers(text);
        const QString name = QFileInfo(path).fileName();
        insert.reset();
        insert.bind(1, _index_bytes(path))
            .bind(2, file_name_bytes(name))
            .bind(3, h.subject)
            .bind(4, h.sender)
            .bind(5, h.date)
            .bind(6, text)
            .bind(7, format_archived_at(now()))
            .bind(8, content_type_for(name))
            .run();
        ++count;
        if (progress) progress(i + 1, total);
    }
    tx.commit();
    return count;
}

// One commit makes a batch durable; a commit per document made a backfill of
// thousands take minutes, while a batch that holds the write lock for long
// would make the strip's own archiving wait. A batch ends at whichever limit
// comes first.
constexpr int BATCH_FILES = 500;
constexpr qint64 BATCH_MS = 250;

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

int backfill_outbox() {
    QStringList skipped;
    const int count = backfill_outbox(skipped);
    raise_skipped(skipped);
    return count;
}

int backfill_outbox(QStringList& skipped, const Progress& progress) {
    skipped.clear();
    const QStringList documents = direct_files(OUTBOX, QStringLiteral(".md"));
    const int total = int(documents.size());
    int done = 0;
    const auto step = [&] {
        ++done;
        if (progress) progress(done, total);
    };
    int count = 0;
    if (!documents.isEmpty()) {
        _init_db();
        sql::Connection db(DB_PATH);
        const auto stranded = [&db](const QString& aside, const QString& from) {
            _row_follows(db, aside, from);
        };
        for (qsizetype next = 0; next < documents.size();) {
            // A kill before the commit leaves this batch's documents filed
            // but not indexed, which the rebuild mends; none is ever lost.
            sql::Transaction tx(db);
            QElapsedTimer batch;
            batch.start();
            int in_batch = 0;
            try {
                for (; next < documents.size() && in_batch < BATCH_FILES && batch.elapsed() < BATCH_MS;
                     ++next) {
                    const QString& path = documents.at(next);
                    step();
                    QString text;
                    Headers h;
                    QString aside;
                    QString dst;
                    const LocalTime t = now();
                    // A document that cannot be read or moved stays where
                    // it is, named; the others are filed. A failure of the
                    // index ends the run.
                    try {
                        text = _read_markdown(path);
                    } catch (const Error& e) {
                        skipped << QString::fromUtf8(e.what());
                        continue;
                    }
                    h = _extract_headers(text);
                    try {
                        dst = _move_to_archive(path, t, &aside, stranded);
                    } catch (const FileError& e) {
                        skipped << QString::fromUtf8(e.what());
                        continue;
                    }
                    ++in_batch;
                    _index_moved(db, dst, aside, t, h, text, content_type_for(QFileInfo(path).fileName()));
                    ++count;
                }
                tx.commit();
            } catch (const Error& e) {
                if (in_batch == 0) throw;
                throw Error(QString::fromUtf8(e.what()) +
                            QStringLiteral("\nDocuments filed since the last commit are not indexed yet; "
                                           "\"papyra reindex\" indexes them."));
            }
        }
    }
    return count;
}

}  // namespace papyra
