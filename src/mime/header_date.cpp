// The Date value, read token by token so that the order of the fields, the
// obsolete forms and stray words do not matter; see normalise_date().
#include "mime/header_text.h"

#include "base/text_classes.h"

#include <QDate>
#include <QRegularExpression>

#include <optional>

namespace papyra {
namespace {

// Only the first three letters are compared, in any case, so "Mar", "MARCH" and "Sept" are all
// recognised. 0 means the word is no month.
int month_of(const QString& word) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString w = word.left(3).toLower();
    for (int i = 0; i < 12; ++i)
        if (w == QLatin1String(months[i]) && word.size() >= 3) return i + 1;
    return 0;
}

// Minutes east of UTC for the zone names of RFC 5322; nullopt for any other.
std::optional<int> named_zone(const QString& word) {
    struct Zone {
        const char* name;
        int minutes;
    };
    static const Zone zones[] = {{"ut", 0},        {"utc", 0},       {"gmt", 0},       {"est", -5 * 60},
                                 {"edt", -4 * 60}, {"cst", -6 * 60}, {"cdt", -5 * 60}, {"mst", -7 * 60},
                                 {"mdt", -6 * 60}, {"pst", -8 * 60}, {"pdt", -7 * 60}};
    // The table is in lower case, so the word has to be as well.
    const QString w = word.toLower();
    for (const Zone& z : zones)
        if (w == QLatin1String(z.name)) return z.minutes;
    return std::nullopt;
}

// Comments, nested or not, become one blank each.
QString without_comments(const QString& s) {
    QString out;
    int depth = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        // Inside a comment a backslash hides the next character, so "\)" does not close it.
        // Outside one the backslash is ordinary text.
        if (c == u'\\' && depth > 0) {
            ++i;
            continue;
        }
        if (c == u'(') {
            // The blank keeps the words on both sides apart: "2024(x)09:03" must still split into
            // a year and a time.
            if (depth++ == 0) out += u' ';
            continue;
        }
        // A ")" with no comment open is not caught here and stays in the text.
        if (c == u')' && depth > 0) {
            --depth;
            continue;
        }
        // If a comment is never closed, the depth stays above 0 and the rest of the value is
        // dropped.
        if (depth == 0) out += c;
    }
    return out;
}

// The starting values mean "not read yet". Hour needs -1 for that because 0 is midnight, while 0
// is free to mark a missing day or month.
struct DateParts {
    int day = 0, month = 0, year = -1, hour = -1, minute = -1, second = 0;
    QString zone;  // "+hhmm"/"-hhmm"; empty until one is read
};

// Fills the time only when the whole token matches, and otherwise leaves `d` untouched. Ranges are
// not checked here: "25:10" is accepted and read_date() turns it down at the end.
bool read_time(const QString& token, DateParts& d) {
    static const QRegularExpression time(
        QStringLiteral("^(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?(?:[.,]\\d+)?$"));
    const QRegularExpressionMatch m = time.match(token);
    if (!m.hasMatch()) return false;
    d.hour = m.captured(1).toInt();
    d.minute = m.captured(2).toInt();
    d.second = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    return true;
}

// The sign is written on its own and the digits come from the absolute value: -300 gives "-0500",
// and 0 gives "+0000".
QString zone_text(int minutes) {
    return QStringLiteral("%1%2%3")
        .arg(QLatin1Char(minutes < 0 ? '-' : '+'))
        .arg(qAbs(minutes) / 60, 2, 10, QLatin1Char('0'))
        .arg(qAbs(minutes) % 60, 2, 10, QLatin1Char('0'));
}

// The zone written after the time: a numeric offset (with or without its
// sign, or one digit short), or a name.
QString read_zone(const QString& token) {
    static const QRegularExpression numeric(QStringLiteral("^([+-]?)(\\d{3,4})$"));
    const QRegularExpressionMatch m = numeric.match(token);
    if (m.hasMatch()) {
        // Padding on the left restores the missing hour digit: "600" becomes "0600", not "6000".
        const QString digits = m.captured(2).rightJustified(4, u'0');
        // The last two digits are minutes, so "+0575" is no offset and counts as an unknown zone.
        if (digits.mid(2).toInt() > 59) return QStringLiteral("-0000");
        return (m.captured(1).isEmpty() ? QStringLiteral("+") : m.captured(1)) + digits;
    }
    const std::optional<int> named = named_zone(token);
    // A known zone at offset 0, such as "GMT", gives "+0000", which keeps it distinct from the
    // "-0000" of an unknown one.
    return named ? zone_text(*named) : QStringLiteral("-0000");
}

