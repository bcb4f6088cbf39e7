#pragma once
// What an element's inline style and attributes say about how a reader sees
// it. Mail hides preview texts, tracking notes and Outlook-only copies with
// inline styles; those must not end up in the Markdown.
#include <string_view>

#include <gumbo.h>

namespace papyra::html {

struct StyleFacts {
    // display:none, visibility:hidden, a collapsed height with overflow hidden:
    // the element and everything in it is out of sight.
    bool hidden = false;
    // A font size of zero hides the element's own text, but descendants that
    // set a size of their own show again (newsletter templates put font-size:0
    // on layout cells to close the gaps between columns).
    enum class Font : unsigned char { Unset, Zero, Sized } font = Font::Unset;
    bool weight_normal = false;  // font-weight below bold: a <b> that does not look bold
    bool style_normal = false;   // font-style:normal: an <i> that does not look italic
};

// Reads one inline style attribute value.
StyleFacts read_style(std::string_view css);

// The facts for an element: its `hidden` attribute and its inline style.
StyleFacts element_style(const GumboElement& element);

// Value of an attribute, or empty when missing.
std::string_view attribute(const GumboElement& element, const char* name);

}  // namespace papyra::html
