#include "convert/message.h"

#include "attach/text_tools.h"
#include "base/files.h"
#include "base/names.h"
#include "base/text_classes.h"
#include "convert/inert.h"
#include "convert/blobs.h"
#include "convert/attachments.h"
#include "convert/noise.h"
#include "convert/reply_to.h"
#include "convert/plain_layout.h"
#include "html/markdown.h"
#include "mime/header_text.h"
#include "settings/settings.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <utility>

namespace papyra {
namespace {

// The words of a text, in lower case, without the addresses of links: a plain
// rendering writes link targets where the HTML hides them, and either may
// carry tracking addresses the other lacks.
QSet<QString> words_of(QString text) {
    static const QRegularExpression link_target(
        QStringLiteral("(?:[A-Za-z][A-Za-z0-9+.-]{1,31}://|mailto:|www\\.)[^ \\t\\n<>()\\[\\]]+"),
        QRegularExpression::CaseInsensitiveOption);
    // The expression only where it can match: most texts hold no address.
    if (text.contains(QLatin1String("://")) || text.contains(QLatin1String("mailto:"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("www."), Qt::CaseInsensitive))
        text.remove(link_target);
    QSet<QString> words;
    words.reserve(text.size() / 6);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (!text.at(i).isLetterOrNumber()) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && text.at(end).isLetterOrNumber()) ++end;
        // One allocation per word, not one append per letter; each letter
        // lower-cased on its own, as a per-letter append did.
        QString word(end - i, Qt::Uninitialized);
        QChar* out = word.data();
        for (qsizetype k = i; k < end; ++k) *out++ = text.at(k).toLower();
        words.insert(word);
        i = end;
    }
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
    return plain_only <= std::max<qsizetype>(3, p.size() / 5) &&
           html_only <= std::max<qsizetype>(3, h.size() / 2);
}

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
        else if (!quoted && !angle && c == u',' && i + 1 < list.size() && list.at(i + 1) == u' ')
            ends.push_back(i);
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

// The names of the listed attachments, each printed whole, cut after the
// last name that ends within the cap (the first is shown whatever its length).
QString attachment_names(const std::vector<Attachment>& attachments) {
    QString line;
    qsizetype listed = 0, shown = 0;
    for (const Attachment& a : attachments) {
        if (!a.listed) continue;
        ++listed;
        if (shown < listed - 1) continue;  // already past the cap: only counted
        const QString name = printed_name(a.filename);
        const qsizetype grown = line.size() + (line.isEmpty() ? 0 : 2) + name.size();
        if (shown > 0 && grown > kHeaderValueCap) continue;
        if (!line.isEmpty()) line += QStringLiteral(", ");
        line += name;
        ++shown;
    }
    if (shown < listed) {
        const qsizetype more = listed - shown;
        line += more == 1 ? QStringLiteral(" \u2026 (1 more attachment)")
                          : QStringLiteral(" \u2026 (%1 more attachments)").arg(more);
    }
    return line;
}

// The field lines of a message's header block; `mark` goes before each (an
// enclosed message's fields are a list, so that the archive, which reads the
// document's first lines, never takes them for the message's own).
// What the reading limits left out of a message, as one line; empty when nothing.
QString not_read_line(const MessageContent& m, const QStringList& more = {}) {
    QStringList parts;
    if (m.unread_parts > 0)
        parts << QStringLiteral("%1 %2 nested too deep or past the first 5,000 parts")
                     .arg(m.unread_parts)
                     .arg(m.unread_parts == 1 ? QStringLiteral("part") : QStringLiteral("parts"));
    for (const QString& p : m.left_out) parts << one_line(p);
    parts << more;
    return parts.isEmpty() ? QString() : QStringLiteral("**Not read:** ") + parts.join(QStringLiteral("; "));
}

QStringList field_lines(const MessageFields& f, const std::vector<Attachment>& attachments,
                        const QString& mark = QString()) {
    QStringList lines;
    lines << mark + QStringLiteral("**From:** ") + inert_header_value(capped_addresses(f.from));
    if (const QString writer = person_behind_list(f); !writer.isEmpty())
        lines << mark + QStringLiteral("**Reply-To:** ") + inert_header_value(capped_addresses(writer));
    lines << mark + QStringLiteral("**To:** ") + inert_header_value(capped_addresses(f.to));
    if (!f.cc.isEmpty() && f.cc.toLower() != QLatin1String("none"))
        lines << mark + QStringLiteral("**CC:** ") + inert_header_value(capped_addresses(f.cc));
    if (!f.bcc.isEmpty())
        lines << mark + QStringLiteral("**BCC:** ") + inert_header_value(capped_addresses(f.bcc));
    lines << mark + QStringLiteral("**Date:** ") + inert_header_value(capped_text(f.date));
    // The message's own identifier, so that a document names its message; an
    // enclosed message's would read as the document's.
    if (mark.isEmpty() && !f.message_id.isEmpty())
        lines << QStringLiteral("**Message-ID:** ") + inert_header_value(one_line(f.message_id));
    for (const auto& [name, value] : f.more)
        lines << mark + QStringLiteral("**%1:** ").arg(name) + inert_header_value(capped_text(value));
    if (const QString names = attachment_names(attachments); !names.isEmpty())
        lines << mark + QStringLiteral("**Attachments:** ") + names;
    return lines;
}

// Noise rules see lines; a CR left at a line end would keep blank runs alive.
QString with_line_feeds(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// HTML as Markdown; in an enclosed message (`heading_top` above 1) its
// headings moved below the section's. Plain text keeps its lines as sent.
// Adds to `unread_style_rules` those of its style rules that may hide text unread.
QString html_markdown(const QString& html, int heading_top, int& unread_style_rules) {
    int unread = 0;
    const QString markdown = convert_html(html, unread);
    unread_style_rules += unread;
    return heading_top > 1 ? attach::headings_below(markdown, heading_top) : markdown;
}

// A message's body as the document shows it, whatever level it stands at:
// the body part, then each inline text part after it, an empty line between.
// `unread_style_rules` receives how many rules of its HTML may hide text and
// could not be evaluated.
QString cleaned_body(const MessageContent& content, int& unread_style_rules, int heading_top = 1) {
    QString text = with_line_feeds(content.body);
    // A NUL in text is shown, never written raw (HTML drops it as browsers do).
    if (!content.encrypted_with.isEmpty() && text.isEmpty())
        text = QStringLiteral(
                   "This message is encrypted (%1); its text cannot be read without the recipient's key.")
                   .arg(content.encrypted_with);
    int unread = 0;
    QString body = content.body_is_html ? html_markdown(text, heading_top, unread) : plain_layout(text);
    if (!content.alternative_html.isEmpty()) {
        // What a mail program shows is the HTML: a plain part that says
        // something else is not what the person read.
        int alternative_unread = 0;
        const QString shown = html_markdown(content.alternative_html, heading_top, alternative_unread);
        if (!plain_matches_html(body, shown)) {
            body = shown;
            unread = alternative_unread;
        }
    }
    // Before noise stripping: a list footer sent as its own part goes like any footer.
    for (const TextPart& part : content.more_text) {
        const QString more = part.is_html ? html_markdown(part.text, heading_top, unread)
                                          : plain_layout(with_line_feeds(part.text));
        if (more.trimmed().isEmpty()) continue;
        if (!body.trimmed().isEmpty()) body += QStringLiteral("\n\n");
        body += more;
    }
    unread_style_rules = unread;
    body.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    body = text::strip_invisible(body);
    return inert_markdown(strip_noise(body));
}

QString heading(int depth, const QString& title) {
    return QString(std::min(depth + 1, 6), u'#') + u' ' + title;
}

QStringList recipient_lines(const ReportRecipient& r) {
    QStringList lines{QStringLiteral("- **Recipient:** ") + inert_header_value(r.recipient)};
    const std::pair<const char*, const QString*> fields[] = {
        {"Action", &r.action}, {"Status", &r.status}, {"Diagnostic", &r.diagnostic}};
    for (const auto& [label, value] : fields)
        if (!value->isEmpty())
            lines << QStringLiteral("  - **%1:** ").arg(QLatin1String(label)) + inert_header_value(*value);
    return lines;
}

// The Not read line's words for style rules of the HTML that would hide
// text and that the style model cannot evaluate (see html/style.h).
QString unread_rules_note(int rules) {
    return rules == 1
               ? QStringLiteral("1 style rule that may hide text (Papyra cannot evaluate it)")
               : QStringLiteral("%1 style rules that may hide text (Papyra cannot evaluate them)").arg(rules);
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
            lines << heading(depth + 1, QStringLiteral("Message: ") +
                                            inert_header_value(capped_text(s.message.fields.subject)))
                  << QString() << field_lines(s.message.fields, s.message.attachments, QStringLiteral("- "));
            // An enclosed message's own headings stay inside its section.
            int unread_rules = 0;
            const QString body = cleaned_body(s.message, unread_rules, std::min(depth + 3, 6));
            QStringList more;
            if (unread_rules > 0) more << unread_rules_note(unread_rules);
            if (const QString not_read = not_read_line(s.message, more); !not_read.isEmpty())
                lines << QStringLiteral("- ") + not_read;
            QString chunk = lines.join(u'\n');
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
        case Section::Kind::FeedbackReport:
            lines << heading(depth + 1, QStringLiteral("Feedback report")) << QString();
            for (const auto& [name, value] : s.fields)
                lines << QStringLiteral("- **%1:** ").arg(name) + inert_header_value(capped_text(value));
            if (s.fields_left_out > 0)
                lines << QStringLiteral("- *%1 more %2 left out.*")
                             .arg(s.fields_left_out)
                             .arg(s.fields_left_out == 1 ? QStringLiteral("field")
                                                         : QStringLiteral("fields"));
            chunks << lines.join(u'\n');
            continue;
        case Section::Kind::Attachment:
            // A document's text is the sender's as much as the body is: no live syntax.
            if (QString chunk = budget.section(s.part, depth); !chunk.isEmpty())
                chunks << inert_markdown(chunk);
            continue;
        }
    }
}

