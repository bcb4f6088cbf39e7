#include "html/walker.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "html/chars.h"
#include "html/link.h"
#include "html/style.h"
#include "html/tags.h"
#include "html/table.h"
#include "html/writer.h"

namespace papyra::html {
namespace {

// What leaving an element has to undo, in the order leave() applies it.
enum Undo : unsigned {
    U_MARK = 1u << 0,
    U_PRE = 1u << 1,
    U_HEADING = 1u << 2,
    U_CELL = 1u << 3,
    U_CAPTION = 1u << 4,
    U_TABLE = 1u << 5,
    U_BLOCK = 1u << 6,
    U_PREFIX = 1u << 7,
    U_LIST = 1u << 8,
};

// Selector matching may spend this many steps per element, carried over:
// the work stays linear in the number of elements, whatever the rules.
constexpr long MATCH_STEPS_PER_ELEMENT = 256;

// Tables nested deeper than this inside data candidates are written as the
// flow of their cells straight away, without a buffer per level.
constexpr int MAX_BUFFERED_TABLES = 16;
// Ordered-list numbers stay within nine digits: a hostile start or value
// attribute can neither overflow the counter nor widen every marker.
constexpr int MAX_LIST_NUMBER = 999999999;

// The visible text of an element, when it is short: at most `limit` bytes.
bool short_text(const GumboNode* node, std::string& text, std::size_t limit) {
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
        text += node->v.text.text;
        return text.size() <= limit;
    }
    if (node->type != GUMBO_NODE_ELEMENT) return true;
    const GumboVector& children = node->v.element.children;
    if (children.length > 8) return false;
    for (unsigned i = 0; i < children.length; ++i)
        if (!short_text(static_cast<const GumboNode*>(children.data[i]), text, limit)) return false;
    return true;
}

// Whether an element holds one short run of inline text: a <tt> around a word
// or a one-line <pre> within a line is code in a sentence, while old mail wraps whole
// bodies in <tt> and real code blocks in <pre>. Line feeds count as breaks in
// preformatted text only.
bool inline_code_text(const GumboElement& el, bool preformatted) {
    constexpr std::size_t kLimit = 120;
    constexpr int kNodes = 16;
    std::string text;
    std::vector<const GumboVector*> pending{&el.children};
    int nodes = 0;
    while (!pending.empty()) {
        const GumboVector* children = pending.back();
        pending.pop_back();
        for (unsigned i = 0; i < children->length; ++i) {
            if (++nodes > kNodes) return false;
            const auto* node = static_cast<const GumboNode*>(children->data[i]);
            if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
                text += node->v.text.text;
                if (text.size() > kLimit) return false;
            } else if (node->type == GUMBO_NODE_ELEMENT) {
                const GumboTag t = node->v.element.tag;
                if (t == GUMBO_TAG_BR || t == GUMBO_TAG_PRE || block_level(t)) return false;
                pending.push_back(&node->v.element.children);
            }
        }
    }
    const std::string_view shown = trim_html_space(text);
    return !shown.empty() && (!preformatted || shown.find('\n') == std::string_view::npos);
}

// Outlook writes the header block of each quoted message as "<b>From:</b>
// ...". Written without bold marks, that line opens a new message of the reply
// chain for the noise rules, exactly as the same header does in plain text.
bool quoted_header_label(const GumboElement& el) {
    std::string text;
    for (unsigned i = 0; i < el.children.length; ++i)
        if (!short_text(static_cast<const GumboNode*>(el.children.data[i]), text, 32)) return false;
    return trim_html_space(text) == "From:";
}

struct Frame {
    const GumboNode* node;
    unsigned next;
    unsigned undo;
};

struct ListState {
    bool ordered;
    long next;
};

struct TableState {
    bool buffered;
    TableBuilder builder;
};

bool has_html_space(std::string_view s) {
    for (char c : s)
        if (is_html_space(static_cast<unsigned char>(c))) return true;
    return false;
}

