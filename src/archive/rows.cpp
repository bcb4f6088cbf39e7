#include "archive/rows.h"

#include "archive/index_detail.h"
#include "archive/sqlite.h"
#include "base/files.h"

#include <QFileInfo>

namespace papyra {
namespace {

// The lookups the side table is asked for: by date for the newest first, by
// identifier and digest for the duplicate rule, by message file for the
// tools that are handed one, by the message answered and by thread for the
// threads.
const char* const SIDE_INDEXES =
    "CREATE INDEX IF NOT EXISTS messages_by_date ON messages(date_utc);"
    "CREATE INDEX IF NOT EXISTS messages_by_message_id ON messages(message_id);"
    "CREATE INDEX IF NOT EXISTS messages_by_digest ON messages(source_sha256);"
    "CREATE INDEX IF NOT EXISTS messages_by_source ON messages(source_path);"
    "CREATE INDEX IF NOT EXISTS messages_by_parent ON messages(in_reply_to);"
    "CREATE INDEX IF NOT EXISTS messages_by_thread ON messages(thread_id);";

const char* const SIDE_INSERT =
    "INSERT OR REPLACE INTO messages (doc_rowid, date_utc, from_addr, recipients, attachment_names, "
    "has_attachment, kind, message_id, in_reply_to, refs, thread_id, source_path, source_sha256) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void bind_or_null(sql::Statement& st, int index, const QString& text) {
    if (text.isEmpty()) st.bind_null(index);
    else st.bind(index, text);
}

void bind_side(sql::Statement& st, std::int64_t rowid, const SideRow& s) {
    st.bind(1, rowid);
    bind_or_null(st, 2, s.date_utc);
    bind_or_null(st, 3, s.from_addr);
    bind_or_null(st, 4, s.recipients);
    bind_or_null(st, 5, s.attachment_names.join(u'\n'));
    st.bind(6, std::int64_t(s.attachment_names.isEmpty() ? 0 : 1));
    bind_or_null(st, 7, s.kind);
    bind_or_null(st, 8, s.message_id);
    bind_or_null(st, 9, s.in_reply_to);
    bind_or_null(st, 10, s.refs.join(u' '));
    bind_or_null(st, 11, s.thread_id);
    if (s.source_path.isEmpty()) st.bind_null(12);
    else st.bind(12, _index_bytes(s.source_path));
    if (s.source_sha256.isEmpty()) st.bind_null(13);
    else st.bind(13, s.source_sha256);
}

void write_side(sql::Connection& db, std::int64_t rowid, const SideRow& s) {
    sql::Statement st(db, SIDE_INSERT);
    bind_side(st, rowid, s);
    st.run();
}

const char* const DOCUMENT_INSERT =
    "INSERT INTO emails (rowid, path, filename, subject, sender, date_str, body, archived_at, "
    "content_type) VALUES (?9, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

void bind_document(sql::Statement& st, const DocumentRow& doc) {
    st.bind(1, _index_bytes(doc.path))
        .bind(2, file_name_bytes(QFileInfo(doc.path).fileName()))
        .bind(3, doc.headers.subject)
        .bind(4, doc.headers.sender)
        .bind(5, doc.headers.date)
        .bind(6, doc.body)
        .bind(7, doc.archived_at)
        .bind(8, doc.content_type);
}

}  // namespace