// Each token is tried as a time, a zone, an ISO day, a number and a month name, in that order, and
// is passed over if none fits. The checks after the loop decide whether enough was found.
std::optional<DateParts> read_date(const QString& written) {
    static const QRegularExpression spaced_colon(QStringLiteral("[ \\t]*:[ \\t]*"));
    static const QRegularExpression separators(QStringLiteral("[ \\t,]+"));
    QString value = written.contains(u'(') ? without_comments(written) : written;
    // Blanks around a colon would split the time into several tokens, so "09 : 03" is first joined
    // to "09:03".
    if (value.contains(QLatin1String(" :")) || value.contains(QLatin1String(": ")) || value.contains(u'\t'))
        value.replace(spaced_colon, QStringLiteral(":"));
    DateParts d;
    bool zone_read = false;
    for (const QString& token : value.split(separators, Qt::SkipEmptyParts)) {
        if (d.hour < 0) {
            if (token.contains(u':') && read_time(token, d)) continue;
        } else if (d.year >= 0 && !zone_read) {
            // The first word after both the time and the year is the zone, whatever it is.
            d.zone = read_zone(token);
            // Set once, so that words after the zone cannot replace it.
            zone_read = true;
            continue;
        }
        static const QRegularExpression iso_day(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:T(.+))?$"));
        // The shortest ISO day, "2024-3-5", has eight characters; the size test also makes at(4) a
        // valid index.
        if (token.size() >= 8 && token.at(4) == u'-' && d.year < 0)
            if (const QRegularExpressionMatch iso = iso_day.match(token); iso.hasMatch()) {
                d.year = iso.captured(1).toInt();
                d.month = iso.captured(2).toInt();
                d.day = iso.captured(3).toInt();
                // The text after "T" must be a time and nothing more. With a "Z" or an offset
                // attached it does not match, and the whole value then stays as written.
                if (!iso.captured(4).isEmpty() && !read_time(iso.captured(4), d)) return std::nullopt;
                continue;
            }
        bool number = false;
        const int n = token.toInt(&number);
        // toInt() also accepts a sign, so without the digit test a "+0100" standing before the
        // year would be read as the year 100.
        if (number && token.front().isDigit()) {
            if (token.size() <= 2 && d.day == 0) d.day = n;
            else if (d.year < 0)
                d.year = token.size() == 2   ? (n < 50 ? 2000 + n : 1900 + n)
                         : token.size() == 3 ? 1900 + n
                                             : n;
            continue;
        }
        if (const int m = month_of(token); m && d.month == 0) d.month = m;
        // Day names and other words are not needed: the weekday follows from the date.
    }
    // A second of 60 is let through for leap seconds. The minute is set together with the hour, so
    // the test for a missing hour covers it too.
    if (d.day == 0 || d.month < 1 || d.month > 12 || d.year < 0 || d.hour < 0 || d.hour > 23 ||
        d.minute > 59 || d.second > 60)
        return std::nullopt;
    // Turns down days the month does not have, such as 30 February. normalise_date() relies on
    // this, because dayOfWeek() is 0 for an invalid date and would index before its table.
    if (!QDate(d.year, d.month, d.day).isValid()) return std::nullopt;
    if (d.zone.isEmpty()) d.zone = QStringLiteral("-0000");
    return d;
}

}  // namespace

// Encoded words are undone before the date is read, so a value that is no date comes back decoded
// and trimmed, not as raw bytes.
QString normalise_date(const QByteArray& raw) {
    QString written = text::trim(decode_unstructured(raw));
    const std::optional<DateParts> d = read_date(written);
    if (!d) return written;
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8")
        .arg(QLatin1String(days[QDate(d->year, d->month, d->day).dayOfWeek() - 1]))
        .arg(d->day, 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[d->month - 1]))
        .arg(d->year, 4, 10, QLatin1Char('0'))
        .arg(d->hour, 2, 10, QLatin1Char('0'))
        .arg(d->minute, 2, 10, QLatin1Char('0'))
        .arg(d->second, 2, 10, QLatin1Char('0'))
        .arg(d->zone);
}

}  // namespace papyra
