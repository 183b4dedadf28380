#pragma once
// The game-metadata commands of the UI.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/profiles/tandel_versions_state.hpp"

namespace commands {

// No arguments; answers the version manifest (from the cache when it reads, refreshed in the
// background).
Result<nlohmann::json> get_minecraft_versions(const nlohmann::json& args);

// No arguments; answers the standard-profile catalogue {"profiles": [...]}.
Result<nlohmann::json> get_standard_profiles(const nlohmann::json& args);
// The same on a given catalogue (the command uses the State's).
Result<nlohmann::json> get_standard_profiles_on(const state::TandelVersionManager& manager);

// {minecraftVersion}; the loader builds of the Fabric / Quilt meta service for that game
// version as full records, in the service's order.
Result<nlohmann::json> get_fabric_loader_versions(const nlohmann::json& args);
Result<nlohmann::json> get_quilt_loader_versions(const nlohmann::json& args);
// {minecraftVersion}; the Forge / NeoForge versions for that game version, newest first.
Result<nlohmann::json> get_forge_versions(const nlohmann::json& args);
Result<nlohmann::json> get_neoforge_versions(const nlohmann::json& args);

// {address}; the server's status as a ServerPingInfo. Never a command error: a failed ping
// answers with its "error".
Result<nlohmann::json> ping_minecraft_server(const nlohmann::json& args);

// {logContent}; the paste's address on the log paste service (the text is redacted first).
Result<nlohmann::json> upload_log_to_mclogs_command(const nlohmann::json& args);

}  // namespace commands
