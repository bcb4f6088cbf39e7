#pragma once
// The readers the helper program runs, one per kind of file that needs a
// document library. A kind moves behind the helper with one entry here and one
// in the runner's table.
#include "attach/protocol.h"

#include <cstdint>

namespace papyra::attach::helper {

// The frames of one reply, each written as soon as it is ready, so that what
// was read before a crash or a hang reaches the runner (see attach/protocol.h).
// A reader sends its head first, then its units, then the end.
class Answer {
public:
    explicit Answer(std::uint64_t id) : id_(id) {}
    void head(const wire::Reply& reply);  // status, detail and units_total
    void unit(const wire::Unit& unit);
    void end();

private:
    std::uint64_t id_;
    std::uint64_t units_ = 0;
};

void read_pdf(const wire::Request& request, Answer& answer);

}  // namespace papyra::attach::helper
