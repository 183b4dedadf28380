#pragma once
// Step timing of multi-step operations: each mark logs how long the step took and the
// running total at info level; the end of the phase (also an early return) logs the total.
// With info logging off nothing is formatted. Times come from the clock's monotonic time.

#include <chrono>
#include <string>
#include <string_view>

#include "utils/runtime.hpp"

namespace utils::perf_utils {

class Phase {
public:
    static Phase start(std::string name, utils::Clock& clock = utils::real_clock());
    Phase(Phase&& other) noexcept;
    Phase& operator=(Phase&&) = delete;
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;
    ~Phase();

    // Ends a step: "[perf:<name>] <step> took <ms>ms (total <ms>ms)".
    void mark(std::string_view step);

private:
    Phase(std::string name, utils::Clock& clock);
    std::string name_;
    utils::Clock* clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    bool active_ = true;
};

}  // namespace utils::perf_utils
