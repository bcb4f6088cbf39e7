// The archive as an assistant searches it: an archive of documents with the
// message files they came from (fresh Message-IDs, a fifth with an
// attachment), rebuilt into both tables; then the searches it asks, inside
// the server and as whole `papyra search` processes, and the index's size
// beside everything under the archive. Figures only; nothing here fails.
//
//   bench_search [documents=100000] [work-folder=/tmp/papyra-bench-search] [papyra] [older-papyra]
//
// With an older program (one without the side table) its rebuild and its
// searches of the same archive are measured first, for the comparison.
#include "archive/search.h"
#include "bench_archive_gen.h"
#include "base/files.h"
#include "convert/intake.h"
#include "mcp/tools.h"
#include "settings/settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace papyra;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Stats {
    double median = 0, p95 = 0;
};

// Takes the list by value because it sorts it. An empty list gives zeros rather than an index out
// of range.
Stats stats(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    // For 200 samples this is element 190, so nine are slower or equal; for 20 it is element 19,
    // the slowest of all.
    s.p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
    return s;
}

// posix_spawn rather than fork: copying this process's page tables would be
// counted against the child.
double run_process(const std::string& binary, const std::vector<std::string>& args) {
    // The pointers refer to the strings of binary and args, which outlive the call. posix_spawn
    // asks for char* without changing the text, hence the casts, and the list must end in a null
    // pointer.
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output and errors are discarded, so no terminal or pipe slows the time measured.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    const double ms = ms_since(t0);
    posix_spawn_file_actions_destroy(&actions);
    return ms;
}

qint64 bytes_under(const QString& dir, const QString& only = QString()) {
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // The filter is a prefix and not a whole name: "papyra.db" also counts files whose names
        // go on after it. An empty filter counts every file, hidden ones included.
        if (only.isEmpty() || it.fileName().startsWith(only)) total += it.fileInfo().size();
    }
    return total;
}

// The generator's "YYYY-MM-DD HH:MM" as a message's Date header.
QByteArray rfc_date(const QString& iso) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // For "2024-03-07 09:15" the month is 3, months[2] is "Mar", and the result is "07 Mar 2024
    // 09:15:00 +0000". The month must lie between 1 and 12, since it indexes the table unchecked.
    const int month = iso.mid(5, 2).toInt();
    return QStringLiteral("%1 %2 %3 %4:00 +0000")
        .arg(iso.mid(8, 2), QString::fromLatin1(months[month - 1]), iso.left(4), iso.mid(11, 5))
        .toUtf8();
}

QString field(const QString& text, const char* name) {
    // The marker is the bold label as the document's header writes it, such as "**From:** ". The
    // first match counts, its value runs to the end of that line, and a missing field gives an
    // empty string.
    const QString marker = QStringLiteral("**%1:** ").arg(QLatin1String(name));
    const qsizetype at = text.indexOf(marker);
    if (at < 0) return {};
    const qsizetype end = text.indexOf(u'\n', at);
    return text.mid(at + marker.size(), end - at - marker.size());
}

