#include "commands/modrinth_commands.hpp"

#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"

namespace commands::modrinth_commands {

namespace {
constexpr const char* kTarget = "commands::modrinth_commands";
}

Result<nlohmann::json> clear_content_cache_command(const nlohmann::json&) {
    LOG_INFO(kTarget, "Received clear_content_cache_command");
    const auto state = state::State::get();
    const auto stats = TRY(state->content_cache_manager->clear());
    return ordered_answer(jr::to_value(stats));
}

}  // namespace commands::modrinth_commands
