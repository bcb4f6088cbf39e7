#include "html/depth_cap.h"

#include "html/chars.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace papyra::html {
namespace {

bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

// Void elements, elements the parser closes by itself when a sibling starts,
// and the document frame: none of them can pile up into depth.
bool never_nests(std::string_view n) {
    return one_of(n, {"area",    "base",  "basefont", "bgsound",  "br",     "col",   "embed", "frame",
                      "hr",      "image", "img",      "input",    "keygen", "link",  "meta",  "param",
                      "source",  "track", "wbr",      "p",        "li",     "dt",    "dd",    "tr",
                      "td",      "th",    "option",   "optgroup", "thead",  "tbody", "tfoot", "colgroup",
                      "caption", "rb",    "rt",       "rtc",      "rp",     "html",  "head",  "body"});
}

// Content up to the element's own end tag is text, not markup (outside SVG
// and MathML, where these names are ordinary elements).
bool raw_text(std::string_view n) { return one_of(n, {"script", "style", "xmp", "textarea", "title"}); }

// Formatting elements: the parser reopens every one still unclosed at each
// later text after a block closed them, copying it with its attributes.
bool formatting(std::string_view n) {
    return one_of(
        n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Closing a table cell or row closes everything opened inside it.
bool cell_boundary(std::string_view n) {
    return one_of(n, {"td", "th", "tr", "caption", "thead", "tbody", "tfoot"});
}

// A block dropped beyond the nesting cap still separates the text around it.
// Only tags that start a new line in every rendering count; the writer's own
// block list (tags.h) also holds p, li and the like, which the cap keeps.
bool separates_when_dropped(std::string_view n) {
    return one_of(n, {"div",      "section", "article", "header",  "footer", "blockquote", "ul",   "ol",
                      "dl",       "table",   "h1",      "h2",      "h3",     "h4",         "h5",   "h6",
                      "pre",      "center",  "form",    "address", "aside",  "nav",        "main", "figure",
                      "fieldset", "details", "menu",    "dir",     "listing"});
}

// Reads a tag name at i (lower-cased, at most 32 characters kept) and moves i past it.
std::string read_name(std::string_view s, std::size_t& i) {
    std::string name;
    while (i < s.size() && !is_html_space(s[i]) && s[i] != '/' && s[i] != '>') {
        if (name.size() < 32) name += ascii_lower(s[i]);
        ++i;
    }
    return name;
}

// The parser checks each attribute of a tag against all earlier ones, so a
// tag with tens of thousands of them takes seconds; no real tag has this many.
constexpr int ATTRIBUTE_CAP = 64;

struct TagEnd {
    std::size_t end;                                   // just past ">" (or the end)
    std::size_t excess_from = std::string_view::npos;  // where attributes beyond the cap start
};

// From inside a tag, finds its closing ">", skipping quoted attribute values
// that may hold ">", and counts the attributes on the way.
TagEnd tag_end(std::string_view s, std::size_t i) {
    TagEnd t{s.size()};
    int attributes = 0;
    bool after_space = true;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '>') {
            t.end = i + 1;
            return t;
        }
        if (is_html_space(static_cast<unsigned char>(c)) || c == '/') {
            after_space = true;
            ++i;
            continue;
        }
        if (after_space && c != '=' && ++attributes > ATTRIBUTE_CAP &&
            t.excess_from == std::string_view::npos)
            t.excess_from = i;
        after_space = false;
        ++i;
        if (c == '=') {
            while (i < s.size() && is_html_space(static_cast<unsigned char>(s[i]))) ++i;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                const std::size_t close = s.find(s[i], i + 1);
                if (close == std::string_view::npos) return t;
                i = close + 1;
            }
        }
    }
    return t;
}

