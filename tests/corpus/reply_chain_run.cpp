// Reply-chain run: every real-world message under <corpus>/eml whose body has
// a device footer or a row of underscores above a reply header (an "On ...
// wrote:" line, an Outlook header in any of its languages, an original- or
// forwarded-message marker) keeps the conversation below that header. From
// each such header on, every text line of 20 characters or more outside ">"
// quotes must be in the document, up to the next line that the noise rules
// drop with the rest of its run (a footer, a disclaimer, a signature) and
// again from the next header on. The headers are found here by patterns of
// this file's own, so a header the converter misses shows as lost text.
// Prints how many messages it checked; fails when a line is missing or when
// fewer than 40 messages were checked. Exits 77 (skipped) without the corpus.
#include "convert/message.h"
#include "convert/noise.h"
#include "base/files.h"
#include "html/markdown.h"
#include "mime/message.h"
#include "settings/settings.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace {

constexpr int kMinimumChecked = 40;
constexpr qsizetype kCheckedLength = 20;

QRegularExpression caseless(const QString& text) {
    return QRegularExpression(text, QRegularExpression::CaseInsensitiveOption);
}

bool is_footer(const QString& t) {
    static const QRegularExpression footer = caseless(QStringLiteral(
        "sent from my (iphone|ipad)|get outlook for|sent from outlook|sent from mail for|_{16}"));
    return footer.match(t).hasMatch();
}

bool is_attribution(const QString& t) {
    static const QRegularExpression attribution = caseless(QStringLiteral(
        "\\d.*(wrote|schrieb|[ée]crit|escribi[óo]|scritto|schreef|escreveu|skrev|kirjoitti|napisa"
        "|написал|写道|寫道|のメッセージ|작성|yazdı|<[^<>\\s]+@[^<>\\s]+>)[^:：]{0,80}[:：]\\s*$"));
    return attribution.match(t).hasMatch();
}

bool is_marker(const QString& t) {
    static const QRegularExpression dashed = caseless(QStringLiteral(
        "^\\W*-{2,}\\s*(original|forwarded|ursprüngliche|weitergeleitete|message d|mensaje|messaggio|"
        "исходное|原始|転送)"));
    static const QRegularExpression forwarded = caseless(QStringLiteral("^begin forwarded message:"));
    return dashed.match(t).hasMatch() || forwarded.match(t).hasMatch();
}

// An Outlook header: a From line, and a Sent or Date line among the next few.
bool is_outlook_header(const QStringList& lines, qsizetype i) {
    static const QRegularExpression from = caseless(QStringLiteral(
        "^\\**(From|Von|De|Da|Van|Från|Od|От|寄件者|发件人|差出人|보낸 사람|Gönderen)\\**\\s*[:：]"));
    static const QRegularExpression sent = caseless(QStringLiteral(
        "^\\**(Sent|Date|Gesendet|Datum|Envoyé|Inviato|Data|Verzonden|Skickat|Wysłano|Отправлено|寄件日期|"
        "发送时间|送信日時|보낸 날짜|Gönderildi)\\**\\s*[:：]"));
    if (!from.match(lines[i].trimmed()).hasMatch()) return false;
    for (qsizetype j = i + 1, seen = 0; j < lines.size() && seen < 4; ++j) {
        const QString t = lines[j].trimmed();
        if (t.isEmpty()) continue;
        ++seen;
        if (sent.match(t).hasMatch()) return true;
    }
    return false;
}

bool is_reply_header(const QStringList& lines, qsizetype i) {
    const QString t = lines[i].trimmed();
    if (t.startsWith(u'>')) return false;
    if (is_attribution(t) || is_marker(t) || is_outlook_header(lines, i)) return true;
    // An attribution wrapped over two lines.
    return i + 1 < lines.size() && is_attribution(t + u' ' + lines[i + 1].trimmed()) &&
           !is_attribution(lines[i + 1].trimmed());
}

// Text as it is compared: no Markdown escapes, no mail-link fragments, every
// run of white space one blank.
QString comparable(QString s) {
    s.remove(QRegularExpression(QStringLiteral("<mailto:[^>]*>")));
    s.remove(u'\\');
    return s.simplified();
}

