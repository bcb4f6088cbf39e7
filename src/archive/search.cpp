#include "archive/search.h"

#include "archive/facts.h"
#include "archive/functions.h"
#include "archive/index.h"
#include "archive/index_detail.h"
#include "archive/query.h"
#include "archive/rows.h"
#include "archive/sqlite.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <sqlite3.h>
#include <sys/stat.h>

#include <variant>

namespace papyra {
namespace {

// Both statements give these columns, in this order.
const char* const COLUMNS =
    "SELECT emails.path, emails.subject, emails.sender, emails.date_str, emails.content_type, %1, "
    "emails.filename, emails.archived_at, m.date_utc, m.thread_id, m.source_path";

using Value = std::variant<QString, std::int64_t>;

// The filters as SQL over `emails` and the side table `m`, with their values.
struct Where {
    QString sql;
    std::vector<Value> values;
    void add(const char* condition, Value v) {
        sql += QStringLiteral(" AND ") + QString::fromLatin1(condition);
        values.push_back(std::move(v));
    }
};

Where filters(const SearchOptions& o) {
    Where w;
    // The sender column holds what the document shows, names included, and
    // has it even for rows without a side row.
    if (!o.from.isEmpty()) w.add("papyra_person(emails.sender, ?)", o.from);
    if (!o.to.isEmpty()) w.add("papyra_person(m.recipients, ?)", o.to);
    if (o.after) w.add("m.date_utc >= ?", day_start_utc(*o.after));
    if (o.before) w.add("m.date_utc < ?", day_start_utc(*o.before));
    if (o.has_attachment) w.sql += QStringLiteral(" AND m.has_attachment = 1");
    if (!o.attachment.isEmpty()) w.add("papyra_attachment(m.attachment_names, ?)", o.attachment);
    if (!o.kind.isEmpty()) w.add("emails.content_type = ?", o.kind);
    return w;
}

void bind_all(sql::Statement& st, int first, const std::vector<Value>& values) {
    int i = first;
    for (const Value& v : values) {
        if (const auto* text = std::get_if<QString>(&v)) st.bind(i++, *text);
        else st.bind(i++, std::get<std::int64_t>(v));
    }
}

bool still_there(const QString& stored) {
    struct stat st;
    return ::lstat(file_name_bytes(stored).constData(), &st) == 0;
}

SearchRow row_of(const sql::Statement& st) {
    SearchRow r;
    r.stored_path = st.name(0);
    r.path = readable(r.stored_path);
    r.subject = st.text(1);
    r.sender = st.text(2);
    r.date_str = st.text(3);
    r.content_type = st.text(4);
    r.snippet = st.text(5);
    r.filename = readable(st.name(6));
    r.archived_at = st.text(7);
    r.date = st.text(8);
    r.thread = st.text(9);
    r.message_path = readable(st.name(10));
    return r;
}

// One page of a statement whose last two parameters are the limit and the
// offset. Rows whose file has gone are passed over, so a page is read on
// until it is full or the rows end.
void read_page(sql::Connection& db, const QByteArray& sql, const std::vector<Value>& values,
               const SearchOptions& o, SearchPage& page) {
    sql::Statement st(db, sql.constData());
    qint64 at = o.offset;
    const int limit = std::max(o.limit, 1);
    for (;;) {
        const int wanted = limit - int(page.rows.size());
        st.reset();
        bind_all(st, 1, values);
        st.bind(int(values.size()) + 1, std::int64_t(wanted)).bind(int(values.size()) + 2, at);
        int given = 0;
        while (int(page.rows.size()) < limit && st.step()) {
            ++given;
            ++at;
            SearchRow r = row_of(st);
            if (still_there(r.stored_path)) page.rows.push_back(std::move(r));
        }
        if (given < wanted || int(page.rows.size()) >= limit) break;
    }
    page.next_offset = at < page.total ? at : -1;
}

qint64 count_of(sql::Connection& db, const QByteArray& sql, const std::vector<Value>& values) {
    sql::Statement st(db, sql.constData());
    bind_all(st, 1, values);
    return st.step() ? st.integer(0) : 0;
}

// An open index for searching, or nothing when there is none yet.
std::unique_ptr<sql::Connection> open_index(SearchPage& page) {
    if (!QFileInfo::exists(DB_PATH)) {  // nothing is created
        page.no_archive = true;
        return nullptr;
    }
    auto db = std::make_unique<sql::Connection>(DB_PATH, sql::Open::ReadWrite);
    _add_search_functions(*db);
    page.older_index = _schema_version(*db) < SCHEMA_VERSION;
    return db;
}

bool has_side_table(sql::Connection& db) {
    sql::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages'");
    return st.step();
}

// The side table as the statements name it: an index of 2.7 has none yet.
QString side_source(sql::Connection& db) {
    return has_side_table(db) ? QStringLiteral("messages")
                              : QStringLiteral(
                                    "(SELECT NULL AS doc_rowid, NULL AS date_utc, NULL AS "
                                    "recipients, NULL AS has_attachment, NULL AS "
                                    "attachment_names, NULL AS thread_id, NULL AS source_path)");
}

SearchPage run_search(sql::Connection& db, const QString& fts_query, const SearchOptions& o,
                      SearchPage page) {
    const Where w = filters(o);
    std::vector<Value> values{fts_query};
    values.insert(values.end(), w.values.begin(), w.values.end());
    const QString from = QStringLiteral(
                             " FROM emails LEFT JOIN %1 m ON m.doc_rowid = emails.rowid "
                             "WHERE emails MATCH ?")
                             .arg(side_source(db)) +
                         w.sql;
    page.total = count_of(db, (QStringLiteral("SELECT count(*)") + from).toUtf8(), values);
    const QString order = o.sort == SearchOptions::Sort::Date
                              ? QStringLiteral(" ORDER BY m.date_utc DESC, emails.rowid DESC")
                              : QStringLiteral(" ORDER BY rank");
    const QString sql = QString::fromLatin1(COLUMNS).arg(QStringLiteral("papyra_snippet(emails)")) + from +
                        order + QStringLiteral(" LIMIT ? OFFSET ?");
    read_page(db, sql.toUtf8(), values, o, page);
    return page;
}

}  // namespace

bool SearchOptions::filtered() const {
    return !from.isEmpty() || !to.isEmpty() || after || before || has_attachment || !attachment.isEmpty() ||
           !kind.isEmpty();
}

std::optional<QDate> parse_day(const QString& text) {
    static const QRegularExpression day(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QRegularExpressionMatch m = day.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!d.isValid()) return std::nullopt;
    return d;
}

QString page_summary(const SearchPage& page) {
    QString text = QStringLiteral("%1 of %2").arg(page.rows.size()).arg(page.total);
    if (page.next_offset >= 0) text += QStringLiteral("; offset %1 reads on").arg(page.next_offset);
    return text;
}

SearchPage search_page(const QString& query, const SearchOptions& options) {
    // Refused whether or not an index exists, so the limit never depends on
    // the state of the archive.
    if (const QString problem = query_size_problem(query); !problem.isEmpty()) throw Error(problem);
    SearchPage page;
    // A query FTS5 cannot read is the user's words, not a mistake to report.
    QString fts_query = query;
    if (!fts_query_is_valid(query)) {
        page.words = words_query(query);
        if (page.words.isEmpty()) throw Error(QStringLiteral("give at least one word to search for"));
        fts_query = page.words;
    }
    const std::unique_ptr<sql::Connection> db = open_index(page);
    if (!db) return page;
    return run_search(*db, fts_query, options, page);
}

SearchPage recent_page(const SearchOptions& options) {
    SearchPage page;
    const std::unique_ptr<sql::Connection> db = open_index(page);
    if (!db) return page;
    const Where w = filters(options);
    // Every document has its side row in an index of this version, so the
    // side table's date order leads; an older one is read from its rows.
    const QString from =
        page.older_index
            ? QStringLiteral(" FROM emails LEFT JOIN %1 m ON m.doc_rowid = emails.rowid WHERE 1")
                  .arg(side_source(*db))
            : QStringLiteral(" FROM messages m JOIN emails ON emails.rowid = m.doc_rowid WHERE 1");
    page.total = count_of(*db, (QStringLiteral("SELECT count(*)") + from + w.sql).toUtf8(), w.values);
    const QString sql = QString::fromLatin1(COLUMNS).arg(QStringLiteral("''")) + from + w.sql +
                        QStringLiteral(" ORDER BY m.date_utc DESC, emails.rowid DESC LIMIT ? OFFSET ?");
    read_page(*db, sql.toUtf8(), w.values, options, page);
    return page;
}

std::optional<QString> document_of_message(const QString& message_path) {
    if (!QFileInfo::exists(DB_PATH)) return std::nullopt;
    sql::Connection db(DB_PATH, sql::Open::ReadWrite);
    if (!has_side_table(db)) return std::nullopt;
    sql::Statement st(db,
                      "SELECT emails.path FROM messages m JOIN emails ON emails.rowid = m.doc_rowid "
                      "WHERE m.source_path = ? ORDER BY m.doc_rowid");
    st.bind(1, _index_bytes(message_path));
    while (st.step())
        if (const QString path = st.name(0); still_there(path)) return path;
    return std::nullopt;
}

std::vector<SearchRow> search_archive(const QString& query, int limit, bool file_fields) {
    SearchOptions o;
    o.limit = limit;
    std::vector<SearchRow> rows = search_page(query, o).rows;
    if (!file_fields)
        for (SearchRow& r : rows) r.filename.clear(), r.archived_at.clear();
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

}  // namespace papyra
