#include "archive/thread_read.h"

#include "archive/facts.h"
#include "archive/index_detail.h"
#include "archive/rows.h"
#include "archive/sqlite.h"
#include "archive/threading.h"
#include "base/error.h"
#include "base/files.h"
#include "convert/thread_identity.h"
#include "convert/thread_render.h"
#include "settings/settings.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <climits>
#include <functional>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace papyra {
namespace {

bool exists(const QString& path) {
    struct stat st;
    return ::lstat(file_name_bytes(path).constData(), &st) == 0;
}

// The real path (every link followed) as bytes; empty when there is none.
QByteArray real_bytes(const QString& path) {
    char buf[PATH_MAX];
    return ::realpath(file_name_bytes(path).constData(), buf) ? QByteArray(buf) : QByteArray();
}

bool message_file(const QString& path) {
    return path.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".msg"), Qt::CaseInsensitive);
}

// The forms a path given by a person may take in the index: as given,
// absolute, and with its links followed.
QList<QByteArray> path_forms(const QString& path) {
    QList<QByteArray> forms{_index_bytes(path), _index_bytes(QFileInfo(path).absoluteFilePath())};
    if (const QByteArray real = real_bytes(path); !real.isEmpty()) forms << real;
    return forms;
}

struct Found {
    std::int64_t rowid = 0;
    QString thread, kind;
};

std::optional<Found> row_found(sql::Statement& st) {
    if (!st.step()) return std::nullopt;
    return Found{st.integer(0), st.text(1), st.text(2)};
}

// The row of the document made from the message file at path.
std::optional<Found> row_of_message(sql::Connection& db, const QString& path) {
    sql::Statement st(
        db, "SELECT doc_rowid, thread_id, kind FROM messages WHERE source_path = ? ORDER BY doc_rowid");
    for (const QByteArray& form : path_forms(path)) {
        st.reset();
        st.bind(1, form);
        if (std::optional<Found> f = row_found(st)) return f;
    }
    return std::nullopt;
}

// The row of the document at path: among the rows of its name, the one
// that names the same file.
std::optional<Found> row_of_document(sql::Connection& db, const QString& path) {
    const QList<QByteArray> forms = path_forms(path);
    const QByteArray real = real_bytes(path);
    sql::Statement st(
        db,
        "SELECT emails.path, m.doc_rowid, m.thread_id, m.kind FROM emails LEFT JOIN messages m ON "
        "m.doc_rowid = emails.rowid WHERE emails.rowid = ?");
    for (const std::int64_t rowid : _rows_named(db, QFileInfo(path).fileName())) {
        st.reset();
        st.bind(1, rowid);
        if (!st.step()) continue;
        const QString stored = st.name(0);
        const QByteArray bytes = _index_bytes(stored);
        if (!forms.contains(bytes) && (real.isEmpty() || real_bytes(stored) != real)) continue;
        if (st.is_null(1)) return Found{rowid, QString(), content_type_for(QFileInfo(stored).fileName())};
        return Found{rowid, st.text(2), st.text(3)};
    }
    return std::nullopt;
}

// A thread as rows name it, or the thread of the message of that Message-ID.
std::optional<Found> row_of_identifier(sql::Connection& db, const QString& which, QString* name) {
    const QString written = which.trimmed();
    if (written.startsWith(QLatin1String("doc:"))) {
        *name = written;
        return Found{};
    }
    const QString bare = bare_message_id(written);
    if (bare.isEmpty()) return std::nullopt;
    const QString thread = QStringLiteral("<%1>").arg(bare);
    sql::Statement named(db, "SELECT 1 FROM messages WHERE thread_id = ? LIMIT 1");
    named.bind(1, thread);
    if (named.step()) {
        *name = thread;
        return Found{};
    }
    sql::Statement by_id(
        db, "SELECT doc_rowid, thread_id, kind FROM messages WHERE message_id = ? ORDER BY doc_rowid");
    by_id.bind(1, bare);
    return row_found(by_id);
}

bool has_side_table(sql::Connection& db) {
    sql::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages'");
    return st.step();
}

struct Member {
    ThreadMember m;
    QString path;
};

// As assign_threads orders a thread: by the message's own date, undated
// ones last, then by row.
bool older(const Member& a, const Member& b) {
    const bool a_known = a.m.date_utc != 0, b_known = b.m.date_utc != 0;
    if (a_known != b_known) return a_known;
    if (a.m.date_utc != b.m.date_utc) return a.m.date_utc < b.m.date_utc;
    return a.m.doc_rowid < b.m.doc_rowid;
}

