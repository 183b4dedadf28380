#pragma once
// The timing the benchmarks share: the best wall time of a few runs of the same work, and the
// stop on a failed step.

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The wall time and the peak resident memory of one run of `work` in a child process of its
// own (fork; the work may exec another program), so no earlier peak of the benchmark hides it.
struct ChildFigures {
    double seconds = 0;
    long peak_kib = 0;
};
inline ChildFigures in_child(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
}

// The least time and the least peak of `rounds` runs in a child.
inline ChildFigures best_in_child(const std::function<void()>& work, int rounds = 3) {
    ChildFigures out = in_child(work);
    for (int i = 1; i < rounds; ++i) {
        const ChildFigures f = in_child(work);
        out.seconds = std::min(out.seconds, f.seconds);
        out.peak_kib = std::min(out.peak_kib, f.peak_kib);
    }
    return out;
}

}  // namespace bench_timing
