/*
 * Turns the JSON arguments of a tool call into SearchOptions, and builds the JSON schema
 * properties that describe those same arguments, so the two halves have to change together. Values
 * pass one by one through small typed readers that treat absent and null alike and throw
 * InvalidParams on a wrong type, so the first bad value ends the reading. Both halves take the
 * default and maximum of limit from the caller; passing the same pair to each keeps the advertised
 * range equal to the enforced one.
 */
#include "mcp/search_args.h"

#include "mcp/tools.h"

#include <QJsonArray>

#include <cmath>

namespace papyra {
namespace {

QJsonObject property(const char* type, const char* description) {
    return {{QStringLiteral("type"), QString::fromLatin1(type)},
            {QStringLiteral("description"), QString::fromUtf8(description)}};
}

QJsonObject choice(const char* description, const QStringList& values) {
    QJsonObject p = property("string", description);
    p.insert(QStringLiteral("enum"), QJsonArray::fromStringList(values));
    return p;
}

// A text argument; absent or null is empty.
QString text_arg(const QJsonObject& args, const char* name) {
    const QJsonValue v = args.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isString()) throw InvalidParams(QStringLiteral("Argument %1 must be a string").arg(name));
    return v.toString();
}

// An empty string counts as no day, like an absent argument. Other text has to satisfy parse_day,
// and the error quotes it back so the caller can correct it.
std::optional<QDate> day_arg(const QJsonObject& args, const char* name) {
    const QString text = text_arg(args, name);
    if (text.isEmpty()) return std::nullopt;
    const std::optional<QDate> day = parse_day(text);
    if (!day)
        throw InvalidParams(
            QStringLiteral("Argument %1 must be a day written YYYY-MM-DD, e.g. \"2024-03-01\"; "
                           "it was \"%2\"")
                .arg(name, text));
    return day;
}

// A whole number of at least `least`; more than `most` gives most.
qint64 number_arg(const QJsonObject& args, const char* name, qint64 def, qint64 least, qint64 most) {
    const QJsonValue v = args.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull()) return def;
    // isDouble turns away strings and booleans, and floor turns away fractions: 10.0 passes, 2.5
    // does not.
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || std::isnan(d) || std::floor(d) != d)
        throw InvalidParams(QStringLiteral("Argument %1 must be a whole number").arg(name));
    if (d < double(least))
        throw InvalidParams(QStringLiteral("Argument %1 must be at least %2").arg(name).arg(least));
    // Compared as doubles before the cast, because casting a value such as 1e300 to qint64 is
    // undefined. With least 1 and most 50, a limit of 500 becomes 50, while 0 has already been
    // refused.
    return d > double(most) ? most : qint64(d);
}

}  // namespace

SearchOptions search_options_arg(const QJsonObject& args, int default_limit, int max_limit) {
    SearchOptions o;
    o.from = text_arg(args, "from");
    o.to = text_arg(args, "to");
    o.after = day_arg(args, "after");
    o.before = day_arg(args, "before");
    const QJsonValue with = args.value(QLatin1String("has_attachment"));
    // The field is assigned only when the argument is given; otherwise the default of
    // SearchOptions stays in place.
    if (!with.isUndefined() && !with.isNull()) {
        if (!with.isBool()) throw InvalidParams("Argument has_attachment must be true or false");
        o.has_attachment = with.toBool();
    }
    o.attachment = text_arg(args, "attachment");
    o.kind = text_arg(args, "kind");
    // The comparison is exact, so "Email" is refused rather than quietly matching nothing.
    if (!o.kind.isEmpty() && o.kind != QLatin1String("email") && o.kind != QLatin1String("pattern"))
        throw InvalidParams(
            QStringLiteral("Argument kind must be \"email\" or \"pattern\" (or left out for both); "
                           "it was \"%1\"")
                .arg(o.kind));
    const QString sort = text_arg(args, "sort");
    if (!sort.isEmpty() && sort != QLatin1String("rank") && sort != QLatin1String("date"))
        throw InvalidParams(
            QStringLiteral("Argument sort must be \"rank\" or \"date\"; it was \"%1\"").arg(sort));
    // Only "date" changes the order; a missing sort and "rank" both end as Rank.
    o.sort = sort == QLatin1String("date") ? SearchOptions::Sort::Date : SearchOptions::Sort::Rank;
    // The cast to int loses nothing, since number_arg has already held the value to max_limit,
    // itself an int.
    o.limit = int(number_arg(args, "limit", default_limit, 1, max_limit));
    // A larger offset is lowered to 1e15, not refused.
    o.offset = number_arg(args, "offset", 0, 0, qint64(1e15));
    return o;
}

QJsonObject search_option_properties(int default_limit, int max_limit, bool with_sort) {
    QJsonObject limit = property("integer", "Most rows to give");
    limit.insert(QStringLiteral("minimum"), 1);
    limit.insert(QStringLiteral("maximum"), max_limit);
    limit.insert(QStringLiteral("default"), default_limit);
    QJsonObject offset = property("integer",
                                  "Rows to pass over first, for the next page: the last content item "
                                  "names the offset that reads on");
    offset.insert(QStringLiteral("minimum"), 0);
    offset.insert(QStringLiteral("default"), 0);
    const char* person =
        " (without regard to case): a whole address, its part before or after the @, or words of a "
        "display name";
    // The joined descriptions are temporary QByteArrays that live until the end of the whole
    // expression, and property copies the characters into a QString before that, so the constData
    // pointers stay valid as long as they are used.
    QJsonObject props{
        {QStringLiteral("from"),
         property("string", (QByteArray("Only messages from this person") + person).constData())},
        {QStringLiteral("to"),
         property("string", (QByteArray("Only messages to this person, in To or CC") + person).constData())},
        {QStringLiteral("after"),
         property("string",
                  "Only messages whose own Date falls on this local day (YYYY-MM-DD) or later; "
                  "a message whose Date cannot be read matches no date filter")},
        {QStringLiteral("before"), property("string",
                                            "Only messages whose own Date falls before this local day "
                                            "(YYYY-MM-DD)")},
        {QStringLiteral("has_attachment"), property("boolean", "Only messages with saved attachments")},
        {QStringLiteral("attachment"),
         property("string",
                  "Only messages with an attachment whose name holds this text (without regard to case)")},
        {QStringLiteral("kind"), choice("Only converted mail (email) or pattern starters (pattern)",
                                        {QStringLiteral("email"), QStringLiteral("pattern")})},
        {QStringLiteral("limit"), limit},
        {QStringLiteral("offset"), offset},
    };
    // Offered only on request, so that a tool with a fixed order, such as list_recent, does not
    // advertise a choice.
    if (with_sort)
        props.insert(QStringLiteral("sort"),
                     choice("rank: best match first (the default); date: newest message first, undated last",
                            {QStringLiteral("rank"), QStringLiteral("date")}));
    return props;
}

}  // namespace papyra
