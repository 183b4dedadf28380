/*
 * Polls callbacks from a periodic job and detaches the recording when its program or screen is
 * gone, keeping no state between turns but the flag that skips the first call.
 */
#include "utils/game_watch.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "tandel_logging/log.hpp"

namespace utils::game_watch {

namespace {
constexpr const char* kTarget = "utils::game_watch";
}

void turn(const WatchSources& sources) {
    auto enabled = sources.clips_enabled();
    if (!enabled) {
        LOG_DEBUG(kTarget, "Game watch skipped a turn: {}", enabled.error().message());
        return;
    }
    if (!*enabled) return;

    if (auto pid = sources.attached(); pid && !sources.is_running(*pid)) {
        LOG_INFO(kTarget, "The recorded program (pid {}) is gone; detaching", *pid);
        sources.detach();
    }

    // Asked after the program check without returning, so one turn can call detach twice if a
    // screen is still remembered.
    if (sources.remembered_screen()) {
        const auto chosen = sources.chosen_screen();
        const auto screens = sources.screens();
        // An empty screen list matches nothing, so with the default `screens` a remembered screen
        // is dropped on every enabled turn.
        if (!chosen || std::find(screens.begin(), screens.end(), *chosen) == screens.end()) {
            LOG_INFO(kTarget, "No screen is chosen any more; stopping its recording");
            sources.detach();
        }
    }
}

PeriodicJob spawn(WatchSources sources, std::chrono::milliseconds interval, Clock& clock) {
    // The first turn comes one interval after the start.
    auto first = std::make_shared<bool>(true);
    return Runtime::global().every(
        interval,
        [sources = std::move(sources), first] {
            // The exchange yields true once; the shared pointer lets copies of the callback see
            // the same flag.
            if (std::exchange(*first, false)) return;
            turn(sources);
        },
        clock);
}

}  // namespace utils::game_watch
