#pragma once
// The game launcher: the launch parameters that the installation fills step by step, and
// the launcher object that turns them into a running game.

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "state/content/mod_resolver.hpp"
#include "minecraft/dto/piston_meta.hpp"
#include "state/config_state.hpp"
#include "state/processes/process_state.hpp"
#include "state/profiles/profile_state.hpp"
#include "base/uuid.hpp"

namespace minecraft::launch::launcher {

struct MinecraftLaunchParameters {
    std::string main_class;
    std::vector<std::filesystem::path> additional_libraries;
    std::vector<std::string> jvm_args;   // loader, custom, one-off, add-mods, logging configuration
    std::vector<std::string> game_args;  // loader, then the profile's extra game arguments
    std::optional<std::filesystem::path> custom_client_path;
    std::optional<std::string> minecraft_arguments;
    // The folder of the asset index's objects laid out by name, for "${game_assets}" (the asset
    // step's answer); none: the "assets" folder.
    std::optional<std::filesystem::path> game_assets;
    std::optional<std::string> quick_play_singleplayer;
    std::optional<std::string> quick_play_multiplayer;
    std::optional<state::mod_resolver::ModResolutionReport> mod_resolution;
    base::Uuid profile_id;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size;
    std::uint32_t memory_max_mb = 0;
    bool is_experimental = false;

    MinecraftLaunchParameters with_main_class(std::string main) && {
        main_class = std::move(main);
        return std::move(*this);
    }
};

inline constexpr std::string_view kLauncherName = "tandelclient-launcher";
inline constexpr std::string_view kLauncherVersion = "3.0.0";
inline constexpr std::string_view kMasked = "*****";

// What a launch reaches outside itself; `launch` fills it from the shared State, tests give
// their own.
struct LaunchServices {
    // A fresh copy of the launcher configuration at each call.
    std::function<state::LauncherConfig()> config;
    std::filesystem::path meta_dir;  // the game-data folder
    std::filesystem::path root_dir;  // the launcher root (profile banners by relative path)
    std::function<bool()> discord_hands_off;
    // The asset buckets of a curated pack (its resolved definition's `assets`).
    std::function<Result<std::vector<std::string>>(const std::string& pack_id)> pack_assets;
    std::function<Result<std::filesystem::path>(const state::profile_state::Profile&)> mods_path;
    // The Twitch check of the account with this player id.
    std::function<Result<void>(const base::Uuid&)> ensure_fresh_twitch_token;
    std::function<Result<base::Uuid>(state::StartProcessRequest)> start_process;
    // Launch metadata sources (crash mod manifest).
    state::ManifestSources manifest;
};

struct MinecraftLauncher {
    std::filesystem::path java_path;
    std::filesystem::path game_directory;
    std::optional<state::Credentials> credentials;

    // Builds the Java command, runs the Twitch check, collects the launch metadata, clears
    // "logs/latest.log" and starts the game through the process manager of the shared State.
    // Only the start's error is returned; every other problem is logged.
    Result<void> launch(const dto::PistonMeta& meta, MinecraftLaunchParameters parameters,
                        std::optional<state::profile_state::Profile> profile) const;
    Result<void> launch_with(const LaunchServices& services, const dto::PistonMeta& meta,
                             MinecraftLaunchParameters parameters,
                             std::optional<state::profile_state::Profile> profile) const;

    // The Java command of the launch in its fixed argument order (logs as it goes).
    state::GameCommand build_command(const LaunchServices& services, const dto::PistonMeta& meta,
                                     const MinecraftLaunchParameters& parameters,
                                     const std::optional<state::profile_state::Profile>& profile) const;
};

// The services of the shared State.
LaunchServices state_launch_services();

// The command as logged: tokens after "-Dtandel.token=" and "--accessToken" and in a session
// argument ("token:...") masked, an argument with a space or double quote (or an empty one) in
// double quotes.
std::string display_command(const state::GameCommand& command);

// The words of a text split at ASCII white space (no quoting), as custom argument texts are read.
std::vector<std::string> split_whitespace(std::string_view text);

}  // namespace minecraft::launch::launcher
