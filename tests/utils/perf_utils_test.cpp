// Phase timing on a fake clock: the mark and end lines with their figures, and silence
// (no lines) when info logging is off.

#include <gtest/gtest.h>

#include "utils/fs_fixture.hpp"
#include "utils/perf_utils.hpp"

namespace {

using namespace std::chrono_literals;
using utils::perf_utils::Phase;

std::vector<std::string> perf_lines(const fs_fixture::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& l : log.lines())
        if (l.target == "utils::perf_utils" && l.level == tandel_logging::Level::Info) out.push_back(l.message);
    return out;
}

TEST(PhaseTiming, MarksAndTheEndLogStepAndTotalMilliseconds) {
    auto log = fs_fixture::LogCapture::install();
    // The clock stands still between the advance calls, so the logged figures depend only on the
    // steps below and not on how fast the test runs.
    utils::ManualClock clock;
    {
        // The inner block matters: the done line is written when the phase is destroyed, which has
        // to happen while the capture is still installed.
        auto phase = Phase::start("toggle_contents_batch", clock);
        clock.advance(120ms);
        phase.mark("pool");
        clock.advance(30ms + 999us);  // whole milliseconds, rounded down
        phase.mark("commit");
        clock.advance(7ms);
    }
    tandel_logging::set_logger(nullptr);
    // Each step counts from the previous mark and the total from the start. The total is cut to
    // whole milliseconds only when printed: 120 + 30.999 gives 150, and 7 more makes 157.999,
    // printed as 157.
    EXPECT_EQ(perf_lines(*log), (std::vector<std::string>{
                                    "[perf:toggle_contents_batch] pool took 120ms (total 120ms)",
                                    "[perf:toggle_contents_batch] commit took 30ms (total 150ms)",
                                    "[perf:toggle_contents_batch] done in 157ms",
                                }));
}

TEST(PhaseTiming, AnEarlyReturnStillEndsThePhaseOnce) {
    auto log = fs_fixture::LogCapture::install();
    utils::ManualClock clock;
    auto operation = [&](bool fail) -> Result<int> {
        auto phase = Phase::start("store_upsert", clock);
        clock.advance(5ms);
        // Returning here skips the mark, so the destructor's done line is the only one this call
        // leaves.
        if (fail) return Err(AppError::other("stopped"));
        phase.mark("commit");
        return 1;
    };
    (void)operation(true);
    auto moved = [&] {
        auto p = Phase::start("moved", clock);
        return p;  // the moved-from value writes nothing
    }();
    (void)moved;
    // The phase held in moved is still alive here and ends only after the comparison, so no line
    // of its own is expected.
    tandel_logging::set_logger(nullptr);
    EXPECT_EQ(perf_lines(*log), std::vector<std::string>{"[perf:store_upsert] done in 5ms"});
}

TEST(PhaseTiming, WarningLevelWritesNothing) {
    auto log = fs_fixture::LogCapture::install();
    // The level is process-wide, so it is put back below for the tests that follow.
    tandel_logging::set_max_level(tandel_logging::Level::Warn);
    utils::ManualClock clock;
    {
        auto phase = Phase::start("sweep", clock);
        clock.advance(10ms);
        phase.mark("leftovers");
    }
    tandel_logging::set_max_level(tandel_logging::Level::Trace);
    tandel_logging::set_logger(nullptr);
    // Looks at the whole capture rather than the filtered lines, so output at another level or
    // target would fail too.
    EXPECT_TRUE(log->lines().empty());
}

}  // namespace
