#include "app/commands.h"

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

// FTS5 barewords: ASCII letters and digits, "_", U+001A and anything beyond ASCII.
bool is_bareword_char(QChar c) {
    const ushort u = c.unicode();
    return u > 127 || u == '_' || u == 0x1A || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
           (u >= 'A' && u <= 'Z');
}

bool is_blank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool is_column(const QString& name) {
    static const QStringList columns = {"path",     "filename", "subject",     "sender",
                                        "date_str", "body",     "archived_at", "content_type"};
    return columns.contains(name) || (name.startsWith(u'{') && name.endsWith(u'}'));
}

// One blank-separated word outside quotes.
QString quoted_word(const QString& word) {
    static const QStringList operators = {"AND", "OR", "NOT", "NEAR"};
    if (operators.contains(word)) return word;
    qsizetype begin = 0, end = word.size();
    while (begin < end && (word[begin] == u'(' || word[begin] == u'^')) ++begin;
    while (end > begin && (word[end - 1] == u')' || word[end - 1] == u'*')) --end;
    const QString head = word.left(begin), core = word.mid(begin, end - begin), tail = word.mid(end);
    if (core.isEmpty()) return word;
    const qsizetype colon = core.indexOf(u':');
    if (colon > 0 && is_column(core.left(colon))) {
        const QString rest = core.mid(colon + 1);
        return head + core.left(colon + 1) + (rest.isEmpty() ? rest : quoted_word(rest)) + tail;
    }
    if (std::all_of(core.begin(), core.end(), is_bareword_char)) return word;
    return head + fts_phrase(core) + tail;
}

QString shell_quoted(const QString& text) {
    QString q = text;
    q.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + q + u'\'';
}

// The one line of advice after a query that FTS5 rejected.
QByteArray query_hint(const QString& query) {
    if (std::all_of(query.begin(), query.end(), is_blank))
        return "Hint: give at least one word to search for, e.g. papyra search budget\n";
    const QString better = quoted_query(query);
    if (better != query && fts_query_is_valid(better))
        return line(QStringLiteral("Hint: words with \"-\", \".\", \"@\" or \":\" must stand in "
                                   "double quotes; try: papyra search ") +
                    shell_quoted(better));
    return "Hint: words with \"-\", \".\", \"@\" or \":\" must stand in double quotes, and "
           "AND, OR, NOT need a word on each side; e.g. papyra search '\"q3-budget\" OR report'\n";
}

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

QString quoted_query(const QString& query) {
    QString out;
    qsizetype i = 0;
    const qsizetype n = query.size();
    while (i < n) {
        if (is_blank(query[i])) {
            out += query[i++];
        } else if (query[i] == u'"') {
            // A quoted phrase is kept as written ("" inside stands for a quote).
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n) break;
                if (query[j] == u'"') {
                    if (j + 1 < n && query[j + 1] == u'"') { j += 2; continue; }
                    break;
                }
                ++j;
            }
            if (j >= n) {
                out += query.mid(i) + u'"';
                i = n;
            } else {
                out += query.mid(i, j + 1 - i);
                i = j + 1;
            }
        } else {
            qsizetype j = i;
            while (j < n && !is_blank(query[j]) && query[j] != u'"') ++j;
            out += quoted_word(query.mid(i, j - i));
            i = j;
        }
    }
    return out;
}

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
                if (!fts_query_is_valid(query)) err += query_hint(query);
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
