/*
 * Turns iCalendar text into Markdown in one pass. read_calendar joins folded physical lines into
 * whole ones and hands each to a local function, which splits it with parse_line and then either
 * moves the BEGIN/END state or fills the newest Event. The small functions between put single
 * values into words: times, durations, recurrence rules, people. Once the text is read,
 * event_lines writes each stored event and the results are joined below a line for the calendar's
 * method. A line can be handled only when the next one has shown that it is not continued, so the
 * last is handled after the loop.
 */
#include "attach/calendar.h"

#include "base/names.h"

#include <QHash>

#include <vector>

namespace papyra::attach {
namespace {

// The value is kept as it was written, escapes included: the code that uses it decides whether it
// is text to be unescaped, a time or a rule. A parameter given twice keeps its last value, since
// insert replaces.
struct Property {
    QString name;                    // upper case
    QHash<QString, QString> params;  // names upper case, values unquoted
    QString value;
};

// "NAME;PARAM=a;PARAM2="b;c":value": the colon that ends the parameters is
// the first one outside double quotes.
Property parse_line(const QString& line) {
    Property p;
    qsizetype i = 0;
    while (i < line.size() && line.at(i) != u';' && line.at(i) != u':') ++i;
    p.name = line.left(i).trimmed().toUpper();
    // Each round starts on a ";" and steps past it, so the loop moves on even for an empty
    // parameter. It ends at the colon or at the end of the line.
    while (i < line.size() && line.at(i) == u';') {
        const qsizetype start = ++i;
        bool quoted = false;
        // In CN="Sales; North":x the ";" inside the quotes belongs to the name, and the colon
        // after them ends the parameters. A quote left open runs to the end of the line, and the
        // value is then empty.
        while (i < line.size() && (quoted || (line.at(i) != u';' && line.at(i) != u':'))) {
            if (line.at(i) == u'"') quoted = !quoted;
            ++i;
        }
        const QString param = line.mid(start, i - start);
        const qsizetype eq = param.indexOf(u'=');
        // A parameter without "=" or without a name before it is dropped.
        if (eq > 0) {
            QString value = param.mid(eq + 1);
            value.remove(u'"');
            p.params.insert(param.left(eq).trimmed().toUpper(), value);
        }
    }
    // i stands on the colon here, and a line without one keeps an empty value.
    if (i < line.size()) p.value = line.mid(i + 1, kCalendarMaxValue);
    return p;
}

// A TEXT value: "\n" a line break, "\," "\;" "\\" the character.
QString unescaped(const QString& v) {
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        // The escaped character is consumed together with its backslash, so an escaped backslash
        // followed by "n" gives a backslash and an "n", not a line break. A lone backslash at the
        // very end stays.
        if (v.at(i) == u'\\' && i + 1 < v.size()) {
            const QChar n = v.at(++i);
            out += (n == u'n' || n == u'N') ? QChar(u'\n') : n;
        } else {
            out += v.at(i);
        }
    }
    return out;
}

// One line per value: a TEXT value's line breaks and every control
// character become blanks, as in a header value.
QString single_line(const QString& v) { return papyra::one_line(v).trimmed(); }

// An address without its "mailto:", with the common name before it; both on
// one line, whatever the parameter held.
QString person(const Property& p) {
    QString address = single_line(p.value);
    if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) address = address.mid(7);
    const QString name = single_line(unescaped(p.params.value(QStringLiteral("CN"))));
    // Many senders repeat the address as the common name; it is then written once.
    if (name.isEmpty() || name == address) return address;
    return address.isEmpty() ? name : name + QStringLiteral(" <") + address + u'>';
}

// The tables are keyed in upper case. A word not in the table is shown in lower case, so an empty
// table, as used for STATUS, just turns "CONFIRMED" into "confirmed".
QString word_for(const QHash<QString, QString>& words, const QString& key) {
    const QString w = words.value(key.toUpper());
    return w.isEmpty() ? key.toLower() : w;
}

// "19980312T083000" with TZID, "...Z", or a DATE value, in words.
QString when(const Property& p) {
    QString v = p.value.trimmed();
    // Eight characters are a bare date such as "19980312", taken as all day even when no
    // VALUE=DATE says so.
    const bool date_only = v.size() == 8 ||
                           p.params.value(QStringLiteral("VALUE")).toUpper() == QLatin1String("DATE");
    // Too short to hold a date: shown as it stands.
    if (v.size() < 8) return v;
    QString out = v.left(4) + u'-' + v.mid(4, 2) + u'-' + v.mid(6, 2);
    if (date_only) return out + QStringLiteral(" (all day)");
    // Cut by position: "19980312T083000" has its "T" at 8, the hour at 9 and the minute at 11, and
    // gives "1998-03-12 08:30". Thirteen characters are the least that hold the minutes; seconds
    // are not shown.
    if (v.size() >= 13 && v.at(8).toUpper() == u'T') out += u' ' + v.mid(9, 2) + u':' + v.mid(11, 2);
    // A final "Z" means UTC and wins over a TZID.
    if (v.endsWith(u'Z') || v.endsWith(u'z')) return out + QStringLiteral(" (UTC)");
    const QString zone = p.params.value(QStringLiteral("TZID"));
    return zone.isEmpty() ? out : out + QStringLiteral(" (") + zone + u')';
}

