/*
 * Unpacks compressed RTF, and turns RTF into the text a person would see on the page or into the
 * HTML wrapped in it. In the reader, read steps through the bytes, hands each backslash to
 * control, which passes whole words to word_, and sends plain bytes to byte. Formatting lives in a
 * State that is saved and restored with the braces. 8-bit text collects in bytes_ and must be
 * flushed before out_ grows or the code page changes, or it would come out of order or wrongly
 * decoded.
 */
#include "mime/rtf.h"

#include "base/visibility.h"
#include "mime/charset.h"
#include "mime/mapi.h"

#include <QSet>

#include <array>
#include <vector>

namespace papyra {
namespace {

// The dictionary's initial contents, as the compressed-RTF format defines them.
constexpr char kPrebuf[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr std::uint32_t kCompressed = 0x75465A4C;    // "LZFu"
constexpr std::uint32_t kUncompressed = 0x414C454D;  // "MELA"

// Groups nested deeper than this are read as skipped; the cap on characters
// bounds the output whatever the input repeats.
constexpr int kMaxDepth = 200;
constexpr qsizetype kMaxChars = 8 * 1024 * 1024;

// Destinations whose text is no part of what a reader sees.
bool skipped_destination(const QByteArray& word) {
    static const QSet<QByteArray> words = {"fonttbl",
                                           "colortbl",
                                           "stylesheet",
                                           "info",
                                           "pict",
                                           "object",
                                           "header",
                                           "headerl",
                                           "headerr",
                                           "headerf",
                                           "footer",
                                           "footerl",
                                           "footerr",
                                           "footerf",
                                           "fldinst",
                                           "listtable",
                                           "listoverridetable",
                                           "rsidtbl",
                                           "generator",
                                           "xmlnstbl",
                                           "themedata",
                                           "colorschememapping",
                                           "latentstyles",
                                           "datastore",
                                           "filetbl",
                                           "revtbl",
                                           "pntext",
                                           "pntxta",
                                           "pntxtb",
                                           "bkmkstart",
                                           "bkmkend",
                                           "nonshppict",
                                           "shp",
                                           "footnote",
                                           "annotation",
                                           "atnid",
                                           "atnauthor",
                                           "userprops",
                                           "docvar",
                                           "background"};
    return words.contains(word);
}

// Whether the header (the control words after "{\rtf1", before the first
// group or text) holds \fromhtml: only there does it mean the document is
// HTML encapsulated by a mail program. The same word further on is text
// asking to be read differently.
bool html_in_header(const QByteArray& s) {
    qsizetype i = s.indexOf('{');
    if (i < 0 || !s.mid(i, 5).startsWith("{\\rtf")) return false;
    // Steps past the brace only, so that \rtf itself is read by the loop as an ordinary word. In
    // "{\rtf1\ansi\fromhtml1{" the loop passes \rtf1 and \ansi and returns true at \fromhtml,
    // before the next group.
    ++i;
    while (i < s.size()) {
        const char c = s.at(i);
        if (c == '\r' || c == '\n' || c == ' ') {
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= s.size() || !std::isalpha(static_cast<unsigned char>(s.at(i + 1))))
            return false;
        const qsizetype start = ++i;
        while (i < s.size() && std::isalpha(static_cast<unsigned char>(s.at(i)))) ++i;
        if (s.mid(start, i - start) == "fromhtml") return true;
        if (i < s.size() && s.at(i) == '-') ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s.at(i)))) ++i;
        if (i < s.size() && s.at(i) == ' ') ++i;
    }
    return false;
}

class RtfReader {
public:
    // Both arguments are kept as references and must outlive the reader.
    RtfReader(const QByteArray& rtf, const std::function<bool(std::int64_t)>& take)
        : s_(rtf), take_(take), html_(html_in_header(rtf)) {}

