#pragma once
// Walks a gumbo tree and writes it as Markdown. The walk keeps its own stack
// of open elements instead of recursing, so no nesting depth can exhaust the
// call stack.
#include <string>

#include <gumbo.h>

namespace papyra::html {

// The Markdown for the tree under `document`; lines end in "\n" and may still
// carry trailing blanks and runs of empty lines (the caller tidies those).
std::string render_markdown(const GumboNode* document);

}  // namespace papyra::html
