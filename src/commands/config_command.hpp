#pragma once
// The settings commands of the UI: `get_launcher_config` and `set_launcher_config`.
// Both wait until the settings file has been loaded.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/config_state.hpp"

namespace commands {

// No arguments; answers the current settings.
Result<nlohmann::json> get_launcher_config(const nlohmann::json& args);
// {"config": LauncherConfig}; refuses concurrent_downloads outside 1-10, stores the rest and
// answers with the record as it was sent.
Result<nlohmann::json> set_launcher_config(const nlohmann::json& args);

// The same on a given manager (the commands use the State's).
Result<nlohmann::json> get_launcher_config_on(state::ConfigManager& manager);
Result<nlohmann::json> set_launcher_config_on(state::ConfigManager& manager, const nlohmann::json& args);

}  // namespace commands
