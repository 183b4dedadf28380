#include "minecraft/launch/launcher.hpp"

namespace minecraft::launch::launcher {

Result<void> MinecraftLauncher::launch(const dto::PistonMeta&, MinecraftLaunchParameters,
                                       std::optional<state::profile_state::Profile>) const {
    return Err(AppError::not_implemented("Starting the game is not implemented yet"));
}

}  // namespace minecraft::launch::launcher
