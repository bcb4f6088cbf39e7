/*
 * Turns a mail document, and the message it came from, into one SideRow of dates, people and
 * identifiers. facts_of_document fills the row from the document's text; take_source then writes
 * the message's own values over it, so it has to run second. take_tnef_ids works on the Envelope
 * and must come before take_source, which copies the identifiers out of it. Address lists stay in
 * the row as written, and names_person takes them apart through people_of at each question.
 * Nothing is kept between calls but the compiled patterns.
 */
#include "archive/facts.h"

#include "archive/index.h"
#include "archive/index_detail.h"
#include "base/text_classes.h"
#include "mime/envelope.h"
#include "mime/header_text.h"
#include "mime/message.h"
#include "mime/message_id.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace papyra {
namespace {

// Converted to UTC first, since the Z is a literal in the format and would otherwise label a local
// time. The fixed width makes the texts sort in time order.
QString utc_text(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")); }

int month_number(QStringView name) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (name == QLatin1String(months[i])) return i + 1;
    // Month 0 makes the QDate in date_utc_of invalid, so an unknown name ends as an empty date.
    return 0;
}

// The list of one header line (To, CC) split at the commas that separate
// addresses: not inside quotes, angle brackets or a group's members.
QStringList split_list(const QString& list) {
    QStringList parts;
    QString part;
    bool quoted = false;
    int angle = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list.at(i);
        if (quoted) {
            // An escaped character is copied with its backslash and skipped over, so \" does not
            // close the quotes. unquoted takes the backslashes out later.
            if (c == u'\\' && i + 1 < list.size()) {
                part += c;
                part += list.at(++i);
                continue;
            }
            if (c == u'"') quoted = false;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'<') {
            ++angle;
        } else if (c == u'>' && angle > 0) {
            --angle;
        } else if ((c == u',' || c == u';' || c == u'\n') && angle == 0) {
            // A line break separates too, because recipients holds the To and CC lists on lines of
            // their own. Empty parts are passed on; people_of drops them.
            parts << part;
            part.clear();
            continue;
        }
        part += c;
    }
    parts << part;
    return parts;
}

QString unquoted(QString name) {
    name = text::trim(name);
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
        name = name.mid(1, name.size() - 2);
        name.replace(QLatin1String("\\\""), QLatin1String("\""));
        name.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    }
    return text::trim(name);
}

// Runs of word characters, case folded.
QStringList words_of(const QString& text) {
    QStringList words;
    QString word;
    // Walks whole code points, so a letter outside the 16-bit range is tested as one character and
    // not as two surrogates.
    for (const char32_t c : text.toUcs4()) {
        if (text::is_word_char(c)) {
            word += QString::fromUcs4(&c, 1);
        } else if (!word.isEmpty()) {
            words << word.toCaseFolded();
            word.clear();
        }
    }
    if (!word.isEmpty()) words << word.toCaseFolded();
    return words;
}

// The run must stand unbroken and in order: "anna maria berg" holds "maria berg" but not "anna
// berg". An empty run would match at every place, so a search text without word characters finds
// nobody by name.
bool holds_run(const QStringList& words, const QStringList& run) {
    if (run.isEmpty()) return false;
    for (qsizetype i = 0; i + run.size() <= words.size(); ++i)
        if (words.mid(i, run.size()) == run) return true;
    return false;
}

}  // namespace

