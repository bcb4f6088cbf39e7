#include "archive/index.h"

#include "archive/doc_folder.h"
#include "archive/facts.h"
#include "archive/index_detail.h"
#include "archive/query.h"
#include "archive/rows.h"
#include "archive/search.h"
#include "archive/sqlite.h"
#include "archive/threading.h"
#include "base/text_classes.h"
#include "base/error.h"
#include "base/files.h"
#include "convert/inert.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <optional>
#include <sqlite3.h>

#include <vector>

namespace papyra {

// The FTS5 extension's own API, reached through its documented "SELECT fts5(?)"
// handshake; null when the library was built without FTS5.
fts5_api* _fts5_api(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    return api;
}

namespace {

int count_token(void* ctx, int, const char*, int, int, int) {
    ++*static_cast<int*>(ctx);
    return SQLITE_OK;
}

}  // namespace

namespace {

int token_count(sql::Connection& db, const QByteArray& utf8) {
    fts5_api* api = _fts5_api(db.handle());
    if (!api) return -1;
    void* context = nullptr;
    fts5_tokenizer tokenizer{};
    // The table names no tokenizer, so FTS5 uses unicode61 without options.
    if (api->xFindTokenizer(api, "unicode61", &context, &tokenizer) != SQLITE_OK) return -1;
    Fts5Tokenizer* instance = nullptr;
    if (tokenizer.xCreate(context, nullptr, 0, &instance) != SQLITE_OK) return -1;
    int count = 0;
    const int rc = tokenizer.xTokenize(instance, &count, FTS5_TOKENIZE_DOCUMENT, utf8.constData(),
                                       int(utf8.size()), count_token);
    tokenizer.xDelete(instance);
    return rc == SQLITE_OK ? count : -1;
}

}  // namespace

int _token_count(sql::Connection& db, const QString& text) { return token_count(db, text.toUtf8()); }
int _token_count(sql::Connection& db, const QByteArray& bytes) { return token_count(db, bytes); }

QByteArray _index_bytes(const QString& path) { return file_name_bytes(QDir::toNativeSeparators(path)); }

void _delete_rows_named(sql::Connection& db, const QString& name) {
    for (const std::int64_t rowid : _rows_named(db, name)) _delete_document(db, rowid);
}

void _init_db() {
    ensure_dir(ARCHIVE);
    sql::Connection db(DB_PATH);
    // Reading the schema needs no write lock, so a rebuild running in another
    // process does not hold this up; even an empty write transaction would
    // have to wait for every reader to finish before it could commit. This
    // read also fails at once on a file that is not a database.
    {
        // The side table's lookups too: an index written before the
        // threads has the tables without the two lookups they need.
        sql::Statement exists(db,
                              "SELECT count(*) FROM sqlite_master WHERE name IN ('emails', 'messages', "
                              "'messages_by_parent', 'messages_by_thread')");
        if (exists.step() && exists.integer(0) == 4) return;
    }
    sql::Transaction tx(db);
    db.exec(CREATE_SQL);
    _add_side_table(db);
    tx.commit();
}

QString _read_markdown(const QString& path) {
    const QByteArray bytes = read_bytes(path);
    // A byte-order mark stays the text's first character, as the bytes say.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw Error(QStringLiteral("%1: not valid UTF-8 text").arg(readable(path)));
    return _lines_from_document(std::move(text));
}

// Every writer of these documents ends lines with LF, so beside LF a lone CR
// can only stand inside a value, and reading it as a line end would let that
// value forge header lines of its own. A text with no LF at all comes from
// none of them.
QString _lines_from_document(QString text) {
    if (!text.contains(u'\n')) return text.replace(u'\r', u'\n');
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

namespace {

// A header value is one line: characters that a terminal or an editor would
// take as a line end become a blank.
QString one_line(QString value) {
    for (QChar& c : value) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029) c = u' ';
    }
    return value;
}

}  // namespace

namespace {

// A "**Name:** value" line of a header block.
bool field_line(const QString& line) {
    if (!line.startsWith(QLatin1String("**"))) return false;
    const qsizetype close = line.indexOf(QLatin1String(":**"), 2);
    if (close <= 2) return false;
    for (qsizetype i = 2; i < close; ++i)
        if (line.at(i) == u'*' || line.at(i) == u'\n') return false;
    return true;
}

}  // namespace

