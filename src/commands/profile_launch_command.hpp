#pragma once
// Launching a profile.
//
//   launch_profile                  the profile as stored: records when and what was played,
//                                   resolves the account, starts the launch task and answers
//   abort_profile_launch            cancels a launch task that still runs
//   is_profile_launching            whether a launch task of the profile runs
//   launch_profile_with_overrides   an existing profile with runtime-only changes; nothing stored
//   launch_temp_profile             a throw-away instance that lives only in memory
//
// Every launch answers once its task has been started; the task installs whatever is missing
// and starts the game. `launch_profile` reports the outcome as "state_event" events, the
// one-off launches only to the log. The one-off launches back the command line ("launch",
// "temp") as well as their IPC commands.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/json_record.hpp"

namespace state {
class State;
}
namespace minecraft::installer {
struct InstallEnvironment;
}

namespace commands::profile_command {

// Runtime-only changes applied to a copy of the profile for one launch.
struct LaunchOverrides {
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::optional<std::string> loader_version;
    std::optional<std::string> pack;

    static constexpr std::string_view json_name = "LaunchOverrides";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("game_version", &LaunchOverrides::game_version),
                          jr::optional("loader", &LaunchOverrides::loader),
                          jr::optional("loader_version", &LaunchOverrides::loader_version),
                          jr::optional("pack", &LaunchOverrides::pack)};
    }
};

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

    static constexpr std::string_view json_name = "TempLaunchArgs";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("game_version", &TempLaunchArgs::game_version),
                          jr::required("loader", &TempLaunchArgs::loader),
                          jr::optional("loader_version", &TempLaunchArgs::loader_version),
                          jr::optional("pack", &TempLaunchArgs::pack),
                          jr::optional("name", &TempLaunchArgs::name),
                          jr::optional("quick_play_singleplayer", &TempLaunchArgs::quick_play_singleplayer),
                          jr::optional("quick_play_multiplayer", &TempLaunchArgs::quick_play_multiplayer),
                          jr::optional("local_mods", &TempLaunchArgs::local_mods, jr::NotNullable),
                          jr::optional("account", &TempLaunchArgs::account),
                          jr::optional("jvm_args", &TempLaunchArgs::jvm_args, jr::NotNullable)};
    }
};

// The quick-play target of a launch: the two given values as they are when at least one is
// given, else the profile's `quick_play_path` (with a "." a server, else a world).
struct QuickPlayTarget {
    std::optional<std::string> singleplayer;
    std::optional<std::string> multiplayer;
};
QuickPlayTarget choose_quick_play(std::optional<std::string> singleplayer, std::optional<std::string> multiplayer,
                                  const state::profile_state::Profile& profile);

// The profile named by a UUID (any profile the manager knows, standard ones included) or by
// its exact name.
Result<state::profile_state::Profile> resolve_profile_ref(const std::string& profile_ref);

// Applies the overrides to the profile copy; stops at the first invalid loader.
Result<void> apply_overrides(state::profile_state::Profile& profile, const LaunchOverrides& overrides);

// The jar files named by the texts: a folder gives its own jar files (one level, extension in
// any letter case), a jar file itself; anything missing or not a jar is skipped with a warning.
Result<std::vector<std::filesystem::path>> resolve_local_mod_paths(const std::vector<std::string>& texts);

// Starts the profile named by `profile_ref` with the overrides as a background launch and
// comes back once it has been started.
Result<void> launch_profile_with_overrides(const std::string& profile_ref, const LaunchOverrides& overrides,
                                           std::optional<std::string> quick_play_singleplayer,
                                           std::optional<std::string> quick_play_multiplayer,
                                           const std::vector<std::string>& local_mods,
                                           std::optional<std::string> account, std::vector<std::string> jvm_args);

// Registers a throw-away profile in memory and starts it in the background; comes back once
// the launch has been started.
Result<void> launch_temp_profile(const TempLaunchArgs& args);

// The installation's environment of every launch task: the State's (InstallEnvironment::of)
// with the player's cosmetics carried into a companion-client instance.
minecraft::installer::InstallEnvironment launch_environment(std::shared_ptr<state::State> state);

// ---- IPC commands ----

// {"id", "quickPlaySingleplayer", "quickPlayMultiplayer", "migrationInfo", "skipLastPlayedUpdate"} -> null
Result<nlohmann::json> launch_profile(const nlohmann::json& args);
// {"profileId"} -> null
Result<nlohmann::json> abort_profile_launch(const nlohmann::json& args);
// {"profileId"} -> true or false
Result<nlohmann::json> is_profile_launching(const nlohmann::json& args);
// {"profileRef", "overrides", "quickPlaySingleplayer", "quickPlayMultiplayer", "localMods", "account", "jvmArgs"} -> null
Result<nlohmann::json> launch_profile_with_overrides(const nlohmann::json& args);
// {"args": TempLaunchArgs} -> null
Result<nlohmann::json> launch_temp_profile(const nlohmann::json& args);

}  // namespace commands::profile_command
