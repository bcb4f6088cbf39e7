#include "app/commands.h"

#include "archive/query.h"
#include "archive/search.h"

#include <QByteArray>
#include <cstdio>
#include <exception>

namespace papyra {
namespace {

const QByteArray USAGE_SEARCH = "Usage: papyra search <query>\n";
const QByteArray USAGE = "Usage: papyra [search <query> | reindex | backfill]\n";

QByteArray separator_line() { return QString(60, QChar(0x2500)).toUtf8() + '\n'; }

QByteArray line(const QString& text) { return text.toUtf8() + '\n'; }

QByteArray search_output(const QString& query) {
    const std::vector<SearchRow> rows = search_archive(query);
    if (rows.empty()) return line(QStringLiteral("No results for: ") + query);
    QByteArray out;
    for (const SearchRow& r : rows) {
        out += '\n';
        out += separator_line();
        out += line(QStringLiteral("  ") + r.subject);
        out += line(QStringLiteral("  From: ") + r.sender + QStringLiteral("  |  ") + r.date_str +
                    QStringLiteral("  |  ") + r.content_type);
        out += line(QStringLiteral("  ") + r.path);
        if (!r.snippet.isEmpty()) out += line(QStringLiteral("  ...") + r.snippet + QStringLiteral("..."));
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
                out = search_output(query);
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
                if (!fts_query_is_valid(query)) err += line(query_hint(query));
            } catch (const std::exception&) {
                // no advice beats wrong advice
            }
        }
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
