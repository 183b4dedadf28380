/*
 * Passes the page's presence text to the Discord manager. set_discord_state checks the arguments,
 * gets the State and hands the same arguments to set_discord_state_on, which reads them again and
 * sets the text.
 */
#include "commands/discord_command.hpp"

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "commands/command_args.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"

namespace commands::discord_command {

namespace {
constexpr const char* kTarget = "commands::process_command";
}

Result<nlohmann::json> set_discord_state_on(const nlohmann::json& args, state::DiscordManager& manager) {
    const auto state_type = TRY(args::required<std::string>(args, "stateType"));
    const auto profile_name = TRY(args::optional<std::string>(args, "profileName"));
    LOG_TRACE(kTarget, "[Discord RPC] set_discord_state called: state_type='{}', profile_name={}", state_type,
              profile_name ? fmt::format("Some({})", base::debug_quoted(*profile_name)) : "None");
    (void)manager.set_custom_state(state_type);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> set_discord_state(const nlohmann::json& args) {
    // Arguments are read before the state is awaited, as the dispatcher reads them.
    TRY(args::required<std::string>(args, "stateType"));
    // Read only so that a wrong type fails here; the value is dropped, because
    // set_discord_state_on reads the arguments itself.
    TRY(args::optional<std::string>(args, "profileName"));
    auto state = state::State::get();
    return set_discord_state_on(args, *state->discord_manager);
}

}  // namespace commands::discord_command
