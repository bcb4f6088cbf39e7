#pragma once
// Walks a gumbo tree and writes it as Markdown. The walk keeps its own stack
// of open elements instead of recursing, so no nesting depth can exhaust the
// call stack.
#include <memory>
#include <string>

#include <gumbo.h>

namespace papyra::html {

// The Markdown for the tree under `document`; lines end in "\n" and may still
// carry trailing blanks and runs of empty lines (the caller tidies those).
std::string render_markdown(const GumboNode* document);

class Walker;

// The Markdown for documents parsed from consecutive pieces of one markup,
// each cut where nothing but the document frame was open: the body of each
// later document continues the body of the first, so the result is that of
// the whole markup, while only one piece's tree needs to exist at a time.
class PieceRenderer {
public:
    PieceRenderer();
    ~PieceRenderer();
    PieceRenderer(const PieceRenderer&) = delete;
    PieceRenderer& operator=(const PieceRenderer&) = delete;

    // The document may be freed once this returns.
    void add(const GumboNode* document, bool last);
    std::string finish();
    // Style rules that may hide text but that the style model cannot evaluate.
    std::size_t unread_style_rules() const;

private:
    std::unique_ptr<Walker> walker_;
};

}  // namespace papyra::html