// The members the statement gives, its parameter bound by `bind`.
std::vector<Member> members_where(sql::Connection& db, const char* condition,
                                  const std::function<void(sql::Statement&)>& bind) {
    sql::Statement st(db, (QByteArray("SELECT m.doc_rowid, m.date_utc, m.message_id, m.in_reply_to, m.refs, "
                                      "emails.path FROM messages m CROSS JOIN emails ON emails.rowid = "
                                      "m.doc_rowid WHERE ") +
                           condition)
                              .constData());
    bind(st);
    std::vector<Member> out;
    while (st.step()) {
        SideRow side;
        side.date_utc = st.text(1);
        side.message_id = st.text(2);
        side.in_reply_to = st.text(3);
        side.refs = st.text(4).split(u' ', Qt::SkipEmptyParts);
        out.push_back({_thread_member(st.integer(0), side, QString()), st.name(5)});
    }
    return out;
}

QString counted(int n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

ThreadFound find_thread(const QString& which) {
    if (which.trimmed().isEmpty())
        throw Error(QStringLiteral("Name a document, a message file or a Message-ID"));
    const auto no_index = [&] {
        return Error(QStringLiteral("%1: no thread is known: there is no index of the archive at %2 yet")
                         .arg(readable(which), readable(ARCHIVE)));
    };
    // An index of an older version knows its documents but not their
    // messages: it needs one rebuild, and says so rather than showing nothing.
    const auto older_index = [&] {
        return Error(
            QStringLiteral("%1: the index was written by an older version, before conversations were "
                           "kept: \"papyra reindex\" (once) makes them known")
                .arg(readable(which)));
    };
    if (!QFileInfo::exists(DB_PATH)) throw no_index();
    sql::Connection db(DB_PATH, sql::Open::ReadWrite);
    if (!has_side_table(db)) {
        sql::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'emails'");
        throw st.step() ? older_index() : no_index();
    }
    QString name;
    std::optional<Found> row;
    if (exists(which)) {
        row = message_file(which) ? row_of_message(db, which) : row_of_document(db, which);
        if (!row)
            throw Error(
                message_file(which)
                    ? QStringLiteral("%1: no document of this message is in the index").arg(readable(which))
                    : QStringLiteral("%1: this document is not in the index (\"papyra reindex\" indexes "
                                     "every document of the archive and the outbox)")
                          .arg(readable(which)));
    } else {
        row = row_of_identifier(db, which, &name);
        if (!row)
            throw Error(
                QStringLiteral("%1: no such file, and no thread or message of this Message-ID is in the "
                               "index")
                    .arg(readable(which)));
    }
    ThreadFound found;
    std::vector<Member> members;
    if (name.isEmpty() && row->thread.isEmpty()) {
        if (!_threaded_kind(row->kind))
            throw Error(
                QStringLiteral("%1: a pattern starter belongs to no conversation").arg(readable(which)));
        found.unthreaded = true;
        members = members_where(db, "m.doc_rowid = ?", [&](sql::Statement& st) { st.bind(1, row->rowid); });
        if (members.empty()) throw older_index();  // a document indexed before messages were
    } else {
        found.name = name.isEmpty() ? row->thread : name;
        members = members_where(db, "m.thread_id = ?", [&](sql::Statement& st) { st.bind(1, found.name); });
        if (members.empty())
            throw Error(QStringLiteral("%1: no message of this thread is in the index").arg(readable(which)));
    }
    std::stable_sort(members.begin(), members.end(), older);
    QSet<QString> archived, named;
    for (const Member& m : members) {
        if (!exists(m.path)) continue;
        found.documents.push_back(m.path);
        if (!m.m.message_id.isEmpty()) archived.insert(m.m.message_id);
        for (const QString& id : split_ids(m.m.in_reply_to)) named.insert(id);
        for (const QString& id : split_ids(m.m.refs)) named.insert(id);
    }
    found.not_archived = int((named - archived).size());
    return found;
}

ThreadText thread_text(const ThreadFound& found, const DocumentReader& read) {
    ThreadText out;
    std::vector<QString> texts;
    for (const QString& path : found.documents) {
        try {
            texts.push_back(read ? read(path) : _read_markdown(path));
        } catch (const Error& e) {
            out.unreadable << QString::fromUtf8(e.what());
        }
    }
    out.text = render_thread(texts);
    // A document given twice is shown once.
    const int shown = int(QSet<QString>(texts.cbegin(), texts.cend()).size());
    QStringList said{counted(shown, "message", "messages") + QStringLiteral(", oldest first")};
    if (found.not_archived > 0)
        said << counted(found.not_archived, "message they answer is", "messages they answer are") +
                    QStringLiteral(" not in the archive");
    if (!out.unreadable.isEmpty())
        said << counted(int(out.unreadable.size()), "document", "documents") +
                    QStringLiteral(" could not be read");
    if (found.unthreaded)
        said << QStringLiteral(
            "the index was written before threads were kept: \"papyra reindex\" finds the rest "
            "of the conversation");
    out.summary = said.join(QStringLiteral("; "));
    return out;
}

}  // namespace papyra
