#include "mime/rtf.h"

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

class RtfReader {
public:
    explicit RtfReader(const QByteArray& rtf) : s_(rtf) {
        // \fromhtml belongs in the header, before any text.
        html_ = rtf.left(2048).contains("\\fromhtml");
    }

    RtfBody read() {
        std::vector<State> stack;
        State st;
        int depth = 0;     // groups open, counted past the cap too
        int overflow = 0;  // groups open beyond the cap (read as skipped)
        bool group_start = false;
        while (pos_ < s_.size() && out_.size() < kMaxChars) {
            const char c = s_.at(pos_);
            if (c == '{') {
                ++pos_;
                flush();
                ++depth;
                if (int(stack.size()) >= kMaxDepth) {
                    ++overflow;
                    st.skip = true;
                    continue;
                }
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
        RtfBody body;
        body.text = out_;
        body.html = html_;
        return body;
    }

private:
    struct State {
        bool skip = false;     // inside a destination that is not shown
        bool hidden = false;   // \v
        bool htmlrtf = false;  // RTF-only text beside encapsulated HTML
        bool htmltag = false;  // inside \*\htmltag
        int uc = 1;            // characters standing in for each \u
    };

    bool shown(const State& st) const {
        if (st.skip || st.hidden) return false;
        if (html_) return !st.htmlrtf;
        return true;
    }

    void byte(State& st, char c) {
        if (pending_skip_ > 0) {
            --pending_skip_;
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

    void flush() {
        if (bytes_.isEmpty()) return;
        out_ += decode_charset(bytes_, mapi::codepage_label(codepage_));
        bytes_.clear();
    }

    void control(State& st, bool group_start) {
        ++pos_;  // the backslash
        if (pos_ >= s_.size()) return;
        const char c = s_.at(pos_);
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
            case '*':
                if (group_start) star_ = true;
                if (!html_ || !next_word_is("htmltag")) st.skip = true;
                return;
            case '\'': {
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
        has_param = pos_ > digits;
        if (negative) param = -param;
        if (pos_ < s_.size() && s_.at(pos_) == ' ') ++pos_;  // the delimiter belongs to the word
        word_(st, word, has_param, param, group_start);
    }

    bool next_word_is(const char* word) const {
        const QByteArray w(word);
        return s_.mid(pos_, w.size() + 1) == "\\" + w || s_.mid(pos_, w.size() + 2).startsWith("\\" + w);
    }

    void word_(State& st, const QByteArray& w, bool has_param, long long param, bool group_start) {
        if (w == "bin") {
            flush();
            pos_ += qsizetype(std::min<long long>(std::max<long long>(param, 0), s_.size() - pos_));
            return;
        }
        if ((group_start || star_) && skipped_destination(w)) {
            st.skip = true;
            star_ = false;
            return;
        }
        if (w == "htmltag") {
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
        } else if (w == "htmlrtf") {
            flush();
            st.htmlrtf = !has_param || param != 0;
        } else if (w == "uc" && has_param) {
            st.uc = int(std::clamp<long long>(param, 0, 10));
        } else if (w == "u" && has_param) {
            const char16_t unit = char16_t(param < 0 ? param + 65536 : param);
            text(st, QString(QChar(unit)));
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
    qsizetype pos_ = 0;
    bool html_ = false;
    bool star_ = false;  // \* seen at a group's start, its destination word still to come
    int codepage_ = 1252;
    int pending_skip_ = 0;  // fallback characters of the last \u still to skip
    QByteArray bytes_;      // 8-bit text not yet decoded
    QString out_;
};

}  // namespace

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
    out.reserve(std::min<qsizetype>(limit, 1 << 20));
    qsizetype pos = 16;
    while (pos < end && out.size() < limit) {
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
            const std::size_t offset = ref >> 4;
            const unsigned length = (ref & 0xF) + 2;
            if (offset == write) return out;  // the end marker
            for (unsigned i = 0; i < length && out.size() < limit; ++i) {
                const char c = dict[(offset + i) % dict.size()];
                out += c;
                dict[write] = c;
                write = (write + 1) % dict.size();
            }
        }
    }
    return out;
}

RtfBody rtf_body(const QByteArray& rtf) { return RtfReader(rtf).read(); }

}  // namespace papyra