bool equals_nocase(std::string_view s, std::string_view lower) {
    return s.size() == lower.size() && starts_with_nocase(s, lower);
}

long int_attribute(const GumboElement& el, const char* name, long fallback, long lo, long hi) {
    const std::string_view v = attribute(el, name);
    if (v.empty()) return fallback;
    const std::string s(v);
    char* end = nullptr;
    const long n = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str()) return fallback;
    return n < lo ? lo : n > hi ? hi : n;
}

}  // namespace

class Walker {
public:
    // Walks one document; unless it is the last, the body stays open and the
    // next document's body continues it.
    void walk(const GumboNode* document, bool last);
    std::string finish() { return writers_.empty() ? std::string() : w().finish(); }
    std::size_t unread_style_rules() const { return sheet_.unread_hiding_rules(); }

private:
    bool resume(const GumboNode* document);
    MdWriter& w() { return writers_.back(); }
    bool in_buffered_table() const { return !tables_.empty() && tables_.back().buffered; }
    // Gives false when the element and everything in it is left out.
    bool enter(const GumboNode& node, unsigned& undo);
    void leave(const GumboElement& el, unsigned undo);
    void open_cell_writer() {
        MdWriter cell;
        cell.inherit_marks(w());
        writers_.push_back(std::move(cell));
    }

    std::vector<Frame> stack_;
    bool body_open_ = false;         // the last walk stopped at the end of the body
    std::vector<MdWriter> writers_;  // the document's, then one per open buffered cell
    std::vector<ListState> lists_;
    std::vector<TableState> tables_;
    int buffered_tables_ = 0;
    void read_style_elements(const GumboNode* document);
    StyleSheet sheet_;
    std::vector<Visual> visuals_{root_visual()};  // one per open element, below them the page's
    MatchContext match_;
};

// The rules of every <style> element for the screen. They apply wherever the
// element stands, so they are read before the walk.
void Walker::read_style_elements(const GumboNode* document) {
    std::vector<const GumboNode*> todo{document};
    while (!todo.empty()) {
        const GumboNode* node = todo.back();
        todo.pop_back();
        const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children
                                                                        : node->v.element.children;
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_STYLE &&
            node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) {
            const std::string_view media = attribute(node->v.element, "media");
            for (unsigned i = 0; i < children.length; ++i) {
                const auto* text = static_cast<const GumboNode*>(children.data[i]);
                if (text->type == GUMBO_NODE_TEXT || text->type == GUMBO_NODE_WHITESPACE ||
                    text->type == GUMBO_NODE_CDATA)
                    sheet_.add(text->v.text.text, media);
            }
            continue;
        }
        if (node->type != GUMBO_NODE_DOCUMENT && node->type != GUMBO_NODE_ELEMENT) continue;
        for (unsigned i = children.length; i-- > 0;)
            todo.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
}

