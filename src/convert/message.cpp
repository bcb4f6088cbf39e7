#include "convert/message.h"

#include "base/files.h"
#include "base/text_classes.h"
#include "convert/inert.h"
#include "convert/noise.h"
#include "html/markdown.h"
#include "mime/header_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace papyra {
namespace {

QString assemble(const MessageFields& f, const QString& body,
                 const std::vector<Attachment>& attachments) {
    QStringList lines;
    lines << QStringLiteral("# ") + inert_header_value(f.subject) << QString()
          << QStringLiteral("**From:** ") + inert_header_value(f.from)
          << QStringLiteral("**To:** ") + inert_header_value(f.to);
    if (!f.cc.isEmpty() && f.cc.toLower() != QLatin1String("none"))
        lines << QStringLiteral("**CC:** ") + inert_header_value(f.cc);
    lines << QStringLiteral("**Date:** ") + inert_header_value(f.date);
    if (!attachments.empty()) {
        QStringList names;
        for (const Attachment& a : attachments) names << QStringLiteral("`%1`").arg(one_line(a.filename));
        lines << QStringLiteral("**Attachments:** ") + names.join(QStringLiteral(", "));
    }
    lines << QString() << QStringLiteral("---") << QString() << body;
    return lines.join(u'\n');
}

// The words of a text, in lower case, without the addresses of links: a plain
// rendering writes link targets where the HTML hides them, and either may
// carry tracking addresses the other lacks.
QSet<QString> words_of(QString text) {
    static const QRegularExpression link_target(QStringLiteral(
        "(?:[A-Za-z][A-Za-z0-9+.-]{1,31}://|mailto:|www\\.)[^ \\t\\n<>()\\[\\]]+"),
        QRegularExpression::CaseInsensitiveOption);
    text.remove(link_target);
    QSet<QString> words;
    QString word;
    for (const QChar c : std::as_const(text)) {
        if (c.isLetterOrNumber()) {
            word += c.toLower();
        } else if (!word.isEmpty()) {
            words.insert(word);
            word.clear();
        }
    }
    if (!word.isEmpty()) words.insert(word);
    return words;
}

// Words of `a` missing from `b`.
qsizetype missing(const QSet<QString>& a, const QSet<QString>& b) {
    qsizetype n = 0;
    for (const QString& w : a) n += !b.contains(w);
    return n;
}

// Whether the plain part of an alternative says what its HTML part shows: at
// most a fifth of its distinct words (or three) are not in the HTML's visible
// text, and at most half of the HTML's (or three) are not in the plain text.
// An honest rendering of the same mail passes, footers and link texts it
// leaves out included; a plain part with words of its own, or one that leaves
// out most of what the HTML shows, does not. HTML that shows no words at all
// (images only) says nothing against the plain part.
bool plain_matches_html(const QString& plain, const QString& html_markdown) {
    const QSet<QString> p = words_of(plain), h = words_of(html_markdown);
    if (h.isEmpty()) return true;
    const qsizetype plain_only = missing(p, h), html_only = missing(h, p);
    return plain_only <= std::max<qsizetype>(3, p.size() / 5) && html_only <= std::max<qsizetype>(3, h.size() / 2);
}

}  // namespace

ParsedMessage parse_eml_bytes(const QByteArray& bytes, const QString& name) {
    MessageContent content = read_message(bytes, name);
    // Noise rules see lines; a CR left at a line end would keep blank runs alive.
    content.body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    content.body.replace(u'\r', u'\n');
    // A NUL in text is shown, never written raw (HTML drops it as browsers do).
    QString body = content.body_is_html ? convert_html(content.body) : content.body;
    if (!content.alternative_html.isEmpty()) {
        // What a mail program shows is the HTML: a plain part that says
        // something else is not what the person read.
        const QString shown = convert_html(content.alternative_html);
        if (!plain_matches_html(body, shown)) body = shown;
    }
    body.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    body = text::strip_invisible(body);
    ParsedMessage m;
    m.subject = content.fields.subject;
    m.markdown = assemble(content.fields, inert_markdown(strip_noise(body)), content.attachments);
    m.attachments = std::move(content.attachments);
    return m;
}

ParsedMessage parse_eml(const QString& filepath) {
    return parse_eml_bytes(read_bytes(filepath), filepath);
}

}  // namespace papyra
