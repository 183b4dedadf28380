#pragma once
// The game watch: while clips are on, drops the recording target when the recorded program is
// gone or the chosen screen is no longer there. It knows the launcher only through the
// sources it is given, so a turn can be run directly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace utils::game_watch {

struct WatchSources {
    // Whether the clip settings have clips on; an error skips the turn (logged at debug level).
    std::function<Result<bool>()> clips_enabled;
    // The pid the engine is attached to, if any.
    std::function<std::optional<std::uint32_t>()> attached;
    // Whether a program with this pid still runs. This platform cannot tell: every pid is gone.
    std::function<bool(std::uint32_t)> is_running = [](std::uint32_t) { return false; };
    // The screen being recorded, if any.
    std::function<std::optional<std::string>()> remembered_screen;
    // The screen the clip settings choose (its device), if any.
    std::function<std::optional<std::string>()> chosen_screen;
    // The machine's screens (devices); none are listed on this platform.
    std::function<std::vector<std::string>()> screens = [] { return std::vector<std::string>{}; };
    // Drops the target (TargetCleared); its result is ignored.
    std::function<void()> detach;
};

inline constexpr std::chrono::milliseconds kInterval{2000};

// One check.
void turn(const WatchSources& sources);
// A turn every `interval` until the job is stopped or let go.
PeriodicJob spawn(WatchSources sources, std::chrono::milliseconds interval = kInterval, Clock& clock = real_clock());

}  // namespace utils::game_watch
