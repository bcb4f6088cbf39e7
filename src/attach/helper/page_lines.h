#pragma once
// A page's text rebuilt from the words kept on it, in the library's reading
// order: a line break where a word starts a new line (its baseline moves by
// more than half its height), a blank line where a line leaves the space of
// one or more empty lines before it or goes back up the page (a new column), a
// word broken by a hyphen at a line's end joined again (`con-` / `firming`),
// and a list's markers (bullets, numbers), which the library reads as a
// column of their own, put back before their items.
#include <cstddef>
#include <string>
#include <vector>

namespace papyra::attach::helper {

// A word as the library found it, in the rendered page's coordinates
// (points from the crop box's top left corner, after the page's rotation).
struct Word {
    std::string text;  // UTF-8
    double left = 0, top = 0, right = 0, bottom = 0;
    int rotation = 0;  // 0: upright, 1: turned a quarter clockwise, 2: upside down, 3: a quarter back
    bool space_after = false;

    // Across the line (the font's height) and along it.
    double height() const { return rotation % 2 == 0 ? bottom - top : right - left; }
    double length() const { return rotation % 2 == 0 ? right - left : bottom - top; }
    // Where the word starts and ends in its reading direction.
    double start() const;
    double end() const;
    // The edge the glyphs stand on, which moves only when the line changes.
    double base() const;
};

std::size_t utf8_chars(const std::string& s);

// The text of the words whose `kept` is true.
std::string page_text(const std::vector<Word>& words, const std::vector<bool>& kept);

}  // namespace papyra::attach::helper
