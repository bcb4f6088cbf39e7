#include "app/commands.h"

#include "archive/query.h"
#include "archive/search.h"

#include <QByteArray>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace papyra {
namespace {

const QByteArray USAGE_SEARCH = "Usage: papyra search <query>\n";
const QByteArray USAGE = "Usage: papyra [search <query> | reindex | backfill]\n";

QByteArray separator_line() { return QString(60, QChar(0x2500)).toUtf8() + '\n'; }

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
        else
            out += c;
    }
    return out;
}

QByteArray search_output(const QString& query, bool to_terminal) {
    const std::vector<SearchRow> rows = search_archive(query);
    // A pipe or a file gets the values as stored.
    const auto shown = [to_terminal](const QString& value) {
        return to_terminal ? visible_controls(value) : value;
    };
    if (rows.empty()) return line(QStringLiteral("No results for: ") + shown(query));
    QByteArray out;
    for (const SearchRow& r : rows) {
        out += '\n';
        out += separator_line();
        out += line(QStringLiteral("  ") + shown(r.subject));
        out += line(QStringLiteral("  From: ") + shown(r.sender) + QStringLiteral("  |  ") +
                    shown(r.date_str) + QStringLiteral("  |  ") + shown(r.content_type));
        out += line(QStringLiteral("  ") + shown(r.path));
        if (!r.snippet.isEmpty())
            out += line(QStringLiteral("  ...") + shown(r.snippet) + QStringLiteral("..."));
    }
    out += '\n';
    out += separator_line();
    out += line(QString::number(rows.size()) +
                (rows.size() == 1 ? QStringLiteral(" result") : QStringLiteral(" results")));
    return out;
}

void write_all(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

}  // namespace

int run_command(const QStringList& args) {
    const QString& command = args.at(0);
    QByteArray out;
    int status = 0;
    QString query;
    try {
        if (command == QLatin1String("search")) {
            if (args.size() < 2) {
                out = USAGE_SEARCH;
                status = 1;
            } else {
                query = args.mid(1).join(u' ');
                out = search_output(query, ::isatty(::fileno(stdout)) == 1);
            }
        } else if (command == QLatin1String("reindex")) {
            out = line(QStringLiteral("Reindexed %1 files in archive").arg(reindex_archive()));
        } else if (command == QLatin1String("backfill")) {
            out = line(QStringLiteral("Archived %1 files from outbox + cleaned inbox")
                           .arg(backfill_outbox()));
        } else {
            out = line(QStringLiteral("Unknown command: ") + command) + USAGE;
            status = 1;
        }
    } catch (const std::exception& e) {
        QByteArray err = QByteArray("Error: ") + e.what() + '\n';
        if (command == QLatin1String("search")) {
            try {
                if (query_size_problem(query).isEmpty() && !fts_query_is_valid(query))
                    err += line(query_hint(query));
            } catch (const std::exception&) {
                // no advice beats wrong advice
            }
        }
        // The message may quote the query or a value read from mail.
        if (::isatty(::fileno(stderr)) == 1) err = visible_controls(QString::fromUtf8(err)).toUtf8();
        write_all(stderr, err);
        return 1;
    }
    write_all(stdout, out);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        write_all(stderr, "Error: cannot write to standard output\n");
        return 1;
    }
    return status;
}

}  // namespace papyra
