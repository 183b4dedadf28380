/*
 * Keeps the permission nodes of one account in memory and answers which requested nodes they
 * grant. refresh_permissions fetches the nodes and replaces the whole cache state at once; the
 * queries read it under a shared lock, and granted_nodes compares the cached account with the
 * active one first. A missing token or a failed fetch returns before the cache is touched, so the
 * former nodes stay in force for their account. The queries never fetch, so they grant nothing
 * until a refresh has succeeded.
 */
#include "commands/permissions_command.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <tandel_logging/log.hpp>

#include "error/try.hpp"
#include "integrations/tandel_api.hpp"
#include "state/state_manager.hpp"

namespace commands::permissions_command {

namespace {

constexpr const char* kTarget = "commands::permissions_command";

// Swaps in a complete state under the exclusive lock, so no reader sees one account's nodes beside
// another's id. The lock is released on return, before the callers emit their event, so a listener
// can read the cache at once.
void replace_cache(PermissionCacheState next) {
    auto& c = cache();
    std::unique_lock lock(c.mu);
    c.state = std::move(next);
}

// To every window; a failure to emit is of no consequence.
void emit_changed(const state::State& s) {
    if (!s.event_state) return;
    if (auto sink = s.event_state->sink()) (void)sink->emit_all(kPermissionsChangedEvent, "null");
}

// No account manager and no active account give the same empty answer, which granted_nodes takes
// as nothing granted.
std::optional<std::string> active_account_id(const state::State& s) {
    if (!s.minecraft_account_manager) return std::nullopt;
    const auto id = s.minecraft_account_manager->active_account_id();
    if (!id) return std::nullopt;
    return id->to_string();
}

Result<std::string> string_arg(const nlohmann::json& args, const char* key, std::string_view command) {
    if (args.is_object())
        if (auto it = args.find(key); it != args.end() && it->is_string()) return it->get<std::string>();
    return Err(AppError::invalid_input(fmt::format("invalid args `{}` for command `{}`: expected a string", key, command)));
}

// An empty array passes, as all_of is true for it. A single element that is not a string refuses
// the whole request; it is not skipped.
Result<std::vector<std::string>> strings_arg(const nlohmann::json& args, const char* key, std::string_view command) {
    if (args.is_object())
        if (auto it = args.find(key); it != args.end() && it->is_array() &&
                                      std::all_of(it->begin(), it->end(), [](const auto& v) { return v.is_string(); }))
            return it->get<std::vector<std::string>>();
    return Err(AppError::invalid_input(
        fmt::format("invalid args `{}` for command `{}`: expected a sequence of strings", key, command)));
}

}  // namespace

// Takes no lock itself; get_cached_permissions holds the shared lock around the call.
nlohmann::json PermissionCacheState::to_json() const {
    nlohmann::json out = nlohmann::json::object();
    out["nodes"] = nodes;
    out["last_fetched"] = last_fetched ? nlohmann::json(utils::to_rfc3339(*last_fetched)) : nlohmann::json(nullptr);
    out["last_account_id"] = last_account_id ? nlohmann::json(*last_account_id) : nlohmann::json(nullptr);
    return out;
}

PermissionCache& cache() {
    static PermissionCache* instance = new PermissionCache();  // lives until the process ends
    return *instance;
}

std::vector<std::string> granted_nodes(const std::vector<std::string>& requested,
                                       const std::optional<std::string>& active_account_id) {
    std::vector<std::string> out;
    const auto& c = cache();
    std::shared_lock lock(c.mu);
    // The missing id is tested first because an empty cache has no id either, and two empty
    // optionals compare equal.
    if (!active_account_id || c.state.last_account_id != active_account_id) return out;
    const std::unordered_set<std::string> held(c.state.nodes.begin(), c.state.nodes.end());
    const bool everything = held.contains("*");
    for (const auto& node : requested) {
        // With "shop.*" held, "shop.items.buy" is cut at 10 to try "shop.items.*", then at 4 to
        // try "shop.*", which grants it. The test for cut == 0 ends the loop on a leading dot;
        // there cut - 1 would wrap round and rfind would start again from the end.
        bool granted = everything || held.contains(node);
        // Ancestors, longest first: for a.b.c the wildcards a.b.* and then a.*.
        for (auto cut = node.rfind('.'); !granted && cut != std::string::npos;
             cut = cut == 0 ? std::string::npos : node.rfind('.', cut - 1))
            granted = held.contains(node.substr(0, cut) + ".*");
        if (granted) out.push_back(node);
    }
    return out;
}

bool has_permission_internal(const std::string& node, const std::optional<std::string>& active_account_id) {
    return !granted_nodes({node}, active_account_id).empty();
}

Result<nlohmann::json> refresh_permissions(const nlohmann::json&) {
    auto s = state::State::get();
    const bool experimental = s->config_manager->is_experimental_mode();
    auto account = TRY(s->minecraft_account_manager->get_active_account());
    if (!account) {
        LOG_DEBUG(kTarget, "[Permissions] No active account, clearing cache");
        // Having no active account is a normal state: the cache is emptied, the windows are told
        // and the command succeeds.
        replace_cache({});
        emit_changed(*s);
        return nlohmann::json(nullptr);
    }
    const std::string id = account->id.to_string();
    auto token = account->tandel_credentials.get_token_for_mode(experimental);
    if (!token) {
        LOG_WARN(kTarget, "[Permissions] No Tandel token for account {} (experimental={}): {}", id, experimental,
                 token.error().message());
        return Err(std::move(token).error());
    }
    // Runs without the cache lock, so queries go on with the former state while the request is
    // under way.
    auto nodes = integrations::tandel_api::get_user_permissions(id, *token, experimental);
    if (!nodes) {
        LOG_WARN(kTarget, "[Permissions] Refresh failed: {}", nodes.error().message());
        return Err(std::move(nodes).error());
    }
    // std::unique removes equal neighbours only, so the sort must come first: b, a, b becomes a,
    // b, b and then a, b.
    std::sort(nodes->begin(), nodes->end());
    nodes->erase(std::unique(nodes->begin(), nodes->end()), nodes->end());
    // Logged before the list is moved into the cache, after which its size says nothing.
    LOG_INFO(kTarget, "[Permissions] Cached {} node(s) for {}", nodes->size(), id);
    // The id is the one the nodes were requested for. If the player switches accounts meanwhile,
    // granted_nodes finds a different active id and grants nothing from them.
    replace_cache(PermissionCacheState{std::move(*nodes), utils::Instant::now(), id});
    emit_changed(*s);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> get_cached_permissions(const nlohmann::json&) {
    const auto& c = cache();
    std::shared_lock lock(c.mu);
    return c.state.to_json();
}

Result<nlohmann::json> has_permission(const nlohmann::json& args) {
    const auto node = TRY(string_arg(args, "node", "has_permission"));
    auto s = state::State::get();
    return nlohmann::json(has_permission_internal(node, active_account_id(*s)));
}

Result<nlohmann::json> get_granted_permissions(const nlohmann::json& args) {
    const auto nodes = TRY(strings_arg(args, "nodes", "get_granted_permissions"));
    auto s = state::State::get();
    return nlohmann::json(granted_nodes(nodes, active_account_id(*s)));
}

namespace testing {
// Emits no event, unlike the clearing in refresh_permissions.
void reset_cache() { replace_cache({}); }
}  // namespace testing

}  // namespace commands::permissions_command
