#pragma once
// How a link's target is written in the Markdown.
#include <string>
#include <string_view>

namespace papyra::html {

// The "(...)" part of a link for an href, or empty when the link is to be
// left out and its text kept: no target, a same-page anchor ("#..."), or a
// script or inline-data target, none of which leads a reader anywhere.
// Targets go in angle brackets; mailto targets do not, since the noise rules
// delete every "<mailto:...>" and would take the address with them.
// Characters that would end the target early are percent-encoded.
std::string link_target(std::string_view href);

}  // namespace papyra::html
