#pragma once
// What a reader sees of each element: a small model of CSS, not an engine.
// Mail hides preview texts, tracking notes and Outlook-only copies with
// styles, and hostile mail hides words meant for an assistant the same way;
// text a reader cannot see must not reach the Markdown, and text a reader
// can see must.
//
// Read: inline styles; <style> rules with type, class, id, attribute and
// universal selectors, the structural pseudo-classes (:first-child to
// :nth-last-of-type, :only-child, :root, :empty), :link, and :not(), :is()
// and :where() of compound lists, joined by descendant, child and sibling
// combinators, in selector lists; "@media" as a screen of 800 x 600 px in the
// light colour scheme shows it, without hover or a pointer and never as
// print; "@supports" true for the properties this model reads; "!important"
// as CSS has it; custom properties through var(); CSS comments and escapes;
// and the presentational attributes (bgcolor, background, text, <font color>
// and size, hidden). :hover, :focus, :active and the like never match: the
// text shows as the message is first drawn. Inherited down the tree: colour,
// background, font size, opacity and visibility.
//
// A rule the model cannot evaluate (a selector it does not read, a list
// holding one vendor's own selector, a media query or @supports condition it
// cannot decide, @layer, @container, a nested rule, a rule past the cap) is
// left out; those whose declarations would hide text on their own are
// counted, so the document can say that something may be hidden that Papyra
// shows.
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
    // Reads one <style> element's text; `media` is the element's media
    // attribute. At most MAX_RULES rules are kept over all calls, so reading
    // stays linear in the markup.
    void add(std::string_view css, std::string_view media = {});
    bool empty() const { return rules_.empty(); }
    // Style rules left out because the model cannot evaluate them, among them
    // only those whose declarations would hide an element or its text.
    std::size_t unread_hiding_rules() const { return unread_hiding_; }
    static constexpr std::size_t MAX_RULES = 4000;
    // What var() substitution may write over the whole document (its inline
    // styles included); past it, a value that needs a substitution is invalid.
    static constexpr std::size_t MAX_VAR_EXPANSION = 1024 * 1024;
    // The budget left, which styling the document's elements spends.
    std::size_t& var_budget() const { return var_left_; }
    std::size_t var_spent() const { return MAX_VAR_EXPANSION - var_left_; }

    // How a compound is joined to the compound on its left.
    enum class Combinator : unsigned char { Descendant, Child, Adjacent, Sibling };
    // :nth-child(an+b) and its kin; :first-child is a = 0, b = 1.
    struct Nth {
        long a = 0, b = 1;
        bool from_end = false;  // :nth-last-child, :nth-last-of-type
        bool of_type = false;   // counted among siblings of the same type only
    };
    struct Attribute {
        std::string name;     // lower case
        char op = 0;          // 0: present; '=', '~', '|', '^', '$', '*' as in "~=" and so on
        std::string value;    // lower case when `nocase`
        bool nocase = false;  // the "i" flag, or an attribute HTML compares without case
    };
    struct Compound;
    // :not(a, b) (`negated`) or :is(a, b) and :where(a, b): any of the compounds.
    struct Group {
        bool negated = false;
        std::vector<Compound> any;
    };
    struct Compound {
        std::string tag;                   // lower case; empty: any
        std::string id;                    // lower case
        std::vector<std::string> classes;  // lower case
        std::vector<Attribute> attributes;
        std::vector<Nth> places;
        std::vector<Group> groups;
        bool root = false, empty = false, link = false;
        bool never = false;                              // a state the message is never drawn in (":hover")
        Combinator combinator = Combinator::Descendant;  // to the compound on the left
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
    // Rules whose last compound names this key: "#id", ".class", a tag name,
    // "[attribute", or "*".
    const std::vector<std::size_t>* by_key(const std::string& key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second;
    }
    // Whether any rule is filed under an attribute's name.
    bool keys_attributes() const { return keys_attributes_; }

    // Whether these declarations would hide an element, or its own text, on
    // the page's default black on white.
    static bool declarations_hide(const std::vector<Declaration>& declarations);

private:
    void read_blocks(std::string_view css, bool unevaluated);
    void add_rules(std::string_view selectors, std::string_view block, bool unevaluated);
    void count_if_hiding(const std::vector<Declaration>& declarations);
    bool keys_attributes_ = false;
    std::size_t unread_hiding_ = 0;
    std::vector<Rule> rules_;
    std::map<std::string, std::vector<std::size_t>> index_;
    mutable std::size_t var_left_ = MAX_VAR_EXPANSION;  // spent through a const sheet, as budget is
};

// What selectors may look at besides the element: its ancestors and siblings
// (through gumbo's parent links) and its place among its siblings. A large
// body is walked in pieces (see pieces.h), and the body's children of the
// earlier pieces are gone by then: places among them are counted on, while
// what cannot be known (an earlier sibling, whether a child is the last)
// makes a selector that depends on it not match.
class MatchContext {
public:
    MatchContext();
    ~MatchContext();
    MatchContext(const MatchContext&) = delete;
    MatchContext& operator=(const MatchContext&) = delete;

    // Steps of matching left: each step to an ancestor or a sibling spends
    // one; once spent, rules with combinators stop matching. The walker adds
    // a fixed amount per element, so the work stays linear in the elements
    // (the rules of one element are at most MAX_RULES).
    long budget = 0;

    // A piece starts (its tree replaces the last one's); `last`: no piece follows.
    void begin_piece(bool last);
    // A piece ends with the body open: its children are counted for the next.
    void end_piece(const GumboNode& body);

    // An element's place among its parent's element children, 1-based.
    struct Place {
        bool known = false;                       // false: gumbo's links do not agree
        unsigned index = 0, count = 0;            // among all element siblings
        unsigned type_index = 0, type_count = 0;  // among those of its own type
        bool count_known = true;                  // false: later pieces add siblings
    };
    Place place(const GumboNode& element);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Works out the element's visual state from its parent's. Gives false when
// the element and everything in it cannot be seen.
bool style_element(const GumboNode& element, const Visual& parent, const StyleSheet& sheet,
                   MatchContext& context, Visual& out);

// The root's state: black text on white, 16 px.
Visual root_visual();

}  // namespace papyra::html
