#include "attach/helper/page_lines.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

namespace papyra::attach::helper {

namespace {

// Words closer than this share of their height are one run of text.
constexpr double kTouching = 0.1;
// A baseline this many heights below the last one leaves an empty line.
constexpr double kParagraphGap = 1.6;
// How far past a list's markers their items are looked for, in lines.
constexpr std::size_t kMarkerReach = 200;

struct Line {
    std::string text;
    const Word* first = nullptr;
    const Word* last = nullptr;
    double height = 0;
    std::string marker;     // a list marker put back before it
    bool absorbed = false;  // a marker line put before its item
};

bool letter(unsigned char c) { return std::isalpha(c) || c >= 0x80; }

// The trailing hyphen of a line that breaks a word ("con-" then "firming"),
// as its byte length: "-", or U+00AD (soft) or U+2010 (hyphen) after a
// letter; 0 for none.
std::size_t breaking_hyphen(const std::string& s) {
    for (const std::string_view h :
         {std::string_view("-"), std::string_view("\xC2\xAD"), std::string_view("\xE2\x80\x90")})
        if (s.size() > h.size() && s.compare(s.size() - h.size(), h.size(), h) == 0 &&
            letter(static_cast<unsigned char>(s[s.size() - h.size() - 1])))
            return h.size();
    return 0;
}

// A superscript's baseline moves by less than half the taller word's height,
// so a footnote mark stays on its line.
bool new_line(const Word& before, const Word& w) {
    return before.rotation != w.rotation ||
           std::abs(w.base() - before.base()) > std::max(w.height(), before.height()) / 2;
}

// Words on one line that do not touch are apart, even where the library
// says no space follows (the last word of one of its blocks, say: a form's
// filled value beside its label, cells of a table); so is a raised or
// lowered word (a footnote's mark before its text).
bool apart(const Word& before, const Word& w) {
    const double height = std::max(w.height(), before.height());
    return before.space_after || std::abs(w.start() - before.end()) > kTouching * height ||
           std::abs(w.base() - before.base()) > kTouching * height;
}

// How far `next` lies down the page from `before`, in the direction lines
// follow one another (negative: back up).
double advance(const Word& before, const Word& next) {
    const double d = next.base() - before.base();
    return before.rotation == 1 || before.rotation == 2 ? -d : d;
}

// A bullet, a dash, "1.", "12)", "a.", "(iv)" standing alone: what a list
// puts before each item.
bool list_marker(const Line& line) {
    if (line.first != line.last) return false;
    const std::string& t = line.text;
    const std::size_t chars = utf8_chars(t);
    if (chars == 1) return !std::isalnum(static_cast<unsigned char>(t[0]));
    if (chars > 5) return false;
    std::string_view core(t);
    if (core.front() == '(' && core.back() == ')') core = core.substr(1, core.size() - 2);
    else if (core.back() == '.' || core.back() == ')') core.remove_suffix(1);
    else return false;
    if (core.empty()) return false;
    const bool digits = std::all_of(core.begin(), core.end(),
                                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const bool roman = core.find_first_not_of("ivxIVX") == std::string_view::npos;
    return digits || roman || (core.size() == 1 && std::isalpha(static_cast<unsigned char>(core[0])));
}

std::vector<Line> lines_of(const std::vector<Word>& words, const std::vector<bool>& kept) {
    std::vector<Line> lines;
    bool dropped_since = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!kept[i]) {
            dropped_since = true;
            continue;
        }
        const Word& w = words[i];
        if (lines.empty() || new_line(*lines.back().last, w)) {
            lines.push_back(Line{w.text, &w, &w, w.height(), {}, false});
        } else {
            Line& l = lines.back();
            if (dropped_since || apart(*l.last, w)) l.text += ' ';
            l.text += w.text;
            l.last = &w;
            l.height = std::max(l.height, w.height());
        }
        dropped_since = false;
    }
    return lines;
}

// A run of list markers read before their items (the library's column of
// bullets) is put back: each marker before the first later line on its
// baseline and to its right, when every marker of the run has one.
void put_markers_back(std::vector<Line>& lines) {
    for (std::size_t i = 0; i < lines.size();) {
        std::size_t k = i;
        while (k < lines.size() && list_marker(lines[k])) ++k;
        if (k == i) {
            ++i;
            continue;
        }
        std::vector<std::size_t> items;
        std::size_t from = k;
        for (std::size_t m = i; m < k; ++m) {
            const Word& mark = *lines[m].first;
            std::size_t j = from;
            for (; j < lines.size() && j < k + kMarkerReach; ++j) {
                const Word& w = *lines[j].first;
                if (w.rotation == mark.rotation && !list_marker(lines[j]) && !new_line(mark, w) &&
                    w.start() >= mark.end() - kTouching * mark.height())
                    break;
            }
            if (j >= lines.size() || j >= k + kMarkerReach) break;
            items.push_back(j);
            from = j + 1;
        }
        if (items.size() == k - i) {
            for (std::size_t m = i; m < k; ++m) {
                lines[items[m - i]].marker = lines[m].text;
                lines[m].absorbed = true;
            }
        }
        i = k;
    }
}

}  // namespace

double Word::start() const {
    switch (rotation) {
    case 1: return top;
    case 2: return -right;
    case 3: return -bottom;
    default: return left;
    }
}

double Word::end() const {
    switch (rotation) {
    case 1: return bottom;
    case 2: return -left;
    case 3: return -top;
    default: return right;
    }
}

double Word::base() const {
    switch (rotation) {
    case 1: return left;
    case 2: return top;
    case 3: return right;
    default: return bottom;
    }
}

std::size_t utf8_chars(const std::string& s) {
    return std::size_t(std::count_if(s.begin(), s.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string page_text(const std::vector<Word>& words, const std::vector<bool>& kept) {
    std::vector<Line> lines = lines_of(words, kept);
    put_markers_back(lines);
    std::string out;
    const Line* before = nullptr;
    for (const Line& l : lines) {
        if (l.absorbed) continue;
        const std::string text = l.marker.empty() ? l.text : l.marker + ' ' + l.text;
        if (before) {
            const double down = advance(*before->last, *l.first);
            const double height = std::max(before->height, l.height);
            const std::size_t hyphen = breaking_hyphen(out);
            if (down < -height || down > kParagraphGap * height ||
                before->last->rotation != l.first->rotation)
                out += "\n\n";
            else if (hyphen > 0 && l.marker.empty() && letter(static_cast<unsigned char>(text[0])))
                out.resize(out.size() - hyphen);
            else out += '\n';
        }
        out += text;
        before = &l;
    }
    return out;
}

}  // namespace papyra::attach::helper
