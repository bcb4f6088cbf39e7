#pragma once
// The documents' Markdown as a renderer shows it: Debian's cmark, with raw
// HTML passed through (--unsafe), as the oracle for what mail text can make
// live. Tests that need it skip when the program is not installed.
#include "convert/elements.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>

namespace papyra::test {

inline bool have_cmark() { return !QStandardPaths::findExecutable(QStringLiteral("cmark")).isEmpty(); }

// The HTML cmark renders, or nothing when it could not run.
inline std::optional<QString> cmark_html(const QString& markdown) {
    QProcess p;
    p.start(QStringLiteral("cmark"), {QStringLiteral("--unsafe")});
    if (!p.waitForStarted(10000)) return std::nullopt;
    p.write(markdown.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Whatever in the HTML came from the text rather than from cmark itself:
// comments, declarations and processing instructions, tags of known
// elements cmark does not write, attributes other than a link's target (of
// any scheme but javascript:, vbscript:, data: and file:), a list's start and
// a code block's language, and any tag of an
// unknown element that has attributes; a tag left open counts (cmark writes
// every "<" of text as "&lt;"). Text inside <code> is the code's, so
// it is left out first (cmark escapes it anyway). Empty when nothing is live.
inline QStringList live_markup(QString html) {
    static const QRegularExpression code(QStringLiteral("<code[^>]*>.*?</code>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    html.replace(code, QStringLiteral("<code></code>"));
    static const QRegularExpression tag(QStringLiteral("<(/?)([A-Za-z][A-Za-z0-9-]*)([^>]*)>?|<[!?]"));
    static const QStringList own{"p",  "blockquote", "ul", "ol", "li", "em", "strong", "code", "pre",
                                 "h1", "h2",         "h3", "h4", "h5", "h6", "hr",     "br",   "a"};
    static const QRegularExpression allowed_attribute(
        QStringLiteral(
            "^\\s*(?:/|href=\"(?!\\s*(?:javascript|vbscript|data|file):)[^\"]*\"(?:\\s+title=\"[^\"]*\")?|"
            "start=\"\\d+\"|"
            "class=\"language-[^\"]*\")?\\s*/?$"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList live;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(2).isEmpty()) {
            live << m.captured(0);  // a comment, declaration or processing instruction
            continue;
        }
        const QString name = m.captured(2).toLower();
        const QString attributes = m.captured(3);
        const bool bare = attributes.trimmed().isEmpty() || attributes.trimmed() == QLatin1String("/");
        if (own.contains(name) ? !allowed_attribute.match(attributes).hasMatch()
                               : known_element(name) || !bare)
            live << m.captured(0);
    }
    return live;
}

}  // namespace papyra::test