// "P1DT2H30M" as "1 day 2 hours 30 minutes".
QString duration_words(const QString& v) {
    // "M" can only be minutes, because iCalendar durations have no months.
    static const QHash<QChar, QString> units{{u'W', QStringLiteral("week")},
                                             {u'D', QStringLiteral("day")},
                                             {u'H', QStringLiteral("hour")},
                                             {u'M', QStringLiteral("minute")},
                                             {u'S', QStringLiteral("second")}};
    QStringList parts;
    QString number;
    for (const QChar c : v) {
        if (c.isDigit()) {
            number += c;
        } else if (units.contains(c.toUpper()) && !number.isEmpty()) {
            parts << number + u' ' + units.value(c.toUpper()) + (number == QLatin1String("1") ? "" : "s");
            number.clear();
        }
    }
    return parts.isEmpty() ? v : parts.join(u' ');
}

// FREQ with INTERVAL, BYDAY, COUNT and UNTIL in words; any other rule part
// makes the rule not simple, and it is shown as it stands.
QString recurrence_words(const QString& rule) {
    static const QHash<QString, QString> days{{QStringLiteral("MO"), QStringLiteral("Monday")},
                                              {QStringLiteral("TU"), QStringLiteral("Tuesday")},
                                              {QStringLiteral("WE"), QStringLiteral("Wednesday")},
                                              {QStringLiteral("TH"), QStringLiteral("Thursday")},
                                              {QStringLiteral("FR"), QStringLiteral("Friday")},
                                              {QStringLiteral("SA"), QStringLiteral("Saturday")},
                                              {QStringLiteral("SU"), QStringLiteral("Sunday")}};
    static const QHash<QString, QString> units{{QStringLiteral("DAILY"), QStringLiteral("day")},
                                               {QStringLiteral("WEEKLY"), QStringLiteral("week")},
                                               {QStringLiteral("MONTHLY"), QStringLiteral("month")},
                                               {QStringLiteral("YEARLY"), QStringLiteral("year")}};
    // Each part that is understood is taken out of this table, so whatever remains at the end is a
    // part the words would have left unsaid. "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=6" empties
    // it and gives "every 2 weeks on Monday, Wednesday, 6 times"; an added BYMONTH would stay
    // behind and bring back the raw rule.
    QHash<QString, QString> parts;
    for (const QString& part : rule.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq <= 0) return rule;
        parts.insert(part.left(eq).toUpper(), part.mid(eq + 1).toUpper());
    }
    const QString unit = units.value(parts.take(QStringLiteral("FREQ")));
    // No FREQ, or one without a word here such as HOURLY.
    if (unit.isEmpty()) return rule;
    const QString interval = parts.take(QStringLiteral("INTERVAL"));
    QString out = (interval.isEmpty() || interval == QLatin1String("1"))
                      ? QStringLiteral("every ") + unit
                      : QStringLiteral("every %1 %2s").arg(interval, unit);
    if (parts.contains(QStringLiteral("BYDAY"))) {
        QStringList names;
        for (const QString& d : parts.take(QStringLiteral("BYDAY")).split(u',')) {
            if (!days.contains(d)) return rule;  // "2MO", "-1FR": not simple
            names << days.value(d);
        }
        out += QStringLiteral(" on ") + names.join(QStringLiteral(", "));
    }
    if (parts.contains(QStringLiteral("COUNT")))
        out += QStringLiteral(", %1 times").arg(parts.take(QStringLiteral("COUNT")));
    if (parts.contains(QStringLiteral("UNTIL"))) {
        // when() wants a whole property. Without parameters, the form of the value alone decides
        // between a date and a time.
        Property until;
        until.value = parts.take(QStringLiteral("UNTIL"));
        out += QStringLiteral(", until ") + when(until);
    }
    // The first day of the week is not put into words, but it does not make a rule count as not
    // simple either.
    parts.remove(QStringLiteral("WKST"));
    return parts.isEmpty() ? out : rule;
}

