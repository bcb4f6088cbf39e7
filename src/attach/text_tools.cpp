/*
 * Decodes attachment bytes to text and shapes text for Markdown; the functions keep no state
 * between calls. with_fences_closed and headings_below both walk the lines with fence_of and one
 * rule: the first fence opens a block, and only a bare line of the same mark, at least as long,
 * ends it. A cut by cut_at_boundary can fall inside such a block, so closing fences belongs after
 * cutting.
 */
#include "attach/text_tools.h"

#include "base/text_classes.h"

#include "mime/charset.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>

namespace papyra::attach {

QString decode_text(const QByteArray& data, const QByteArray& charset) {
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        // The mark outranks `charset`: a part labelled otherwise still decodes as UTF-16.
        QStringDecoder utf16(data.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                         : QStringConverter::Utf16BE);
        return QString(utf16.decode(data.mid(2)));
    }
    // A UTF-8 mark is only cut off and does not choose the decoder: a declared charset still
    // decides, and detection sees the bytes after the mark.
    const QByteArray bytes = data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data;
    return charset.isEmpty() ? decode_detected(bytes) : decode_text_part(bytes, charset);
}

namespace {

// Tests one UTF-16 unit, so characters above U+FFFF, which arrive as surrogate pairs, pass through
// to text::strip_invisible in clean_text.
bool invisible(char16_t c) {
    return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0x061C;
}

}  // namespace

QString clean_text(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\r') {
            out += u'\n';
            // Stepping over the LF makes the pair one line end: "a\r\n\r\nb" becomes "a\n\nb", not
            // four line ends.
            if (i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
        } else if (c == 0) {
            out += QChar(QChar::ReplacementCharacter);
        } else if (!invisible(c)) {
            out += QChar(c);
        }
    }
    // Tag characters and stray variation selectors hide text as well.
    return text::strip_invisible(out);
}

QString fenced(const QString& text, const QString& language) {
    qsizetype longest = 0, run = 0;
    for (const QChar c : text) {
        run = c == u'`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // Text holding a run of three backticks gets a fence of four, so that run cannot end the
    // block; text without backticks gets the minimum of three.
    const QString fence(std::max<qsizetype>(3, longest + 1), u'`');
    QString body = text;
    while (body.endsWith(u'\n')) body.chop(1);
    return fence + language + u'\n' + body + u'\n' + fence;
}

namespace {

// The fence a line opens or closes ("```", "~~~~"...), empty when none.
QString fence_of(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line.at(i) == u' ') ++i;
    if (i >= line.size() || (line.at(i) != u'`' && line.at(i) != u'~')) return {};
    const QChar mark = line.at(i);
    qsizetype n = 0;
    while (i + n < line.size() && line.at(i + n) == mark) ++n;
    // What follows the marks is left out: "```cpp" gives "```". A closing fence may carry nothing
    // else, so callers also compare the trimmed line's length with this one's.
    return n >= 3 ? QString(n, mark) : QString();
}

}  // namespace

namespace {

// Judges the line alone, so a "---" that is a rule between paragraphs matches too; headings_below
// asks for paragraph text above it as well.
bool setext_underline(QStringView line) {
    const QStringView bare = line.trimmed();
    if (bare.isEmpty() || (bare.at(0) != u'=' && bare.at(0) != u'-')) return false;
    if (line.startsWith(QLatin1String("    "))) return false;  // indented four: code, not an underline
    for (const QChar c : bare)
        if (c != bare.at(0)) return false;
    return true;
}

// An ATX heading's number of "#", 0 when the line is none; `lead` gets the
// spaces before them.
qsizetype atx_level(QStringView line, qsizetype& lead) {
    lead = 0;
    while (lead < line.size() && lead < 3 && line.at(lead) == u' ') ++lead;
    qsizetype hashes = 0;
    while (lead + hashes < line.size() && line.at(lead + hashes) == u'#') ++hashes;
    // "#tag" has no space after the mark and "####### x" has seven marks: both are ordinary text
    // and give 0.
    const bool heading = hashes >= 1 && hashes <= 6 &&
                         (lead + hashes == line.size() || line.at(lead + hashes) == u' ' ||
                          line.at(lead + hashes) == u'\t');
    return heading ? hashes : 0;
}

}  // namespace