QString assemble(const MessageContent& content) {
    QStringList chunks;
    int unread_rules = 0;
    const QString body = cleaned_body(content, unread_rules);
    if (!body.isEmpty()) chunks << body;
    AttachmentBudget budget(CFG.read_attachments, CFG.attachment_max_chars);
    render_sections(content.sections, 0, budget, chunks);
    QStringList lines;
    lines << QStringLiteral("# ") + inert_header_value(capped_text(content.fields.subject)) << QString()
          << field_lines(content.fields, content.attachments);
    // What the reading limits left out is named, never shown raw; so are
    // style rules of the body that may hide text Papyra shows.
    QStringList more = budget.left_out();
    if (unread_rules > 0) more << unread_rules_note(unread_rules);
    if (const QString not_read = not_read_line(content, more); !not_read.isEmpty()) lines << not_read;
    lines << QString() << QStringLiteral("---") << QString();
    return lines.join(u'\n') + u'\n' + chunks.join(QStringLiteral("\n\n"));
}

// A plain body's encoded files taken out as attachments (see blobs.h), those
// of the plain parts after it too.
void take_body_files(MessageContent& content, std::vector<Attachment>& taken) {
    if (!content.body_is_html) {
        content.body = with_line_feeds(content.body);
        take_encoded_files(content.body, taken);
    }
    for (TextPart& part : content.more_text)
        if (!part.is_html) {
            part.text = with_line_feeds(part.text);
            take_encoded_files(part.text, taken);
        }
}