// Values are stored ready to be written, except that the description keeps its line breaks. A
// property that comes twice replaces the earlier one, while the start and end lines and the
// attendees add up.
struct Event {
    QString summary, location, description, uid;
    std::vector<QString> start_end;  // "Start", "End" or "Duration" lines, in order read
    QString organizer, recurrence, status;
    QStringList attendees;
    int sequence = 0;
    bool attendees_cut = false;
};

// Fields left empty give no line. The description comes last, after a blank line, so that it
// starts a paragraph of its own instead of running on in the list.
QStringList event_lines(const Event& e) {
    QStringList lines{
        QStringLiteral("# ") + (e.summary.isEmpty() ? QStringLiteral("(no summary)") : e.summary), QString()};
    for (const QString& s : e.start_end) lines << QStringLiteral("- ") + s;
    if (!e.recurrence.isEmpty()) lines << QStringLiteral("- **Repeats:** ") + e.recurrence;
    if (!e.location.isEmpty()) lines << QStringLiteral("- **Location:** ") + e.location;
    if (!e.status.isEmpty()) lines << QStringLiteral("- **Status:** ") + e.status;
    if (!e.organizer.isEmpty()) lines << QStringLiteral("- **Organizer:** ") + e.organizer;
    if (!e.attendees.isEmpty()) {
        lines << QStringLiteral("- **Attendees:**");
        for (const QString& a : e.attendees) lines << QStringLiteral("  - ") + a;
        if (e.attendees_cut) lines << QStringLiteral("  - (more attendees left out)");
    }
    if (!e.description.trimmed().isEmpty()) lines << QString() << e.description.trimmed();
    return lines;
}

}  // namespace

