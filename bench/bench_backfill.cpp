// Backfill throughput: N documents in the outbox filed and indexed by
// backfill_outbox (batched commits) beside the same documents archived one
// commit per document, as archive_markdown does for each file on its own.
//
//   bench_backfill [documents=10000] [work-folder=/tmp/papyra-bench-backfill]
//
// The work folder is emptied before each run.
#include "archive/index.h"
#include "archive/search.h"
#include "bench_archive_gen.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace papyra;
using Clock = std::chrono::steady_clock;

namespace {

// A fresh layout under work with count documents in its outbox; gives their paths.
QStringList fresh_outbox(const QString& work, int count) {
    QDir(work).removeRecursively();
    Config cfg;
    cfg.inbox = work + "/inbox";
    cfg.outbox = work + "/inbox/outbox";
    apply_config(cfg, work);
    ensure_dir(OUTBOX);
    bench::ArchiveGenerator gen;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const bench::Doc d = gen.document(std::uint64_t(i));
        const QString path = OUTBOX + QString::asprintf("/doc%06d_", i) + QFileInfo(d.relative).fileName();
        write_bytes(path, d.bytes);
        paths << path;
    }
    return paths;
}

void row(const char* what, int count, double seconds) {
    std::printf("%-44s %8d docs %9.2f s %10.0f docs/s\n", what, count, seconds, count / seconds);
}

double seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const QString work = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                  : QStringLiteral("/tmp/papyra-bench-backfill");

    const QStringList one_by_one = fresh_outbox(work, count);
    row("one commit per document (archive_markdown)", count, seconds([&] {
            for (const QString& p : one_by_one) archive_markdown(p);
        }));

    fresh_outbox(work, count);
    QStringList skipped;
    int filed = 0;
    const double batched = seconds([&] { filed = backfill_outbox(skipped); });
    row("backfill_outbox, batched commits", filed, batched);
    if (!skipped.isEmpty()) std::printf("skipped %lld files\n", static_cast<long long>(skipped.size()));

    QDir(work).removeRecursively();
    return 0;
}
