/*
 * Connects two IPC commands to the fallback configuration held by state::pack_rollout: one
 * replaces it from the arguments, the other answers a copy of it as JSON.
 */
#include "commands/pack_fallback_commands.hpp"

#include "commands/command_args.hpp"
#include "state/curated_packs/pack_rollout.hpp"

namespace commands::pack_fallback_commands {

namespace pr = state::pack_rollout;

Result<nlohmann::json> set_pack_fallback_config(const nlohmann::json& args) {
    pr::set_fallback_config(TRY(args::required<pr::PackFallbackConfig>(args, "config")));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> get_pack_fallback_config(const nlohmann::json&) {
    return ordered_answer(jr::to_value(pr::fallback_storage()->copy()));
}

}  // namespace commands::pack_fallback_commands