QString date_utc_of(const QString& written) {
    const QString value = text::trim(written);
    if (value.isEmpty()) return {};
    // The converter's form, which every Date line that names a time takes.
    static const QRegularExpression normal(QStringLiteral(
        "^[A-Z][a-z]{2}, (\\d{2}) ([A-Z][a-z]{2}) (\\d{4}) (\\d{2}):(\\d{2}):(\\d{2}) ([+-])(\\d{2})(\\d{2})$"));
    QRegularExpressionMatch m = normal.match(normalise_date(value.toUtf8()));
    if (m.hasMatch()) {
        const QDate day(m.captured(3).toInt(), month_number(m.capturedView(2)), m.captured(1).toInt());
        // A leap second reads as the second before it.
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), qMin(m.captured(6).toInt(), 59));
        // The offset in seconds east of UTC: +0130 gives (1 * 60 + 30) * 60 = 5400, and 10:00:00
        // +0130 is written as 08:30:00Z.
        const int offset = (m.captured(8).toInt() * 60 + m.captured(9).toInt()) * 60;
        const QDateTime t(day, time, QTimeZone(m.captured(7) == QLatin1String("-") ? -offset : offset));
        // A day that does not exist, such as 31 Feb, matches the pattern but gives no valid time,
        // and so no date.
        return t.isValid() ? utc_text(t) : QString();
    }
    // A starter's date: a local day.
    static const QRegularExpression iso_day(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    m = iso_day.match(value);
    if (m.hasMatch()) {
        const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        return day.isValid() ? day_start_utc(day) : QString();
    }
    return {};
}

// The result can carry the day before: where local time is two hours ahead of UTC, 2024-03-05
// gives 2024-03-04T22:00:00Z. It depends on the time zone of the machine.
QString day_start_utc(const QDate& day) { return utc_text(QDateTime(day, QTime(0, 0), Qt::LocalTime)); }

std::vector<Person> people_of(const QString& list) {
    std::vector<Person> people;
    for (QString part : split_list(list)) {
        // A group's name ("Team: a@x, b@y;") stands before its first member.
        if (const qsizetype colon = part.indexOf(u':'); colon >= 0 && !part.left(colon).contains(u'<') &&
                                                        !part.left(colon).contains(u'"') &&
                                                        !part.left(colon).contains(u'@'))
            part = part.mid(colon + 1);
        part = text::trim(part);
        if (part.isEmpty()) continue;
        Person p;
        // The last brackets are taken, so a "<" inside a quoted display name is left in the name.
        const qsizetype open = part.lastIndexOf(u'<');
        const qsizetype close = part.lastIndexOf(u'>');
        if (open >= 0 && close > open) {
            p.address = text::trim(part.mid(open + 1, close - open - 1)).toLower();
            p.name = unquoted(part.left(open));
        } else if (part.contains(u'@') && !part.contains(u' ')) {
            // Without brackets, only a part with an @ and no blank counts as an address; other
            // text becomes a name.
            p.address = part.toLower();
        } else {
            p.name = unquoted(part);
        }
        people.push_back(p);
    }
    return people;
}

bool names_person(const QString& list, const QString& who) {
    const QString want = text::trim(who).toCaseFolded();
    if (want.isEmpty()) return false;
    const QStringList wanted_words = words_of(want);
    for (const Person& p : people_of(list)) {
        if (!p.address.isEmpty()) {
            const QString address = p.address.toCaseFolded();
            if (address == want) return true;
            const qsizetype at = address.lastIndexOf(u'@');
            if (at >= 0 && (address.left(at) == want || address.mid(at + 1) == want)) return true;
        }
        // A wanted text with an @ is compared with addresses only. Otherwise its words could be
        // found in a display name that merely looks alike.
        if (!want.contains(u'@') && holds_run(words_of(p.name), wanted_words)) return true;
    }
    return false;
}

QString subject_key(const QString& subject) {
    QString out;
    bool blank = false;
    for (const char32_t c : text::trim(subject).toUcs4()) {
        if (text::is_space(c)) {
            blank = true;
            continue;
        }
        // The blank is written only when another character follows, so "Re:  a" and "Re: a" give
        // the same key.
        if (blank) out += u' ';
        blank = false;
        out += QString::fromUcs4(&c, 1);
    }
    // Cut after folding, because folding can lengthen a text; the limit then holds for the key
    // itself.
    return out.toCaseFolded().left(200);
}

QString bare_message_id(const QString& written) {
    QString id = text::trim(written);
    if (id.startsWith(u'<')) id.remove(0, 1);
    if (id.endsWith(u'>')) id.chop(1);
    // Trimmed again for blanks that stood inside the brackets: "< a@x >" gives "a@x".
    return text::trim(id);
}

QByteArray sha256_hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

