/*
 * Logs how long the steps of an operation take: a phase reads its clock when it is made, each mark
 * measures from the mark before it, and the destructor logs the total since the start.
 */
#include "utils/perf_utils.hpp"

#include <cstdint>

#include "tandel_logging/log.hpp"

namespace utils::perf_utils {

namespace {

constexpr const char* kLog = "utils::perf_utils";

std::uint64_t whole_millis(std::chrono::steady_clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (ns <= 0) return 0;
    const unsigned __int128 n = static_cast<unsigned __int128>(ns);
    // Cut off, not rounded: 1,999,999 ns gives 1.
    return static_cast<std::uint64_t>(n / 1'000'000);
}

}  // namespace

Phase::Phase(std::string name, utils::Clock& clock)
    : name_(std::move(name)), clock_(&clock), start_(clock.monotonic()), last_(start_) {}

Phase Phase::start(std::string name, utils::Clock& clock) { return Phase(std::move(name), clock); }

Phase::Phase(Phase&& other) noexcept
    : name_(std::move(other.name_)), clock_(other.clock_), start_(other.start_), last_(other.last_), active_(other.active_) {
    // Only the phase moved to logs the total; the destructor of the one moved from returns at
    // once.
    other.active_ = false;
}

Phase::~Phase() {
    if (!active_) return;
    LOG_INFO(kLog, "[perf:{}] done in {}ms", name_, whole_millis(clock_->monotonic() - start_));
}

void Phase::mark(std::string_view step) {
    const auto now = clock_->monotonic();
    LOG_INFO(kLog, "[perf:{}] {} took {}ms (total {}ms)", name_, step, whole_millis(now - last_),
             whole_millis(now - start_));
    last_ = now;
}

}  // namespace utils::perf_utils