// Index of the end tag "</name" (any case) at or after i, or the end.
std::size_t find_end_tag(std::string_view s, std::size_t i, std::string_view name) {
    for (;;) {
        const std::size_t at = s.find("</", i);
        if (at == std::string_view::npos) return s.size();
        std::size_t j = at + 2;
        std::size_t k = 0;
        while (k < name.size() && j < s.size() && (s[j] | 0x20) == name[k]) ++j, ++k;
        if (k == name.size() && (j == s.size() || is_html_space(s[j]) || s[j] == '/' || s[j] == '>'))
            return at;
        i = at + 2;
    }
}


// Unclosed formatting elements kept open at once; more only restyle text.
constexpr int FORMATTING_CAP = 16;
// Estimated copies of reopened formatting elements (open ones times later
// tags) beyond which all formatting tags are left out: a few hundred bytes
// each, so this bounds the tree at tens of megabytes whatever the input.
constexpr long long REOPEN_BUDGET = 250000;

class Scanner {
public:
    Scanner(std::string_view s, std::string& out, int cap, bool strip_formatting)
        : s_(s), out_(out), cap_(static_cast<std::size_t>(cap)), strip_(strip_formatting) {}
    // Only looks for places to split at (see block_boundaries); drops nothing.
    Scanner(std::string_view s, std::string& out, std::vector<std::size_t>& splits, std::size_t min_gap)
        : s_(s), out_(out), cap_(std::string::npos), strip_(false), splits_(&splits), min_gap_(min_gap) {}

    // Gives false when the budget of reopened formatting ran out (only when
    // formatting is kept).
    bool run();
    bool changed() const { return copying_; }
    // Something the scan cannot follow as the parser does came up.
    bool lost() const { return lost_; }

private:
    void cut(std::size_t from, std::size_t to, bool keep_break);
    void end_tag(std::size_t lt, const std::string& name);
    void start_tag(std::size_t lt, const std::string& name, bool self_closing);
    void pop_to(std::size_t k);
    void close_cell();
    // Moves past the rest of a tag from i and gives the index just past it.
    // Attributes beyond the cap are only noted: whether they are cut depends
    // on whether the whole tag is kept (apply_excess) or dropped.
    std::size_t close_tag(std::size_t i);
    void apply_excess();
    bool inside(std::initializer_list<std::string_view> names) const;
    void note_start(std::size_t lt, const std::string& name);

    std::string_view s_;
    std::string& out_;
    std::size_t cap_;
    bool strip_;
    std::size_t i_ = 0;
    std::vector<std::string> open_;
    std::unordered_map<std::string, int> dropped_;  // dropped start tags still waiting for their end tag
    int foreign_ = 0;                               // open <svg> and <math>
    int formatting_ = 0;                            // open formatting elements
    long long reopen_cost_ = 0;
    bool copying_ = false;
    std::size_t copied_ = 0;
    bool broke_ = false;                                // the last cut left a <br>
    std::size_t excess_from_ = std::string_view::npos;  // attributes to leave out of the last tag
    std::size_t excess_to_ = 0;
    // Looking for boundaries only.
    std::vector<std::size_t>* splits_ = nullptr;
    std::size_t min_gap_ = 0;
    bool lost_ = false;
    bool form_open_ = false;  // the parser's form pointer is set
    int html_tags_ = 0, body_tags_ = 0;
};

void Scanner::cut(std::size_t from, std::size_t to, bool keep_break) {
    // Cuts only ever move forward: a range already passed is not copied again.
    if (to <= copied_) return;
    from = std::max(from, copied_);
    if (!copying_) {
        out_.clear();
        out_.reserve(s_.size());
        copying_ = true;
    }
    const std::string_view between = s_.substr(copied_, from - copied_);
    // A pile of dropped blocks with nothing between them is one break.
    const bool only_blanks = std::all_of(between.begin(), between.end(),
                                         [](char c) { return is_html_space(static_cast<unsigned char>(c)); });
    out_.append(between);
    if (keep_break && !(broke_ && only_blanks)) {
        out_ += "<br>";
        broke_ = true;
    } else if (!only_blanks) {
        broke_ = false;
    }
    copied_ = to;
}