// A text without any event gives a Calendar with events at 0 and no Markdown, which
// read_attachment takes as the sign to show the text itself.
Calendar read_calendar(const QString& text, ReadBudget* budget) {
    static const QHash<QString, QString> methods{
        {QStringLiteral("REQUEST"), QStringLiteral("Invitation")},
        {QStringLiteral("CANCEL"), QStringLiteral("Cancellation")},
        {QStringLiteral("REPLY"), QStringLiteral("Reply")},
        {QStringLiteral("PUBLISH"), QStringLiteral("Published event")},
        {QStringLiteral("COUNTER"), QStringLiteral("Counter-proposal")},
        {QStringLiteral("DECLINECOUNTER"), QStringLiteral("Counter-proposal declined")},
        {QStringLiteral("ADD"), QStringLiteral("Added occurrences")},
        {QStringLiteral("REFRESH"), QStringLiteral("Request for the latest version")}};
    static const QHash<QString, QString> roles{
        {QStringLiteral("REQ-PARTICIPANT"), QStringLiteral("required")},
        {QStringLiteral("OPT-PARTICIPANT"), QStringLiteral("optional")},
        {QStringLiteral("NON-PARTICIPANT"), QStringLiteral("for information")},
        {QStringLiteral("CHAIR"), QStringLiteral("chair")}};
    static const QHash<QString, QString> answers{
        {QStringLiteral("NEEDS-ACTION"), QStringLiteral("no answer yet")},
        {QStringLiteral("ACCEPTED"), QStringLiteral("accepted")},
        {QStringLiteral("DECLINED"), QStringLiteral("declined")},
        {QStringLiteral("TENTATIVE"), QStringLiteral("tentative")},
        {QStringLiteral("DELEGATED"), QStringLiteral("delegated")}};

    QString method;
    std::vector<Event> events;
    int depth_in_event = 0;  // components nested in the event (alarms) are skipped
    bool in_event = false;
    int lines_read = 0;
    // Counts the events past the cap too, so that the closing line can say how many were left out.
    int events_seen = 0;

    auto take = [&](const QString& line) {
        if (line.trimmed().isEmpty()) return;
        // A lone CR or other control character in a line would break the
        // document's line wherever the value is written.
        const Property p = parse_line(papyra::one_line(line));
        if (p.name == QLatin1String("BEGIN")) {
            // Inside an event every BEGIN goes one level deeper, whatever it names, and the
            // matching END comes back up.
            if (in_event) ++depth_in_event;
            else if (p.value.trimmed().toUpper() == QLatin1String("VEVENT")) {
                ++events_seen;
                // Past the cap in_event stays false, so the properties of further events are
                // passed over like those outside an event.
                if (events.size() < size_t(kCalendarMaxEvents)) {
                    events.emplace_back();
                    in_event = true;
                    depth_in_event = 0;
                }
            }
            return;
        }
        if (p.name == QLatin1String("END")) {
            if (in_event && depth_in_event > 0) --depth_in_event;
            else if (in_event && p.value.trimmed().toUpper() == QLatin1String("VEVENT")) in_event = false;
            return;
        }
        if (!in_event) {
            // The first METHOD found outside an event counts.
            if (p.name == QLatin1String("METHOD") && method.isEmpty()) method = p.value.trimmed().toUpper();
            return;
        }
        // An alarm has a DESCRIPTION and a DURATION of its own, which would otherwise end up in
        // the event's.
        if (depth_in_event > 0) return;
        // There is an event to take: in_event is set only right after one was added.
        Event& e = events.back();
        if (p.name == QLatin1String("SUMMARY")) e.summary = single_line(unescaped(p.value));
        else if (p.name == QLatin1String("LOCATION")) e.location = single_line(unescaped(p.value));
        else if (p.name == QLatin1String("DESCRIPTION")) e.description = unescaped(p.value);
        else if (p.name == QLatin1String("UID")) e.uid = p.value.trimmed();
        else if (p.name == QLatin1String("DTSTART"))
            e.start_end.push_back(QStringLiteral("**Start:** ") + when(p));
        else if (p.name == QLatin1String("DTEND") || p.name == QLatin1String("DUE"))
            e.start_end.push_back(QStringLiteral("**End:** ") + when(p));
        else if (p.name == QLatin1String("DURATION"))
            e.start_end.push_back(QStringLiteral("**Duration:** ") + duration_words(p.value.trimmed()));
        else if (p.name == QLatin1String("RRULE")) e.recurrence = recurrence_words(p.value.trimmed());
        else if (p.name == QLatin1String("STATUS")) e.status = word_for({}, p.value.trimmed());
        else if (p.name == QLatin1String("SEQUENCE")) e.sequence = p.value.trimmed().toInt();
        else if (p.name == QLatin1String("ORGANIZER")) e.organizer = person(p);
        else if (p.name == QLatin1String("ATTENDEE")) {
            // Further attendees are dropped, and the flag makes event_lines say so.
            if (e.attendees.size() >= kCalendarMaxAttendees) {
                e.attendees_cut = true;
                return;
            }
            QStringList about;
            const QString role = p.params.value(QStringLiteral("ROLE"));
            const QString answer = p.params.value(QStringLiteral("PARTSTAT"));
            if (!role.isEmpty()) about << word_for(roles, role);
            if (!answer.isEmpty()) about << word_for(answers, answer);
            e.attendees << person(p) + (about.isEmpty()
                                            ? QString()
                                            : QStringLiteral(" (") + about.join(QStringLiteral(", ")) + u')');
        }
    };

    // Unfolding: a line that starts with a blank continues the one before.
    QString line;
    qsizetype start = 0;
    while (start < text.size() && lines_read < kCalendarMaxLines) {
        if (budget && !budget->take_tokens(1)) break;  // each physical line is a unit of work
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        qsizetype stop = end;
        if (stop > start && text.at(stop - 1) == u'\r') --stop;
        const QStringView raw = QStringView(text).mid(start, stop - start);
        if (!raw.isEmpty() && (raw.at(0) == u' ' || raw.at(0) == u'\t')) {
            // Only the one blank that marks the fold is removed: "SUMMARY:Team" followed by "
            // lunch" gives "SUMMARY:Team lunch".
            if (line.size() < kCalendarMaxValue) line += raw.mid(1);
        } else {
            // This handles the line before, now known to be complete. On the first round that is
            // an empty string, which take() ignores.
            take(line);
            ++lines_read;
            line = raw.toString();
            if (line.size() > kCalendarMaxValue) line.truncate(kCalendarMaxValue);
        }
        start = end + 1;
    }
    // The last line has no successor to set it off, also when the loop stopped early at a limit.
    take(line);

    Calendar cal;
    if (events.empty()) return cal;
    cal.events = events_seen;
    QString what = method.isEmpty() ? QString() : word_for(methods, method);
    // A sequence number above 0 marks a revised event, so the request is not a first invitation.
    // The first event speaks for the whole file.
    if (method == QLatin1String("REQUEST") && events.front().sequence > 0) what = QStringLiteral("Update");
    QStringList lines;
    if (!what.isEmpty()) lines << QStringLiteral("**%1**").arg(what) << QString();
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0) lines << QString();
        lines << event_lines(events[i]);
        // Changed occurrences of a repeating event share its UID, which is listed once.
        if (!events[i].uid.isEmpty() && !cal.uids.contains(events[i].uid)) cal.uids << events[i].uid;
    }
    // With 203 events seen, 200 are stored and written and the line says 3 more.
    if (events_seen > kCalendarMaxEvents)
        lines << QString()
              << QStringLiteral("*%1 more events left out.*").arg(events_seen - kCalendarMaxEvents);
    cal.markdown = lines.join(u'\n');
    return cal;
}

}  // namespace papyra::attach
