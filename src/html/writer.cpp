#include "html/writer.h"

#include "html/chars.h"

#include <algorithm>
#include <utility>

namespace papyra::html {
namespace {

// Containers nested deeper than this add no further prefix: their lines are
// still written, only not indented further (no line grows with the depth).
constexpr std::size_t MAX_PREFIXES = 24;

using uchar = unsigned char;


bool nbsp_at(std::string_view s, std::size_t i) {
    return uchar(s[i]) == 0xC2 && i + 1 < s.size() && uchar(s[i + 1]) == 0xA0;
}

// Byte length of a character nobody sees at s[i]: C0 controls and DEL, the
// soft hyphen (never shown, lines are not wrapped), U+200B-U+200D, U+2060,
// U+FEFF. Zero for any other character.
std::size_t invisible_at(std::string_view s, std::size_t i) {
    const uchar c = uchar(s[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2) return i + 1 < s.size() && uchar(s[i + 1]) == 0xAD ? 2 : 0;
    if (i + 2 >= s.size()) return 0;
    const uchar c1 = uchar(s[i + 1]), c2 = uchar(s[i + 2]);
    if (c == 0xE2 && c1 == 0x80 && c2 >= 0x8B && c2 <= 0x8D) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0xA0) return 3;
    if (c == 0xEF && c1 == 0xBB && c2 == 0xBF) return 3;
    return 0;
}

// A byte that may begin one of the special characters above.
bool special_lead(uchar c) { return c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xE2 || c == 0xEF; }

const char* opening(Mark m, bool underscore) {
    switch (m) {
    case Mark::Em: return underscore ? "_" : "*";
    case Mark::Strong: return underscore ? "__" : "**";
    case Mark::Strike: return "~~";
    case Mark::Code: return "`";
    case Mark::Link: return "[";
    case Mark::Quote: return "\xE2\x80\x9C";  // the quotes a browser draws around <q>
    }
    return "";
}

const char* closing(Mark m, bool underscore) {
    return m == Mark::Quote ? "\xE2\x80\x9D" : opening(m, underscore);
}

std::size_t longest_backtick_run(std::string_view s) {
    std::size_t best = 0, run = 0;
    for (char c : s) {
        run = c == '`' ? run + 1 : 0;
        if (run > best) best = run;
    }
    return best;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether "<" followed by `after` could open raw HTML in Markdown: a tag name
// (ending at "/", ">", or where the run ends, since attributes follow a
// blank), a closing tag, a comment, a declaration or a processing
// instruction. "<" before a blank, a digit or an address ("<ann@x.org>",
// "<mailto:...>", which a viewer shows as links) is left alone.
bool opens_html(std::string_view after) {
    if (after.empty()) return false;
    const char c = after.front();
    if (c == '/' || c == '!' || c == '?') return true;
    if (!ascii_letter(c)) return false;
    std::size_t i = 1;
    while (i < after.size() &&
           (ascii_letter(after[i]) || (after[i] >= '0' && after[i] <= '9') || after[i] == '-'))
        ++i;
    return i == after.size() || after[i] == '>' || after[i] == '/';
}

}  // namespace

void MdWriter::write_prefix(bool empty_line) {
    for (Prefix& p : prefixes_) {
        if (p.used) {
            out_ += p.rest;
        } else if (!empty_line) {  // a list marker or "#" waits for a line with text
            out_ += p.first;
            p.used = true;
        }
    }
}

void MdWriter::show_mark(OpenMark& m) {
    if (!closed_.empty()) {
        const Closed& c = closed_.back();
        if (c.to == out_.size() && c.mark == m.mark && c.target == m.target) {
            out_.resize(c.from);
            m.shown = true;
            m.underscore = c.underscore;
            m.code_from = c.code_from;
            closed_.pop_back();
            return;
        }
    }
    closed_.clear();
    // "**a*" followed by "*b*" would run together into "****": emphasis
    // right after an asterisk takes the underscore form.
    m.underscore = (m.mark == Mark::Em || m.mark == Mark::Strong) && !out_.empty() && out_.back() == '*';
    out_ += opening(m.mark, m.underscore);
    m.shown = true;
    if (m.mark == Mark::Code || m.mark == Mark::Link) m.code_from = out_.size();
}

void MdWriter::hide_mark(OpenMark& m) {
    if (!m.shown) return;
    m.shown = false;
    if (!closed_.empty() && closed_.back().to != out_.size()) closed_.clear();
    const std::size_t from = out_.size();
    if (m.mark == Mark::Link && link_shows_its_target(m)) {
        closed_.clear();
        return;
    }
    if (m.mark == Mark::Link) {
        out_ += "](";
        out_ += m.target;
        out_ += ')';
    } else if (m.mark == Mark::Code && longest_backtick_run(std::string_view(out_).substr(m.code_from)) > 0) {
        // A backtick inside the code needs a longer run of them around it.
        const std::string fence(longest_backtick_run(std::string_view(out_).substr(m.code_from)) + 1, '`');
        out_ += ' ';
        out_ += fence;
        out_.replace(m.code_from - 1, 1, fence + ' ');
        closed_.clear();
        return;
    } else {
        out_ += closing(m.mark, m.underscore);
    }
    closed_.push_back(Closed{m.mark, m.underscore, from, out_.size(), m.code_from, m.target});
}

// A link whose text is its own target says it once: "<https://...>" as an
// autolink, a mail address bare (the noise rules remove "<mailto:...>").
bool MdWriter::link_shows_its_target(const OpenMark& m) {
    const std::string_view text = std::string_view(out_).substr(m.code_from);
    std::string_view target = m.target;
    std::string shown;
    if (target.size() > 2 && target.front() == '<' && target.back() == '>') {
        target = target.substr(1, target.size() - 2);
        if (text != target || target.find(':') == std::string_view::npos) return false;
        shown = '<' + std::string(target) + '>';
    } else {
        const std::string_view address = target.substr(std::min<std::size_t>(7, target.size()));
        if (address.empty() || (text != target && text != address)) return false;
        shown = std::string(address);
    }
    out_.replace(m.code_from - 1, std::string::npos, shown);
    return true;
}

void MdWriter::begin_content() {
    if (!line_started_) {
        write_prefix();
        line_started_ = true;
    }
    if (space_ && has_content_) out_ += ' ';
    space_ = false;
    for (OpenMark& m : marks_)
        if (!m.shown) show_mark(m);
    has_content_ = true;
}

void MdWriter::put_visible(std::string_view run) {
    begin_content();
    bool in_link = false, in_code = false;
    for (const OpenMark& m : marks_) {
        in_link |= m.mark == Mark::Link;
        in_code |= m.mark == Mark::Code;
    }
    // A "<" that ended the previous run, with nothing written since, reads
    // together with this run.
    const std::size_t angle = std::exchange(open_angle_, std::string::npos);
    if (in_code) {  // a code span shows its text as it is, backslashes too
        out_.append(run);
        return;
    }
    if (angle != std::string::npos && angle + 1 == out_.size() && out_[angle] == '<' && opens_html(run))
        out_.insert(angle, 1, '\\');
    for (std::size_t i = 0; i < run.size(); ++i) {
        const char c = run[i];
        // Text that reads as a tag would be shown as HTML by a viewer.
        if (c == '<') {
            if (i + 1 == run.size()) open_angle_ = out_.size();
            else if (opens_html(run.substr(i + 1))) out_ += '\\';
        }
        if (in_link && (c == '[' || c == ']')) out_ += '\\';  // would end the link text early
        out_ += c;
    }
}

void MdWriter::text(std::string_view s) {
    if (pre_depth_ > 0) {
        pre_text(s);
        return;
    }
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const uchar c = uchar(s[i]);
        if (is_html_space(c)) {
            space_ = true;
            ++i;
            continue;
        }
        if (nbsp_at(s, i)) {
            // Collapses like a blank, but a line holding only no-break spaces
            // (Outlook's empty paragraph) still shows as an empty line.
            space_ = true;
            if (!has_content_) touched_ = true;
            i += 2;
            continue;
        }
        if (const std::size_t skip = invisible_at(s, i)) {
            i += skip;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && !is_html_space(uchar(s[j])) &&
               !(special_lead(uchar(s[j])) && (nbsp_at(s, j) || invisible_at(s, j) > 0)))
            ++j;
        put_visible(s.substr(i, j - i));
        i = j;
    }
}

void MdWriter::pre_text(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const uchar c = uchar(s[i]);
        if (c == '\n') {
            end_line();
            ++i;
            continue;
        }
        std::string_view run;
        if (c == '\t') {
            run = s.substr(i, 1);
            i += 1;
        } else if (nbsp_at(s, i)) {
            run = " ";
            i += 2;
        } else if (const std::size_t skip = invisible_at(s, i)) {
            i += skip;
            continue;
        } else {
            std::size_t j = i + 1;
            while (j < n && s[j] != '\t' && s[j] != '\n' &&
                   !(special_lead(uchar(s[j])) && (nbsp_at(s, j) || invisible_at(s, j) > 0)))
                ++j;
            run = s.substr(i, j - i);
            i = j;
        }
        if (!line_started_) {
            write_prefix();
            line_started_ = true;
        }
        out_.append(run);
        has_content_ = true;
    }
}

