#include "convert/noise.h"

#include "base/text_classes.h"

#include <QRegularExpression>

namespace papyra {

const std::array<const char*, 16> NOISE_STARTS = {
    "confidentiality notice",
    "this email is intended",
    "this message is intended",
    "if you are not the intended recipient",
    "this e-mail is confidential",
    "disclaimer:",
    "privileged and confidential",
    "this communication is confidential",
    "this email and any attachments",
    "the information contained in this",
    "please consider the environment",
    "sent from my iphone",
    "sent from my ipad",
    "get outlook for",
    "sent from outlook",
    "sent from mail for",
};

namespace {

// Company domains that stand alone on a line of a corporate signature block.
const char* const SIGNATURE_DOMAINS[] = {"linkedin.com", "twitter.com", "facebook.com"};
// Where Microsoft Teams meeting links begin.
const QString MEETING_JOIN_PREFIX = QStringLiteral("Join: https://teams.microsoft.com");

// Every pattern is matched anchored at the first character of the line.
bool starts_with_match(const QRegularExpression& re, const QString& s) {
    return re.match(s, 0, QRegularExpression::NormalMatch,
                    QRegularExpression::AnchorAtOffsetMatchOption).hasMatch();
}

bool is_segment_start(const QString& line) {
    static const QRegularExpression from_line = text::compiled("From:\\s+.+@");
    return line.contains(u'@') && starts_with_match(from_line, text::trim(line));
}

}  // namespace

LineClass _is_noise_line(const QString& s) {
    static const QRegularExpression phone = text::compiled("(M|P|T|F|O):\\s*\\+?\\d");
    static const QRegularExpression street = text::compiled(
        "\\d+\\s+[\\w.\\s]+\\s*(St|Ave|Blvd|Dr|Rd|Pkwy|Way|Ct|Pl|Ln|Drive|Street|Avenue|Road)\\b",
        true);
    static const QRegularExpression address_mailto = text::compiled("[\\w.-]+@[\\w.-]+<mailto:");
    static const QRegularExpression bare_address = text::compiled("[\\w.-]+@[\\w.-]+\\.(com|net|org|io)$");
    static const QRegularExpression city_line = text::compiled("[A-Z][\\w\\s]+,\\s*[A-Z]{2}\\s+\\d{5}");
    // One scan for the seventeen phrases instead of seventeen scans of the line.
    // On an ASCII line a caseless match is the same as matching the lower-cased
    // line, without making that copy; other lines are lower-cased first.
    static const auto phrase_pattern = [](bool caseless) {
        QStringList alternatives;
        for (const char* phrase : NOISE_STARTS)
            alternatives << QRegularExpression::escape(QString::fromLatin1(phrase));
        alternatives << QStringLiteral("microsoft teams meeting");
        QRegularExpression re(alternatives.join(u'|'), caseless
                                  ? QRegularExpression::CaseInsensitiveOption
                                  : QRegularExpression::NoPatternOption);
        re.optimize();
        return re;
    };
    static const QRegularExpression phrases = phrase_pattern(false);
    static const QRegularExpression phrases_ascii = phrase_pattern(true);

    if (s == QLatin1String("--")) return LineClass::Noise;
    bool ascii = true;
    for (const QChar c : s)
        if (c.unicode() >= 0x80) { ascii = false; break; }
    const QString lower = ascii ? QString() : s.toLower();
    if ((ascii ? phrases_ascii.match(s) : phrases.match(lower)).hasMatch()) return LineClass::Noise;
    if (s.startsWith(MEETING_JOIN_PREFIX)) return LineClass::Noise;
    if (s.contains(QLatin1String("________________"))) return LineClass::Noise;
    if (s.contains(QLatin1String("<tel:"))) return LineClass::Noise;
    if (s.size() >= 3 && s.at(1) == u':' && QStringLiteral("MPTFO").contains(s.at(0)) &&
        starts_with_match(phone, s))
        return LineClass::Noise;
    for (const char* domain : SIGNATURE_DOMAINS)
        if (ascii ? s.compare(QLatin1String(domain), Qt::CaseInsensitive) == 0
                  : lower == QLatin1String(domain))
            return LineClass::Noise;
    if (!s.isEmpty() && (s.at(0).isDigit() || s.at(0).isHighSurrogate()) && starts_with_match(street, s))
        return LineClass::Noise;
    if (s.contains(u'@')) {
        if (starts_with_match(address_mailto, s)) return LineClass::Noise;
        if (starts_with_match(bare_address, s)) return LineClass::Noise;
    }
    if (!s.isEmpty() && s.at(0) >= u'A' && s.at(0) <= u'Z' && s.contains(u',') &&
        starts_with_match(city_line, s))
        return LineClass::Noise;
    if (s.startsWith(QLatin1String("[cid:"))) return LineClass::Skip;
    if (s == QLatin1String("[Image]")) return LineClass::Skip;
    return LineClass::Content;
}

QStringList& _trim_sig_tail(QStringList& lines) {
    static const QRegularExpression job_title = text::compiled(
        "(Staff|Senior|Principal|Lead|VP|SVP|EVP|Director|Manager|Associate|Engineer|Architect)\\b",
        true);
    static const QRegularExpression name_line =
        text::compiled("[A-Z][a-z]+(\\s+[A-Z][a-z]+){1,3}(\\s*\\([^)]+\\))?$");
    while (!lines.isEmpty()) {
        const QString last = text::trim(lines.last());
        if (last.isEmpty() || starts_with_match(job_title, last) || starts_with_match(name_line, last))
            lines.removeLast();
        else
            break;
    }
    return lines;
}

QString strip_noise(const QString& body) {
    static const QRegularExpression mailto_fragment(QStringLiteral("<mailto:[^>]+>"));
    static const QRegularExpression blank_runs(QStringLiteral("\n{3,}"));

    const QStringList lines = body.split(u'\n');
    QStringList segments;
    QStringList kept;
    bool stopped = false;
    auto close_segment = [&] {
        _trim_sig_tail(kept);
        if (!kept.isEmpty()) segments << kept.join(u'\n');
        kept.clear();
        stopped = false;
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (i > 0 && is_segment_start(line)) close_segment();
        if (stopped) continue;
        switch (_is_noise_line(text::trim(line))) {
        case LineClass::Noise: stopped = true; break;
        case LineClass::Skip: break;
        case LineClass::Content: kept << line; break;
        }
    }
    close_segment();

    QString out = segments.join(QStringLiteral("\n\n"));
    if (out.contains(QLatin1String("<mailto:"))) out.remove(mailto_fragment);
    out.replace(blank_runs, QStringLiteral("\n\n"));
    QStringList result = out.split(u'\n');
    for (QString& l : result) l = text::trim_end(l);
    return text::trim(result.join(u'\n'));
}

}  // namespace papyra