// A converted message's header block: a "# " title line, an empty line,
// field lines among which From and Date, an empty line and "---". Only that
// block is read, so nothing in the body can stand in for a header value; the
// values come back unescaped.
std::optional<HeaderBlock> _header_block(const QString& markdown) {
    static const QString from = QStringLiteral("**From:** ");
    static const QString date = QStringLiteral("**Date:** ");
    const QStringView text(markdown);
    auto line_at = [&](qsizetype& start) {
        if (start > text.size()) return QStringView();
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = text.mid(start, end - start);
        start = end + 1;
        return line;
    };
    const auto value = [](const QString& written) {
        return one_line(text::trim(header_value_text(written)));
    };
    qsizetype at = 0;
    const QStringView title = line_at(at);
    if (!title.startsWith(u"# ") || !line_at(at).isEmpty() || at > text.size()) return std::nullopt;
    HeaderBlock block;
    bool sender = false, when = false;
    for (;;) {
        if (at > text.size()) return std::nullopt;
        const QString line = line_at(at).toString();
        if (line.isEmpty()) break;
        if (!field_line(line)) return std::nullopt;
        const qsizetype close = line.indexOf(QLatin1String(":**"));
        block.fields.emplace_back(line.mid(2, close - 2), value(line.mid(close + 3)));
        sender = sender || line.startsWith(from) || line == from.trimmed();
        when = when || line.startsWith(date) || line == date.trimmed();
    }
    if (block.fields.empty() || !sender || !when || at > text.size() || line_at(at) != u"---")
        return std::nullopt;
    block.title = value(title.mid(2).toString());
    block.body_start = qMin(at, text.size());
    return block;
}

QString HeaderBlock::field(const QString& name) const {
    for (const auto& [n, v] : fields)
        if (n == name) return v;
    return {};
}

namespace {

// Subject, sender and date from the block, first value winning.
std::optional<Headers> header_block(const QString& markdown) {
    const std::optional<HeaderBlock> block = _header_block(markdown);
    if (!block) return std::nullopt;
    Headers h;
    h.subject = block->title;
    h.sender = block->field(QStringLiteral("From"));
    h.date = block->field(QStringLiteral("Date"));
    return h;
}

}  // namespace

Headers _extract_headers(const QString& markdown) {
    if (const std::optional<Headers> block = header_block(markdown)) return *block;
    static const QString from = QStringLiteral("**From:**");
    static const QString date = QStringLiteral("**Date:**");
    static const QString submitted = QStringLiteral("**Submitted by:**");
    Headers h;
    qsizetype start = 0;
    for (int n = 0; n < 12; ++n) {
        const qsizetype end = markdown.indexOf(u'\n', start);
        const QString line = markdown.mid(start, end < 0 ? -1 : end - start);
        if (line.startsWith(QLatin1String("# "))) {
            h.subject = one_line(text::trim(line.mid(2)));
        } else if (line.startsWith(from)) {
            h.sender = one_line(text::trim(QString(line).remove(from)));
        } else if (line.startsWith(date)) {
            h.date = one_line(text::trim(QString(line).remove(date)));
        } else if (line.startsWith(submitted)) {
            h.sender = one_line(text::trim(QString(line).remove(submitted)));
        }
        if (end < 0) break;
        start = end + 1;
    }
    return h;
}

QString content_type_for(const QString& filename) {
    if (!filename.startsWith(QLatin1String("TID_"))) return QStringLiteral("email");
    // A converted message is named by a thread ID of the kind EMAIL: it is
    // mail, not a starter. The ID is "TID_" YYYYMMDD "_" six digits.
    const auto digits = [&](qsizetype from, qsizetype count) {
        for (qsizetype i = from; i < from + count; ++i)
            if (i >= filename.size() || filename.at(i) < u'0' || filename.at(i) > u'9') return false;
        return true;
    };
    const bool converted = digits(4, 8) && filename.mid(12, 1) == QLatin1String("_") && digits(13, 6) &&
                           filename.mid(19, 7) == QLatin1String("_EMAIL_");
    return converted ? QStringLiteral("email") : QStringLiteral("pattern");
}

QString format_archived_at(const LocalTime& t) {
    QString s = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                                  t.second);
    if (t.microsecond != 0) s += QString::asprintf(".%06d", t.microsecond);
    return s;
}

void _row_follows(sql::Connection& db, const QString& aside, const QString& from) {
    // The rowid stays, so the side row goes with it.
    sql::Statement follow(db, "UPDATE emails SET path = ?1, filename = ?2 WHERE path = ?3");
    follow.bind(1, _index_bytes(aside))
        .bind(2, file_name_bytes(QFileInfo(aside).fileName()))
        .bind(3, _index_bytes(from))
        .run();
}

QString _move_to_archive(const QString& md_path, const LocalTime& t, QString* aside,
                         const std::function<void(const QString& aside, const QString& from)>& stranded,
                         QString* folder_problem) {
    const QString dir = dated_archive_dir(t);
    QString dst;
    try {
        dst = move_into_keeping_older(md_path, dir, aside);
    } catch (const FileError&) {
        // The older file could not take its name back: its row goes with it.
        if (!aside->isEmpty()) stranded(*aside, QDir(dir).filePath(QFileInfo(md_path).fileName()));
        throw;
    }
    const QString problem = _move_attachment_folder(md_path, dst, *aside);
    if (folder_problem) *folder_problem = problem;
    return dst;
}

