#include "convert/message.h"

#include "base/files.h"
#include "convert/attachments.h"
#include "convert/noise.h"
#include "html/markdown.h"
#include "mime/header_text.h"
#include "settings/settings.h"

#include <QStringList>

#include <algorithm>

namespace papyra {
namespace {

// The field lines of a message's header block; `mark` goes before each (an
// enclosed message's fields are a list, so that the archive, which reads the
// document's first lines, never takes them for the message's own).
QStringList field_lines(const MessageFields& f, const std::vector<Attachment>& attachments,
                        const QString& mark = QString()) {
    QStringList lines;
    lines << mark + QStringLiteral("**From:** ") + f.from << mark + QStringLiteral("**To:** ") + f.to;
    if (!f.cc.isEmpty() && f.cc.toLower() != QLatin1String("none"))
        lines << mark + QStringLiteral("**CC:** ") + f.cc;
    lines << mark + QStringLiteral("**Date:** ") + f.date;
    if (!attachments.empty()) {
        QStringList names;
        for (const Attachment& a : attachments) names << QStringLiteral("`%1`").arg(one_line(a.filename));
        lines << mark + QStringLiteral("**Attachments:** ") + names.join(QStringLiteral(", "));
    }
    return lines;
}

// A message's body as the document shows it, whatever level it stands at.
QString cleaned_body(const MessageContent& content) {
    QString text = content.body;
    // Noise rules see lines; a CR left at a line end would keep blank runs alive.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    // A NUL in text is shown, never written raw (HTML drops it as browsers do).
    QString body = content.body_is_html ? convert_html(text) : text;
    body.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    return strip_noise(body);
}

QString heading(int depth, const QString& title) {
    return QString(std::min(depth + 1, 6), u'#') + u' ' + title;
}

QStringList recipient_lines(const ReportRecipient& r) {
    QStringList lines{QStringLiteral("- **Recipient:** ") + r.recipient};
    const std::pair<const char*, const QString*> fields[] = {
        {"Action", &r.action}, {"Status", &r.status}, {"Diagnostic", &r.diagnostic}};
    for (const auto& [label, value] : fields)
        if (!value->isEmpty()) lines << QStringLiteral("  - **%1:** ").arg(QLatin1String(label)) + *value;
    return lines;
}

// The sections of a message at nesting `depth`, each one chunk of lines,
// appended in message order; an enclosed message's own follow it.
void render_sections(const std::vector<Section>& sections, int depth, AttachmentBudget& budget,
                     QStringList& chunks) {
    for (const Section& s : sections) {
        QStringList lines;
        switch (s.kind) {
        case Section::Kind::Message:
        case Section::Kind::Headers: {
            lines << heading(depth + 1, QStringLiteral("Message: ") + s.message.fields.subject) << QString()
                  << field_lines(s.message.fields, s.message.attachments, QStringLiteral("- "));
            QString chunk = lines.join(u'\n');
            const QString body = cleaned_body(s.message);
            if (!body.isEmpty()) chunk += QStringLiteral("\n\n") + body;
            chunks << chunk;
            render_sections(s.message.sections, depth + 1, budget, chunks);
            continue;
        }
        case Section::Kind::DeliveryReport:
        case Section::Kind::DispositionReport:
            lines << heading(depth + 1, s.kind == Section::Kind::DeliveryReport
                                            ? QStringLiteral("Delivery report")
                                            : QStringLiteral("Disposition notification"))
                  << QString();
            for (const ReportRecipient& r : s.recipients) lines << recipient_lines(r);
            chunks << lines.join(u'\n');
            continue;
        case Section::Kind::Attachment:
            if (QString chunk = budget.section(s.part, depth); !chunk.isEmpty()) chunks << chunk;
            continue;
        }
    }
}

QString assemble(const MessageContent& content) {
    QStringList lines;
    lines << QStringLiteral("# ") + content.fields.subject << QString()
          << field_lines(content.fields, content.attachments) << QString() << QStringLiteral("---") << QString();
    QStringList chunks;
    const QString body = cleaned_body(content);
    if (!body.isEmpty()) chunks << body;
    AttachmentBudget budget(CFG.read_attachments, CFG.attachment_max_chars);
    render_sections(content.sections, 0, budget, chunks);
    return lines.join(u'\n') + u'\n' + chunks.join(QStringLiteral("\n\n"));
}

}  // namespace

ParsedMessage parse_eml_bytes(const QByteArray& bytes, const QString& name) {
    MessageContent content = read_message(bytes, name);
    ParsedMessage m;
    m.subject = content.fields.subject;
    m.markdown = assemble(content);
    m.attachments = std::move(content.attachments);
    return m;
}

ParsedMessage parse_eml(const QString& filepath) {
    return parse_eml_bytes(read_bytes(filepath), filepath);
}

}  // namespace papyra
