#include "archive/intake_index.h"

#include "archive/facts.h"
#include "archive/index.h"
#include "archive/index_detail.h"
#include "archive/rows.h"
#include "archive/sqlite.h"
#include "base/error.h"
#include "base/files.h"
#include "mime/envelope.h"
#include "settings/settings.h"

#include <QFileInfo>
#include <QSet>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace papyra {
namespace {

// The document's text below its header block, which a second arrival of
// the same message repeats exactly; a text without one is compared whole.
QString below_header(const QString& text) {
    const std::optional<HeaderBlock> block = _header_block(text);
    return block ? text.mid(block->body_start) : text;
}

bool exists(const QString& path) {
    struct stat st;
    return ::lstat(file_name_bytes(path).constData(), &st) == 0;
}

bool has_side_table(sql::Connection& db) {
    sql::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages'");
    return st.step();
}

struct Earlier {
    std::optional<QString> same;  // the document of the same message
    QString reused_by;            // a document of another message under the same Message-ID
};

Earlier find_earlier(const QByteArray& bytes, const QString& markdown, const QString& message_id) {
    Earlier found;
    if (!QFileInfo::exists(DB_PATH)) return found;
    sql::Connection db(DB_PATH, sql::Open::ReadWrite);
    if (!has_side_table(db)) return found;
    {
        sql::Statement st(db,
                          "SELECT emails.path FROM messages m JOIN emails ON emails.rowid = m.doc_rowid "
                          "WHERE m.source_sha256 = ? ORDER BY m.doc_rowid");
        st.bind(1, sha256_hex(bytes));
        while (st.step())
            if (const QString path = st.name(0); exists(path)) {
                found.same = path;
                return found;
            }
    }
    if (message_id.isEmpty()) return found;
    // A stranger chooses Message-IDs: the ID alone never makes two messages
    // one; the document's own text must agree too.
    const QString text = below_header(markdown);
    sql::Statement st(db,
                      "SELECT emails.path FROM messages m JOIN emails ON emails.rowid = m.doc_rowid "
                      "WHERE m.message_id = ? ORDER BY m.doc_rowid");
    st.bind(1, message_id);
    while (st.step()) {
        const QString path = st.name(0);
        if (!exists(path)) continue;
        QString earlier;
        try {
            earlier = _read_markdown(path);
        } catch (const Error&) {
            continue;
        }
        if (below_header(earlier) == text) {
            found.same = path;
            return found;
        }
        if (found.reused_by.isEmpty()) found.reused_by = path;
    }
    return found;
}

// Two copies of one message taken at the same moment (the same file saved
// twice in a burst, on two workers) would each look in the index before the
// other is in it, and both be converted. The second waits here until the
// first is indexed (or has failed), then finds it. Keyed by the Message-ID,
// or by the bytes for a message without one. The one shared state of the
// takings, and locked.
class InFlight {
public:
    void take(const QByteArray& key) {
        std::unique_lock<std::mutex> lock(m_);
        freed_.wait(lock, [&] { return !busy_.contains(key); });
        busy_.insert(key);
    }
    void give_back(const QByteArray& key) {
        {
            const std::lock_guard<std::mutex> lock(m_);
            busy_.remove(key);
        }
        freed_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable freed_;
    QSet<QByteArray> busy_;
};

InFlight& in_flight() {
    static InFlight one;
    return one;
}

// The duplicate rule and the indexing, as hooks around one intake.
class Indexing {
public:
    explicit Indexing(IntakeHooks hooks) : hooks_(std::move(hooks)) {}
    ~Indexing() {
        if (!held_.isEmpty()) in_flight().give_back(held_);
    }
    Indexing(const Indexing&) = delete;
    Indexing& operator=(const Indexing&) = delete;

    IntakeHooks hooks() {
        IntakeHooks with_index = hooks_;
        with_index.converted_before = [this](const QByteArray& bytes,
                                             const QString& markdown) -> std::optional<QString> {
            if (hooks_.converted_before)
                if (std::optional<QString> earlier = hooks_.converted_before(bytes, markdown)) return earlier;
            const std::optional<Envelope> envelope = read_envelope(bytes);
            const QString id = envelope ? bare_message_id(envelope->message_id) : QString();
            if (held_.isEmpty()) {
                held_ = id.isEmpty() ? QByteArray("sha:") + sha256_hex(bytes)
                                     : QByteArray("id:") + id.toUtf8();
                in_flight().take(held_);
            }
            try {
                const Earlier earlier = find_earlier(bytes, markdown, id);
                if (earlier.same) return earlier.same;
                if (!earlier.reused_by.isEmpty()) {
                    reused_id_ = id;
                    reused_by_ = earlier.reused_by;
                }
            } catch (const Error&) {
                // An index that cannot be read must not stop a conversion: the
                // message is converted, and the indexing below says what failed.
            }
            return std::nullopt;
        };
        with_index.converted = [this](const QByteArray& bytes, const IntakeResult& result,
                                      const QString& filed) {
            try {
                _init_db();
                sql::Connection db(DB_PATH);
                sql::Transaction tx(db);
                const Headers h = _extract_headers(result.markdown);
                std::optional<Envelope> envelope = read_envelope(bytes);
                if (envelope) take_tnef_ids(*envelope, bytes);
                _index_document(db, result.md_path, now(), h, result.markdown,
                                content_type_for(QFileInfo(result.md_path).fileName()), [&](SideRow& side) {
                                    if (envelope) take_source(side, *envelope, filed, sha256_hex(bytes));
                                });
                tx.commit();
            } catch (const Error& e) {
                throw Error(
                    QStringLiteral("%1 is converted but not yet searchable (\"papyra reindex\" makes it "
                                   "so): %2")
                        .arg(readable(result.md_path), QString::fromUtf8(e.what())));
            }
            if (hooks_.converted) hooks_.converted(bytes, result, filed);
        };
        return with_index;
    }

    void say(const IntakeResult& result, QString* note) const {
        if (note && !reused_id_.isEmpty() && !result.already_present)
            *note = QStringLiteral("its Message-ID <%1> also names %2, a different message")
                        .arg(reused_id_, QFileInfo(readable(reused_by_)).fileName());
    }

private:
    const IntakeHooks hooks_;
    QString reused_id_, reused_by_;
    QByteArray held_;  // the key this intake holds in in_flight()
};

}  // namespace

IntakeResult convert_and_index(const QString& eml_path, const IntakeHooks& hooks, QString* note) {
    if (note) note->clear();
    Indexing indexing(hooks);
    IntakeResult result = process_eml(eml_path, indexing.hooks());
    indexing.say(result, note);
    return result;
}

IntakeResult import_and_index(const QByteArray& bytes, const QString& source_name, const QString& name) {
    Indexing indexing({});
    return import_message(bytes, source_name, name, indexing.hooks());
}

void index_document(const QString& path) {
    const QString text = _read_markdown(path);
    const Headers h = _extract_headers(text);
    _init_db();
    sql::Connection db(DB_PATH);
    sql::Transaction tx(db);
    _index_document(db, path, now(), h, text, content_type_for(QFileInfo(path).fileName()));
    tx.commit();
}

}  // namespace papyra