    RtfBody read() {
        std::vector<State> stack;
        State st;
        int depth = 0;     // groups open, counted past the cap too
        int overflow = 0;  // groups open beyond the cap (read as skipped)
        bool group_start = false;
        // Text waits in bytes_ until a control word or group flushes it: both count.
        while (pos_ < s_.size() && out_.size() + bytes_.size() < kMaxChars) {
            // Turns of the loop are reported to take_ in lots of 4096, with the remainder after
            // the loop: 10,000 accepted turns arrive as 4096, 4096 and 1808.
            if (++work_ >= 4096) {
                if (take_ && !take_(work_)) {
                    cut_ = true;
                    break;
                }
                work_ = 0;
            }
            const char c = s_.at(pos_);
            if (c == '{') {
                ++pos_;
                flush();
                ++depth;
                // Past the cap nothing is pushed, so overflow counts these groups and their
                // closing braces do not pop a state that belongs to an outer group. The skip set
                // here is not undone by those braces.
                if (int(stack.size()) >= kMaxDepth) {
                    ++overflow;
                    st.skip = true;
                    continue;
                }
                // The outer state is saved while st carries on as the inner one, so a group
                // inherits the look around it and its changes end at its brace.
                stack.push_back(st);
                group_start = true;
                continue;
            }
            if (c == '}') {
                ++pos_;
                flush();
                if (depth > 0) --depth;
                if (overflow > 0) {
                    --overflow;
                } else if (!stack.empty()) {
                    st = stack.back();
                    stack.pop_back();
                }
                group_start = false;
                continue;
            }
            if (c == '\\') {
                control(st, group_start);
                group_start = false;
                continue;
            }
            group_start = false;
            ++pos_;
            if (c == '\r' || c == '\n') continue;
            byte(st, c);
        }
        flush();
        if (take_ && work_ > 0) take_(work_);
        RtfBody body;
        body.text = out_;
        body.html = html_;
        body.cut = cut_;
        return body;
    }

private:
    // What a group can change and its closing brace undoes. The code page, the colour table and
    // pending_skip_ are members of the reader instead, so they outlast the group that set them.
    struct State {
        bool skip = false;      // inside a destination that is not shown
        bool hidden = false;    // \v
        bool htmlrtf = false;   // RTF-only text beside encapsulated HTML
        bool htmltag = false;   // inside \*\htmltag
        bool colortbl = false;  // inside the colour table
        int uc = 1;             // characters standing in for each \u
        // The look of the text: \fs, \charscalex, \cf, and what lies under it.
        long long half_points = 24, scale = 100, colour = 0, highlight = 0, shading = 0, para_shading = 0;
    };
    struct Colour {
        bool set = false;  // the automatic colour when not set
        Rgb rgb;
    };

    // Null for an index outside the table and for an automatic entry.
    // "\colortbl;\red255\green255\blue255;" gives an unset entry 0, from the leading semicolon,
    // and white as entry 1.
    const Colour* colour_at(long long index) const {
        return index >= 0 && index < qsizetype(colours_.size()) && colours_[std::size_t(index)].set
                   ? &colours_[std::size_t(index)]
                   : nullptr;
    }

    // Whether a person sees text in this state on the page.
    bool seen(const State& st) const {
        // \fs counts half points, and a narrow scale shrinks them: \fs24 with \charscalex50 is
        // judged as 6 points. A scale above 100 leaves the size alone.
        double points = double(st.half_points) / 2;
        if (st.scale < 100) points *= double(std::max(0LL, st.scale)) / 100;
        if (too_small_pt(points)) return false;
        // \cf0 is a colour only where the table fills entry 0; otherwise, as with any index that
        // has no colour, the ink is automatic and counts as seen.
        const Colour* ink = st.colour > 0 || colour_at(0) ? colour_at(st.colour) : nullptr;
        if (!ink) return true;  // the automatic colour
        // The first of these with a colour of its own is what lies under the text, so white ink on
        // a black highlight is compared with black and not with the page. Index 0 and automatic
        // entries fall through to the next.
        for (const long long i : {st.highlight, st.shading, st.para_shading})
            if (i > 0)
                if (const Colour* c = colour_at(i)) return !too_faint(ink->rgb, c->rgb);
        // A page background of its own (a shape, a picture) is not known here.
        return background_ || !too_faint(ink->rgb, kWhite);
    }

