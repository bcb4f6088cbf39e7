#include "app/commands.h"

#include "app/help.h"
#include "app/search_args.h"
#include "archive/import.h"

#include "archive/query.h"
#include "archive/search.h"
#include "archive/thread_read.h"
#include "base/error.h"
#include "base/files.h"
#include "base/text_classes.h"
#include "settings/settings.h"
#include "convert/message.h"
#include "mcp/protocol.h"
#include "mcp/search_json.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace papyra {
namespace {

const QByteArray USAGE_CONVERT = "Usage: papyra convert <file.eml>... (- reads standard input)\n";
// How a message read from standard input is named in an error.
const QString STDIN_NAME = QStringLiteral("-");
const QByteArray USAGE_THREAD = "Usage: papyra thread <document | message file | Message-ID>\n";
const QByteArray USAGE_IMPORT =
    "Usage: papyra import <mbox file | Maildir folder | folder of .eml/.msg files>\n";

QByteArray separator_line() { return QString(60, QChar(0x2500)).toUtf8() + '\n'; }

// "1 file", "2 files": a count as it is read out.
QString counted(int n, const char* noun) {
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun)).arg(n == 1 ? "" : "s");
}

QByteArray line(const QString& text) { return text.toUtf8() + '\n'; }

// Control characters other than tab and line feed, as "\x1b" (C0, DEL) or
// "\u009b" (C1): a terminal would run them as commands, and the values come
// from mail.
QString visible_controls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0x7F)
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else if (u >= 0x80 && u <= 0x9F)
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        else out += c;
    }
    return out;
}

// A pipe or a file gets the values as stored; a terminal gets them with
// their control characters made visible.
QString shown_as(const QString& value, bool to_terminal) {
    return to_terminal ? visible_controls(value) : value;
}

// What stands beside the rows: how the query was searched, and what the
// index cannot tell yet.
QByteArray page_notes(const SearchArgs& a, const SearchPage& page, bool to_terminal) {
    QByteArray out;
    if (!page.words.isEmpty())
        out += line(QStringLiteral("Searched as words: ") + shown_as(page.words, to_terminal));
    if (page.older_index && a.options.filtered())
        out += line(
            QStringLiteral("Note: this index was written by an older version; filters other than --from and "
                           "--kind see every document once \"papyra reindex\" has run"));
    return out;
}

QByteArray no_results(const QString& query, const SearchPage& page, bool to_terminal) {
    QString text = QStringLiteral("No results for: ") + shown_as(query, to_terminal);
    if (page.no_archive) text += QStringLiteral(" (no archive at %1 yet)").arg(readable(ARCHIVE));
    QByteArray out = line(text);
    if (page.total > 0) out += line(page_summary(page));
    return out;
}

QByteArray search_output(const SearchArgs& a, const SearchPage& page, bool to_terminal) {
    const auto shown = [to_terminal](const QString& value) { return shown_as(value, to_terminal); };
    QByteArray out = page_notes(a, page, to_terminal);
    if (page.rows.empty()) return out + no_results(a.query, page, to_terminal);
    for (const SearchRow& r : page.rows) {
        out += '\n';
        out += separator_line();
        out += line(QStringLiteral("  ") + shown(r.subject));
        out += line(QStringLiteral("  From: ") + shown(r.sender) + QStringLiteral("  |  ") +
                    shown(r.date_str) + QStringLiteral("  |  ") + shown(r.content_type));
        // A pipe gets the path's own bytes, which open the file even where
        // its name is not UTF-8; a terminal gets it readable.
        if (to_terminal) out += line(QStringLiteral("  ") + shown(r.path));
        else out += "  " + file_name_bytes(r.stored_path) + '\n';
        if (!r.snippet.isEmpty())
            out += line(QStringLiteral("  ...") + shown(r.snippet) + QStringLiteral("..."));
    }
    out += '\n';
    out += separator_line();
    out += line(page_summary(page));
    return out;
}

// Standard output holds only rows, one JSON object each, so that any JSON
// Lines reader takes it; what is said about them goes to standard error.
QByteArray search_json_output(const SearchArgs& a, const SearchPage& page, QByteArray* said) {
    QByteArray out;
    for (const SearchRow& r : page.rows) out += search_row_line(r);
    *said = page_notes(a, page, false);
    *said += page.rows.empty() ? no_results(a.query, page, false) : line(page_summary(page));
    return out;
}

void write_all(std::FILE* stream, const QByteArray& bytes) {
    // A short write sets the stream's error flag, which flushed() reads where
    // the command reports its outcome.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);  // NOLINT(cert-err33-c)
}

