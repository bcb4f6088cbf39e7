#pragma once
// Gumbo's tree builder spends time proportional to the depth of the open
// element stack on most start tags, so markup nested tens of thousands deep
// takes minutes to parse (and gumbo frees its tree recursively); and it
// copies every unclosed formatting element (<b>, <font>, ...) again after
// each block that closed it, so a few hundred of them ahead of many list
// items make gigabytes. This light scan runs before the parser and removes
// start tags (with their end tags) that would nest deeper than a cap no real
// message comes near, formatting tags beyond a few open at once, and, when
// the estimated copies would still run too high, all formatting tags. Their
// text stays where it was, so nothing readable is lost; a dropped block-level
// tag leaves a <br> so its lines stay apart.
#include <string>
#include <string_view>
#include <vector>

namespace papyra::html {

inline constexpr int NESTING_CAP = 512;

// Gives true and fills `capped` when the markup needed any of that; gives
// false for the usual markup, which is then parsed as it is.
bool cap_nesting(std::string_view markup, std::string& capped, int cap = NESTING_CAP);

// Offsets of start tags before which the parser has nothing open but the
// document frame (and a paragraph the tag closes), at least `min_gap` bytes
// apart: parsing the pieces between them one by one builds the same body
// content as parsing the whole. Empty when the markup does anything this
// scan cannot follow exactly as the parser does.
std::vector<std::size_t> block_boundaries(std::string_view markup, std::size_t min_gap);

}  // namespace papyra::html