void _add_side_table(sql::Connection& db) {
    sql::Statement had(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages'");
    const bool existed = had.step();
    db.exec(MESSAGES_SQL);
    db.exec(SIDE_INDEXES);
    if (existed) return;
    // Rows written before the side table have none: only a rebuild can
    // give them theirs, so such an index stays marked as older until then.
    sql::Statement any(db, "SELECT rowid FROM emails LIMIT 1");
    if (!any.step()) _set_schema_version(db, SCHEMA_VERSION);
}

int _schema_version(sql::Connection& db) {
    sql::Statement st(db, "PRAGMA user_version");
    return st.step() ? int(st.integer(0)) : 0;
}

void _set_schema_version(sql::Connection& db, int version) {
    db.exec(QByteArray("PRAGMA user_version = " + QByteArray::number(version)).constData());
}

std::int64_t _insert_document(sql::Connection& db, const DocumentRow& doc, const SideRow& side) {
    // Above both tables' highest rowid: a side row left by an older
    // version's delete must not be taken for the new document's.
    std::int64_t rowid = 1;
    {
        sql::Statement top(db, "SELECT rowid FROM emails ORDER BY rowid DESC LIMIT 1");
        if (top.step()) rowid = top.integer(0) + 1;
        sql::Statement side_top(db, "SELECT max(doc_rowid) FROM messages");
        if (side_top.step() && !side_top.is_null(0)) rowid = std::max(rowid, side_top.integer(0) + 1);
    }
    sql::Statement st(db, DOCUMENT_INSERT);
    bind_document(st, doc);
    st.bind(9, rowid).run();
    write_side(db, rowid, side);
    return rowid;
}

void _replace_document(sql::Connection& db, std::int64_t rowid, const DocumentRow& doc, const SideRow& side) {
    sql::Statement st(db,
                      "UPDATE emails SET path = ?1, filename = ?2, subject = ?3, sender = ?4, date_str = ?5, "
                      "body = ?6, archived_at = ?7, content_type = ?8 WHERE rowid = ?9");
    bind_document(st, doc);
    st.bind(9, rowid).run();
    write_side(db, rowid, side);
}

void _delete_document(sql::Connection& db, std::int64_t rowid) {
    sql::Statement del(db, "DELETE FROM emails WHERE rowid = ?");
    del.bind(1, rowid).run();
    sql::Statement side(db, "DELETE FROM messages WHERE doc_rowid = ?");
    side.bind(1, rowid).run();
}

std::optional<SideRow> _side_row(sql::Connection& db, std::int64_t rowid) {
    sql::Statement st(db,
                      "SELECT date_utc, from_addr, recipients, attachment_names, kind, message_id, "
                      "in_reply_to, refs, thread_id, source_path, source_sha256 FROM messages "
                      "WHERE doc_rowid = ?");
    st.bind(1, rowid);
    if (!st.step()) return std::nullopt;
    SideRow s;
    s.date_utc = st.text(0);
    s.from_addr = st.text(1);
    s.recipients = st.text(2);
    s.attachment_names = st.text(3).split(u'\n', Qt::SkipEmptyParts);
    s.kind = st.text(4);
    s.message_id = st.text(5);
    s.in_reply_to = st.text(6);
    s.refs = st.text(7).split(u' ', Qt::SkipEmptyParts);
    s.thread_id = st.text(8);
    s.source_path = st.name(9);
    s.source_sha256 = st.text(10).toLatin1();
    return s;
}

struct RowWriter::Statements {
    sql::Statement doc, side;
    explicit Statements(sql::Connection& db) : doc(db, DOCUMENT_INSERT), side(db, SIDE_INSERT) {}
};

RowWriter::RowWriter(sql::Connection& db) : st_(std::make_unique<Statements>(db)) {}
RowWriter::~RowWriter() = default;

void RowWriter::insert(std::int64_t rowid, const DocumentRow& doc, const SideRow& side) {
    st_->doc.reset();
    bind_document(st_->doc, doc);
    st_->doc.bind(9, rowid).run();
    st_->side.reset();
    bind_side(st_->side, rowid, side);
    st_->side.run();
}

std::vector<std::int64_t> _rows_named(sql::Connection& db, const QString& name) {
    const QByteArray bytes = file_name_bytes(name);
    std::vector<std::int64_t> rowids;
    // The plain comparison reads every row (the table has no index on
    // filename), which makes a large backfill quadratic. The full-text index
    // finds every row whose filename holds the name's token sequence: a row
    // with exactly this name holds exactly these tokens, so it is always a
    // candidate; the exact comparison then keeps only true matches. A name
    // without tokens (only punctuation or symbols) gives an empty phrase,
    // which matches nothing, so it takes the full scan.
    if (_token_count(db, bytes) > 0) {
        sql::Statement find(
            db, "SELECT rowid FROM emails WHERE emails MATCH ?1 AND filename = ?2 ORDER BY rowid");
        // The phrase is made of the name's bytes, as the stored value is:
        // FTS5 reads a byte that is not UTF-8 the same way in both.
        QByteArray phrase = bytes;
        phrase.replace('"', "\"\"");
        find.bind(1, QByteArray("filename : \"") + phrase + '"').bind(2, bytes);
        while (find.step()) rowids.push_back(find.integer(0));
    } else {
        sql::Statement find(db, "SELECT rowid FROM emails WHERE filename = ? ORDER BY rowid");
        find.bind(1, bytes);
        while (find.step()) rowids.push_back(find.integer(0));
    }
    return rowids;
}

}  // namespace papyra
