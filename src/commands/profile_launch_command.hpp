#pragma once
// One-off launches that change nothing stored: an existing profile started with runtime-only
// overrides, and a throw-away instance that lives only in memory. Both back the command line
// ("launch" and "temp") as well as their IPC commands.
//
// Not built yet: every operation here fails with "<name> is not implemented yet".

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "error/app_error.hpp"

namespace commands::profile_command {

// Runtime-only changes applied to a copy of the profile for one launch.
struct LaunchOverrides {
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::optional<std::string> loader_version;
    std::optional<std::string> pack;
};

// Starts the profile named by `profile_ref` (UUID or exact name) with the overrides as a
// background launch and comes back once it has been started.
Result<void> launch_profile_with_overrides(const std::string& profile_ref, const LaunchOverrides& overrides,
                                           std::optional<std::string> quick_play_singleplayer,
                                           std::optional<std::string> quick_play_multiplayer,
                                           const std::vector<std::string>& local_mods,
                                           std::optional<std::string> account, std::vector<std::string> jvm_args);

// The arguments of a throw-away launch.
struct TempLaunchArgs {
    std::string game_version;
    std::string loader;
    std::optional<std::string> loader_version;
    std::optional<std::string> pack;
    std::optional<std::string> name;
    std::optional<std::string> quick_play_singleplayer;
    std::optional<std::string> quick_play_multiplayer;
    std::vector<std::string> local_mods;
    std::optional<std::string> account;
    std::vector<std::string> jvm_args;

    // Reads the "temp" subcommand; an error is the text the caller logs.
    static std::expected<TempLaunchArgs, std::string> from_matches(const cli::SubcommandMatches& matches);
};

// Registers a throw-away profile in memory and starts it in the background; comes back once
// the launch has been started.
Result<void> launch_temp_profile(const TempLaunchArgs& args);

}  // namespace commands::profile_command
