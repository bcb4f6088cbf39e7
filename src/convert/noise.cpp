#include "convert/noise.h"

#include "base/text_classes.h"
#include "convert/quote_start.h"

#include <QRegularExpression>

#include <optional>
#include <vector>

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
// A signature's lines are short; a longer one is text.
constexpr int kSignatureLineMax = 80;

// A log, compiler or diff line: a "--" above one separates context, it opens
// no signature.
bool is_log_or_diff_line(QStringView s) {
    static const QRegularExpression log_line = text::compiled(
        "(diff --git |index [0-9a-f]+\\.\\.|@@ -\\d|\\+\\+\\+ |--- [ab/]|Traceback \\(most recent call last\\)"
        "|\\[?\\d{4}-\\d{2}-\\d{2}[ T]\\d{2}:\\d{2}|\\[?\\d{2}:\\d{2}:\\d{2}[.,\\] ]"
        "|[\\w./\\\\-]+\\.[A-Za-z]\\w*[:-]\\d+[:-]"
        "|\\[?(INFO|WARN|WARNING|ERROR|DEBUG|TRACE|FATAL)\\b[\\]:]"
        "|File \"[^\"]+\", line \\d)");
    return starts_with_match(log_line, s);
}

// A line's length as a reader sees it: a Markdown link counts by its text.
int visible_length(QStringView s) {
    static const QRegularExpression link_target = text::compiled("\\]\\([^)]*\\)");
    if (!s.contains(QLatin1String("]("))) return text::code_points(s.toString());
    QString shown = s.toString();
    shown.replace(link_target, QStringLiteral("]"));
    return text::code_points(shown);
}

// Contact data: an address, a web address, a phone number.
bool has_contact(QStringView s) {
    static const QRegularExpression contact = text::compiled(
        "[^\\s<>@]@[^\\s<>@]|https?://|www\\.|\\+?\\(?\\d[\\d\\s().\\/-]{5,}\\d", true);
    return contact.match(s).hasMatch();
}

// A line as a signature writes one: short, and ending no sentence.
bool signature_like(QStringView t) {
    return visible_length(t) <= kSignatureLineMax && !t.endsWith(u'.') && !t.endsWith(u'!') &&
           !t.endsWith(u'?');
}

// Whether the signature goes on below the empty line i: the paragraph there,
// within the `left` lines of the window, is the sender's contact block, every
// line of it as a signature writes one and one naming an address, a web
// address or a phone number. A paragraph with a sentence in it is the text.
bool contact_block_below(const std::vector<QStringView>& lines, size_t i, int left) {
    size_t j = i + 1;
    while (j < lines.size() && left > 0 && trimmed(lines[j]).isEmpty()) ++j, --left;
    bool contact = false;
    for (; j < lines.size() && left > 0; ++j, --left) {
        const QStringView t = trimmed(lines[j]);
        if (t.isEmpty()) break;
        if (!signature_like(t) || t.startsWith(u'>') || quoted_message_start(lines, j)) return false;
        contact = contact || has_contact(t);
    }
    return contact;
}

// Whether the line ends the window a "--" line opened: a line that no
// signature holds and the text after one starts with. `seen` counts the
// window's non-empty lines so far, `left` the lines it may still drop.
bool ends_signature(const std::vector<QStringView>& lines, size_t i, QStringView s, int seen, int left,
                    bool quote_starts) {
    static const QRegularExpression heading = text::compiled("#{1,6}(\\s|$)");
    if (quote_starts || s.startsWith(u'>')) return true;
    // A few short lines and an empty one: what follows is no longer the
    // signature, unless it goes on with the sender's numbers and addresses.
    if (s.isEmpty()) return seen > 0 && !contact_block_below(lines, i, left);
    if (visible_length(s) > kSignatureLineMax) return true;
    if (s.startsWith(u'#') && starts_with_match(heading, s)) return true;
    if (ends_like_attribution(lines[i])) return true;
    return is_log_or_diff_line(s);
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
    const std::vector<QStringView> lines = split_lines(body);
    // A noise line drops the rest of its run only: a run ends where the quote
    // depth changes and where a quoted message starts, so an answer below a
    // quoted footer, and the message a footer stands above, stay.
    bool stopped = false;
    int signature_left = 0;  // lines a "--" line still drops
    int signature_seen = 0;  // non-empty lines the open window dropped
    int header_left = 0;     // lines of a quoted message's header still to keep
    int depth_before = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        const int depth = quote_depth(line);
        const std::optional<QuoteStart> start = header_left > 0 ? std::nullopt
                                                                : quoted_message_start(lines, i);
        if (depth != depth_before) stopped = false;
        depth_before = depth;
        if (start && start->kind != QuoteStart::Kind::QuotedBlock) {
            if (i > 0 && depth == 0) segments.close();
            stopped = false;
            signature_left = 0;
            header_left = start->header_lines;
        }
        // A quoted message's own header lines name it: never noise.
        if (header_left > 0) {
            --header_left;
            segments.keep(line);
            continue;
        }
        if (stopped) continue;
        const QStringView s = trimmed(line);
        if (signature_left > 0 &&
            ends_signature(lines, i, s, signature_seen, signature_left, start.has_value()))
            signature_left = 0;
        const LineClass c = classify(s);
        if (signature_left > 0) {
            --signature_left;
            if (!s.isEmpty()) ++signature_seen;
            if (c == LineClass::Noise && s != QLatin1String("--")) stopped = true;
        } else if (s == QLatin1String("--")) {
            signature_left = kSignatureLines - 1;
            signature_seen = 0;
        } else {
            switch (c) {
            case LineClass::Noise: stopped = true; break;
            case LineClass::Skip: break;
            case LineClass::Content: segments.keep(line); break;
            }
        }
    }
    segments.close();

    QString out = segments.take();
    if (out.contains(QLatin1String("<mailto:"))) remove_mailto_fragments(out);
    collapse_blank_runs(out);
    trim_lines_and_ends(out);
    return out;
}

}  // namespace papyra
