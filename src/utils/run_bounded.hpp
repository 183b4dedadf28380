#pragma once
// Runs jobs 0..count-1 on the shared runtime with at most `limit` in flight, each worker
// taking the next job as soon as its last one ends (a stream with a bounded buffer). Every
// job runs to its end; the results come back in the order the jobs finished, each with its
// job's index. `on_done` (optional) is called after each job, from the worker.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace utils {

using JobOutcome = std::pair<std::size_t, Result<void>>;

inline std::vector<JobOutcome> run_bounded(std::size_t count, std::size_t limit,
                                           const std::function<Result<void>(std::size_t)>& job,
                                           const std::function<void(const Result<void>&)>& on_done = {}) {
    std::vector<JobOutcome> outcomes;
    if (count == 0) return outcomes;
    outcomes.reserve(count);
    std::mutex mu;
    std::atomic<std::size_t> next{0};
    auto worker = [&]() {
        for (std::size_t i = next++; i < count; i = next++) {
            Result<void> r = job(i);
            if (on_done) on_done(r);
            std::lock_guard lock(mu);
            outcomes.emplace_back(i, std::move(r));
        }
    };
    const std::size_t workers = std::clamp<std::size_t>(limit, 1, count);
    std::vector<utils::Task<void>> tasks;
    tasks.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) tasks.push_back(utils::Runtime::global().spawn(worker));
    worker();  // the caller's thread is one of the workers
    for (auto& t : tasks) {
        if (auto joined = t.join(); !joined) {
            // A worker that died (a job threw) leaves its job without a result: report it.
            std::lock_guard lock(mu);
            outcomes.emplace_back(count, Err(joined.error()));
        }
    }
    return outcomes;
}

}  // namespace utils