bool flushed(std::FILE* stream) { return std::fflush(stream) == 0 && !std::ferror(stream); }

QByteArray read_stdin() {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        throw Error(STDIN_NAME + QStringLiteral(": cannot read: ") + in.errorString());
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        throw Error(STDIN_NAME + QStringLiteral(": cannot read: ") + in.errorString());
    return bytes;
}

// Progress of a long run, on standard error only when it is a terminal:
// "<done> of <total>", the rate and the time left, drawn over itself a few
// times a second. A run shorter than one redraw interval shows nothing, and
// the line is wiped before anything else is written.
class ProgressLine {
public:
    explicit ProgressLine(const char* what) : what_(what), shown_(::isatty(::fileno(stderr)) == 1) {
        clock_.start();
    }
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    Progress callback() {
        if (!shown_) return {};
        return [this](int done, int total) { update(done, total); };
    }

    void clear() {
        if (!drawn_) return;
        write_all(stderr, "\r\x1b[K");
        std::fflush(stderr);  // NOLINT(cert-err33-c): a progress line has nowhere else to go
        drawn_ = false;
    }

private:
    static constexpr qint64 REDRAW_MS = 250;

    void update(int done, int total) {
        const qint64 ms = clock_.elapsed();
        if (ms - last_ms_ < REDRAW_MS) return;
        last_ms_ = ms;
        const double rate = done * 1000.0 / double(std::max<qint64>(ms, 1));
        QString text = QStringLiteral("%1 %2 of %3, %4 files/s")
                           .arg(QString::fromLatin1(what_))
                           .arg(done)
                           .arg(total)
                           .arg(qRound(rate));
        if (rate > 0 && done < total) {
            const qint64 left = qint64(std::ceil((total - done) / rate));
            text += left >= 60 ? QStringLiteral(", %1 min %2 s left").arg(left / 60).arg(left % 60)
                               : QStringLiteral(", %1 s left").arg(left);
        }
        write_all(stderr, "\r\x1b[K" + text.toUtf8());
        std::fflush(stderr);  // NOLINT(cert-err33-c): a progress line has nowhere else to go
        drawn_ = true;
    }

    const char* what_;
    bool shown_;
    bool drawn_ = false;
    QElapsedTimer clock_;
    qint64 last_ms_ = -REDRAW_MS;  // the first call draws at once
};

// The files a run passed over, one line each on standard error; whether
// there were any.
bool report_skipped(const QStringList& skipped) {
    for (const QString& s : skipped) {
        QString text = QStringLiteral("Skipped: ") + s + u'\n';
        if (::isatty(::fileno(stderr)) == 1) text = visible_controls(text);
        write_all(stderr, text.toUtf8());
    }
    return !skipped.isEmpty();
}

// The conversation `which` belongs to: a line that names the thread and what
// is known of it, an empty line, and the thread as render_thread gives it.
// A document that cannot be read is named on standard error (status 1).
int print_thread(const QString& which, QByteArray& out) {
    const ThreadFound found = find_thread(which);
    const ThreadText t = thread_text(found);
    const bool terminal = ::isatty(::fileno(stdout)) == 1;
    const QString name = found.name.isEmpty() ? QString() : u' ' + found.name;
    out = line(shown_as(QStringLiteral("Thread%1: %2").arg(name, t.summary), terminal)) + '\n' +
          line(shown_as(t.text, terminal));
    return report_skipped(t.unreadable) ? 1 : 0;
}

// Each document as the strip writes it, and a line feed after it, so that the
// terminal's prompt starts on a line of its own; between two documents an
// empty line, a line of 60 "─" and an empty line. A file that fails is
// reported and the rest are still converted. Nothing is created.
int convert_files(const QStringList& files) {
    if (files.isEmpty()) {
        write_all(stdout, USAGE_CONVERT);
        return 1;
    }
    int status = 0;
    bool first = true;
    for (const QString& file : files) {
        QByteArray document;
        try {
            // A file named here is the user's choice: a link is followed, and
            // a pipe such as /dev/stdin is read like "-".
            const ParsedMessage msg = parse_eml_bytes(
                file == STDIN_NAME ? read_stdin() : read_named_file(file), file);
            document = msg.markdown.toUtf8();
        } catch (const std::exception& e) {
            write_all(stderr, QByteArray("Error: ") + e.what() + '\n');
            status = 1;
            continue;
        }
        if (!first) write_all(stdout, "\n" + separator_line() + "\n");
        first = false;
        write_all(stdout, document + '\n');
    }
    if (!flushed(stdout)) {
        write_all(stderr, "Error: cannot write to standard output\n");
        return 1;
    }
    return status;
}

}  // namespace

