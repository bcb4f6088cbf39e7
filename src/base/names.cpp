#include "base/names.h"

#include "base/text_classes.h"

#include <algorithm>

namespace papyra {

QString one_line(QString value) {
    value.replace(QLatin1String("\r\n"), QLatin1String(" "));
    QString out;
    out.reserve(value.size());
    for (const QChar c : std::as_const(value)) {
        const char16_t u = c.unicode();
        if (u == 0) out += QChar(QChar::ReplacementCharacter);  // a cut would lose the rest
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029) out += u' ';
        else out += c;
    }
    // Bidirectional controls would reorder what the reader sees around the
    // value; tag characters would carry words nobody sees.
    return text::strip_invisible(out);
}

QString printed_name(const QString& name) {
    const QString text = one_line(name);
    qsizetype longest = 0, run = 0;
    for (const QChar c : text) {
        run = c == u'`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const QString fence(longest + 1, u'`');
    // A code span loses one blank at each end when both ends have one; a
    // backtick at an end would join the fence.
    const bool pad = !text.isEmpty() &&
                     (text.front() == u'`' || text.back() == u'`' ||
                      (text.front() == u' ' && text.back() == u' ' && !text.trimmed().isEmpty()));
    const QString inner = pad ? u' ' + text + u' ' : text.isEmpty() ? QStringLiteral(" ") : text;
    return fence + inner + fence;
}

}  // namespace papyra
