#include "convert/plain_layout.h"

#include "base/text_classes.h"

#include <QStringList>

#include <algorithm>

namespace papyra {
namespace {

// Code blocks of mail start at four columns; text laid out by a program
// stands deeper (two levels and more), code seldom does without a line
// that says it is code.
constexpr int kDeepIndent = 8;

// Columns of indentation, tab stops every four as CommonMark counts them.
int indent_of(QStringView line) {
    int columns = 0;
    for (const QChar c : line) {
        if (c == u' ') ++columns;
        else if (c == u'\t') columns += 4 - columns % 4;
        else break;
    }
    return columns;
}

bool blank(QStringView line) {
    for (const QChar c : line)
        if (!text::is_space(c.unicode())) return false;
    return true;
}

// A line of a program, a log, a quote or a list rather than of prose.
bool code_like(QStringView bare) {
    static const char* const marks[] = {"{",   "}",        "==", "->", "::", "()",
                                        " = ", "#include", "</", "/>", "&&", "||"};
    for (const char* m : marks)
        if (bare.contains(QLatin1String(m))) return true;
    if (bare.endsWith(u';') || bare.startsWith(QLatin1String("```")) || bare.startsWith(QLatin1String("~~~")))
        return true;
    // A call: a name with its "(" right after it.
    for (qsizetype i = 1; i < bare.size(); ++i)
        if (bare.at(i) == u'(' && (bare.at(i - 1).isLetterOrNumber() || bare.at(i - 1) == u'_')) return true;
    const QChar first = bare.isEmpty() ? QChar() : bare.front();
    // Quotes, list items, diff lines, prompts and log stamps.
    return first == u'>' || first == u'-' || first == u'+' || first == u'*' || first == u'$' ||
           first == u'#' || first == u'@' || first == u'|';
}

// Moves the block of lines [from, to) left by its common indentation when
// it reads as prose.
void dedent_prose(QStringList& lines, qsizetype from, qsizetype to) {
    int common = 1 << 20;
    qsizetype prose = 0;
    for (qsizetype i = from; i < to; ++i) {
        const QStringView bare = QStringView(lines[i]).trimmed();
        if (code_like(bare)) return;
        common = std::min(common, indent_of(lines[i]));
        prose += bare.front().isLetter();
    }
    if (common < kDeepIndent || prose * 2 < to - from) return;
    for (qsizetype i = from; i < to; ++i) {
        QString& line = lines[i];
        int columns = 0;
        qsizetype at = 0;
        while (at < line.size() && columns < common) {
            columns += line.at(at) == u'\t' ? 4 - columns % 4 : 1;
            ++at;
        }
        line = QString(std::max(0, columns - common), u' ') + line.mid(at);
    }
}

}  // namespace

QString plain_layout(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        if (!line.isEmpty() && blank(line)) line.clear();
    for (qsizetype i = 0; i < lines.size();) {
        if (lines[i].isEmpty()) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < lines.size() && !lines[end].isEmpty()) ++end;
        dedent_prose(lines, i, end);
        i = end;
    }
    return lines.join(u'\n');
}

}  // namespace papyra
