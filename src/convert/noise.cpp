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
bool starts_with_match(const QRegularExpression& re, QStringView s) {
    return re.match(s, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
        .hasMatch();
}

// The white-space set of the text rules holds only BMP characters, so one
// UTF-16 unit at a time gives the same ends as text::trim, without a copy.
bool space_unit(QChar c) { return text::is_space(char32_t(c.unicode())); }

QStringView trimmed(QStringView s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end && space_unit(s[begin])) ++begin;
    while (end > begin && space_unit(s[end - 1])) --end;
    return s.mid(begin, end - begin);
}

bool is_segment_start(QStringView line) {
    static const QRegularExpression from_line = text::compiled("From:\\s+.+@");
    return line.contains(u'@') && starts_with_match(from_line, trimmed(line));
}

LineClass classify(QStringView s);

// A street address: a number, blanks, then words, dots and blanks up to a
// street word ("12 Main St."). As one pattern the three overlapping runs of
// blanks are tried against each other, which grows with the cube of a blank
// run; here the run of address characters after the number's first blank is
// measured once, and the street word is looked for only inside it.
bool is_street_line(QStringView s) {
    static const QRegularExpression number = text::compiled("\\d+\\s");
    static const QRegularExpression address_run = text::compiled("[\\w.\\s]*+");
    static const QRegularExpression street_word = text::compiled(
        "(St|Ave|Blvd|Dr|Rd|Pkwy|Way|Ct|Pl|Ln|Drive|Street|Avenue|Road)\\b", true);
    const QRegularExpressionMatch head = number.match(s, 0, QRegularExpression::NormalMatch,
                                                      QRegularExpression::AnchorAtOffsetMatchOption);
    if (!head.hasMatch()) return false;
    const qsizetype run_start = head.capturedEnd();
    const qsizetype run_end = address_run
                                  .match(s, run_start, QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchorAtOffsetMatchOption)
                                  .capturedEnd();
    // At least one address character comes before the street word; a word
    // boundary at the run's end is the same in the cut view, since what
    // follows the run is no word character.
    if (run_end - run_start < 2) return false;
    const QRegularExpressionMatch word = street_word.match(s.first(run_end), run_start + 1);
    return word.hasMatch();
}

// A trailing line of a signature block that goes: blank, a job title, a name.
bool is_sig_tail_line(QStringView line) {
    static const QRegularExpression job_title = text::compiled(
        "(Staff|Senior|Principal|Lead|VP|SVP|EVP|Director|Manager|Associate|Engineer|Architect)\\b", true);
    static const QRegularExpression name_line = text::compiled(
        "[A-Z][a-z]+(\\s+[A-Z][a-z]+){1,3}(\\s*\\([^)]+\\))?$");
    const QStringView last = trimmed(line);
    return last.isEmpty() || starts_with_match(job_title, last) || starts_with_match(name_line, last);
}

// The steps after the segments are joined, each done in place over the text
// (a large body must not be copied once per step), each with exactly the
// effect of the rule named.

// Removes every match of "<mailto:[^>]+>", leftmost first, as a regex
// replacement would.
void remove_mailto_fragments(QString& s) {
    static const QLatin1String open("<mailto:");
    QChar* d = s.data();
    const qsizetype n = s.size();
    qsizetype r = 0, w = 0;
    qsizetype gt = -1;  // the first ">" at or after the last position asked for; n when none
    while (r < n) {
        if (d[r] == u'<' && QStringView(d + r, n - r).startsWith(open)) {
            const qsizetype from = r + open.size();
            if (gt < from && gt != n) {
                gt = from;
                while (gt < n && d[gt] != u'>') ++gt;
            }
            if (gt < n && gt > from) {
                r = gt + 1;
                continue;
            }
        }
        d[w++] = d[r++];
    }
    s.truncate(w);
}

// "\n{3,}" becomes "\n\n".
void collapse_blank_runs(QString& s) {
    QChar* d = s.data();
    const qsizetype n = s.size();
    qsizetype r = 0, w = 0, run = 0;
    while (r < n) {
        run = d[r] == u'\n' ? run + 1 : 0;
        if (run <= 2) d[w++] = d[r];
        ++r;
    }
    s.truncate(w);
}

// Every line loses its trailing white space, then the whole text loses the
// white space at both ends.
void trim_lines_and_ends(QString& s) {
    QChar* d = s.data();
    const qsizetype n = s.size();
    qsizetype r = 0, w = 0, line_start = 0;
    while (r < n) {
        if (d[r] == u'\n') {
            while (w > line_start && space_unit(d[w - 1])) --w;
            d[w++] = u'\n';
            line_start = w;
        } else {
            d[w++] = d[r];
        }
        ++r;
    }
    while (w > line_start && space_unit(d[w - 1])) --w;
    qsizetype begin = 0;
    while (begin < w && space_unit(d[begin])) ++begin;
    while (w > begin && space_unit(d[w - 1])) --w;
    s.truncate(w);
    s.remove(0, begin);
}

