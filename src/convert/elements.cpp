/*
 * Decides whether a tag name is a known element by looking it up in a fixed table of C strings.
 * The name is first checked for length and copied in lower case into a small stack buffer, so a
 * lookup allocates nothing. A binary search then finds the one place where the name could stand,
 * and a final comparison tells whether it does. The search relies on the table staying in strcmp
 * order: a name added out of place can be missed, and can hide others.
 */
#include "convert/elements.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace papyra {
namespace {

// In lower case and sorted, for a binary search.
// clang-format off
const char* const kNames[] = {
    "a", "abbr", "acronym", "address", "altglyph", "altglyphdef", "altglyphitem", "animate", "animatecolor",
    "animatemotion", "animatetransform", "annotation", "annotation-xml", "applet", "area", "article",
    "aside", "audio", "b", "base", "basefont", "bdi", "bdo", "bgsound", "big", "blink", "blockquote", "body",
    "br", "button", "canvas", "caption", "center", "circle", "cite", "clippath", "code", "col", "colgroup",
    "color-profile", "command", "content", "cursor", "data", "datalist", "dd", "defs", "del", "desc",
    "details", "dfn", "dialog", "dir", "discard", "div", "dl", "dt", "element", "ellipse", "em", "embed",
    "feblend", "fecolormatrix", "fecomponenttransfer", "fecomposite", "feconvolvematrix",
    "fediffuselighting", "fedisplacementmap", "fedistantlight", "fedropshadow", "feflood", "fefunca",
    "fefuncb", "fefuncg", "fefuncr", "fegaussianblur", "feimage", "femerge", "femergenode", "femorphology",
    "feoffset", "fepointlight", "fespecularlighting", "fespotlight", "fetile", "feturbulence", "fieldset",
    "figcaption", "figure", "filter", "font", "font-face", "font-face-format", "font-face-name",
    "font-face-src", "font-face-uri", "footer", "foreignobject", "form", "frame", "frameset", "g", "glyph",
    "glyphref", "h1", "h2", "h3", "h4", "h5", "h6", "hatch", "hatchpath", "head", "header", "hgroup",
    "hkern", "hr", "html", "i", "iframe", "image", "img", "input", "ins", "isindex", "kbd", "keygen",
    "label", "legend", "li", "line", "lineargradient", "link", "listing", "maction", "main", "maligngroup",
    "malignmark", "map", "mark", "marker", "marquee", "mask", "math", "menclose", "menu", "menuitem",
    "merror", "mesh", "meshgradient", "meshpatch", "meshrow", "meta", "metadata", "meter", "mfenced",
    "mfrac", "mglyph", "mi", "missing-glyph", "mlabeledtr", "mlongdiv", "mmultiscripts", "mn", "mo", "mover",
    "mpadded", "mpath", "mphantom", "mprescripts", "mroot", "mrow", "ms", "mscarries", "mscarry", "msgroup",
    "msline", "mspace", "msqrt", "msrow", "mstack", "mstyle", "msub", "msubsup", "msup", "mtable", "mtd",
    "mtext", "mtr", "multicol", "munder", "munderover", "nav", "nextid", "nobr", "noembed", "noframes",
    "none", "noscript", "object", "ol", "optgroup", "option", "output", "p", "param", "path", "pattern",
    "picture", "plaintext", "polygon", "polyline", "portal", "pre", "progress", "q", "radialgradient", "rb",
    "rect", "rp", "rt", "rtc", "ruby", "s", "samp", "script", "search", "section", "select", "semantics",
    "set", "shadow", "slot", "small", "solidcolor", "source", "spacer", "span", "stop", "strike", "strong",
    "style", "sub", "summary", "sup", "svg", "switch", "symbol", "table", "tbody", "td", "template", "text",
    "textarea", "textpath", "tfoot", "th", "thead", "time", "title", "tr", "track", "tref", "tspan", "tt",
    "u", "ul", "use", "var", "video", "view", "vkern", "wbr", "xmp"};
// clang-format on

constexpr qsizetype kLongest = 20;

}  // namespace

bool known_element(QStringView name) {
    // The limit also keeps the loop below inside the buffer. The longest entry,
    // "fecomponenttransfer", has 19 characters; a new one of more than 20 would need kLongest
    // raised, or it would be refused here before the search.
    if (name.isEmpty() || name.size() > kLongest) return false;
    char lower[kLongest + 1];
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name.at(i).unicode();
        // Must come before the narrowing to char, which keeps the low byte only: U+0161 would turn
        // into 0x61 and pass for the element "a".
        if (u >= 0x80) return false;
        lower[i] = char(u >= u'A' && u <= u'Z' ? u - u'A' + u'a' : u);
    }
    // strcmp reads up to this terminator; the buffer has one place more than kLongest for it.
    lower[name.size()] = '\0';
    // Compares the characters; a plain < on the pointers would order them by address.
    const auto less = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
    const auto* it = std::lower_bound(std::begin(kNames), std::end(kNames), static_cast<const char*>(lower),
                                      less);
    // lower_bound gives the first entry not less than the name, which need not be equal: "module"
    // lands on "mover" and is refused, "DIV" lands on "div" and is accepted. A name past "xmp",
    // such as "xyz", gives the end, which must be ruled out before it is read.
    return it != std::end(kNames) && std::strcmp(*it, lower) == 0;
}

}  // namespace papyra
