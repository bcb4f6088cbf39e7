#pragma once
// A page's text as a person viewing it sees it: the page is rendered, and a
// word is kept only where its box on the rendered page shows it. Whatever
// hides a word from the eye then hides it from the document too, however the
// file does it: a colour like the paper's or the box's under it, the
// invisible and clip-only render modes, a shape painted over it, a clip that
// leaves nothing, zero opacity, a size or a squeeze too small to read, a
// place off the page.
//
// A word is kept when at least 3 pixels and 2 % of the pixels of its box
// (clipped to the crop box) differ from the box's background by the shared
// contrast threshold (base/visibility.h); the background is the most common
// colour on a one-pixel ring just outside the box (and, where most of the box
// is of another colour, that colour too: a bar over the word). A box outside the crop
// box, under 1.5 pt high, or narrower than 0.15 of its height per character
// is dropped unseen. The page's text is then rebuilt from the boxes kept, in
// the library's reading order.
//
// Not caught (the library's C++ interface says neither the render mode nor
// the fill colour of a word): invisible text over a picture passes for a
// scan's text layer, which it usually is; and a font whose glyphs are not the
// letters its text map gives.
#include "attach/protocol.h"

#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <chrono>

namespace papyra::attach::helper {

// No page image is larger than this: a larger page is rendered below 72 dpi.
constexpr double kMaxPagePixels = 16e6;

class PageChecker {
public:
    PageChecker();

    // The page's shown text. Not checked (and empty) when the page has text
    // but `deadline` has passed or it could not be rendered: text that was not
    // checked never passes.
    wire::Unit shown_text(const poppler::page& page, std::chrono::steady_clock::time_point deadline) const;

private:
    poppler::page_renderer renderer_;
};

}  // namespace papyra::attach::helper
