// Archive benchmarks: rebuild throughput beside a raw FTS5 insert of the
// same documents, archive_file into a full index, search latency beside the
// bare statement, and the search command as a whole process.
//
//   bench_archive [documents=100000] [work-folder=/tmp/papyra-bench] [papyra-binary]
//
// The work folder keeps the generated archive between runs of the same size.
#include "archive/index.h"
#include "archive/index_detail.h"
#include "archive/search.h"
#include "archive/sqlite.h"
#include "bench_archive_gen.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace papyra;
using Clock = std::chrono::steady_clock;

namespace {

// Fills a work folder with generated documents, then times four things in a fixed order against
// the index at DB_PATH: rebuilds, single-file archiving, searches and the search command as a
// process. The rebuild comes first because the archiving, delete and search steps use the index it
// leaves on disk. Rebuild figures come from forked children through in_child, which hands back one
// number each, while the other steps time calls in the main process and reduce their samples with
// stats. The functions that talk to SQLite directly, raw_insert and bare_search, give the
// baselines the project's own code is set against.
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Stats {
    double median = 0, p99 = 0;
    int n = 0;
};

// Takes the samples by value, so sorting leaves the caller's vector in its original order. An
// empty vector gives zeros for all fields.
Stats stats(std::vector<double> v) {
    Stats s;
    s.n = int(v.size());
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values: with 40 samples it is index
    // 20, the 21st smallest.
    s.median = v[v.size() / 2];
    // The index is truncated: 400 samples give 396, while 40 give 39 (from 39.6), which is simply
    // the slowest run. Small samples therefore report their maximum as p99.
    s.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    return s;
}

// Repeats f until about budget_ms have passed (at least min_n, at most max_n times).
std::vector<double> repeat(const std::function<void()>& f, double budget_ms, int min_n, int max_n) {
    std::vector<double> times;
    const auto start = Clock::now();
    // max_n is tested first and wins over the other limits; the budget counts only once min_n runs
    // are done. With 3000, 15 and 400, a 1 ms call stops at 400 runs after about 0.4 s, and a 500
    // ms call still runs 15 times, for 7.5 s.
    while (int(times.size()) < max_n && (int(times.size()) < min_n || ms_since(start) < budget_ms)) {
        const auto t0 = Clock::now();
        f();
        times.push_back(ms_since(t0));
    }
    return times;
}

// SQLITE_DONE and SQLITE_ROW count as success because sqlite3_step returns them when it works. The
// message belongs to the connection's latest call, so check must run before db is used again.
// Inside in_child the exit ends just the child, and the parent then reads 0.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// UTF-8 bytes ready to bind, so that no text conversion falls inside the time raw_insert measures.
// The rows own the bytes that the statement points into.
struct Row {
    QByteArray path, filename, subject, sender, date, body, archived_at, type;
};

QString read_doc(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// The raw ceiling: the same rows through one prepared INSERT in one transaction.
double raw_insert(const QString& db_path, const std::vector<Row>& rows, const char* pragma) {
    // A database left by an earlier run would already hold the emails table and make the CREATE
    // below fail.
    QFile::remove(db_path);
    sqlite3* db = nullptr;
    check(sqlite3_open(QFile::encodeName(db_path).constData(), &db), db, "open");
    if (pragma) check(sqlite3_exec(db, pragma, nullptr, nullptr, nullptr), db, pragma);
    check(sqlite3_exec(db,
                       "CREATE VIRTUAL TABLE emails USING fts5(path, filename, subject, sender, "
                       "date_str, body, archived_at, content_type)",
                       nullptr, nullptr, nullptr),
          db, "create");
    // Creating the table stays outside the measured time; the COMMIT below is inside it, so the
    // cost of writing to disk is counted.
    const auto t0 = Clock::now();
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO emails (path, filename, subject, sender, date_str, body, "
                             "archived_at, content_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                             -1, &st, nullptr),
          db, "prepare");
    for (const Row& r : rows) {
        // The order must match the column list of the INSERT, since values are bound by position
        // alone.
        const QByteArray* v[] = {&r.path, &r.filename, &r.subject,     &r.sender,
                                 &r.date, &r.body,     &r.archived_at, &r.type};
        // Bind positions start at 1, hence i + 1. SQLITE_STATIC makes SQLite use the row's memory
        // without copying, which works because rows outlives the statement.
        for (int i = 0; i < 8; ++i)
            sqlite3_bind_text(st, i + 1, v[i]->constData(), int(v[i]->size()), SQLITE_STATIC);
        check(sqlite3_step(st), db, "insert");
        // A statement that has been stepped must be reset before new values can be bound for the
        // next row.
        sqlite3_reset(st);
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    const double ms = ms_since(t0);
    sqlite3_close(db);
    return ms;
}

// The search statement as the SQLite shell would run it on an open connection.
void bare_search(sqlite3* db, const QByteArray& query) {
    sqlite3_stmt* st = nullptr;
    // snippet counts columns from zero, so 5 is body (path 0, filename 1, subject 2, sender 3,
    // date_str 4), with at most 40 tokens in each excerpt. ORDER BY rank puts the best matches
    // first. Preparing is part of each call, so it is part of the bare time too.
    check(sqlite3_prepare_v2(db,
                             "SELECT path, subject, sender, date_str, content_type, snippet(emails, 5, "
                             "'>>>', '<<<', '...', 40) as snippet FROM emails WHERE emails MATCH ? "
                             "ORDER BY rank LIMIT ?",
                             -1, &st, nullptr),
          db, "prepare");
    sqlite3_bind_text(st, 1, query.constData(), int(query.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 2, 20);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Fetches the six selected columns of each row, so that reading the results is counted as
        // well.
        for (int c = 0; c < 6; ++c) sqlite3_column_text(st, c);
    }
    // After the last row rc is SQLITE_DONE, which check accepts; an error that broke off the loop
    // is reported here.
    check(rc, db, "search");
    sqlite3_finalize(st);
}

// Rows that a query matches.
int document_frequency(sqlite3* db, const std::string& query) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM emails WHERE emails MATCH ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    // count(*) without grouping yields a single row, so one step is enough.
    sqlite3_step(st);
    const int n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
}

// posix_spawn rather than fork: copying this process's large page tables
// would be counted against the child.
double run_process(const std::string& binary, const std::vector<std::string>& args) {
    // The array borrows the characters of binary and args, which outlive the spawn, and must end
    // with a null pointer. The casts are there because posix_spawn takes pointers to non-const
    // char.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output is discarded so that its results do not land in the table
    // printed here; its standard error stays visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    // The wait happens only after a successful spawn. With pid still -1, waitpid would wait for
    // any child of this process.
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    const double ms = ms_since(t0);
    posix_spawn_file_actions_destroy(&actions);
    return ms;
}

// The same rows in memory for the raw insert, in the rebuild's order.
std::vector<Row> load_rows() {
    std::vector<Row> rows;
    QStringList files;
    QDirIterator it(ARCHIVE, {"*.md"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    // QDirIterator promises no order, so sorting makes the insert order the same from run to run.
    files.sort();
    rows.reserve(size_t(files.size()));
    for (const QString& p : files) {
        const QString text = read_doc(p);
        const Headers h = _extract_headers(text);
        const QString name = QFileInfo(p).fileName();
        // The values follow the field order of Row. The body is the whole document, its header
        // lines included, so subject and sender are stored both there and in their own columns.
        rows.push_back({p.toUtf8(), name.toUtf8(), h.subject.toUtf8(), h.sender.toUtf8(), h.date.toUtf8(),
                        text.toUtf8(), format_archived_at(now()).toUtf8(), content_type_for(name).toUtf8()});
    }
    return rows;
}

// Runs f in a child process and gives its result: each measurement starts
// from the same small heap, not from one that holds the whole archive.
double in_child(const std::function<double()>& f) {
    std::fflush(stdout);  // NOLINT(cert-err33-c): only so the child does not repeat the lines before
    // The result comes back through this pipe. If no pipe can be made the function returns 0,
    // which loses against any real figure in main's std::max.
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // f works on a copy of the parent's memory: files it writes remain, but changes to
        // variables are lost, and the returned number is all that reaches the parent.
        const double v = f();
        // _exit skips the exit handlers and stream flushes inherited from the parent, which should
        // run once, in the parent.
        if (::write(fds[1], &v, sizeof v) != sizeof v) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now. Otherwise a child that died without writing
    // would leave the read below waiting forever instead of returning end of file, which becomes
    // 0.
    double v = 0;
    if (::read(fds[0], &v, sizeof v) != sizeof v) v = 0;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString work = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp/papyra-bench");
    const std::string binary = argc > 3 ? argv[3] : std::string();
    const unsigned cores = std::thread::hardware_concurrency();

    Config cfg;
    cfg.inbox = work + "/inbox";
    cfg.outbox = work + "/inbox/outbox";
    // Applied before ARCHIVE, OUTBOX or DB_PATH is first used, since the steps below delete and
    // rewrite what these name.
    apply_config(cfg, work);
    ensure_dir(ARCHIVE);

    // 1. The archive, generated once per size.
    bench::ArchiveGenerator gen;
    const QString marker = work + "/generated.txt";
    const QByteArray want_marker = QByteArray::number(count);
    QFile mf(marker);
    // The marker holds the document count as decimal text and nothing else. Asking for another
    // count regenerates everything, but a change to the generator does not: the marker must then
    // be deleted by hand.
    if (!(mf.open(QIODevice::ReadOnly) && mf.readAll() == want_marker)) {
        mf.close();
        // Both folders are emptied first, or documents of the previous size would mix with the new
        // set.
        QDir(ARCHIVE).removeRecursively();
        QDir(OUTBOX).removeRecursively();
        ensure_dir(ARCHIVE);
        const auto t0 = Clock::now();
        qint64 bytes = 0;
        for (int i = 0; i < count; ++i) {
            const bench::Doc d = gen.document(std::uint64_t(i));
            const QString path = ARCHIVE + "/" + d.relative;
            ensure_dir(QFileInfo(path).absolutePath());
            write_bytes(path, d.bytes, true);
            bytes += d.bytes.size();
        }
        // Written after the last document, so a first generation that is interrupted leaves no
        // marker and starts again next time.
        write_bytes(marker, want_marker, true);
        std::printf("generated %d documents, %.1f MB, in %.1f s\n", count, double(bytes) / 1e6,
                    ms_since(t0) / 1000);
    }
    mf.close();
    // Documents archived by an earlier run went to the current month folder.
    QDir(dated_archive_dir(now())).removeRecursively();

    // Counted from the disk after the removal above, so the header line describes the files the
    // rebuild will really read.
    qint64 docs = 0, total_bytes = 0;
    {
        QDirIterator it(ARCHIVE, {"*.md"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++docs;
            total_bytes += it.fileInfo().size();
        }
    }
    std::printf("\nPapyra archive benchmark: %lld documents (mean %.1f KB), %u cores\n\n",
                static_cast<long long>(docs), double(total_bytes) / double(docs) / 1024, cores);
    std::printf("%-52s %12s %12s %10s\n", "measure", "median/value", "p99", "target");

    // 2. Rebuild beside the raw ceiling, each in a fresh child process and
    // alternated twice so that a burst of load from elsewhere on the machine
    // does not decide the comparison; the best run of each counts.
    const QString raw_db = work + "/raw.db";
    double raw_best = 0, fresh_best = 0;
    for (int round = 0; round < 2; ++round) {
        // Figures are documents per second, so the larger one is the better run. load_rows
        // finishes before raw_insert starts its clock, and reading and parsing files is therefore
        // not part of the raw figure.
        raw_best = std::max(raw_best, in_child([&] {
                                const std::vector<Row> rows = load_rows();
                                const double ms = raw_insert(raw_db, rows, nullptr);
                                QFile::remove(raw_db);
                                // Milliseconds to a rate per second: 100000 rows in 8000 ms give
                                // 12500.
                                return double(rows.size()) / ms * 1000;
                            }));
        fresh_best = std::max(fresh_best, in_child([&] {
                                  // Removed before the clock starts, so the rebuild begins without
                                  // an index and the deletion costs it nothing.
                                  QFile::remove(DB_PATH);
                                  const auto t0 = Clock::now();
                                  const int n = reindex_archive();
                                  return n / ms_since(t0) * 1000;
                              }));
    }
    // DB_PATH is left in place here, so this rebuild meets the index written by the last round. It
    // runs once, and what it leaves is the index that steps 3 and 4 work on.
    const double full = in_child([&] {
        const auto t0 = Clock::now();
        const int n = reindex_archive();
        return n / ms_since(t0) * 1000;
    });
    std::printf("%-52s %12.0f %12s %10s\n", "raw FTS5 insert, one transaction (docs/s)", raw_best, "", "");
    // The percentage compares best with best: 10000 docs/s against a raw 12500 prints 80%.
    std::printf("%-52s %12.0f %11.0f%% %10s\n", "reindex, no index yet (docs/s, % of raw)", fresh_best,
                100 * fresh_best / raw_best, ">= 80%");
    std::printf("%-52s %12.0f %11.0f%% %10s\n", "reindex over the full index (docs/s, % of raw)", full,
                100 * full / raw_best, ">= 80%");

    // 3. archive_file into the full index: new names, and names already indexed.
    {
        std::vector<double> fresh, replacing, full_scan;
        // One hundredth of the archive, kept between 20 and 200: 100000 documents give 200, 5000
        // give 50 and 500 give 20.
        const int n = std::max(20, std::min(200, count / 100));
        ensure_dir(OUTBOX);
        for (int i = 0; i < 2 * n; ++i) {
            // Stream 1 yields documents outside the archive; stream 0 with the same i yields
            // exactly the one generated before, hence its name. The second half uses i from n to
            // 2n - 1, which were all generated if count is at least 40.
            bench::Doc d = gen.document(std::uint64_t(i), i < n ? 1 : 0);  // second half: names in the index
            const QString name = QFileInfo(d.relative).fileName();
            const QString src = OUTBOX + "/" + name;
            write_bytes(src, d.bytes, true);
            const QString text = QString::fromUtf8(d.bytes);
            const Headers h = _extract_headers(text);
            // Writing the source file and extracting the headers are done by now, so the sample
            // covers archive_file alone.
            const auto t = Clock::now();
            archive_file(src, h.subject, h.sender, h.date, text, content_type_for(name));
            (i < n ? fresh : replacing).push_back(ms_since(t));
        }
        // The plain delete the full-text lookup replaces, rolled back each time.
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(DB_PATH).constData(), &db);
        for (int i = 0; i < 5; ++i) {
            const QByteArray name = QFileInfo(gen.document(std::uint64_t(i)).relative).fileName().toUtf8();
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            sqlite3_stmt* st = nullptr;
            // FTS5 has no index for an equality test on a column, so this statement reads through
            // the whole table to find the name.
            sqlite3_prepare_v2(db, "DELETE FROM emails WHERE filename = ?", -1, &st, nullptr);
            sqlite3_bind_text(st, 1, name.constData(), int(name.size()), SQLITE_STATIC);
            // Only the step is timed; preparing, binding and the rollback stay outside.
            const auto t = Clock::now();
            sqlite3_step(st);
            full_scan.push_back(ms_since(t));
            sqlite3_finalize(st);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
        // The delete through the full-text index alone, rolled back each time.
        std::vector<double> narrowed;
        {
            sql::Connection conn(DB_PATH);
            for (int i = 0; i < 40; ++i) {
                // Odd i takes a name from the generated archive, even i one from stream 2, which
                // was never archived, so the samples mix deletes that find a row with lookups that
                // find none.
                const QString name =
                    QFileInfo(gen.document(std::uint64_t(i), i % 2 ? 0 : 2).relative).fileName();
                // A fresh transaction for each pass. It ends when tx leaves scope, after the
                // sample has been stored, so undoing the delete is not counted.
                sql::Transaction tx(conn);
                const auto t = Clock::now();
                _delete_rows_named(conn, name);
                narrowed.push_back(ms_since(t));
            }
        }
        const Stats a = stats(fresh), b = stats(replacing), c = stats(full_scan), d = stats(narrowed);
        std::printf("%-52s %12.2f %12.2f %10s\n", "archive_file, new name (ms)", a.median, a.p99, "<= 5");
        std::printf("%-52s %12.2f %12.2f %10s\n", "archive_file, name already indexed (ms)", b.median, b.p99,
                    "<= 5");
        std::printf("%-52s %12.2f %12.2f %10s\n", "  of which the delete through the full-text index (ms)",
                    d.median, d.p99, "");
        std::printf("%-52s %12.2f %12.2f %10s\n", "  for comparison: plain full-scan DELETE (ms)", c.median,
                    c.p99, "");
    }

    // 4. Search latency: search_archive (own connection each time) beside the bare statement.
    {
        sqlite3* db = nullptr;
        // Opened without the create flag, so a missing index is not replaced by a new empty
        // database. This one connection serves all the bare searches, unlike search_archive.
        sqlite3_open_v2(QFile::encodeName(DB_PATH).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // The rare word: the tail word found in the fewest documents (at least one).
        std::string rare;
        int rare_df = 1 << 30;
        // Walks down the last 399 ranks, 59999 to 59601. Words that occur nowhere are passed over,
        // and on a tie the word met first stays, because the comparison is strict.
        for (int rank = bench::ArchiveGenerator::VOCABULARY - 1;
             rank > bench::ArchiveGenerator::VOCABULARY - 400; --rank) {
            const int df = document_frequency(db, gen.word(rank));
            if (df >= 1 && df < rare_df) {
                rare_df = df;
                rare = gen.word(rank);
            }
        }
        struct Query {
            const char* label;
            QByteArray text;
        };
        // The texts are FTS5 query syntax: two bare words must both occur in a document, double
        // quotes ask for adjacent words in order, and a trailing star matches any word with that
        // beginning.
        const Query queries[] = {
            {"rare word", QByteArray::fromStdString(rare)},
            {"common word", "the"},
            {"two words", "budget review"},
            {"phrase", "\"let me know\""},
            {"prefix", "meet*"},
        };
        for (const Query& q : queries) {
            const QString qs = QString::fromUtf8(q.text);
            const int df = document_frequency(db, q.text.toStdString());
            search_archive(qs);  // warm the page cache
            bare_search(db, q.text);
            const Stats ours = stats(repeat([&] { search_archive(qs); }, 3000, 15, 400));
            const Stats bare = stats(repeat([&] { bare_search(db, q.text); }, 3000, 15, 400));
            char label[160];
            std::snprintf(label, sizeof label, "search %s «%s» (%d docs), ms", q.label, q.text.constData(),
                          df);
            // The rare word has an absolute target in milliseconds. The others are judged by the
            // ratio printed on the next line: 0.60 ms against a bare 0.50 ms shows 1.20x.
            std::printf("%-52s %12.2f %12.2f %10s\n", label, ours.median, ours.p99,
                        std::string(q.label) == "rare word" ? "<= 2" : "<= 1.2x");
            std::printf("%-52s %12.2f %12.2f %9.2fx\n", "  bare statement, open connection (ms)", bare.median,
                        bare.p99, ours.median / bare.median);
        }
        sqlite3_close(db);
    }

    // 5. The search command as a whole process, with no database.
    if (!binary.empty()) {
        const QString dir = work + "/process";
        // Cleared first because QFile::copy does not overwrite an existing file, and so that no
        // database from an earlier run is found here.
        QDir(dir).removeRecursively();
        ensure_dir(dir);
        QFile::copy(QString::fromStdString(binary), dir + "/papyra");
        write_bytes(
            dir + "/papyra.toml",
            ("[paths]\ninbox = \"" + dir + "/inbox\"\noutbox = \"" + dir + "/inbox/outbox\"\n").toUtf8(),
            true);
        const std::string exe = (dir + "/papyra").toStdString();
        // An untimed first run, so that loading the freshly copied program does not weigh on the
        // first sample.
        run_process(exe, {"search", "x"});
        std::vector<double> times;
        times.reserve(40);
        for (int i = 0; i < 40; ++i) times.push_back(run_process(exe, {"search", "x"}));
        const Stats s = stats(times);
        std::printf("%-52s %12.2f %12.2f %10s\n", "`papyra search x`, no database, whole process (ms)",
                    s.median, s.p99, "<= 20");
    }
    // The exit status is 0 even when a target is missed; the targets are printed for the reader
    // and not compared.
    return 0;
}
