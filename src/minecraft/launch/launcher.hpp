#pragma once
// The game launcher: the launch parameters that the installation fills step by step, and
// the launcher object that turns them into a running game.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "minecraft/auth/minecraft_auth.hpp"
#include "minecraft/dto/piston_meta.hpp"
#include "state/profile_state.hpp"
#include "utils/uuid.hpp"

namespace minecraft::launch::launcher {

struct MinecraftLaunchParameters {
    std::string main_class;
    std::vector<std::filesystem::path> additional_libraries;
    std::vector<std::string> jvm_args;   // loader, custom, one-off, add-mods, logging configuration
    std::vector<std::string> game_args;  // loader, then the profile's extra game arguments
    std::optional<std::filesystem::path> custom_client_path;
    std::optional<std::string> minecraft_arguments;
    std::optional<std::string> quick_play_singleplayer;
    std::optional<std::string> quick_play_multiplayer;
    utils::Uuid profile_id;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size;
    std::uint32_t memory_max_mb = 0;
    bool is_experimental = false;

    MinecraftLaunchParameters with_main_class(std::string main) && {
        main_class = std::move(main);
        return std::move(*this);
    }
};

struct MinecraftLauncher {
    std::filesystem::path java_path;
    std::filesystem::path game_directory;
    std::optional<auth::Credentials> credentials;

    // Starts the game. Not implemented yet: answers NotImplemented.
    Result<void> launch(const dto::PistonMeta& meta, MinecraftLaunchParameters parameters,
                        std::optional<state::profile_state::Profile> profile) const;
};

}  // namespace minecraft::launch::launcher
