#include "convert/message.h"

#include "base/files.h"
#include "base/text_classes.h"
#include "convert/blobs.h"
#include "convert/noise.h"
#include "html/markdown.h"
#include "mime/header_text.h"

#include <QStringList>

namespace papyra {
namespace {

// A header value longer than this is cut on the header block: one To line of
// thousands of addresses would cost a reader more than the message itself.
constexpr qsizetype kHeaderValueCap = 1000;

// Where each address of a rendered list ends: at ", " outside quotes and
// angle brackets.
std::vector<qsizetype> address_ends(const QString& list) {
    std::vector<qsizetype> ends;
    bool quoted = false, angle = false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list.at(i);
        if (c == u'\\' && quoted) ++i;
        else if (c == u'"') quoted = !quoted;
        else if (!quoted && c == u'<') angle = true;
        else if (!quoted && c == u'>') angle = false;
        else if (!quoted && !angle && c == u',' && i + 1 < list.size() && list.at(i + 1) == u' ') ends.push_back(i);
    }
    ends.push_back(list.size());
    return ends;
}

// An address list cut after its last whole address within the cap.
QString capped_addresses(const QString& list) {
    if (list.size() <= kHeaderValueCap) return list;
    const std::vector<qsizetype> ends = address_ends(list);
    size_t kept = 0;
    while (kept < ends.size() && ends[kept] <= kHeaderValueCap) ++kept;
    if (kept == 0) kept = 1;  // one address longer than the cap is still shown whole
    if (kept == ends.size()) return list;
    return list.left(ends[kept - 1]) + QStringLiteral(" \u2026 (%1 more addresses)").arg(ends.size() - kept);
}

QString capped_text(const QString& value) {
    if (value.size() <= kHeaderValueCap) return value;
    qsizetype cut = kHeaderValueCap;
    if (value.at(cut - 1).isHighSurrogate()) --cut;
    return value.left(cut) +
           QStringLiteral(" \u2026 (%1 more characters)").arg(text::code_points(value.mid(cut)));
}

QString assemble(const MessageFields& f, const QString& body,
                 const std::vector<Attachment>& attachments) {
    QStringList lines;
    lines << QStringLiteral("# ") + capped_text(f.subject) << QString()
          << QStringLiteral("**From:** ") + capped_addresses(f.from)
          << QStringLiteral("**To:** ") + capped_addresses(f.to);
    if (!f.cc.isEmpty() && f.cc.toLower() != QLatin1String("none"))
        lines << QStringLiteral("**CC:** ") + capped_addresses(f.cc);
    lines << QStringLiteral("**Date:** ") + capped_text(f.date);
    if (!attachments.empty()) {
        QStringList names;
        for (const Attachment& a : attachments) names << QStringLiteral("`%1`").arg(one_line(a.filename));
        lines << QStringLiteral("**Attachments:** ") + names.join(QStringLiteral(", "));
    }
    lines << QString() << QStringLiteral("---") << QString() << body;
    return lines.join(u'\n');
}

}  // namespace

ParsedMessage parse_eml_bytes(const QByteArray& bytes, const QString& name) {
    MessageContent content = read_message(bytes, name);
    // Noise rules see lines; a CR left at a line end would keep blank runs alive.
    content.body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    content.body.replace(u'\r', u'\n');
    if (!content.body_is_html) take_encoded_files(content.body, content.attachments);
    if (!content.encrypted_with.isEmpty())
        content.body = QStringLiteral("This message is encrypted (%1); its text cannot be read without the recipient's key.")
                           .arg(content.encrypted_with);
    // A NUL in text is shown, never written raw (HTML drops it as browsers do).
    QString body = content.body_is_html ? convert_html(content.body) : content.body;
    body.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    ParsedMessage m;
    m.subject = content.fields.subject;
    m.markdown = assemble(content.fields, strip_noise(body), content.attachments);
    m.attachments = std::move(content.attachments);
    return m;
}

ParsedMessage parse_eml(const QString& filepath) {
    return parse_eml_bytes(read_bytes(filepath), filepath);
}

}  // namespace papyra