QString with_fences_closed(const QString& markdown) {
    QString open_fence;
    for (const QStringView line : QStringView(markdown).split(u'\n')) {
        const QString fence = fence_of(line);
        if (fence.isEmpty()) continue;
        if (open_fence.isEmpty()) open_fence = fence;
        else if (fence.at(0) == open_fence.at(0) && fence.size() >= open_fence.size() &&
                 line.trimmed().size() == fence.size())
            open_fence.clear();
    }
    // The opening marks are reused because a block opened by "````" would take a shorter "```" as
    // content.
    return open_fence.isEmpty() ? markdown : markdown + u'\n' + open_fence;
}

QString headings_below(const QString& markdown, int top) {
    const int shift = std::max(0, top - 1);
    QString out;
    out.reserve(markdown.size() + markdown.size() / 16);
    QString open_fence;
    bool after_text = false;  // the line before is paragraph text
    qsizetype start = 0;
    // `<=` lets the empty line after a final newline, or an empty text, pass through once; the
    // break below ends the loop there, so the number of newlines stays the same.
    while (start <= markdown.size()) {
        qsizetype end = markdown.indexOf(u'\n', start);
        if (end < 0) end = markdown.size();
        const QStringView line = QStringView(markdown).mid(start, end - start);
        const QString fence = fence_of(line);
        if (!open_fence.isEmpty()) {
            if (!fence.isEmpty() && fence.at(0) == open_fence.at(0) && fence.size() >= open_fence.size() &&
                line.trimmed().size() == fence.size())
                open_fence.clear();
            out += line;
            after_text = false;
        } else if (!fence.isEmpty()) {
            open_fence = fence;
            out += line;
            after_text = false;
        } else {
            qsizetype lead = 0;
            const qsizetype hashes = atx_level(line, lead);
            if (hashes > 0) {
                // With `top` 3 the shift is 2: "# A" becomes "### A", and "##### B" stops at six
                // marks, since seven would no longer be a heading.
                out += QString(std::min<qsizetype>(6, hashes + shift), u'#');
                out += line.mid(lead + hashes);
            } else if (after_text && setext_underline(line)) {
                // Trimming puts the backslash directly before the first mark, where it makes that
                // mark literal.
                out += u'\\';
                out += line.trimmed();
            } else {
                out += line;
            }
            after_text = hashes == 0 && !line.trimmed().isEmpty() && !setext_underline(line);
        }
        if (end == markdown.size()) break;
        out += u'\n';
        start = end + 1;
    }
    return out;
}

QString cut_at_boundary(const QString& text, qsizetype max, qsizetype& left_out) {
    left_out = 0;
    if (text.size() <= max) return text;
    qsizetype cut = max;
    // Searching from max - 1 keeps the cut below the cap. The guard matters because a start of -1
    // would mean the end of the text. With max 100, a paragraph break at 60 is taken; one at 40
    // loses to a newline at 90; with neither past 50 the cut is at 100, or 99 if that would split
    // a surrogate pair.
    const qsizetype paragraph = max > 0 ? text.lastIndexOf(QLatin1String("\n\n"), max - 1) : -1;
    const qsizetype line = max > 0 ? text.lastIndexOf(u'\n', max - 1) : -1;
    // A boundary far before the cap would waste most of it: then the line.
    if (paragraph > max / 2) cut = paragraph;
    else if (line > max / 2) cut = line;
    else if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
    QString kept = text.left(cut);
    while (kept.endsWith(u'\n')) kept.chop(1);
    // Counted from the cut, so newlines chopped off the end of `kept` are not included.
    left_out = text.size() - cut;
    return kept;
}

QString size_in_words(qsizetype bytes) {
    if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
    // 4300 bytes give "4.2 KB".
    if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

}  // namespace papyra::attach
