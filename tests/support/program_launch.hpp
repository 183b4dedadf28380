#pragma once
// A profile launched as a launch task's installation launches it at its end, through the
// program's launch environment, with `java` in the place of the Java runtime (a script that
// stands in for the game, or one that runs a real Java).

#include <filesystem>
#include <memory>

#include "commands/profile_launch_command.hpp"
#include "error/try.hpp"
#include "minecraft/installer.hpp"
#include "minecraft/launch/launcher.hpp"
#include "state/state_manager.hpp"

namespace program_launch {

inline Result<void> launch(const std::shared_ptr<state::State>& st, const state::profile_state::Profile& p,
                           const std::filesystem::path& java) {
    minecraft::dto::PistonMeta meta;
    meta.id = p.game_version;
    meta.type = "release";
    meta.main_class = "net.minecraft.client.main.Main";
    minecraft::launch::launcher::MinecraftLaunchParameters params;
    params.main_class = meta.main_class;
    params.profile_id = p.id;
    params.memory_max_mb = 512;
    const auto env = commands::profile_command::launch_environment(st);
    const minecraft::launch::launcher::MinecraftLauncher launcher{java, TRY(env.instance_path(p)), std::nullopt};
    return env.launch(launcher, meta, std::move(params), p);
}

}  // namespace program_launch
