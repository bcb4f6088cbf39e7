#pragma once
// The readers the helper program runs, one per kind of file that needs a
// document library. A kind moves behind the helper with one entry here and one
// in the runner's table.
#include "attach/protocol.h"

namespace papyra::attach::helper {

wire::Reply read_pdf(const wire::Request& request);

}  // namespace papyra::attach::helper