void Scanner::pop_to(std::size_t k) {
    for (std::size_t m = k; m < open_.size(); ++m) {
        if (open_[m] == "svg" || open_[m] == "math") --foreign_;
        if (formatting(open_[m])) --formatting_;
    }
    open_.resize(k);
}

std::size_t Scanner::close_tag(std::size_t i) {
    const TagEnd t = tag_end(s_, i);
    excess_from_ = std::string_view::npos;
    if (t.excess_from != std::string_view::npos && t.end > t.excess_from + 1) {
        std::size_t keep = t.end - 1;  // the ">", and a "/" just before it
        if (s_[keep] != '>') keep = t.end;
        else if (keep > t.excess_from && s_[keep - 1] == '/') --keep;
        excess_from_ = t.excess_from;
        excess_to_ = keep;
    }
    return t.end;
}

void Scanner::apply_excess() {
    // A tag dropped whole has been cut already, and cut() skips what it passed.
    if (excess_from_ != std::string_view::npos) cut(excess_from_, excess_to_, false);
    excess_from_ = std::string_view::npos;
}

void Scanner::close_cell() {
    for (std::size_t k = open_.size(); k-- > 0;)
        if (open_[k] == "table") {
            pop_to(k + 1);
            return;
        }
}

bool Scanner::inside(std::initializer_list<std::string_view> names) const {
    return std::any_of(open_.begin(), open_.end(), [&](const std::string& o) { return one_of(o, names); });
}

// These start tags close an open <p> and begin a block whatever came before,
// so markup ahead of them at the top level is finished (not <table>: in quirks
// mode it goes into the paragraph).
bool splits_before(std::string_view n) {
    return one_of(n, {"div",    "p",      "ul",    "ol",  "dl",   "blockquote", "h1",      "h2",
                      "h3",     "h4",     "h5",    "h6",  "pre",  "center",     "section", "article",
                      "header", "footer", "aside", "nav", "main", "address",    "figure",  "hr"});
}

void Scanner::note_start(std::size_t lt, const std::string& name) {
    // A second frame tag adds its attributes to the first element; a late one
    // to an element an earlier piece has already written.
    if (name == "html" || name == "body") {
        if (++(name == "html" ? html_tags_ : body_tags_) > 1 || !splits_->empty()) lost_ = true;
    } else if (one_of(name, {"svg", "math", "frameset", "isindex", "frame"})) {
        lost_ = true;
    } else if (one_of(name, {"li", "dt", "dd"})) {
        // Outside a list the item stays open across later blocks.
        if (!inside({"ul", "ol", "menu", "dir", "dl"})) lost_ = true;
    } else if (one_of(name, {"option", "optgroup"})) {
        if (!inside({"select", "datalist"})) lost_ = true;
    } else if (one_of(name, {"rb", "rt", "rtc", "rp"})) {
        if (!inside({"ruby"})) lost_ = true;
    } else if (name == "form") {
        if (form_open_) lost_ = true;  // the parser ignores it
        form_open_ = true;
    }
    if (open_.empty() && !form_open_ && splits_before(name) &&
        lt >= (splits_->empty() ? 0 : splits_->back()) + min_gap_)
        splits_->push_back(lt);
}

void Scanner::end_tag(std::size_t lt, const std::string& name) {
    if (strip_ && formatting(name)) {
        cut(lt, i_, false);
        return;
    }
    if (!formatting(name)) reopen_cost_ += formatting_;
    if (cell_boundary(name)) close_cell();
    if (never_nests(name)) return;
    if (splits_) {
        // Any end tag that closes more than the innermost element, or nothing
        // at all, may leave the parser with other elements open than ours.
        if (!raw_text(name) && (open_.empty() || open_.back() != name)) lost_ = true;
        if (name == "form") form_open_ = false;
    }
    auto d = dropped_.find(name);
    if (d != dropped_.end() && d->second > 0) {
        --d->second;
        cut(lt, i_, false);
        return;
    }
    for (std::size_t k = open_.size(); k-- > 0;)
        if (open_[k] == name) {
            pop_to(k);
            return;
        }
}