void MdWriter::end_line() {
    for (auto m = marks_.rbegin(); m != marks_.rend(); ++m) hide_mark(*m);
    if (!line_started_) write_prefix(true);
    out_ += '\n';
    line_started_ = has_content_ = touched_ = space_ = false;
}

void MdWriter::block() {
    if (has_content_ || touched_) {
        if (has_content_ && pre_depth_ == 0) ++text_blocks_;
        end_line();
    }
    space_ = false;
}

void MdWriter::line_break() {
    if (heading_depth_ > 0 && pre_depth_ == 0) {
        space_ = true;
        return;
    }
    end_line();
}

void MdWriter::raw_line(std::string_view line) {
    block();
    write_prefix(line.empty());
    out_.append(line);
    out_ += '\n';
    line_started_ = has_content_ = touched_ = space_ = false;
}

void MdWriter::push_prefix(std::string_view first, std::string_view rest) {
    if (prefixes_.size() >= MAX_PREFIXES) {
        ++prefix_overflow_;
        return;
    }
    prefixes_.push_back(Prefix{std::string(first), std::string(rest)});
}

void MdWriter::pop_prefix() {
    if (prefix_overflow_ > 0) --prefix_overflow_;
    else if (!prefixes_.empty()) prefixes_.pop_back();
}

