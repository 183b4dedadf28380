/*
 * Thin command handlers over `state::pack_rollout`: each reads its arguments where it has any,
 * calls the state module and wraps the result as JSON. They keep no state of their own.
 */
#include "commands/pack_rollout_commands.hpp"

#include "commands/command_args.hpp"
#include "state/curated_packs/pack_rollout.hpp"

namespace commands::pack_rollout_commands {

namespace pr = state::pack_rollout;

Result<nlohmann::json> set_pack_rollout_config(const nlohmann::json& args) {
    // The argument is read before the setter runs, so a missing or malformed "config" leaves the
    // table untouched.
    pr::set_rollout_config(TRY(args::required<pr::PackRolloutConfig>(args, "config")));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> get_pack_rollout_config(const nlohmann::json&) {
    return ordered_answer(jr::to_value(pr::storage()->copy()));
}

Result<nlohmann::json> get_pack_rollout_status(const nlohmann::json&) {
    return ordered_answer(jr::to_value(pr::rollout_status()));
}

Result<nlohmann::json> get_effective_pack_id(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<std::string>(args, "packId"));
    return nlohmann::json(pr::resolve_effective_pack_id(pack_id));
}

Result<nlohmann::json> is_pack_rollout_active(const nlohmann::json&) {
    return nlohmann::json(!pr::storage()->copy().aliases.empty());
}

Result<nlohmann::json> is_pack_aliased(const nlohmann::json& args) {
    const auto pack_id = TRY(args::required<std::string>(args, "packId"));
    // Compares the resolved id with the one given, so an id that resolves to itself answers false.
    return nlohmann::json(pr::resolve_effective_pack_id(pack_id) != pack_id);
}

}  // namespace commands::pack_rollout_commands