void Scanner::start_tag(std::size_t lt, const std::string& name, bool self_closing) {
    const bool fmt = formatting(name);
    if (strip_ && fmt) {
        cut(lt, i_, false);
        return;
    }
    if (!fmt) reopen_cost_ += formatting_;
    if (cell_boundary(name)) close_cell();
    if (never_nests(name)) return;
    const bool opens_foreign = name == "svg" || name == "math";
    if (self_closing && (foreign_ > 0 || opens_foreign)) return;
    if (open_.size() >= cap_ || (fmt && !splits_ && formatting_ >= FORMATTING_CAP)) {
        ++dropped_[name];
        cut(lt, i_, separates_when_dropped(name));
        return;
    }
    open_.push_back(name);
    if (opens_foreign) ++foreign_;
    if (fmt) ++formatting_;
}

bool Scanner::run() {
    const std::size_t n = s_.size();
    while (i_ < n) {
        const std::size_t lt = s_.find('<', i_);
        if (lt == std::string_view::npos || lt + 1 >= n) break;
        i_ = lt + 1;
        const char c = s_[i_];
        if (c == '!' && s_.substr(i_, 3) == "!--") {
            const std::size_t end = s_.find("-->", i_ + 1);
            // "--!>" ends a comment for the parser too.
            if (splits_ && s_.substr(i_, end == std::string_view::npos ? n : end - i_).find("--!>") !=
                               std::string_view::npos)
                lost_ = true;
            i_ = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (splits_ && c == '!' && s_.substr(i_, 8) == "![CDATA[") lost_ = true;
        if (c == '!' || c == '?' || (c == '/' && (i_ + 1 >= n || !is_alpha(s_[i_ + 1])))) {
            const std::size_t end = s_.find('>', i_);
            i_ = end == std::string_view::npos ? n : end + 1;
            continue;
        }
        if (c == '/') {
            ++i_;
            const std::string name = read_name(s_, i_);
            i_ = close_tag(i_);
            end_tag(lt, name);
            apply_excess();
        } else if (is_alpha(static_cast<unsigned char>(c))) {
            const std::string name = read_name(s_, i_);
            i_ = close_tag(i_);
            if (foreign_ == 0 && name == "plaintext") {
                apply_excess();
                break;  // the rest is text
            }
            if (splits_) note_start(lt, name);
            if (foreign_ == 0 && raw_text(name)) {
                apply_excess();
                const std::size_t from = i_;
                i_ = find_end_tag(s_, i_, name);
                // "<!--" in a script can hide its end tag from the parser.
                if (splits_ && name == "script" &&
                    s_.substr(from, i_ - from).find("<!--") != std::string_view::npos)
                    lost_ = true;
                continue;
            }
            start_tag(lt, name, i_ >= 2 && s_[i_ - 1] == '>' && s_[i_ - 2] == '/');
            apply_excess();
        }
        if (!strip_ && !splits_ && reopen_cost_ > REOPEN_BUDGET) return false;
        if (lost_) return true;
    }
    if (copying_) out_.append(s_.substr(copied_));
    return true;
}

}  // namespace

bool cap_nesting(std::string_view markup, std::string& capped, int cap) {
    Scanner scan(markup, capped, cap, false);
    if (scan.run()) return scan.changed();
    Scanner strip(markup, capped, cap, true);
    strip.run();
    return strip.changed();
}

std::vector<std::size_t> block_boundaries(std::string_view markup, std::size_t min_gap) {
    std::vector<std::size_t> splits;
    std::string unused;
    Scanner scan(markup, unused, splits, std::max<std::size_t>(min_gap, 1));
    scan.run();
    if (scan.lost()) splits.clear();
    return splits;
}

}  // namespace papyra::html
