/*
 * Redirects pack ids through a table of aliases kept in one store for the process, with a second
 * store for the fallback pack. Setters replace a whole config. The override "off" disables the
 * redirection but leaves the table in place.
 */
#include "state/curated_packs/pack_rollout.hpp"

#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"

namespace state::pack_rollout {

namespace {

constexpr std::string_view kRolloutTarget = "commands::pack_rollout_commands";
constexpr std::string_view kFallbackTarget = "commands::pack_fallback_commands";

}  // namespace

std::shared_ptr<Store<PackRolloutConfig>> storage() {
    // Created on the first call; later calls share the same object.
    static const auto store = std::make_shared<Store<PackRolloutConfig>>();
    return store;
}

std::shared_ptr<Store<PackFallbackConfig>> fallback_storage() {
    static const auto store = std::make_shared<Store<PackFallbackConfig>>();
    return store;
}

std::string rollout_override() {
    const auto state = State::try_get();
    // Before the state exists the mode is "auto", so aliases already apply.
    if (!state || !state->config_manager) return "auto";
    return state->config_manager->get_config().pack_rollout_override;
}

std::string resolve_effective_pack_id(std::string_view pack_id) {
    const std::string mode = rollout_override();
    if (mode == "off") return std::string(pack_id);
    const auto store = storage();
    // Held until the return value is copied, because the iterator points into the shared table.
    std::shared_lock lock(store->mu);
    const auto it = store->value.aliases.find(std::string(pack_id));
    // Only one step is followed: with A to B and B to C, A gives B.
    if (it == store->value.aliases.end() || it->second == pack_id) return std::string(pack_id);
    LOG_INFO(kRolloutTarget, "[PackRollout] override={} \u2192 resolving {} -> {}", mode, pack_id, it->second);
    return it->second;
}

void set_rollout_config(PackRolloutConfig config) {
    if (config.aliases.empty()) {
        LOG_INFO(kRolloutTarget, "[PackRollout] No rollout active (flagsmith returned empty aliases)");
    } else {
        LOG_INFO(kRolloutTarget, "[PackRollout] Rollout ACTIVE \u2014 {} alias(es):", config.aliases.size());
        for (const auto& [from, to] : config.aliases) LOG_INFO(kRolloutTarget, "[PackRollout]   {} \u2192 {}", from, to);
    }
    // Comes last because the move empties the config that the log lines read.
    storage()->replace(std::move(config));
}

PackRolloutStatus rollout_status() {
    PackRolloutStatus status;
    status.override_mode = rollout_override();
    status.aliases = storage()->copy().aliases;
    // With "off" the aliases are still listed, but active is false.
    status.active = status.override_mode != "off" && !status.aliases.empty();
    return status;
}

void set_fallback_config(PackFallbackConfig config) {
    LOG_INFO(kFallbackTarget, "[PackFallback] Fallback pack ID set to: {}", config.fallback_pack_id);
    fallback_storage()->replace(std::move(config));
}

namespace testing {

void reset_stores() {
    storage()->replace({});
    fallback_storage()->replace({});
}

}  // namespace testing

}  // namespace state::pack_rollout