// The same for every enclosed message: a file taken out of one is listed on
// its own Attachments line and on those of the messages around it (each
// lists what it carries), and saved with the rest.
std::vector<Attachment> take_enclosed_files(std::vector<Section>& sections) {
    std::vector<Attachment> taken;
    for (Section& s : sections) {
        if (s.kind != Section::Kind::Message) continue;
        std::vector<Attachment> own;
        take_body_files(s.message, own);
        std::vector<Attachment> deeper = take_enclosed_files(s.message.sections);
        own.insert(own.end(), std::make_move_iterator(deeper.begin()), std::make_move_iterator(deeper.end()));
        s.message.attachments.insert(s.message.attachments.end(), own.begin(), own.end());
        taken.insert(taken.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return taken;
}

}  // namespace

ParsedMessage parse_eml_bytes(const QByteArray& bytes, const QString& name) {
    MessageContent content = read_message(bytes, name);
    take_body_files(content, content.attachments);
    std::vector<Attachment> enclosed = take_enclosed_files(content.sections);
    content.attachments.insert(content.attachments.end(), std::make_move_iterator(enclosed.begin()),
                               std::make_move_iterator(enclosed.end()));
    ParsedMessage m;
    m.subject = content.fields.subject;
    m.date = content.fields.date;
    m.markdown = assemble(content);
    m.attachments = std::move(content.attachments);
    return m;
}

ParsedMessage parse_eml(const QString& filepath) { return parse_eml_bytes(read_bytes(filepath), filepath); }

}  // namespace papyra
