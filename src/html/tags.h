#pragma once
// What kind of box an HTML element is, as far as the Markdown cares.
#include <gumbo.h>

namespace papyra::html {

// Elements with nothing a reader of the text should get: document metadata,
// scripts, images and other media, form controls, frames.
bool skipped(GumboTag t);

// Elements that start and end lines, beyond those with a Markdown form of
// their own (headings, lists, quotes, tables, preformatted text).
bool block_level(GumboTag t);

}  // namespace papyra::html