bool MdWriter::open_mark(Mark mark, std::string_view target) {
    if (pre_depth_ > 0) return false;
    for (const OpenMark& m : marks_)
        if (m.mark == mark || m.mark == Mark::Code) return false;
    marks_.push_back(OpenMark{mark, false, false, std::string(target)});
    return true;
}

void MdWriter::close_mark() {
    if (marks_.empty()) return;
    hide_mark(marks_.back());
    marks_.pop_back();
}

void MdWriter::inherit_marks(const MdWriter& outer) {
    for (const OpenMark& m : outer.marks_) marks_.push_back(OpenMark{m.mark, false, false, m.target});
}

void MdWriter::begin_pre() {
    block();
    if (pre_depth_++ > 0) return;
    write_prefix();
    pre_fence_at_ = out_.size();
    out_ += "```\n";
    line_started_ = has_content_ = touched_ = space_ = false;
}

void MdWriter::end_pre() {
    if (pre_depth_ == 0 || --pre_depth_ > 0) return;
    if (line_started_) end_line();
    const std::size_t body = pre_fence_at_ + 4;
    const std::string_view content = std::string_view(out_).substr(body);
    if (content.find_first_not_of(" \t\n>") == std::string_view::npos) {
        out_.resize(pre_fence_at_);  // nothing to show: no empty fence
        while (!out_.empty() && out_.back() != '\n') out_.pop_back();
    } else {
        std::string fence = "```";
        const std::size_t run = longest_backtick_run(content);
        if (run >= 3) {
            fence.assign(run + 1, '`');
            out_.replace(pre_fence_at_, 3, fence);
        }
        write_prefix();
        out_ += fence;
        out_ += '\n';
    }
    line_started_ = has_content_ = touched_ = space_ = false;
}

void MdWriter::begin_heading(int level) {
    block();
    push_prefix(std::string(static_cast<std::size_t>(level), '#') + ' ', "");
    ++heading_depth_;
}

void MdWriter::end_heading() {
    block();
    pop_prefix();
    if (heading_depth_ > 0) --heading_depth_;
}

std::string MdWriter::finish() {
    while (pre_depth_ > 0) end_pre();
    block();
    return std::move(out_);
}

}  // namespace papyra::html
