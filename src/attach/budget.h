#pragma once
// One budget for all the attachment reading of one message: the in-process
// readers (ZIP, XML, Office, OpenDocument, RTF, calendars, CSV) and the PDF
// helper spend from the same account, so a message of fifty small files
// cannot buy fifty fresh allowances. Each reader stops where the budget is
// spent and says so in its section, like any other cap.
//
// The counters of what was spent are kept as well as what is left, so tests
// can assert on the work a hostile file caused rather than on a clock.
//
// Inflated bytes are every byte a reader makes that was not in the message:
// what ZIP entries inflate to, and what the readers write (two bytes for each
// character of their output), so a part read once but written a hundred
// thousand times costs as much as a bomb. Tokens are the XML reader's, and
// the units of the text readers (a CSV cell, a calendar line, an RTF word).
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace papyra::attach {

struct ReadBudget {
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kMessageTime{20000};
    static constexpr std::chrono::milliseconds kFileTime{10000};
    static constexpr std::int64_t kInflatedBytes = 128ll << 20;
    static constexpr std::int64_t kXmlTokens = 16'000'000;

    Clock::time_point deadline = Clock::now() + kMessageTime;
    std::int64_t inflated_left = kInflatedBytes;
    std::int64_t tokens_left = kXmlTokens;

    // Spent so far, for tests and benchmarks.
    std::int64_t inflated = 0;
    std::int64_t tokens = 0;

    bool out_of_time() const { return Clock::now() >= deadline; }
    // The deadline for one file started now: its own share, never past the message's.
    Clock::time_point file_deadline() const { return std::min(deadline, Clock::now() + kFileTime); }

    // Takes `n` from the account; false (and nothing taken) when it would overdraw.
    bool take_inflated(std::int64_t n) {
        if (n < 0 || n > inflated_left) return false;
        inflated_left -= n;
        inflated += n;
        return true;
    }
    bool take_tokens(std::int64_t n) {
        if (n < 0 || n > tokens_left) return false;
        tokens_left -= n;
        tokens += n;
        return true;
    }
};

}  // namespace papyra::attach
