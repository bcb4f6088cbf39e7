#include "base/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <random>

namespace papyra {
namespace {

// The window converts on a worker thread while its own thread writes pattern
// starters: both draw thread IDs and read the clock. One lock over the seam
// keeps the generator's state and a test's replacement function whole.
std::mutex& seam_lock() {
    static std::mutex m;
    return m;
}

std::function<LocalTime()>& clock_override() {
    static std::function<LocalTime()> f;
    return f;
}

std::function<std::uint32_t(std::uint32_t)>& random_override() {
    static std::function<std::uint32_t(std::uint32_t)> f;
    return f;
}

LocalTime real_now() {
    using namespace std::chrono;
    const auto tp = system_clock::now();
    const auto secs = time_point_cast<seconds>(tp);
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalTime lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    lt.microsecond = static_cast<int>(duration_cast<microseconds>(tp - secs).count());
    return lt;
}

}  // namespace

LocalTime now() {
    const std::lock_guard<std::mutex> hold(seam_lock());
    if (clock_override()) return clock_override()();
    return real_now();
}

std::uint32_t random_below(std::uint32_t n) {
    const std::lock_guard<std::mutex> hold(seam_lock());
    if (random_override()) return random_override()(n);
    static std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine);
}

void set_clock(std::function<LocalTime()> clock) {
    const std::lock_guard<std::mutex> hold(seam_lock());
    clock_override() = std::move(clock);
}

void set_random(std::function<std::uint32_t(std::uint32_t)> generator) {
    const std::lock_guard<std::mutex> hold(seam_lock());
    random_override() = std::move(generator);
}

}  // namespace papyra
