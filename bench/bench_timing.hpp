#pragma once
// The timing the benchmarks share: the best wall time of a few runs of the same work.

#include <algorithm>
#include <chrono>
#include <functional>

namespace bench_timing {

// The shortest of `rounds` runs, in seconds.
inline double best_seconds(const std::function<void()>& run, int rounds = 3) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace bench_timing
