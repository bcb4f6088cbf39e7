// `papyra import` of one mbox built from the shared corpus (each copy with a
// fresh Message-ID), beside `notmuch new` and `mu index` over the same
// messages as a Maildir, in the same run. The cores are printed: the import
// converts on min(cores, 4) workers. Prints figures; never fails. A
// comparison program that is not installed is said and left out.
//
//   bench_import [messages=20000] [corpus-dir] [work-folder=/tmp/papyra-bench-import]
//
// The work folder is emptied before the run and left for a look afterwards.
#include "archive/import.h"
#include "archive/mailbox.h"
#include "base/files.h"
#include "convert/engine.h"
#include "settings/settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace papyra;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

QStringList corpus_files(const QString& corpus) {
    QStringList files;
    QDirIterator it(corpus + "/eml", {"*.eml"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    return files;
}

// The message with its own Message-ID field (if any) replaced by a fresh one.
QByteArray with_fresh_id(const QByteArray& message, int n) {
    const QByteArray id = "Message-ID: <bench." + QByteArray::number(n) + "@papyra.invalid>";
    qsizetype end = message.indexOf("\n\n");
    const qsizetype crlf = message.indexOf("\r\n\r\n");
    if (crlf >= 0 && (end < 0 || crlf < end)) end = crlf;
    QByteArray head = end < 0 ? message : message.left(end);
    const QByteArray rest = end < 0 ? QByteArray() : message.mid(end);
    QList<QByteArray> lines = head.split('\n');
    QByteArray out;
    bool skipping = false;
    for (const QByteArray& line : lines) {
        if (skipping && (line.startsWith(' ') || line.startsWith('\t'))) continue;
        skipping = line.toLower().startsWith("message-id:");
        if (!skipping) out += line + '\n';
    }
    out.chop(1);
    return id + (message.contains("\r\n") ? "\r\n" : "\n") + out + rest;
}

// mboxrd: a line that begins with ">"s and "From " gets one ">" more.
QByteArray quoted(const QByteArray& message) {
    QByteArray out;
    out.reserve(message.size() + 64);
    qsizetype at = 0;
    while (at < message.size()) {
        qsizetype nl = message.indexOf('\n', at);
        if (nl < 0) nl = message.size() - 1;
        const QByteArray line = message.mid(at, nl - at + 1);
        qsizetype i = 0;
        while (i < line.size() && line.at(i) == '>') ++i;
        if (line.mid(i, 5) == "From ") out += '>';
        out += line;
        at = nl + 1;
    }
    if (!out.endsWith('\n')) out += '\n';
    return out;
}

double run_tool(const QString& program, const QStringList& args, const QString& what) {
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        std::printf("%-28s not installed (Debian: %s)\n", qPrintable(what), qPrintable(program));
        return -1;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    const auto t0 = Clock::now();
    p.start(program, args);
    p.waitForFinished(-1);
    const double secs = seconds_since(t0);
    if (p.exitCode() != 0)
        std::printf("%s %s: exit status %d: %s\n", qPrintable(program), qPrintable(args.join(' ')),
                    p.exitCode(), p.readAll().left(300).constData());
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const QString corpus = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(PAPYRA_CORPUS);
    const QString work = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                  : QStringLiteral("/tmp/papyra-bench-import");
    const QStringList files = corpus_files(corpus);
    if (files.isEmpty()) {
        std::printf("no corpus at %s: nothing measured\n", qPrintable(corpus));
        return 0;
    }
    QDir(work).removeRecursively();
    QDir().mkpath(work + "/mail/cur");
    QDir().mkpath(work + "/mail/new");
    QDir().mkpath(work + "/mail/tmp");

    // The same messages twice over: one mbox for the import, a Maildir for the others.
    QFile box(work + "/all.mbox");
    box.open(QIODevice::WriteOnly);
    double mb = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray m = with_fresh_id(read_bytes(files[i % files.size()]), i);
        mb += m.size() / 1e6;
        box.write("From bench@papyra.invalid Thu Jan  1 00:00:00 2024\n" + quoted(m) + "\n");
        write_bytes(work + QStringLiteral("/mail/cur/%1.bench:2,S").arg(i), m);
    }
    box.close();
    std::printf("%d messages (%.1f MB) from %d corpus files; %d cores, %d import workers\n", count, mb,
                int(files.size()), QThread::idealThreadCount(), default_workers());

    // What reading the box alone costs (on one thread, before the workers).
    {
        auto t0 = Clock::now();
        const qint64 n = MboxReader::count(work + "/all.mbox");
        const double count_secs = seconds_since(t0);
        t0 = Clock::now();
        MboxReader reader(work + "/all.mbox");
        qint64 read = 0;
        while (reader.next()) ++read;
        std::printf("reading the mbox alone: counting %lld messages %.2f s, splitting %lld %.2f s\n",
                    static_cast<long long>(n), count_secs, static_cast<long long>(read), seconds_since(t0));
    }

    Config cfg;
    cfg.inbox = work + "/papyra/inbox";
    cfg.outbox = work + "/papyra/inbox/outbox";
    apply_config(cfg, work + "/papyra");
    auto t0 = Clock::now();
    const ImportSummary s = import_mail(work + "/all.mbox");
    const double papyra_secs = seconds_since(t0);
    std::printf("%-28s %8.0f messages/s (%d converted, %d already present, %d failed)\n", "papyra import",
                count / papyra_secs, s.converted, s.already_present, s.failed);

    QFile config(work + "/notmuch-config");
    config.open(QIODevice::WriteOnly);
    config.write("[database]\npath=" + QFile::encodeName(work + "/mail") +
                 "\n[user]\nname=Bench\nprimary_email=bench@papyra.invalid\n[new]\ntags=inbox;\n"
                 "[maildir]\nsynchronize_flags=false\n");
    config.close();
    const double notmuch = run_tool("notmuch", {"--config=" + work + "/notmuch-config", "new", "--quiet"},
                                    "notmuch new");
    if (notmuch > 0) std::printf("%-28s %8.0f messages/s\n", "notmuch new", count / notmuch);
    QDir().mkpath(work + "/mu");
    if (run_tool("mu", {"init", "--muhome=" + work + "/mu", "--maildir=" + work + "/mail"}, "mu init") >= 0) {
        const double mu = run_tool("mu", {"index", "--muhome=" + work + "/mu", "--quiet"}, "mu index");
        if (mu > 0) std::printf("%-28s %8.0f messages/s\n", "mu index", count / mu);
    }
    return 0;
}
