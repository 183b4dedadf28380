#pragma once
// The timing the benchmarks share: the best wall time of a few runs of the same work, and the
// stop on a failed step.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace bench_timing {

// Ends the benchmark with "failed: <what>" when a step of its setup or work failed.
inline void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        exit(1);
    }
}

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
