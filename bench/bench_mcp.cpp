// The assistant's server: how long `papyra mcp` takes to answer its first
// message, and whether a search through the server costs more than the same
// search on its own. Prints figures; never fails.
// Usage: bench_mcp [documents] [work folder] [papyra binary]
#include "archive/search.h"
#include "base/files.h"
#include "bench_archive_gen.h"
#include "mcp/protocol.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace papyra;

namespace {

using Clock = std::chrono::steady_clock;

// Median and 99th percentile of n timed runs of f, in milliseconds.
std::pair<double, double> timed(int n, const std::function<void()>& f) {
    // Every run is kept so that both figures come from the sorted list, not from a running
    // average. n must be at least 1: an empty list would have no element to index.
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // With 30 runs the median is element 15 and the 99th percentile element 29 (30 * 0.99 = 29.7,
    // cut down), which is the slowest run. With 10 runs it is element 9, again the slowest.
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))]};
}

void row(const char* label, std::pair<double, double> t, const char* target) {
    std::printf("%-56s %10.2f %10.2f %10s\n", label, t.first, t.second, target);
}

QByteArray call_line(const QString& tool, const QJsonObject& arguments) {
    // Compact output keeps the request on one line. The id is the constant 1, as no reply is
    // matched to its request here.
    const QJsonObject params{{"name", tool}, {"arguments", arguments}};
    return QJsonDocument(
               QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", params}})
        .toJson(QJsonDocument::Compact);
}

// Starts the program, writes one line, waits for the first reply line.
void first_reply(const QString& exe, const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(exe, args);
    p.waitForStarted();
    if (!input.isEmpty()) p.write(input);
    // Closing the child's input tells it that no more messages follow. The wait below lasts until
    // the process has ended, or 10 seconds at the longest, so a timing covers start, answer and
    // exit together.
    p.closeWriteChannel();
    p.waitForFinished(10000);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const QString work = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp/papyra-bench-mcp");
    const QString binary = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    Config cfg;
    cfg.inbox = work + "/inbox";
    cfg.outbox = work + "/inbox/outbox";
    // This comes before the first use of DB_PATH, ARCHIVE, INBOX and OUTBOX below, so that they
    // stand for the work folder.
    apply_config(cfg, work);
    // An archive left by an earlier run is used again as long as its index exists and finds at
    // least one document for "the". The document count is not compared, so asking for another size
    // needs an empty work folder.
    if (!QFileInfo::exists(DB_PATH) || search_archive(QStringLiteral("the"), 1).empty()) {
        QDir(ARCHIVE).removeRecursively();
        bench::ArchiveGenerator gen;
        for (int i = 0; i < count; ++i) {
            const bench::Doc d = gen.document(std::uint64_t(i));
            const QString path = ARCHIVE + "/" + d.relative;
            ensure_dir(QFileInfo(path).absolutePath());
            write_bytes(path, d.bytes, true);
        }
        std::printf("indexed %d documents\n", reindex_archive());
    }

    std::printf("\nPapyra MCP server benchmark (%s)\n\n", qPrintable(ARCHIVE));
    std::printf("%-56s %10s %10s %10s\n", "measure (ms)", "median", "p99", "target");
    for (const char* q : {"budget", "budget review", "\"follow up\""}) {
        const QString query = QString::fromUtf8(q);
        char label[96];
        std::snprintf(label, sizeof label, "search «%s», limit 10, through the server", q);
        // The request is built outside the timed function, so the row measures handle() alone.
        const QByteArray line = call_line(QStringLiteral("search_archive"), {{"query", query}});
        row(label, timed(30, [&] { handle(line); }), "");
        row("  search_archive alone, same query and limit", timed(30, [&] { search_archive(query, 10); }),
            "");
    }
    row("list_recent, 20 newest of the whole archive",
        timed(10, [&] { handle(call_line(QStringLiteral("list_recent"), {})); }), "");

    if (!binary.isEmpty()) {
        const QString dir = work + "/process";
        QDir(dir).removeRecursively();
        ensure_dir(dir);
        const QString exe = dir + "/papyra";
        // QFile::copy does not overwrite an existing file, which is why the folder is emptied
        // first.
        QFile::copy(binary, exe);
        write_bytes(dir + "/papyra.toml",
                    ("[paths]\ninbox = \"" + INBOX + "\"\noutbox = \"" + OUTBOX + "\"\n").toUtf8(), true);
        // The raw string holds no line end of its own; the literal joined to it adds the newline
        // that ends the message.
        const QByteArray init =
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
            "\n";
        first_reply(exe, {"mcp"}, init);  // warm the page cache
        row("`papyra mcp`: start, initialize, reply, end (whole process)",
            timed(30, [&] { first_reply(exe, {"mcp"}, init); }), "< 100");
        row("  for comparison: `papyra search x` (whole process)",
            timed(30,
                  [&] {
                      first_reply(exe, {"search", "x"}, {});
                  }),
            "");
    }
    return 0;
}
