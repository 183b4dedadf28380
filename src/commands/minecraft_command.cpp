#include "commands/minecraft_command.hpp"

#include "minecraft/api/mc_api.hpp"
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

}  // namespace commands
