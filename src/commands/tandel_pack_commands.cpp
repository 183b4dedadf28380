/*
 * Serves the pack catalogue held by the pack manager and refreshes it on request. The two reading
 * commands work on what the manager holds now and fetch nothing themselves, so they show newer
 * packs only after a refresh has succeeded. The refresh answers null, not the catalogue, so a
 * caller has to read again afterwards.
 */
#include "commands/tandel_pack_commands.hpp"

#include "commands/command_args.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/json_record.hpp"

namespace commands::tandel_pack_commands {

namespace {

constexpr std::string_view kTarget = "commands::profile_command";

}  // namespace

Result<nlohmann::json> get_tandel_packs(const nlohmann::json&) {
    LOG_INFO(kTarget, "Received command get_tandel_packs");
    const auto state = state::State::get();
    return ordered_answer(jr::to_value(state->tandel_pack_manager->get_config()));
}

Result<nlohmann::json> get_tandel_packs_resolved(const nlohmann::json&) {
    LOG_INFO(kTarget, "Received command get_tandel_packs_resolved");
    const auto state = state::State::get();
    auto config = state->tandel_pack_manager->get_config();
    // The keys stay the catalogue's own pack ids: rollout aliases play no part here.
    decltype(config.packs) resolved;
    // Results go into a separate map because config is being walked and also answers the lookups;
    // it is replaced only once the loop is done.
    for (const auto& [pack_id, pack] : config.packs) {
        auto definition = config.get_resolved_pack_definition(pack_id);
        if (!definition) {
            LOG_ERROR(kTarget, "Failed to resolve pack definition for ID '{}': {}", pack_id, definition.error().message());
            continue;
        }
        resolved.emplace(pack_id, std::move(*definition));
    }
    config.packs = std::move(resolved);
    return ordered_answer(jr::to_value(config));
}

Result<nlohmann::json> refresh_tandel_packs(const nlohmann::json&) {
    LOG_INFO(kTarget, "Refreshing Tandel packs via command...");
    const auto state = state::State::get();
    // The mode is read at each call, so a refresh after a mode switch fetches for the new mode.
    const bool experimental = state->config_manager->get_config().is_experimental;
    if (auto refreshed = state->tandel_pack_manager->fetch_and_update_config(experimental); !refreshed) {
        LOG_ERROR(kTarget, "Failed to refresh Tandel packs via command: {}", refreshed.error().message());
        return Err(std::move(refreshed).error());
    }
    LOG_INFO(kTarget, "Successfully refreshed Tandel packs via command.");
    return nlohmann::json(nullptr);
}

}  // namespace commands::tandel_pack_commands