// The kept lines of the message being read, written straight into the result
// so that no line is copied on its own: a large body of short lines would
// otherwise cost many times its size in small strings.
class Segments {
public:
    explicit Segments(qsizetype capacity) { out_.reserve(capacity); }

    void keep(QStringView line) {
        if (lines_ == 0) {
            separator_at_ = out_.size();
            if (any_) out_ += QLatin1String("\n\n");
            start_ = out_.size();
        } else {
            out_ += u'\n';
        }
        out_ += line;
        ++lines_;
    }

    // Ends the message: its trailing signature lines go, and a message left
    // without lines leaves no separator behind.
    void close() {
        if (lines_ == 0) return;
        while (lines_ > 0) {
            const qsizetype nl = lines_ > 1 ? out_.lastIndexOf(u'\n') : start_ - 1;
            if (!is_sig_tail_line(QStringView(out_).mid(nl + 1))) break;
            out_.truncate(lines_ > 1 ? nl : start_);
            --lines_;
        }
        if (lines_ == 0) out_.truncate(separator_at_);
        else any_ = true;
        lines_ = 0;
    }

    QString take() { return std::move(out_); }

private:
    QString out_;
    qsizetype separator_at_ = 0, start_ = 0;
    int lines_ = 0;
    bool any_ = false;
};

}  // namespace

LineClass _is_noise_line(const QString& stripped) { return classify(stripped); }

namespace {

// The most lines a "--" line drops, itself included: a signature is short,
// while text after a patch trailer or between digest messages is not.
constexpr int kSignatureLines = 12;

// A line that a signature never holds and the text after one starts with: a
// quoted line, a "... wrote:" line, an original- or forwarded-message marker,
// or a Markdown heading.
bool ends_signature(QStringView s) {
    static const QRegularExpression marker = text::compiled(
        "(-+\\s*(Original|Forwarded) Message\\b|Begin forwarded message:)", true);
    static const QRegularExpression heading = text::compiled("#{1,6}(\\s|$)");
    if (s.startsWith(u'>')) return true;
    if (s.endsWith(QLatin1String("wrote:"), Qt::CaseInsensitive)) return true;
    if (s.startsWith(u'#') && starts_with_match(heading, s)) return true;
    return (s.startsWith(u'-') || s.startsWith(u'B') || s.startsWith(u'b')) && starts_with_match(marker, s);
}

}  // namespace

namespace {

LineClass classify(QStringView s) {
    static const QRegularExpression phone = text::compiled("(M|P|T|F|O):\\s*\\+?\\d");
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
        QRegularExpression re(alternatives.join(u'|'), caseless ? QRegularExpression::CaseInsensitiveOption
                                                                : QRegularExpression::NoPatternOption);
        re.optimize();
        return re;
    };
    static const QRegularExpression phrases = phrase_pattern(false);
    static const QRegularExpression phrases_ascii = phrase_pattern(true);

    if (s == QLatin1String("--")) return LineClass::Noise;
    bool ascii = true;
    for (const QChar c : s)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    const QString lower = ascii ? QString() : s.toString().toLower();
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
    if (!s.isEmpty() && (s.at(0).isDigit() || s.at(0).isHighSurrogate()) && is_street_line(s))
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

}  // namespace

QStringList& _trim_sig_tail(QStringList& lines) {
    while (!lines.isEmpty() && is_sig_tail_line(lines.last())) lines.removeLast();
    return lines;
}

QString strip_noise(const QString& body) {
    Segments segments(body.size());
    bool stopped = false;
    int signature_left = 0;  // lines a "--" line still drops
    const QStringView text(body);
    qsizetype from = 0;
    for (bool first = true;; first = false) {
        const qsizetype nl = text.indexOf(u'\n', from);
        const QStringView line = text.mid(from, (nl < 0 ? text.size() : nl) - from);
        if (!first && is_segment_start(line)) {
            segments.close();
            stopped = false;
            signature_left = 0;
        }
        if (!stopped) {
            const QStringView s = trimmed(line);
            if (signature_left > 0 && ends_signature(s)) signature_left = 0;
            const LineClass c = classify(s);
            if (signature_left > 0) {
                --signature_left;
                if (c == LineClass::Noise && s != QLatin1String("--")) stopped = true;
            } else if (s == QLatin1String("--")) {
                signature_left = kSignatureLines - 1;
            } else {
                switch (c) {
                case LineClass::Noise: stopped = true; break;
                case LineClass::Skip: break;
                case LineClass::Content: segments.keep(line); break;
                }
            }
        }
        if (nl < 0) break;
        from = nl + 1;
    }
    segments.close();

    QString out = segments.take();
    if (out.contains(QLatin1String("<mailto:"))) remove_mailto_fragments(out);
    collapse_blank_runs(out);
    trim_lines_and_ends(out);
    return out;
}

}  // namespace papyra
