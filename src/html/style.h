#pragma once
// What a reader sees of each element: a small model of CSS, not an engine.
// Mail hides preview texts, tracking notes and Outlook-only copies with
// styles, and hostile mail hides words meant for an assistant the same way;
// text a reader cannot see must not reach the Markdown, and text a reader
// can see must.
//
// Read: inline styles, <style> rules (type, class, id and universal
// selectors, compounds of them joined by descendant and child combinators,
// selector lists; "@media" only for plain "screen" or "all"), "!important" as
// CSS has it, custom properties through var(), CSS comments and escapes, and
// the presentational attributes (bgcolor, background, text, <font color> and
// size, hidden). Inherited down the tree: colour, background, font size,
// opacity and visibility.
//
// Text cannot be seen when it is visibility:hidden, smaller than 2 px, or of
// a colour (after opacity and alpha) whose contrast ratio to the nearest
// background is below 1.25:1 (no declared background is white; a background
// image is unknown, and text over it stays unless it is fully transparent).
// An element and everything in it cannot be seen when it is display:none,
// mso-hide:all, hidden, scaled or clipped to nothing, placed far off-screen,
// a zero-size box with overflow hidden, or pushed away by its text indent.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

#include "base/visibility.h"

namespace papyra::html {

// Value of an attribute, or empty when missing.
std::string_view attribute(const GumboElement& element, const char* name);

using papyra::Rgb;

// What an element passes on to its children, and what its own text shows as.
struct Visual {
    Rgb color;               // text colour before alpha
    double color_alpha = 1;  // the colour's own alpha
    Rgb background{255, 255, 255};
    bool background_unknown = false;  // an image lies behind
    double font_px = 16;
    double opacity = 1;                                              // the product down the tree
    bool invisible = false;                                          // visibility:hidden
    std::shared_ptr<const std::map<std::string, std::string>> vars;  // custom properties
    bool text_seen = true;                                           // the element's own text can be seen
    bool weight_normal = false;  // font-weight below bold: a <b> that does not look bold
    bool style_normal = false;   // font-style:normal: an <i> that does not look italic
};

// The rules of the document's <style> elements.
class StyleSheet {
public:
    // Reads one <style> element's text. At most MAX_RULES rules are kept over
    // all calls, so reading stays linear in the markup.
    void add(std::string_view css);
    bool empty() const { return rules_.empty(); }
    static constexpr std::size_t MAX_RULES = 4000;
    // What var() substitution may write over the whole document (its inline
    // styles included); past it, a value that needs a substitution is invalid.
    static constexpr std::size_t MAX_VAR_EXPANSION = 1024 * 1024;
    // The budget left, which styling the document's elements spends.
    std::size_t& var_budget() const { return var_left_; }
    std::size_t var_spent() const { return MAX_VAR_EXPANSION - var_left_; }

    struct Compound {
        std::string tag;                   // lower case; empty: any
        std::string id;                    // lower case
        std::vector<std::string> classes;  // lower case
        bool child = false;                // joined to the compound on its left by ">"
    };
    struct Declaration {
        std::string property, value;
        bool important = false;
    };
    struct Rule {
        std::vector<Compound> compounds;  // left to right
        unsigned specificity = 0;
        std::vector<Declaration> declarations;
    };
    const std::vector<Rule>& rules() const { return rules_; }
    // Rules whose last compound names this key: "#id", ".class", a tag name, or "*".
    const std::vector<std::size_t>* by_key(const std::string& key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second;
    }

private:
    void add_rules(std::string_view selectors, std::string_view block);
    std::vector<Rule> rules_;
    std::map<std::string, std::vector<std::size_t>> index_;
    mutable std::size_t var_left_ = MAX_VAR_EXPANSION;  // spent through a const sheet, as budget is
};

// Ancestors of the element being styled, nearest last (the element itself
// not included), for descendant and child selectors.
using Ancestors = std::vector<const GumboElement*>;

// Works out the element's visual state from its parent's. Gives false when
// the element and everything in it cannot be seen. `budget` bounds the work
// of matching selectors against ancestors: each step up the tree spends one;
// once spent, rules with combinators stop matching (the rules of one element
// are at most MAX_RULES, so the rest of the work is linear anyway).
bool style_element(const GumboElement& element, const Visual& parent, const StyleSheet& sheet,
                   const Ancestors& ancestors, long& budget, Visual& out);

// The root's state: black text on white, 16 px.
Visual root_visual();

}  // namespace papyra::html