bool Walker::enter(const GumboNode& node, unsigned& undo) {
    const GumboElement& el = node.v.element;
    const GumboTag tag = el.tag;
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG || skipped(tag)) return false;
    match_.budget += MATCH_STEPS_PER_ELEMENT;
    Visual style;
    if (!style_element(node, visuals_.back(), sheet_, match_, style)) return false;
    visuals_.push_back(std::move(style));
    const Visual& seen = visuals_.back();

    MdWriter& out = w();
    switch (tag) {
    case GUMBO_TAG_BR: out.line_break(); return true;
    case GUMBO_TAG_HR:
        out.structural = true;
        out.raw_line("***");  // "---" under a line of text would make it a heading
        return true;
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
        out.structural = true;
        out.begin_heading(static_cast<int>(tag - GUMBO_TAG_H1) + 1);
        undo |= U_HEADING;
        return true;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
        // One line of <pre> inside a line of text is code in the sentence.
        if (tag == GUMBO_TAG_PRE && out.line_has_text() && inline_code_text(el, true)) {
            if (out.open_mark(Mark::Code)) undo |= U_MARK;
            return true;
        }
        out.structural = true;
        out.begin_pre();
        undo |= U_PRE;
        return true;
    case GUMBO_TAG_BLOCKQUOTE:
        out.structural = true;
        out.block();
        out.push_prefix("> ", "> ");
        undo |= U_BLOCK | U_PREFIX;
        return true;
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_DIR: {
        out.structural = true;
        out.block();
        const bool ordered = tag == GUMBO_TAG_OL;
        lists_.push_back(ListState{ordered, ordered ? int_attribute(el, "start", 1, 0, MAX_LIST_NUMBER) : 0});
        undo |= U_BLOCK | U_LIST;
        return true;
    }
    case GUMBO_TAG_LI: {
        out.structural = true;
        out.block();
        std::string marker = "- ";
        if (!lists_.empty() && lists_.back().ordered) {
            ListState& list = lists_.back();
            list.next = int_attribute(el, "value", list.next, 0, MAX_LIST_NUMBER);
            marker = std::to_string(list.next) + ". ";
            if (list.next < MAX_LIST_NUMBER) ++list.next;
        }
        out.push_prefix(marker, std::string(marker.size(), ' '));
        undo |= U_BLOCK | U_PREFIX;
        return true;
    }
    case GUMBO_TAG_TABLE: {
        out.structural = true;
        out.block();
        const std::string_view role = trim_html_space(attribute(el, "role"));
        const bool layout = equals_nocase(role, "presentation") || equals_nocase(role, "none");
        const bool buffered = !layout && buffered_tables_ < MAX_BUFFERED_TABLES;
        tables_.push_back(TableState{buffered, {}});
        if (buffered) ++buffered_tables_;
        undo |= U_TABLE | U_BLOCK;
        return true;
    }
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
        // Outside a table kept as a pipe table, each is one more block of the flow.
        if (!in_buffered_table()) {
            out.block();
            undo |= U_BLOCK;
        } else if (tag == GUMBO_TAG_TR) {
            tables_.back().builder.start_row();
        } else {
            open_cell_writer();
            undo |= tag == GUMBO_TAG_CAPTION ? U_CAPTION : U_CELL;
        }
        return true;
    case GUMBO_TAG_A: {
        const std::string target = link_target(attribute(el, "href"));
        if (!target.empty() && out.open_mark(Mark::Link, target)) undo |= U_MARK;
        return true;
    }
    case GUMBO_TAG_EM:
    case GUMBO_TAG_I:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_VAR:
    case GUMBO_TAG_DFN:
        if (!seen.style_normal && out.open_mark(Mark::Em)) undo |= U_MARK;
        return true;
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_B:
        if (!out.line_has_text() && quoted_header_label(el)) return true;
        // Google Docs wraps whole documents in <b style="font-weight:normal">.
        if (!seen.weight_normal && out.open_mark(Mark::Strong)) undo |= U_MARK;
        return true;
    case GUMBO_TAG_S:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_DEL:
        if (out.open_mark(Mark::Strike)) undo |= U_MARK;
        return true;
    case GUMBO_TAG_Q:
        if (out.open_mark(Mark::Quote)) undo |= U_MARK;
        return true;
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_SAMP:
        if (out.open_mark(Mark::Code)) undo |= U_MARK;
        return true;
    case GUMBO_TAG_TT:
        // Within a line of text only: old mail sets whole lines in <tt> for the font.
        if (out.line_has_text() && inline_code_text(el, false) && out.open_mark(Mark::Code)) undo |= U_MARK;
        return true;
    default:
        if (block_level(tag)) {
            out.block();
            undo |= U_BLOCK;
        }
        return true;
    }
}

