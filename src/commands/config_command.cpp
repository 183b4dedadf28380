/*
 * Answers the two settings commands through the configuration manager: the plain forms take the
 * manager from the launcher state, and the `_on` forms do the work on whichever manager they are
 * given. The store step sits behind the range check.
 */
#include "commands/config_command.hpp"

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"

namespace commands {

namespace {

// The record with its keys in field order.
Result<nlohmann::json> to_answer(const state::LauncherConfig& config) { return ordered_answer(TRY(jr::try_to_value(config))); }

}  // namespace

Result<nlohmann::json> get_launcher_config_on(state::ConfigManager& manager) {
    TRY(manager.wait_loaded());
    return to_answer(manager.get_config());
}

Result<nlohmann::json> set_launcher_config_on(state::ConfigManager& manager, const nlohmann::json& args) {
    const auto config = TRY(args::required<state::LauncherConfig>(args, "config"));
    // Checked before the store, so a refused value such as 0 or 11 leaves the stored settings as
    // they were; 1 and 10 both pass.
    if (config.concurrent_downloads < 1 || config.concurrent_downloads > 10)
        return Err(AppError::other(
            fmt::format("Concurrent downloads must be between 1 and 10 (got: {})", config.concurrent_downloads)));
    TRY(manager.set_config(config));
    return to_answer(config);
}

Result<nlohmann::json> get_launcher_config(const nlohmann::json&) {
    auto state = state::State::get();
    return get_launcher_config_on(*state->config_manager);
}

Result<nlohmann::json> set_launcher_config(const nlohmann::json& args) {
    auto state = state::State::get();
    return set_launcher_config_on(*state->config_manager, args);
}

}  // namespace commands