// The lines a message's document must hold; empty when the message has no
// footer above a reply header.
QStringList lines_to_keep(const QString& body, bool* applies) {
    QString text = body;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    const QStringList lines = text.split(u'\n');
    QStringList keep;
    bool footer = false, checking = false;
    *applies = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString t = lines[i].trimmed();
        if (is_footer(t)) {
            footer = true;
            checking = false;
            continue;
        }
        if (footer && is_reply_header(lines, i)) {
            checking = *applies = true;
            continue;
        }
        if (!checking || t.startsWith(u'>')) continue;
        const papyra::LineClass c = papyra::_is_noise_line(t);
        if (c == papyra::LineClass::Noise) {
            checking = false;  // the rest of this run goes with its noise line
            continue;
        }
        if (c == papyra::LineClass::Skip) continue;
        if (t.size() >= kCheckedLength) keep << t;
    }
    return keep;
}

// The body the document was made from: of a plain part and the HTML beside
// it, the one more of whose lines the document holds.
QStringList candidate_bodies(const papyra::MessageContent& m) {
    QStringList bodies;
    bodies << (m.body_is_html ? papyra::convert_html(m.body) : m.body);
    if (!m.alternative_html.isEmpty()) bodies << papyra::convert_html(m.alternative_html);
    return bodies;
}

qsizetype held(const QStringList& lines, const QString& document) {
    qsizetype n = 0;
    for (const QString& l : lines) n += document.contains(comparable(l));
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const QString corpus = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString eml_dir = corpus + QStringLiteral("/eml");
    if (corpus.isEmpty() || !QFileInfo(eml_dir).isDir()) {
        std::printf("corpus not found (%s): skipped\n", qPrintable(eml_dir));
        return 77;
    }
    QStringList files;
    QDirIterator it(eml_dir, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();

    int checked = 0, short_documents = 0;
    qsizetype lines_checked = 0;
    for (const QString& f : files) {
        QString document;
        papyra::MessageContent content;
        try {
            const QByteArray bytes = papyra::read_bytes(f);
            content = papyra::read_message(bytes, f);
            document = comparable(papyra::parse_eml_bytes(bytes, f).markdown);
        } catch (const std::exception&) {
            continue;  // the robustness run reports what fails to convert
        }
        QStringList best;
        bool applies = false;
        qsizetype best_held = -1;
        for (const QString& body : candidate_bodies(content)) {
            bool here = false;
            const QStringList keep = lines_to_keep(body, &here);
            if (!here) continue;
            const qsizetype h = held(keep, document);
            if (h > best_held) best = keep, best_held = h, applies = true;
        }
        if (!applies) continue;
        ++checked;
        lines_checked += best.size();
        QStringList missing;
        for (const QString& l : best)
            if (!document.contains(comparable(l))) missing << l;
        if (!missing.isEmpty()) {
            ++short_documents;
            std::printf("CUT SHORT %s: %d of %d lines missing, first: %s\n", qPrintable(f),
                        int(missing.size()), int(best.size()), qPrintable(missing.first().left(100)));
        }
    }
    // The reply bodies beside the messages: each is the body of one message.
    int bodies_checked = 0;
    QDirIterator replies(corpus + QStringLiteral("/replies"), {QStringLiteral("*.txt")}, QDir::Files,
                         QDirIterator::Subdirectories);
    QStringList reply_files;
    while (replies.hasNext()) reply_files << replies.next();
    reply_files.sort();
    for (const QString& f : reply_files) {
        const QString body = QString::fromUtf8(papyra::read_bytes(f));
        bool applies = false;
        const QStringList keep = lines_to_keep(body, &applies);
        if (!applies) continue;
        ++bodies_checked;
        lines_checked += keep.size();
        const QString document = comparable(papyra::strip_noise(body));
        QStringList missing;
        for (const QString& l : keep)
            if (!document.contains(comparable(l))) missing << l;
        if (!missing.isEmpty()) {
            ++short_documents;
            std::printf("CUT SHORT %s: %d of %d lines missing, first: %s\n", qPrintable(f),
                        int(missing.size()), int(keep.size()), qPrintable(missing.first().left(100)));
        }
    }
    std::printf(
        "%d messages and %d reply bodies with a footer above a reply header checked (%d lines); %d cut short\n",
        checked, bodies_checked, int(lines_checked), short_documents);
    if (checked < kMinimumChecked) {
        std::printf("fewer than %d messages checked: the check no longer sees the corpus\n", kMinimumChecked);
        return 1;
    }
    return short_documents == 0 ? 0 : 1;
}
