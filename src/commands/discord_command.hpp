#pragma once
// The UI's presence text: `set_discord_state` shows `stateType` as the custom presence
// (`profileName` is only logged). Presence problems never reach the page: the answer is null
// once the state exists.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace state {
class DiscordManager;
}

namespace commands::discord_command {

Result<nlohmann::json> set_discord_state(const nlohmann::json& args);
// The same with the manager given directly.
Result<nlohmann::json> set_discord_state_on(const nlohmann::json& args, state::DiscordManager& manager);

}  // namespace commands::discord_command
