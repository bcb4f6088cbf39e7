/*
 * Turns two old rich mail formats into plain text, each in one left-to-right pass. Both converters
 * first make CRLF into LF, then rely on command_at to recognise a command; a null name means none
 * starts there, and the "<" is copied as text.
 */
#include "mime/enriched.h"

#include <algorithm>

namespace papyra {
namespace {

// The command at `i` (which holds "<"): its name in lower case, without the
// "/" of a closing one; `end` receives the position after its ">". Empty
// when no ">" closes it on the same line within a command's length.
QString command_at(const QString& text, qsizetype i, qsizetype& end, bool& closing) {
    constexpr qsizetype kMaxCommand = 60;
    const qsizetype close = text.indexOf(u'>', i + 1);
    const qsizetype nl = text.indexOf(u'\n', i + 1);
    // The ">" may stand at most 60 characters after the "<" and must precede the next line break;
    // otherwise end and closing keep their old values.
    if (close < 0 || close - i > kMaxCommand || (nl >= 0 && nl < close)) return {};
    closing = i + 1 < text.size() && text.at(i + 1) == u'/';
    end = close + 1;
    // For "</Bold>" at i = 0, close is 6, so four characters from index 2 are taken, giving
    // "bold".
    return text.mid(i + 1 + (closing ? 1 : 0), close - i - 1 - (closing ? 1 : 0)).trimmed().toLower();
}

}  // namespace

QString enriched_to_text(const QString& source) {
    QString text = source;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QString out;
    out.reserve(text.size());
    int param_depth = 0;  // inside <param>: arguments of a command, never shown
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == u'<') {
            // Tested before command_at, which would take "<<b>" for a command named "<b".
            if (i + 1 < text.size() && text.at(i + 1) == u'<') {
                if (param_depth == 0) out += u'<';
                i += 2;
                continue;
            }
            qsizetype end = 0;
            bool closing = false;
            const QString name = command_at(text, i, end, closing);
            if (!name.isNull()) {
                // A stray closing param leaves the depth at zero; a negative depth would suppress
                // the text after it.
                if (name == QLatin1String("param"))
                    param_depth = closing ? std::max(0, param_depth - 1) : param_depth + 1;
                i = end;
                continue;
            }
        }
        if (c == u'\n') {
            qsizetype run = 0;
            while (i < text.size() && text.at(i) == u'\n') {
                ++run;
                ++i;
            }
            // A command between two breaks ends the run, so "\n<bold>\n" gives two blanks, not one
            // break.
            if (param_depth == 0) out += run == 1 ? QString(u' ') : QString(run - 1, u'\n');
            continue;
        }
        if (param_depth == 0) out += c;
        ++i;
    }
    return out;
}

QString richtext_to_text(const QString& source) {
    QString text = source;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == u'<') {
            qsizetype end = 0;
            bool closing = false;
            const QString name = command_at(text, i, end, closing);
            if (!name.isNull()) {
                // Closing forms and unknown commands add nothing.
                if (!closing && name == QLatin1String("nl")) out += u'\n';
                else if (!closing && name == QLatin1String("lt")) out += u'<';
                else if (!closing && name == QLatin1String("np")) out += QLatin1String("\n\n");
                i = end;
                continue;
            }
        }
        // Breaks are not counted as in enriched_to_text: two in a row become two blanks.
        out += c == u'\n' ? QChar(u' ') : c;
        ++i;
    }
    return out;
}

}  // namespace papyra
