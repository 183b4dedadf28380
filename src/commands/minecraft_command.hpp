#pragma once
// The game-metadata commands of the UI.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands {

// No arguments; answers the version manifest (from the cache when it reads, refreshed in the
// background).
Result<nlohmann::json> get_minecraft_versions(const nlohmann::json& args);

}  // namespace commands
