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
#include "base/text_classes.h"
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

// Whether the statement must read the side table for these options.
bool needs_side(const SearchOptions& o) {
    return !o.to.isEmpty() || o.after || o.before || o.has_attachment || !o.attachment.isEmpty() ||
           o.sort == SearchOptions::Sort::Date;
}

// `complete`: every row has its side row (an index of this version), so
// the sender and the kind are read there, without the full-text row.
Where filters(const SearchOptions& o, bool complete) {
    Where w;
    // A row without a side row still has the sender the document shows.
    if (!o.from.isEmpty())
        w.add(complete ? "papyra_person(m.from_addr, ?)"
                       : "papyra_person(coalesce(m.from_addr, emails.sender), ?)",
              o.from);
    if (!o.to.isEmpty()) w.add("papyra_person(m.recipients, ?)", o.to);
    if (o.after) w.add("m.date_utc >= ?", day_start_utc(*o.after));
    if (o.before) w.add("m.date_utc < ?", day_start_utc(*o.before));
    if (o.has_attachment) w.sql += QStringLiteral(" AND m.has_attachment = 1");
    if (!o.attachment.isEmpty()) w.add("papyra_attachment(m.attachment_names, ?)", o.attachment);
    if (!o.kind.isEmpty()) w.add(complete ? "m.kind = ?" : "emails.content_type = ?", o.kind);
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

// A row of the index that the query and the filters match, with what it
// is sorted by.
struct Hit {
    std::int64_t rowid;
    double rank;
    QByteArray date;  // date_utc; empty when unknown
};

// Best first: by rank, or newest message first with undated ones last.
void sort_hits(std::vector<Hit>& hits, SearchOptions::Sort sort) {
    if (sort == SearchOptions::Sort::Date)
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            if (a.date.isEmpty() != b.date.isEmpty()) return b.date.isEmpty();
            return a.date != b.date ? a.date > b.date : a.rowid > b.rowid;
        });
    else
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            return a.rank != b.rank ? a.rank < b.rank : a.rowid < b.rowid;
        });
}

// Every hit of a statement giving rowid, rank and date, in one pass: the
// total is their number, and only the rows that pass the filters are ranked.
std::vector<Hit> hits_of(sql::Connection& db, const QByteArray& sql, const std::vector<Value>& values) {
    sql::Statement st(db, sql.constData());
    bind_all(st, 1, values);
    std::vector<Hit> hits;
    while (st.step()) {
        const auto* date = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 2));
        hits.push_back(
            {st.integer(0), sqlite3_column_double(st.handle(), 1), date ? QByteArray(date) : QByteArray()});
    }
    return hits;
}

// The page of hits from the offset on, each row read by its rowid (so a
// snippet is made only for the rows shown). Rows whose file has gone are
// passed over, each still counting towards the offset.
void fill_page(sql::Connection& db, const std::vector<Hit>& hits, const QByteArray& row_sql,
               const QString& fts_query, const SearchOptions& o, SearchPage& page) {
    sql::Statement row(db, row_sql.constData());
    page.total = qint64(hits.size());
    qint64 at = std::max<qint64>(o.offset, 0);
    const int limit = std::max(o.limit, 1);
    for (; at < page.total && int(page.rows.size()) < limit; ++at) {
        row.reset();
        if (fts_query.isEmpty()) row.bind(1, hits[size_t(at)].rowid);
        else row.bind(1, fts_query).bind(2, hits[size_t(at)].rowid);
        if (!row.step()) continue;
        SearchRow r = row_of(row);
        if (still_there(r.stored_path)) page.rows.push_back(std::move(r));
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
                                    "(SELECT NULL AS doc_rowid, NULL AS date_utc, NULL AS from_addr, "
                                    "NULL AS recipients, NULL AS has_attachment, NULL AS "
                                    "attachment_names, NULL AS kind, NULL AS thread_id, NULL AS "
                                    "source_path)");
}

// Whoever --from names has words of theirs in the sender column, so the
// full-text index narrows the rows before the exact rule reads them. Of an
// address only the part before the @ is asked for: the domain's words
// (example, com) stand in most rows, and a phrase of them costs the index
// more than it saves. Gives `query` unchanged when the person has no words.
QString narrowed_by_sender(const QString& query, const QString& who) {
    QString words = text::trim(who);
    if (const qsizetype at = words.lastIndexOf(u'@'); at > 0 && query_terms(words.left(at)) > 0)
        words = words.left(at);
    if (query_terms(words) == 0) return query;
    const QString sender = QStringLiteral("sender : ") + fts_phrase(words);
    return query.isEmpty() ? sender : QStringLiteral("(%1) AND %2").arg(query, sender);
}

