/*
 * Turns the arguments into search options and one query string in a single pass from left to
 * right. Options and query words may be mixed, and a repeated valued option keeps its last value.
 * The first mistake ends the pass with its message in problem, so a caller has to look at that
 * field before using the rest.
 */
#include "app/search_args.h"

#include <limits>

namespace papyra {

const char* const SEARCH_USAGE =
    "Usage: papyra search [--json] [--from X] [--to X] [--after YYYY-MM-DD] [--before YYYY-MM-DD]\n"
    "                     [--has-attachment] [--attachment NAME] [--kind email|pattern]\n"
    "                     [--sort rank|date] [--limit N] [--offset N] [--] <query>\n";

namespace {

// Empty text, text that is not a number and a number too large for 64 bits all fail the
// conversion. On failure *out keeps its old value.
bool whole_number(const QString& text, qint64 least, qint64* out) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < least) return false;
    *out = n;
    return true;
}

}  // namespace

SearchArgs parse_search_args(const QStringList& args) {
    SearchArgs a;
    QStringList words;
    // Returns a copy with the options read so far. The query in it is still empty, because the
    // words are joined only at the end.
    const auto fail = [&](const QString& problem) {
        a.problem = problem;
        return a;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--")) {
            // Words met earlier are kept and the rest is taken unread: "a -- --json" gives the
            // query "a --json" and leaves the flag off.
            words += args.mid(i + 1);
            break;
        }
        // An argument with a single dash, such as "-x", counts as a word of the query.
        if (!arg.startsWith(QLatin1String("--")) || arg.size() == 2) {
            words << arg;
            continue;
        }
        QString name = arg;
        QString value;
        bool has_value = false;
        // Splits at the first "=", so "--from=a=b" has the value "a=b", and "--from=" has an empty
        // value and does not take the next argument. In "--=x" the sign is at index 2, so nothing
        // is split and the whole is reported as unknown.
        if (const qsizetype eq = arg.indexOf(u'='); eq > 2) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            has_value = true;
        }
        static const QStringList flags = {QStringLiteral("--json"), QStringLiteral("--has-attachment")};
        static const QStringList valued = {
            QStringLiteral("--from"),   QStringLiteral("--to"),         QStringLiteral("--after"),
            QStringLiteral("--before"), QStringLiteral("--attachment"), QStringLiteral("--kind"),
            QStringLiteral("--sort"),   QStringLiteral("--limit"),      QStringLiteral("--offset")};
        if (flags.contains(name)) {
            if (has_value) return fail(QStringLiteral("%1 takes no value").arg(name));
            if (name == QLatin1String("--json")) a.json = true;
            else a.options.has_attachment = true;
            continue;
        }
        if (!valued.contains(name))
            return fail(QStringLiteral("unknown option %1 (a query that begins with \"--\" goes after --)")
                            .arg(name));
        if (!has_value) {
            if (i + 1 >= args.size()) return fail(QStringLiteral("%1 needs a value").arg(name));
            // The next argument is taken whatever it looks like, even with leading dashes;
            // advancing i keeps it from being read again as a word or option.
            value = args.at(++i);
        }
        SearchOptions& o = a.options;
        if (name == QLatin1String("--from")) {
            o.from = value;
        } else if (name == QLatin1String("--to")) {
            o.to = value;
        } else if (name == QLatin1String("--after") || name == QLatin1String("--before")) {
            const std::optional<QDate> day = parse_day(value);
            if (!day)
                return fail(QStringLiteral("%1 needs a day written YYYY-MM-DD, e.g. 2024-03-01").arg(name));
            (name == QLatin1String("--after") ? o.after : o.before) = day;
        } else if (name == QLatin1String("--attachment")) {
            o.attachment = value;
        } else if (name == QLatin1String("--kind")) {
            if (value != QLatin1String("email") && value != QLatin1String("pattern"))
                return fail(QStringLiteral("--kind is email or pattern"));
            o.kind = value;
        } else if (name == QLatin1String("--sort")) {
            if (value != QLatin1String("rank") && value != QLatin1String("date"))
                return fail(QStringLiteral("--sort is rank or date"));
            o.sort = value == QLatin1String("date") ? SearchOptions::Sort::Date : SearchOptions::Sort::Rank;
        } else if (name == QLatin1String("--limit")) {
            qint64 n = 0;
            if (!whole_number(value, 1, &n))
                return fail(QStringLiteral("--limit needs a whole number of at least 1"));
            // Clamped before narrowing to int: 3000000000 becomes 2147483647 where a plain cast
            // could turn negative.
            o.limit = int(qMin<qint64>(n, std::numeric_limits<int>::max()));
        } else {
            // Reached by elimination, as --offset is the one valued name without a branch above. A
            // name added to the valued list needs its own branch, or its value would land here.
            if (!whole_number(value, 0, &o.offset))
                return fail(QStringLiteral("--offset needs a whole number of at least 0"));
        }
    }
    // Without any words the query is empty, and that is not reported as a problem here.
    a.query = words.join(u' ');
    return a;
}

}  // namespace papyra
