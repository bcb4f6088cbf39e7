/*
 * Turns free text into a slug, and builds thread IDs from the clock, a random number, a kind and a
 * slug. Writing a document draws an ID, asks the caller for the text belonging to it, then tries
 * to create the file, starting over if that name is taken. The slug is used as given, so callers
 * shorten and clean it beforehand.
 */
#include "convert/naming.h"

#include "base/text_classes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QDir>

#include <QRegularExpression>

namespace papyra {
namespace {

// Leading and trailing "-" only; white space is gone by the time this runs.
QString strip_hyphens(const QString& s) {
    // For "---" both ends meet at 3 and the result is empty.
    int a = 0, b = s.size();
    while (a < b && s.at(a) == u'-') ++a;
    while (b > a && s.at(b - 1) == u'-') --b;
    return s.mid(a, b - a);
}

// The first n code points of s.
QString left_points(const QString& s, int n) {
    int i = 0;
    // A surrogate pair counts as one point, so the cut never splits it; a lone surrogate also
    // counts as one.
    for (int k = 0; k < n && i < s.size(); ++k)
        i += (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return s.left(i);
}

}  // namespace

QString slugify(const QString& text, int max_len) {
    static const QRegularExpression reply_prefix = text::compiled("^(re|fw|fwd)\\s*:\\s*", true);
    static const QRegularExpression unwanted = text::compiled("[^\\w\\s-]");
    static const QRegularExpression separators = text::compiled("[\\s_]+");
    static const QRegularExpression hyphen_runs = text::compiled("-{2,}");

    QString s = text;
    const QRegularExpressionMatch m = reply_prefix.match(s);
    // Only one prefix goes: "Re: Fwd: Plan" becomes "fwd-plan".
    if (m.hasMatch()) s.remove(0, m.capturedLength());
    s = s.toLower();
    s.remove(unwanted);
    s.replace(separators, QStringLiteral("-"));
    s = strip_hyphens(s);
    s.replace(hyphen_runs, QStringLiteral("-"));
    if (text::code_points(s) > max_len) {
        s = left_points(s, max_len);
        // Drops the piece after the last hyphen: with max_len 12, "quarterly-report" is cut to
        // "quarterly-re", then "quarterly". A single long word stays cut at the limit.
        const int cut = s.lastIndexOf(u'-');
        if (cut >= 0) s.truncate(cut);
    }
    return strip_hyphens(s);
}

QString _make_tid(const QString& pattern, const QString& topic_slug) {
    const LocalTime t = now();
    return QStringLiteral("TID_%1%2%3_%4_%5_%6")
        .arg(t.year, 4, 10, QLatin1Char('0'))
        .arg(t.month, 2, 10, QLatin1Char('0'))
        .arg(t.day, 2, 10, QLatin1Char('0'))
        .arg(random_below(1000000), 6, 10, QLatin1Char('0'))
        .arg(pattern.toUpper(), topic_slug);
}

NewDocument write_new_document(const QString& kind, const QString& slug,
                               const std::function<QString(const QString& tid)>& text_for,
                               const QString& dir) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        NewDocument doc;
        doc.tid = _make_tid(kind, slug);
        doc.path = QDir(dir.isEmpty() ? OUTBOX : dir).filePath(doc.tid + QStringLiteral(".md"));
        // Runs again on each attempt, since the text may contain the ID.
        doc.text = text_for(doc.tid);
        try {
            write_text(doc.path, doc.text);
            return doc;
        } catch (const FileError& e) {
            // Only a taken name draws again; any other failure (a full disk,
            // a folder that cannot be written) would fail the same way again.
            if (e.kind() != FileError::Kind::Taken) throw;
        }
    }
    throw Error(QStringLiteral("%1: no free thread ID for a new document").arg(dir.isEmpty() ? OUTBOX : dir));
}

}  // namespace papyra
