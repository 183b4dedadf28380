#include "commands/minecraft_command.hpp"

#include "minecraft/api/mc_api.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"

namespace commands {

Result<nlohmann::json> get_minecraft_versions(const nlohmann::json&) {
    LOG_DEBUG("commands::minecraft_command", "Command called: get_minecraft_versions");
    const auto service = minecraft::api::mc_api::MinecraftApiService::create();
    auto manifest = service.get_version_manifest();
    if (!manifest) {
        LOG_DEBUG("commands::minecraft_command", "Command failed: get_minecraft_versions");
        return Err(std::move(manifest).error());
    }
    LOG_DEBUG("commands::minecraft_command", "Command completed: get_minecraft_versions");
    return nlohmann::json::parse(minecraft::dto::version_manifest_to_compact(*manifest));
}

Result<nlohmann::json> get_standard_profiles(const nlohmann::json&) {
    LOG_INFO("commands::minecraft_command", "Executing get_standard_profiles command");
    auto state = state::State::get();
    return get_standard_profiles_on(*state->tandel_version_manager);
}

Result<nlohmann::json> get_standard_profiles_on(const state::TandelVersionManager& manager) {
    return nlohmann::json::parse(jr::to_text(manager.get_config()));
}

}  // namespace commands