QString row_statement(sql::Connection& db, bool with_query) {
    return QString::fromLatin1(COLUMNS).arg(with_query ? QStringLiteral("papyra_snippet(emails)")
                                                       : QStringLiteral("''")) +
           QStringLiteral(" FROM emails LEFT JOIN %1 m ON m.doc_rowid = emails.rowid WHERE ")
               .arg(side_source(db)) +
           (with_query ? QStringLiteral("emails MATCH ?1 AND emails.rowid = ?2")
                       : QStringLiteral("emails.rowid = ?1"));
}

// The rows of `fts_query` that pass the filters, sorted, and the page of
// them. Snippets are made with `shown_query` (the words asked for, without
// what narrowed the rows); none when it is empty.
SearchPage run_search(sql::Connection& db, const QString& fts_query, const QString& shown_query,
                      const SearchOptions& o, SearchPage page) {
    const Where w = filters(o, false);
    std::vector<Value> values{fts_query};
    values.insert(values.end(), w.values.begin(), w.values.end());
    // The full-text match leads, whatever the side table's indexes offer:
    // a side row first would run the match again for every row. CROSS JOIN
    // keeps that order where the side row is needed; LEFT JOIN keeps it and
    // the rows without one (all of an older index's but the newest). The rank is asked for only when it sorts.
    const QString sql =
        QStringLiteral(
            "SELECT emails.rowid, %1, m.date_utc FROM emails %2 JOIN %3 m ON m.doc_rowid = emails.rowid "
            "WHERE emails MATCH ?")
            .arg(o.sort == SearchOptions::Sort::Rank ? QStringLiteral("rank") : QStringLiteral("0"),
                 needs_side(o) && !page.older_index ? QStringLiteral("CROSS") : QStringLiteral("LEFT"),
                 side_source(db)) +
        w.sql;
    std::vector<Hit> hits = hits_of(db, sql.toUtf8(), values);
    sort_hits(hits, o.sort);
    fill_page(db, hits, row_statement(db, !shown_query.isEmpty()).toUtf8(), shown_query, o, page);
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
    return run_search(*db, narrowed_by_sender(fts_query, options.from), fts_query, options, page);
}

SearchPage recent_page(const SearchOptions& options) {
    SearchPage page;
    const std::unique_ptr<sql::Connection> db = open_index(page);
    if (!db) return page;
    SearchOptions by_date = options;
    by_date.sort = SearchOptions::Sort::Date;
    // A person's words narrow the rows through the full-text index, as in a
    // search for them alone.
    if (const QString narrowed = narrowed_by_sender(QString(), options.from); !narrowed.isEmpty())
        return run_search(*db, narrowed, QString(), by_date, page);
    const Where w = filters(options, !page.older_index);
    if (page.older_index) {
        const QString sql = QStringLiteral(
                                "SELECT emails.rowid, 0, m.date_utc FROM emails LEFT JOIN %1 m ON "
                                "m.doc_rowid = emails.rowid WHERE 1")
                                .arg(side_source(*db)) +
                            w.sql;
        std::vector<Hit> hits = hits_of(*db, sql.toUtf8(), w.values);
        sort_hits(hits, by_date.sort);
        fill_page(*db, hits, row_statement(*db, false).toUtf8(), QString(), options, page);
        return page;
    }
    // The side table's date index gives the order: no row is read beyond
    // the page but to count them.
    page.total = count_of(*db, (QStringLiteral("SELECT count(*) FROM messages m WHERE 1") + w.sql).toUtf8(),
                          w.values);
    sql::Statement ids(*db, (QStringLiteral("SELECT m.doc_rowid FROM messages m WHERE 1") + w.sql +
                             QStringLiteral(" ORDER BY m.date_utc DESC, m.doc_rowid DESC LIMIT ? OFFSET ?"))
                                .toUtf8()
                                .constData());
    sql::Statement row(*db, row_statement(*db, false).toUtf8().constData());
    qint64 at = std::max<qint64>(options.offset, 0);
    const int limit = std::max(options.limit, 1);
    for (bool more = true; more && int(page.rows.size()) < limit;) {
        const int wanted = limit - int(page.rows.size());
        ids.reset();
        bind_all(ids, 1, w.values);
        ids.bind(int(w.values.size()) + 1, std::int64_t(wanted)).bind(int(w.values.size()) + 2, at);
        int given = 0;
        while (int(page.rows.size()) < limit && ids.step()) {
            ++given;
            ++at;
            row.reset();
            row.bind(1, ids.integer(0));
            if (!row.step()) continue;
            SearchRow r = row_of(row);
            if (still_there(r.stored_path)) page.rows.push_back(std::move(r));
        }
        more = given == wanted;
    }
    page.next_offset = at < page.total ? at : -1;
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