namespace {

// Whether the bytes name a TNEF part anywhere ("application/ms-tnef",
// "winmail.dat"), in any case.
bool names_tnef(const QByteArray& bytes) {
    // Only the message's bytes are lowered, so the word looked for has to be given in lower case.
    const auto holds = [&](QByteArrayView word) {
        return std::search(bytes.cbegin(), bytes.cend(), word.cbegin(), word.cend(), [](char a, char b) {
                   return QChar::toLower(uchar(a)) == uchar(b);
               }) != bytes.cend();
    };
    return holds("ms-tnef") || holds("winmail.dat");
}

}  // namespace

void take_tnef_ids(Envelope& envelope, const QByteArray& bytes) {
    // The cheap tests come first, and one known answer or reference is enough to leave the
    // envelope alone. Past this line both are empty, so the references appended below cannot
    // double any.
    if (!envelope.in_reply_to.isEmpty() || !envelope.references.isEmpty() || !names_tnef(bytes)) return;
    MessageFields fields;
    try {
        fields = read_message(bytes, QString()).fields;
    } catch (const std::exception&) {
        // A message that cannot be parsed leaves the envelope unchanged, as nothing has been
        // written to it yet.
        return;
    }
    if (envelope.message_id.isEmpty()) envelope.message_id = bare_message_id(fields.message_id);
    if (const QStringList answers = message_ids(fields.in_reply_to); !answers.isEmpty())
        envelope.in_reply_to = bare_message_id(answers.first());
    for (const QString& id : message_ids(fields.references)) envelope.references << bare_message_id(id);
}

SideRow facts_of_document(const QString& text, const QString& filename, const QStringList& attachment_names) {
    SideRow row;
    row.kind = content_type_for(filename);
    row.attachment_names = attachment_names;
    if (const std::optional<HeaderBlock> block = _header_block(text)) {
        row.date_utc = date_utc_of(block->field(QStringLiteral("Date")));
        row.from_addr = block->field(QStringLiteral("From"));
        QStringList lists;
        for (const char* name : {"To", "CC"})
            if (const QString v = block->field(QString::fromLatin1(name)); !v.isEmpty()) lists << v;
        // Joined by line breaks, at which split_list parts the lists again.
        row.recipients = lists.join(u'\n');
        row.message_id = bare_message_id(block->field(QStringLiteral("Message-ID")));
        // A document archived before its folder went with it: what its
        // Attachments line names.
        if (row.attachment_names.isEmpty()) {
            // Takes each name between backticks: "`a.pdf`, `b.png`" gives a.pdf and b.png.
            static const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
            for (const QRegularExpressionMatch& m :
                 quoted.globalMatch(block->field(QStringLiteral("Attachments"))))
                row.attachment_names << m.captured(1);
        }
    } else {
        // A starter or a note: its author and date, read as the index reads them.
        const Headers h = _extract_headers(text);
        row.date_utc = date_utc_of(h.date);
        row.from_addr = h.sender;
    }
    return row;
}

void take_source(SideRow& row, const Envelope& source, const QString& source_path, const QByteArray& sha256) {
    // A source date that cannot be read does not wipe out the one the document gave.
    if (const QString when = date_utc_of(source.fields.date); !when.isEmpty()) row.date_utc = when;
    if (!source.fields.from.isEmpty()) row.from_addr = source.fields.from;
    QStringList lists;
    for (const QString& v : {source.fields.to, source.fields.cc})
        if (!v.isEmpty()) lists << v;
    // To and CC are replaced together: a source with only a To line also drops the document's CC
    // list.
    if (!lists.isEmpty()) row.recipients = lists.join(u'\n');
    if (row.message_id.isEmpty()) row.message_id = bare_message_id(source.message_id);
    row.in_reply_to = bare_message_id(source.in_reply_to);
    // Cleared first, so taking a source a second time does not list its references twice.
    row.refs.clear();
    for (const QString& id : source.references) row.refs << bare_message_id(id);
    row.source_path = source_path;
    row.source_sha256 = sha256;
}

}  // namespace papyra