// Document i with its message file, and every fifth with an attachment.
void write_message(const bench::ArchiveGenerator& gen, int i, qint64* bytes) {
    bench::Doc d = gen.document(std::uint64_t(i));
    QString text = QString::fromUtf8(d.bytes);
    const QString from = field(text, "From"), to = field(text, "To"), date = field(text, "Date");
    // The first line is a heading, "# " and the subject. For "# Budget" the line end is at 8, so 6
    // characters are taken from position 2.
    const QString subject = text.mid(2, text.indexOf(u'\n') - 2);
    const QByteArray id = "bench-" + QByteArray::number(i) + "-20240307@mail.example";
    // Half the documents name their message, as converted documents do;
    // the rebuild finds the other half by sender, date and subject.
    if (i % 2 == 0)
        text.replace("**Date:** ", "**Message-ID:** <" + QString::fromLatin1(id) + ">\n**Date:** ");
    // Together with the even numbers above, every tenth document both names its message and has an
    // attachment.
    const bool attached = i % 5 == 0;
    const QString attachment = QStringLiteral("report-%1.pdf").arg(i);
    // The new line goes into the header block, just ahead of the blank line and rule that close
    // it.
    if (attached) text.replace("\n\n---\n", "\n**Attachments:** `" + attachment + "`\n\n---\n");
    const QString path = ARCHIVE + "/" + d.relative;
    ensure_dir(QFileInfo(path).absolutePath());
    const QByteArray doc = text.toUtf8();
    write_bytes(path, doc, true);
    // The 5 is the length of the separator searched for, so the message carries only the text
    // below the rule.
    const QString body = text.mid(text.indexOf("\n---\n") + 5);
    QByteArray eml = "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() +
                     "\r\nSubject: " + subject.toUtf8() + "\r\nDate: " + rfc_date(date) +
                     "\r\nMessage-ID: <" + id + ">\r\nMIME-Version: 1.0\r\n";
    QByteArray blob;
    if (attached) {
        // The seed depends on i alone: document 5 gets 5 * 31 + 7 = 162. The 6000 bytes become
        // 8000 characters of base64.
        bench::Rng r(std::uint64_t(i) * 31 + 7);
        blob.resize(6000);
        for (char& c : blob) c = char(r.below(256));
        eml +=
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
            body.toUtf8() +
            "\r\n--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=" +
            attachment.toUtf8() + "\r\n\r\n" + blob.toBase64() + "\r\n--b--\r\n";
        // Cutting the three characters of ".md" gives the attachment folder, named as the document
        // is. The message file below takes the same stem with ".eml".
        const QString folder = path.chopped(3);
        ensure_dir(folder);
        write_bytes(folder + "/" + attachment, blob, true);
    } else {
        eml += "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body.toUtf8();
    }
    write_bytes(path.chopped(3) + ".eml", eml, true);
    *bytes += doc.size() + eml.size() + blob.size();
}