    bool shown(const State& st) const {
        if (st.skip || st.hidden) return false;
        // Encapsulated HTML is shown as the HTML says, not as its RTF wrapping looks.
        if (html_) return !st.htmlrtf;
        return seen(st);
    }

    void byte(State& st, char c) {
        if (pending_skip_ > 0) {
            --pending_skip_;
            return;
        }
        // Inside the table a semicolon closes an entry, and the exchange leaves entry_ automatic
        // for the next. No other character there is kept.
        if (st.colortbl) {
            // Real tables hold some dozens of colours; a table of millions is no document's.
            if (c == ';' && colours_.size() < 65536) colours_.push_back(std::exchange(entry_, Colour()));
            return;
        }
        if (shown(st)) bytes_ += c;
    }

    void text(State& st, const QString& t) {
        if (pending_skip_ > 0) {
            --pending_skip_;
            return;
        }
        if (!shown(st)) return;
        flush();
        out_ += t;
    }

    // Decodes a whole run at once, so that a double-byte character written as two \' escapes is
    // not split; neither escape flushes.
    void flush() {
        if (bytes_.isEmpty()) return;
        out_ += decode_charset(bytes_, mapi::codepage_label(codepage_));
        bytes_.clear();
    }

    // Called with pos_ on the backslash, and leaves it after the escape or after the word with its
    // number and one space. A lone backslash at the end gives nothing.
    void control(State& st, bool group_start) {
        ++pos_;  // the backslash
        if (pos_ >= s_.size()) return;
        const char c = s_.at(pos_);
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
            case '*':
                // read clears group_start after this symbol, so star_ carries the knowledge that
                // the next word names a destination. Such a group is skipped whether or not its
                // name is known, except \htmltag in encapsulated HTML, which holds the markup.
                if (group_start) star_ = true;
                if (!html_ || !next_word_is("htmltag")) st.skip = true;
                return;
            case '\'': {
                // Both characters are consumed even when they are no hex number, and then nothing
                // is added. At the end of the input there may be fewer than two.
                const QByteArray hex = s_.mid(pos_, 2);
                pos_ += hex.size();
                bool ok = false;
                const int v = hex.toInt(&ok, 16);
                if (ok) byte(st, char(v));
                return;
            }
            case '~': text(st, QStringLiteral("\u00A0")); return;
            case '_': text(st, QStringLiteral("\u2011")); return;
            case '-': return;
            case '\\':
            case '{':
            case '}': byte(st, c); return;
            case '\r':
            case '\n': text(st, QStringLiteral("\n")); return;
            default: return;
            }
        }
        const qsizetype start = pos_;
        // At most 32 letters and, below, 10 digits are taken, so param cannot overflow; digits
        // beyond that are read as text.
        while (pos_ < s_.size() && pos_ - start < 32 && std::isalpha(static_cast<unsigned char>(s_.at(pos_))))
            ++pos_;
        const QByteArray word = s_.mid(start, pos_ - start);
        bool has_param = false;
        long long param = 0;
        bool negative = false;
        if (pos_ < s_.size() && s_.at(pos_) == '-') {
            negative = true;
            ++pos_;
        }
        const qsizetype digits = pos_;
        while (pos_ < s_.size() && pos_ - digits < 10 &&
               std::isdigit(static_cast<unsigned char>(s_.at(pos_)))) {
            param = param * 10 + (s_.at(pos_) - '0');
            ++pos_;
        }
        // Kept apart from the value because \v and \v0 mean opposite things.
        has_param = pos_ > digits;
        if (negative) param = -param;
        if (pos_ < s_.size() && s_.at(pos_) == ' ') ++pos_;  // the delimiter belongs to the word
        word_(st, word, has_param, param, group_start);
    }

    // A prefix test from just after the star, since the word is followed by its number, as in
    // \htmltag64.
    bool next_word_is(const char* word) const {
        const QByteArray w(word);
        return s_.mid(pos_, w.size() + 1) == "\\" + w || s_.mid(pos_, w.size() + 2).startsWith("\\" + w);
    }

    void word_(State& st, const QByteArray& w, bool has_param, long long param, bool group_start) {
        // Raw data may hold braces and backslashes, so it is jumped over even in a skipped group.
        // The count is held between 0 and what remains, which keeps pos_ within the input.
        if (w == "bin") {
            flush();
            pos_ += qsizetype(std::min<long long>(std::max<long long>(param, 0), s_.size() - pos_));
            return;
        }
        if ((group_start || star_) && skipped_destination(w)) {
            if (w == "background") background_ = true;
            st.skip = true;
            // A table is read only while no colour has been stored, so a later one cannot add to
            // or renumber the colours the text refers to; it is skipped like the other
            // destinations.
            st.colortbl = w == "colortbl" && colours_.empty();
            star_ = false;
            return;
        }
        if (st.colortbl) {
            const int v = int(std::clamp<long long>(param, 0, 255));
            if (w == "red") entry_.rgb.r = v, entry_.set = true;
            else if (w == "green") entry_.rgb.g = v, entry_.set = true;
            else if (w == "blue") entry_.rgb.b = v, entry_.set = true;
            return;
        }
        if (w == "htmltag" && html_) {
            st.htmltag = true;
            st.skip = false;
            star_ = false;
            return;
        }
        star_ = false;
        if (w == "ansicpg" && has_param && param > 0 && param < 65536) {
            flush();
            codepage_ = int(param);
        } else if (w == "v") {
            flush();
            st.hidden = !has_param || param != 0;
        } else if (w == "plain") {
            // The character formatting back to the defaults, hidden text included.
            flush();
            st.hidden = false;
            st.half_points = 24;
            st.scale = 100;
            st.colour = st.highlight = st.shading = 0;
        } else if (w == "pard") {
            st.para_shading = 0;
        } else if (w == "fs" && has_param) {
            flush();
            st.half_points = param;
        } else if (w == "charscalex" && has_param) {
            flush();
            st.scale = param;
        } else if (w == "cf" && has_param) {
            flush();
            st.colour = param;
        } else if ((w == "highlight" || w == "cb" || w == "chcbpat") && has_param) {
            flush();
            (w == "highlight" ? st.highlight : st.shading) = param;
        } else if (w == "cbpat" && has_param) {
            flush();
            st.para_shading = param;
        } else if (w == "htmlrtf") {
            flush();
            st.htmlrtf = !has_param || param != 0;
        } else if (w == "uc" && has_param) {
            st.uc = int(std::clamp<long long>(param, 0, 10));
        } else if (w == "u" && has_param) {
            // Units above 32767 are written as negative numbers: -10179 becomes 55357 (0xD83D) and
            // -8704 becomes 56832 (0xDE00), and the two side by side in out_ form one character.
            const char16_t unit = char16_t(param < 0 ? param + 65536 : param);
            text(st, QString(QChar(unit)));
            // Set after the call to text, which would otherwise take the character for its own
            // fallback.
            pending_skip_ = st.uc;
        } else if (w == "par" || w == "line" || w == "row" || w == "sect" || w == "page") {
            text(st, html_ ? QStringLiteral("\r\n") : QStringLiteral("\n"));
        } else if (w == "tab" || w == "cell") {
            text(st, QStringLiteral("\t"));
        } else if (w == "emdash") {
            text(st, QStringLiteral("\u2014"));
        } else if (w == "endash") {
            text(st, QStringLiteral("\u2013"));
        } else if (w == "lquote") {
            text(st, QStringLiteral("\u2018"));
        } else if (w == "rquote") {
            text(st, QStringLiteral("\u2019"));
        } else if (w == "ldblquote") {
            text(st, QStringLiteral("\u201C"));
        } else if (w == "rdblquote") {
            text(st, QStringLiteral("\u201D"));
        } else if (w == "bullet") {
            text(st, QStringLiteral("\u2022"));
        }
    }

    const QByteArray& s_;
    const std::function<bool(std::int64_t)>& take_;
    qsizetype pos_ = 0;
    bool html_ = false;
    bool cut_ = false;
    bool background_ = false;      // the document paints its page
    std::int64_t work_ = 0;        // units of work not yet asked of take_
    std::vector<Colour> colours_;  // the colour table
    Colour entry_;                 // the entry being read
    bool star_ = false;            // \* seen at a group's start, its destination word still to come
    int codepage_ = 1252;
    int pending_skip_ = 0;  // fallback characters of the last \u still to skip
    QByteArray bytes_;      // 8-bit text not yet decoded
    QString out_;
};

}  // namespace