int run_command(const QStringList& args) {
    const QString& command = args.at(0);
    if (command == QLatin1String("convert")) return convert_files(args.mid(1));
    if (command == QLatin1String("mcp")) return serve(stdin, stdout);
    QByteArray out;
    int status = 0;
    QString query;
    try {
        if (command == QLatin1String("search")) {
            const SearchArgs a = parse_search_args(args.mid(1));
            query = a.query;
            if (!a.problem.isEmpty()) {
                write_all(stderr, line(QStringLiteral("Error: ") + a.problem));
                out = SEARCH_USAGE;
                status = 1;
            } else if (text::trim(a.query).isEmpty()) {
                out = SEARCH_USAGE;
                status = 1;
            } else {
                const SearchPage page = search_page(a.query, a.options);
                if (a.json) {
                    QByteArray said;
                    out = search_json_output(a, page, &said);
                    if (::isatty(::fileno(stderr)) == 1)
                        said = visible_controls(QString::fromUtf8(said)).toUtf8();
                    write_all(stderr, said);
                } else {
                    out = search_output(a, page, ::isatty(::fileno(stdout)) == 1);
                }
            }
        } else if (command == QLatin1String("thread")) {
            if (args.size() != 2) {
                out = USAGE_THREAD;
                status = 1;
            } else {
                status = print_thread(args.at(1), out);
            }
        } else if (command == QLatin1String("reindex")) {
            const bool had_archive = QFileInfo::exists(ARCHIVE);
            QStringList skipped;
            ProgressLine progress("Indexing");
            const int count = reindex_archive(skipped, progress.callback());
            progress.clear();
            if (!had_archive) write_all(stderr, line(QStringLiteral("Created ") + readable(ARCHIVE)));
            if (report_skipped(skipped)) status = 1;
            out = line(QStringLiteral("Reindexed %1 in archive").arg(counted(count, "file")));
        } else if (command == QLatin1String("import")) {
            if (args.size() != 2) {
                out = USAGE_IMPORT;
                status = 1;
            } else {
                ProgressLine progress("Importing");
                const ImportSummary s = import_mail(args.at(1), [&progress](int done, int total) {
                    if (const Progress p = progress.callback()) p(done, total);
                });
                progress.clear();
                for (const QString& f : s.failures) {
                    QString text = QStringLiteral("Failed: ") + f + u'\n';
                    if (::isatty(::fileno(stderr)) == 1) text = visible_controls(text);
                    write_all(stderr, text.toUtf8());
                }
                if (s.failed > 0) status = 1;
                out = line(QStringLiteral("Imported %1: %2 converted, %3 already present, %4 failed")
                               .arg(args.at(1))
                               .arg(s.converted)
                               .arg(s.already_present)
                               .arg(s.failed));
            }
        } else if (command == QLatin1String("backfill")) {
            // The inbox's messages first, exactly as the strip would convert
            // them; their documents are then filed with the rest.
            QStringList failed;
            bool left_to_strip = false;
            const int converted = convert_inbox(failed, left_to_strip);
            if (left_to_strip)
                write_all(stderr, "A strip is watching the inbox: its messages are left to it\n");
            for (const QString& f : failed) {
                QString text = QStringLiteral("Not converted: ") + f + u'\n';
                if (::isatty(::fileno(stderr)) == 1) text = visible_controls(text);
                write_all(stderr, text.toUtf8());
            }
            if (!failed.isEmpty()) status = 1;
            if (converted > 0)
                out += line(QStringLiteral("Converted %1 from inbox").arg(counted(converted, "message")));
            QStringList skipped;
            ProgressLine progress("Filing");
            const int count = backfill_outbox(skipped, progress.callback());
            progress.clear();
            if (report_skipped(skipped)) status = 1;
            out += line(
                QStringLiteral("Archived %1 from outbox + cleaned inbox").arg(counted(count, "file")));
        } else {
            out = line(QStringLiteral("Unknown command: ") + command) + usage_line();
            status = 1;
        }
    } catch (const std::exception& e) {
        QByteArray err = command == QLatin1String("search") ? line(search_failure_text(query, e.what()))
                                                            : QByteArray("Error: ") + e.what() + '\n';
        // The message may quote the query or a value read from mail.
        if (::isatty(::fileno(stderr)) == 1) err = visible_controls(QString::fromUtf8(err)).toUtf8();
        write_all(stderr, err);
        return 1;
    }
    write_all(stdout, out);
    if (!flushed(stdout)) {
        write_all(stderr, "Error: cannot write to standard output\n");
        return 1;
    }
    return status;
}

}  // namespace papyra