void Walker::leave(const GumboElement& el, unsigned undo) {
    if (undo & U_MARK) w().close_mark();
    if (undo & U_PRE) w().end_pre();
    if (undo & U_HEADING) w().end_heading();
    if (undo & (U_CELL | U_CAPTION)) {
        std::string text = w().finish();
        const bool holds_blocks = w().structural || w().text_blocks() > 1;
        writers_.pop_back();
        TableBuilder& table = tables_.back().builder;
        if (undo & U_CAPTION) table.set_caption(std::move(text));
        else
            table.add_cell(std::move(text), static_cast<int>(int_attribute(el, "colspan", 1, 1, 1000)),
                           static_cast<int>(int_attribute(el, "rowspan", 1, 1, 1000)), holds_blocks);
    }
    if (undo & U_TABLE) {
        if (tables_.back().buffered) {
            tables_.back().builder.emit(w());
            --buffered_tables_;
        }
        tables_.pop_back();
    }
    if (undo & U_BLOCK) w().block();
    if (undo & U_PREFIX) w().pop_prefix();
    if (undo & U_LIST) lists_.pop_back();
    visuals_.pop_back();
}

namespace {

const GumboVector& children_of(const GumboNode* node) {
    return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

// The index of the first element child with this tag, or the number of children.
unsigned child_index(const GumboNode* node, GumboTag tag) {
    const GumboVector& children = children_of(node);
    unsigned i = 0;
    for (; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == tag) break;
    }
    return i;
}

bool is_body(const Frame& f) {
    return f.node->type == GUMBO_NODE_ELEMENT && f.node->v.element.tag == GUMBO_TAG_BODY;
}

}  // namespace

bool Walker::resume(const GumboNode* document) {
    // The earlier documents ended inside the body; with the body left out
    // (hidden) there is nothing to continue. Their nodes are gone: only the
    // frames' undo steps are still of use.
    if (!body_open_) return false;
    body_open_ = false;
    const unsigned html_at = child_index(document, GUMBO_TAG_HTML);
    if (html_at >= children_of(document).length) return false;
    const auto* html = static_cast<const GumboNode*>(children_of(document).data[html_at]);
    const unsigned body_at = child_index(html, GUMBO_TAG_BODY);
    if (body_at >= children_of(html).length) return false;
    stack_[0] = Frame{document, html_at + 1, 0};
    stack_[1] = Frame{html, body_at + 1, stack_[1].undo};
    stack_[2] = Frame{static_cast<const GumboNode*>(children_of(html).data[body_at]), 0, stack_[2].undo};
    return true;
}

void Walker::walk(const GumboNode* document, bool last) {
    match_.begin_piece(last);
    read_style_elements(document);
    if (writers_.empty()) {
        writers_.emplace_back();
        stack_.push_back(Frame{document, 0, 0});
    } else if (!resume(document)) {
        return;
    }
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        const GumboVector& children = children_of(top.node);
        if (top.next >= children.length) {
            if (!last && stack_.size() == 3 && is_body(top)) {
                match_.end_piece(*top.node);
                body_open_ = true;
                return;
            }
            if (top.node->type == GUMBO_NODE_ELEMENT) leave(top.node->v.element, top.undo);
            stack_.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            if (visuals_.back().text_seen) w().text(child->v.text.text);
            else if (has_html_space(child->v.text.text))
                w().text(" ");  // unseen words still part the seen ones around them
            break;
        case GUMBO_NODE_ELEMENT: {
            unsigned undo = 0;
            if (enter(*child, undo)) stack_.push_back(Frame{child, 0, undo});
            break;
        }
        default:  // comments, and template contents (never shown)
            break;
        }
    }
}

std::string render_markdown(const GumboNode* document) {
    Walker walker;
    walker.walk(document, true);
    return walker.finish();
}

PieceRenderer::PieceRenderer() : walker_(std::make_unique<Walker>()) {}
PieceRenderer::~PieceRenderer() = default;

void PieceRenderer::add(const GumboNode* document, bool last) { walker_->walk(document, last); }

std::string PieceRenderer::finish() { return walker_->finish(); }

std::size_t PieceRenderer::unread_style_rules() const { return walker_->unread_style_rules(); }

}  // namespace papyra::html
