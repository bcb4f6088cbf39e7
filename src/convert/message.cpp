#include "convert/message.h"

#include "base/files.h"
#include "convert/noise.h"
#include "html/markdown.h"
#include "mime/header_text.h"

#include <QStringList>

namespace papyra {
namespace {

QString assemble(const MessageFields& f, const QString& body,
                 const std::vector<Attachment>& attachments, int unread_parts) {
    QStringList lines;
    lines << QStringLiteral("# ") + f.subject << QString()
          << QStringLiteral("**From:** ") + f.from << QStringLiteral("**To:** ") + f.to;
    if (!f.cc.isEmpty() && f.cc.toLower() != QLatin1String("none"))
        lines << QStringLiteral("**CC:** ") + f.cc;
    lines << QStringLiteral("**Date:** ") + f.date;
    if (!attachments.empty()) {
        QStringList names;
        for (const Attachment& a : attachments) names << QStringLiteral("`%1`").arg(one_line(a.filename));
        lines << QStringLiteral("**Attachments:** ") + names.join(QStringLiteral(", "));
    }
    // Parts past the reading limits are named, never shown raw.
    if (unread_parts > 0)
        lines << QStringLiteral("**Not read:** %1 %2 nested too deep or past the first 5,000 parts")
                     .arg(unread_parts)
                     .arg(unread_parts == 1 ? QStringLiteral("part") : QStringLiteral("parts"));
    lines << QString() << QStringLiteral("---") << QString() << body;
    return lines.join(u'\n');
}

}  // namespace

ParsedMessage parse_eml_bytes(const QByteArray& bytes, const QString& name) {
    MessageContent content = read_message(bytes, name);
    // Noise rules see lines; a CR left at a line end would keep blank runs alive.
    content.body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    content.body.replace(u'\r', u'\n');
    // A NUL in text is shown, never written raw (HTML drops it as browsers do).
    QString body = content.body_is_html ? convert_html(content.body) : content.body;
    body.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    ParsedMessage m;
    m.subject = content.fields.subject;
    m.markdown = assemble(content.fields, strip_noise(body), content.attachments, content.unread_parts);
    m.attachments = std::move(content.attachments);
    return m;
}

ParsedMessage parse_eml(const QString& filepath) {
    return parse_eml_bytes(read_bytes(filepath), filepath);
}

}  // namespace papyra