namespace {

// A fresh reading of a document keeps what only its message file could
// tell, and the thread it was given.
void carry_source(SideRow& fresh, const SideRow& old) {
    fresh.thread_id = old.thread_id;
    if (old.source_path.isEmpty()) return;
    if (!old.date_utc.isEmpty()) fresh.date_utc = old.date_utc;
    if (!old.from_addr.isEmpty()) fresh.from_addr = old.from_addr;
    if (!old.recipients.isEmpty()) fresh.recipients = old.recipients;
    if (fresh.message_id.isEmpty()) fresh.message_id = old.message_id;
    fresh.in_reply_to = old.in_reply_to;
    fresh.refs = old.refs;
    fresh.source_path = old.source_path;
    fresh.source_sha256 = old.source_sha256;
}

}  // namespace

void _index_document(sql::Connection& db, const QString& path, const LocalTime& t, const Headers& h,
                     const QString& body, const QString& content_type,
                     const std::function<void(SideRow&)>& amend) {
    const QString name = QFileInfo(path).fileName();
    SideRow side = facts_of_document(body, name, attachment_names_of(path));
    // One row per name: the document's own row (written when it was
    // converted, or by an earlier archiving) is kept under its rowid, so
    // whatever refers to that rowid still finds it; others of the name go.
    const std::vector<std::int64_t> rows = _rows_named(db, name);
    std::optional<std::int64_t> keep;
    for (const std::int64_t rowid : rows) {
        if (const std::optional<SideRow> old = _side_row(db, rowid); old && !keep) {
            keep = rowid;
            carry_source(side, *old);
        }
    }
    if (!keep && !rows.empty()) keep = rows.front();
    for (const std::int64_t rowid : rows)
        if (rowid != *keep) _delete_document(db, rowid);
    if (amend) amend(side);
    const DocumentRow doc{path, h, body, format_archived_at(t), content_type};
    std::int64_t rowid = 0;
    if (keep) {
        rowid = *keep;
        _replace_document(db, rowid, doc, side);
    } else {
        rowid = _insert_document(db, doc, side);
    }
    _rethread(db, rowid);
}

void _index_moved(sql::Connection& db, const QString& dst, const QString& aside, const LocalTime& t,
                  const Headers& h, const QString& body, const QString& content_type) {
    // The older file's row follows it to its new name, so it stays
    // searchable; the document's own rows are then those of its name.
    if (!aside.isEmpty()) _row_follows(db, aside, dst);
    _index_document(db, dst, t, h, body, content_type);
}

QString archive_file(const QString& md_path, const QString& subject, const QString& sender,
                     const QString& date_str, const QString& body, const QString& content_type) {
    _init_db();
    const LocalTime t = now();  // one reading: the month folder and archived_at agree
    // An older file of this name in the month folder is renamed aside, never
    // replaced: the newcomer keeps its name, which the index relies on.
    QString aside;
    QString folder_problem;
    QString dst = _move_to_archive(
        md_path, t, &aside,
        [](const QString& at, const QString& from) {
            sql::Connection db(DB_PATH);
            sql::Transaction tx(db);
            _row_follows(db, at, from);
            tx.commit();
        },
        &folder_problem);
    sql::Connection db(DB_PATH);
    sql::Transaction tx(db);
    _index_moved(db, dst, aside, t, {subject, sender, date_str}, body, content_type);
    tx.commit();
    if (!folder_problem.isEmpty())
        throw Error(QStringLiteral("%1 is archived, but its attachments are not beside it: %2")
                        .arg(readable(dst), folder_problem));
    return dst;
}

QString archive_markdown(const QString& md_path) {
    const QString text = _read_markdown(md_path);
    const Headers h = _extract_headers(text);
    return archive_file(md_path, h.subject, h.sender, h.date, text,
                        content_type_for(QFileInfo(md_path).fileName()));
}

}  // namespace papyra

namespace papyra {

QString rearchive_markdown(const QString& md_path, const QString& archived) {
    const QString text = _read_markdown(md_path);
    const Headers h = _extract_headers(text);
    _init_db();
    const LocalTime t = now();
    move_replacing(md_path, archived);
    sql::Connection db(DB_PATH);
    sql::Transaction tx(db);
    _index_moved(db, archived, QString(), t, h, text, content_type_for(QFileInfo(archived).fileName()));
    tx.commit();
    return archived;
}

}  // namespace papyra