QStringList corpus_messages() {
    QStringList files;
    QDirIterator it(QStringLiteral(PAPYRA_CORPUS "/eml"), {QStringLiteral("*.eml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    // A directory is read in no fixed order; sorting lets number i mean the same corpus file in
    // each run over the same corpus.
    files.sort();
    return files;
}

// The message's own header block without the fields given; the rest as it stands.
QByteArray without_fields(const QByteArray& bytes, const QList<QByteArray>& names) {
    QByteArray out;
    qsizetype pos = 0;
    bool dropping = false;
    while (pos < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', pos);
        // The line keeps its own line end, so copied lines stay byte for byte as they were. A last
        // line without a newline runs to the end of the data.
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArray line = bytes.mid(pos, end - pos);
        // The first blank line ends the header block. From there on everything is returned
        // untouched, so a body line that looks like one of the fields stays.
        if (line == "\n" || line == "\r\n") return out + bytes.mid(pos);
        const bool continuation = line.startsWith(' ') || line.startsWith('\t');
        // A folded line begins with a space or tab and belongs to the field above, so it leaves
        // dropping as it is: a recipient list over three lines goes or stays as a whole.
        if (!continuation) {
            dropping = false;
            // A name counts only when the colon follows it directly, in either letter case: "To"
            // drops "TO: x" but not "Topic: x".
            for (const QByteArray& n : names)
                if (line.size() > n.size() && line.at(n.size()) == ':' &&
                    qstrnicmp(line.constData(), n.constData(), size_t(n.size())) == 0)
                    dropping = true;
        }
        if (!dropping) out += line;
        pos = end;
    }
    return out;
}

// Message i: a message of the shared corpus under a sender, recipient and
// date of the generator's and a fresh Message-ID, taken in as the strip
// takes it, then filed with its document and attachments into the month of
// its date. Gives whether it converted.
bool write_corpus_message(const bench::ArchiveGenerator& gen, const QStringList& corpus, int i,
                          qint64* bytes) {
    // The corpus is gone through again and again: with 300 files, message 301 uses file 1. The
    // list must not be empty, which main checks before calling.
    const QByteArray original = read_bytes(corpus.at(i % corpus.size()));
    const QString text = QString::fromUtf8(gen.document(std::uint64_t(i)).bytes);
    const QString date = field(text, "Date");
    const QByteArray id = "corpus-" + QByteArray::number(i) + "@bench.example";
    // The replaced fields are taken out of the original so that none stands twice. Cc is dropped
    // without a replacement, and the subject and body remain those of the corpus message.
    const QByteArray eml = "From: " + field(text, "From").toUtf8() + "\r\nTo: " + field(text, "To").toUtf8() +
                           "\r\nDate: " + rfc_date(date) + "\r\nMessage-ID: <" + id + ">\r\n" +
                           without_fields(original, {"From", "To", "Cc", "Date", "Message-ID"});
    const QString name = QStringLiteral("msg-%1.eml").arg(i);
    write_bytes(QDir(INBOX).filePath(name), eml, true);
    IntakeResult r;
    try {
        r = process_eml(QDir(INBOX).filePath(name));
    } catch (const std::exception&) {
        // A message that does not convert is taken out of the inbox again, and main counts it as
        // failed instead of stopping.
        QFile::remove(QDir(INBOX).filePath(name));
        return false;
    }
    const QString month = ARCHIVE + "/" + date.left(4) + "/" + date.mid(5, 2);
    ensure_dir(month);
    QString doc = QString::fromUtf8(read_bytes(r.md_path));
    // The text is already in memory, so the converted document can go; it is written again under
    // the month of its date.
    QFile::remove(r.md_path);
    // Half the documents name their message, as converted documents do.
    if (i % 2 == 0)
        doc.replace("\n**Date:** ", "\n**Message-ID:** <" + QString::fromLatin1(id) + ">\n**Date:** ");
    const QString doc_path = month + "/" + QFileInfo(r.md_path).fileName();
    write_bytes(doc_path, doc.toUtf8(), true);
    const QString folder = r.md_path.chopped(3);
    if (QFileInfo(folder).isDir()) {
        // The target is cleared first, so the folder does not meet attachments left there under
        // the same name.
        QDir(doc_path.chopped(3)).removeRecursively();
        move_folder(folder, doc_path.chopped(3));
    }
    // The intake files a message under the day it was taken in, which is today, so it is fetched
    // from there and put beside its document.
    const QString filed = dated_archive_dir(now()) + "/" + name;
    QFile::remove(month + "/" + name);
    move_file(filed, month + "/" + name);
    *bytes += eml.size() + doc.toUtf8().size();
    return true;
}

// Gives the program a folder of its own with a papyra.toml naming this run's inbox and outbox, so
// that the child works on the same archive. The folder is emptied first because QFile::copy does
// not replace a file.
std::string install(const QString& work, const QString& name, const std::string& binary) {
    const QString dir = work + "/" + name;
    QDir(dir).removeRecursively();
    ensure_dir(dir);
    QFile::copy(QString::fromStdString(binary), dir + "/papyra");
    QFile(dir + "/papyra").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write_bytes(dir + "/papyra.toml",
                ("[paths]\ninbox = \"" + INBOX + "\"\noutbox = \"" + OUTBOX + "\"\n").toUtf8(), true);
    return (dir + "/papyra").toStdString();
}

Stats process_times(const std::string& exe, const std::vector<std::vector<std::string>>& queries,
                    int rounds) {
    for (const auto& q : queries) run_process(exe, q);  // the page cache warm
    std::vector<double> times;
    // Each round goes through all the questions before any is repeated, and every single process
    // adds one sample: 40 questions in 3 rounds give 120.
    for (int r = 0; r < rounds; ++r)
        for (const auto& q : queries) times.push_back(run_process(exe, q));
    return stats(times);
}

Stats tool_times(const std::vector<QJsonObject>& calls, const char* tool, int rounds) {
    // One untimed pass first, so that the cost of first use stays out of the samples.
    for (const QJsonObject& c : calls) call_tool(QString::fromLatin1(tool), c);
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r)
        for (const QJsonObject& c : calls) {
            const auto t0 = Clock::now();
            const ToolResult result = call_tool(QString::fromLatin1(tool), c);
            // The sample is taken before the error check, so printing is not measured. A call that
            // ends in an error still counts with its time.
            times.push_back(ms_since(t0));
            if (result.is_error) std::fprintf(stderr, "tool error: %s\n", result.text.toUtf8().constData());
        }
    return stats(times);
}

void line(const char* what, double value, double p95, const char* target) {
    // A negative p95 marks a row with a single value, such as a rate or a share: its column stays
    // blank and one decimal is printed.
    if (p95 < 0) std::printf("%-58s %12.1f %10s %12s\n", what, value, "", target);
    else std::printf("%-58s %12.2f %10.2f %12s\n", what, value, p95, target);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString work = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                  : QStringLiteral("/tmp/papyra-bench-search");
    const std::string binary = argc > 3 ? argv[3] : std::string();
    const std::string older = argc > 4 ? argv[4] : std::string();

    Config cfg;
    cfg.inbox = work + "/inbox";
    cfg.outbox = work + "/inbox/outbox";
    apply_config(cfg, work);
    ensure_dir(ARCHIVE);
    bench::ArchiveGenerator gen;

    const QString marker = work + "/generated.txt";
    QFile mf(marker);
    // The marker holds the document count of the archive on disk. Another count, or no marker,
    // builds the archive anew; the same count reuses it and saves the long generation.
    if (!(mf.open(QIODevice::ReadOnly) && mf.readAll() == QByteArray::number(count))) {
        mf.close();
        QDir(ARCHIVE).removeRecursively();
        ensure_dir(ARCHIVE);
        const auto t0 = Clock::now();
        qint64 bytes = 0;
        const QStringList corpus = corpus_messages();
        int failed = 0;
        for (int i = 0; i < count; ++i) {
            if (corpus.isEmpty()) write_message(gen, i, &bytes);
            else if (!write_corpus_message(gen, corpus, i, &bytes)) ++failed;
        }
        // Written only after the last document, so a first run broken off halfway leaves no marker
        // and the next one starts again.
        write_bytes(marker, QByteArray::number(count), true);
        std::printf("generated %d documents with their messages (%s), %.1f MB, in %.1f s\n", count - failed,
                    corpus.isEmpty() ? "the generator's text" : "the shared corpus, fresh Message-IDs",
                    double(bytes) / 1e6, ms_since(t0) / 1000);
    }
    mf.close();
    // The index goes even when the documents are reused, so every rebuild measured starts from
    // nothing and the archive's size below is taken without it.
    QFile::remove(DB_PATH);
    const qint64 archive_bytes = bytes_under(ARCHIVE);
    std::printf(
        "\nPapyra search benchmark: %d documents with message files, %.1f MB under the archive, %u cores\n\n",
        count, double(archive_bytes) / 1e6, std::thread::hardware_concurrency());
    std::printf("%-58s %12s %10s %12s\n", "measure", "median/value", "p95", "target");

    if (!older.empty()) {
        const std::string exe = install(work, "older", older);
        const auto t0 = Clock::now();
        run_process(exe, {"reindex"});
        const double ms = ms_since(t0);
        line("older version: reindex, whole process (docs/s)", count / ms * 1000, -1,
             "");  // of those it finds
        line("older version: index / all bytes under the archive (%)",
             100.0 * double(bytes_under(ARCHIVE, "papyra.db")) / double(bytes_under(ARCHIVE)), -1, "");
        const Stats w = process_times(exe, {{"search", "the"}}, 10);
        line("older version: `papyra search the`, whole process (ms)", w.median, w.p95, "");
        // The older program's index must not be there when the current rebuild is measured.
        QFile::remove(DB_PATH);
    }

    // The rebuild, from nothing.
    double rate = 0;
    int n = 0;
    {
        const auto t0 = Clock::now();
        n = reindex_archive();
        // Documents per millisecond times 1000: 100000 documents in 50000 ms are 2000 per second.
        rate = n / ms_since(t0) * 1000;
    }
    line("reindex, both tables, message files joined (docs/s)", rate, -1, ">= 1500");
    const qint64 index_bytes = bytes_under(ARCHIVE, "papyra.db");
    // The index is part of the total it is compared with, so the target of a third means that it
    // may be half as large as everything else.
    line("index / all bytes under the archive (%)",
         100.0 * double(index_bytes) / double(bytes_under(ARCHIVE)), -1, "<= 33.3");

    // Which word stands in about 40 % of the documents.
    QString common;
    qint64 common_df = 0;
    for (const char* w :
         {"the",   "to",   "and",  "of",     "a",      "in",      "for",    "is",      "on",
          "that",  "with", "this", "you",    "be",     "are",     "from",   "have",    "it",
          "not",   "by",   "at",   "we",     "please", "meeting", "team",   "project", "next",
          "would", "know", "week", "thanks", "budget", "review",  "update", "time",    "can",
          "if",    "will", "all",  "your",   "an",     "or",      "as",     "new",     "but"}) {
        const qint64 df = search_page(QString::fromLatin1(w), {}).total;
        // Keeps the word whose share of the documents is nearest to 0.4. With nothing chosen the
        // distance is 0.4, so 35 % wins at once, 42 % replaces it, and a word in over 80 % can
        // never win. On a tie the earlier word stays.
        if (std::abs(double(df) / n - 0.4) < std::abs(double(common_df) / n - 0.4)) {
            common = QString::fromLatin1(w);
            common_df = df;
        }
    }
    // The questions: a word from a person since a day; the same with an
    // attachment; a word most documents hold.
    std::vector<QString> senders;
    // The step of 997 spreads the 40 senders over the archive, from document 0 to 38883, which
    // lies within the default 100000. A sender may come up more than once.
    for (int i = 0; i < 40; ++i) {
        const QString text = QString::fromUtf8(gen.document(std::uint64_t(i) * 997).bytes);
        const QString from = field(text, "From");
        senders.push_back(from.mid(from.indexOf(u'<') + 1).chopped(1));
    }
    std::vector<QJsonObject> selective, attached, recent;
    std::vector<std::vector<std::string>> selective_cli;
    for (const QString& s : senders) {
        selective.push_back({{"query", common}, {"from", s}, {"after", "2023-01-01"}});
        attached.push_back({{"query", common}, {"from", s}, {"has_attachment", true}, {"sort", "date"}});
        recent.push_back({{"from", s}, {"before", "2024-01-01"}});
        // The same question as in selective, put as command-line arguments, so that the whole
        // process can be set against the call inside the server.
        selective_cli.push_back(
            {"search", "--from", s.toStdString(), "--after", "2023-01-01", common.toStdString()});
    }

    // 40 senders in 5 rounds give 200 samples, enough for the 95th percentile to differ from the
    // slowest call.
    const Stats sel = tool_times(selective, "search_archive", 5);
    line("search_archive: that word, from a person, after a day (ms)", sel.median, sel.p95, "p95 <= 20");
    const Stats att = tool_times(attached, "search_archive", 5);
    line("search_archive: that word, from a person, attached, by date", att.median, att.p95, "p95 <= 20");
    const Stats rec = tool_times(recent, "list_recent", 5);
    line("list_recent: from a person, before a day (ms)", rec.median, rec.p95, "");
    char label[160];
    std::snprintf(label, sizeof label, "search_archive «%s» (%.0f %% of documents), ms",
                  common.toUtf8().constData(), 100.0 * double(common_df) / n);
    // One question asked 20 times: with so few samples the p95 shown is the slowest of them.
    const Stats word = tool_times({{{"query", common}}}, "search_archive", 20);
    line(label, word.median, word.p95, "p95 <= 300");
    const Stats word_date = tool_times({{{"query", common}, {"sort", "date"}}}, "search_archive", 20);
    line("  the same, newest first (ms)", word_date.median, word_date.p95, "p95 <= 300");
    // Without the path of a program the rows for whole processes are left out, and the figures
    // taken inside this process stand alone.
    if (!binary.empty()) {
        const std::string exe = install(work, "current", binary);
        const Stats p = process_times(exe, selective_cli, 3);
        line("`papyra search --from X --after D <word>`, whole process (ms)", p.median, p.p95, "p95 <= 40");
        const Stats c = process_times(exe, {{"search", common.toStdString()}}, 10);
        std::snprintf(label, sizeof label, "`papyra search %s`, whole process (ms)",
                      common.toUtf8().constData());
        line(label, c.median, c.p95, "");
    }
    return 0;
}
