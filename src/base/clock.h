#pragma once
// The one seam through which the system reads the local clock and draws random
// numbers. Golden tests fix both, so thread IDs, dated folders and archive
// times are deterministic there; production uses the real clock and a PRNG.
#include <cstdint>
#include <functional>

namespace papyra {

// Local wall-clock time without a zone, down to the microsecond.
struct LocalTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, microsecond = 0;
};

LocalTime now();

// Uniform in [0, n); n must be at least 1.
std::uint32_t random_below(std::uint32_t n);

// Safe to call from any thread. A replacement runs under the seam's lock, so
// it must not call now() or random_below() itself.
// Replace the clock or the generator (tests); an empty function restores the real one.
void set_clock(std::function<LocalTime()> clock);
void set_random(std::function<std::uint32_t(std::uint32_t)> generator);

}  // namespace papyra
