#pragma once
// The cape commands of the UI: the active player's capes at the Minecraft services, the worn
// one, and putting one on or taking it off. Each asks the services anew.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::vanilla_cape_command {

// No arguments; the active player's capes. NoCredentialsError when nobody is signed in.
Result<nlohmann::json> get_owned_vanilla_capes(const nlohmann::json& args);
// No arguments; the worn cape or null.
Result<nlohmann::json> get_currently_equipped_vanilla_cape(const nlohmann::json& args);
// {capeId?}: puts that cape on; absent or null takes the worn one off. Null.
Result<nlohmann::json> equip_vanilla_cape(const nlohmann::json& args);
// No arguments; the cape catalogue (empty: nothing fills it). Needs no account.
Result<nlohmann::json> get_vanilla_cape_info(const nlohmann::json& args);
// No arguments; nothing to refresh, null. Needs no account.
Result<nlohmann::json> refresh_vanilla_cape_data(const nlohmann::json& args);

}  // namespace commands::vanilla_cape_command
