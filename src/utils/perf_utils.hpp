#pragma once
// Step timing of multi-step operations: each mark logs how long the step took and the
// running total at info level; the end of the phase logs the total.

#include <chrono>
#include <string>
#include <string_view>

namespace utils::perf_utils {

class Phase {
public:
    static Phase start(std::string name);
    Phase(Phase&& other) noexcept;
    Phase& operator=(Phase&&) = delete;
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;
    ~Phase();

    // Ends a step: "[perf:<name>] <step> took <ms>ms (total <ms>ms)".
    void mark(std::string_view step);

private:
    explicit Phase(std::string name);
    std::string name_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    bool active_ = true;
};

}  // namespace utils::perf_utils
