#pragma once
// Starting the companion client for a profile of its kind: the current release installed, its
// resources prepared for the game version, the wardrobe carried into the instance, Discord
// presence left to the launcher when the launcher shows it, then "vantor-client" handed to the
// process manager, which watches it like any game. The player's session goes to the client's
// standard input, never into its arguments or a log line.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "minecraft/dto/piston_meta.hpp"
#include "state/accounts/minecraft_accounts.hpp"
#include "state/profiles/profile_state.hpp"

namespace state {
class State;
}

namespace minecraft::vantor::launch {

struct LaunchInput {
    state::profile_state::Profile profile;
    dto::PistonMeta version;
    std::string version_url;        // the version manifest entry's "url"
    std::filesystem::path java;     // the Java executable chosen for the profile
    std::filesystem::path instance; // the profile's game folder
    std::filesystem::path meta_dir; // the game-data folder
    std::optional<state::Credentials> credentials;
    std::optional<std::string> quick_play_singleplayer;
    std::optional<std::string> quick_play_multiplayer;
    // Copies the player's cosmetics selection into the instance; never fails the launch.
    std::function<void(const std::filesystem::path& instance)> wardrobe;
};

// Installs, prepares and starts the client; returns once the process manager started it.
Result<void> launch(const state::State& state, const LaunchInput& input);

// Sets one "key:value" line of "vantor-extras.txt" in `folder` (written in place): lines of
// that key (trimmed) go, the new line comes last, lines without ":" stay.
Result<void> set_extra(const std::filesystem::path& folder, std::string_view key, std::string_view value);

// The compact session record the client reads from its standard input:
// {"access_token","name","user_type":"msa","uuid":<32 hex digits>}, no line end.
std::string session_record(const state::Credentials& credentials);

// Lines of `text` split at "\n" (a "\r" before it dropped); a final line end gives no empty
// line. For the "key:value" settings files the client shares with the launcher.
std::vector<std::string> setting_lines(std::string_view text);
// The trimmed key of a "key:value" line; none for a line without ":".
std::optional<std::string_view> setting_key(std::string_view line);

}  // namespace minecraft::vantor::launch