// Gives nothing for input shorter than the 16-byte header or of unknown type. Compressed data that
// stops early gives what was decoded up to there.
std::optional<QByteArray> decompress_rtf(const QByteArray& in) {
    if (in.size() < 16) return std::nullopt;
    const std::uint32_t comp_size = mapi::le32(in.constData());
    const std::uint32_t raw_size = mapi::le32(in.constData() + 4);
    const std::uint32_t type = mapi::le32(in.constData() + 8);
    const qsizetype limit = qsizetype(std::min<std::uint64_t>(raw_size, kRtfMaxBytes));
    if (type == kUncompressed) return in.mid(16, limit);
    if (type != kCompressed) return std::nullopt;
    // The declared size counts from after its own field; the bytes at hand bound it.
    const qsizetype end = qsizetype(
        std::min<std::uint64_t>(std::uint64_t(comp_size) + 4, std::uint64_t(in.size())));
    std::array<char, 4096> dict{};
    constexpr qsizetype kPrebufSize = sizeof(kPrebuf) - 1;
    std::copy(kPrebuf, kPrebuf + kPrebufSize, dict.begin());
    std::size_t write = kPrebufSize;
    QByteArray out;
    // The header may declare far more than the data holds, so no more than 1 MiB is reserved
    // ahead.
    out.reserve(std::min<qsizetype>(limit, 1 << 20));
    qsizetype pos = 16;
    while (pos < end && out.size() < limit) {
        // One flag byte rules the next eight items, lowest bit first: 0 is a literal byte, 1 a
        // two-byte reference. With 0x04, two literals come first, then a reference, then five
        // literals.
        const auto flags = static_cast<unsigned char>(in.at(pos++));
        for (int bit = 0; bit < 8 && pos < end && out.size() < limit; ++bit) {
            if (!(flags & (1u << bit))) {
                const char c = in.at(pos++);
                out += c;
                dict[write] = c;
                write = (write + 1) % dict.size();
                continue;
            }
            if (pos + 1 >= end) return out;
            const unsigned ref = (unsigned(static_cast<unsigned char>(in.at(pos))) << 8) |
                                 static_cast<unsigned char>(in.at(pos + 1));
            pos += 2;
            // The upper 12 bits are a place in the dictionary, the lower 4 the length less 2:
            // bytes 0x12 0x34 give offset 0x123 (291) and length 6.
            const std::size_t offset = ref >> 4;
            const unsigned length = (ref & 0xF) + 2;
            if (offset == write) return out;  // the end marker
            for (unsigned i = 0; i < length && out.size() < limit; ++i) {
                // Copied byte by byte because the source may run into what is being written: with
                // write at 300, offset 299 and length 6, the last byte is repeated six times.
                const char c = dict[(offset + i) % dict.size()];
                out += c;
                dict[write] = c;
                write = (write + 1) % dict.size();
            }
        }
    }
    return out;
}

// Uses a new reader for each call, as read does not reset its members. An empty take_tokens means
// the work is not metered; the html flag tells the caller whether the text is markup.
RtfBody rtf_body(const QByteArray& rtf, const std::function<bool(std::int64_t)>& take_tokens) {
    return RtfReader(rtf, take_tokens).read();
}

}  // namespace papyra
