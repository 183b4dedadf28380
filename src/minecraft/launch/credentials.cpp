/*
 * Picks the account for a launch from the state's account store, either by a profile's preference
 * or by an explicit id or name. The store's lookups answer on two levels, an error or a possibly
 * empty result, and the functions differ in what they do with each. The profile route treats both
 * as a reason to fall back to the active account, while the explicit route reports them and never
 * switches to another account.
 */
#include "minecraft/launch/credentials.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "base/uuid.hpp"
#include "utils/text_case.hpp"

namespace minecraft::launch::credentials {

namespace {

constexpr const char* kTarget = "commands::profile_command";

// Turns a failed lookup and an empty one into the same no-credentials error, so callers need to
// handle one case.
Result<state::Credentials> active_account(state::MinecraftAuthStore& store) {
    auto active = store.get_active_account();
    if (!active) {
        LOG_INFO(kTarget, "Error getting active account: {}", active.error().message());
        return Err(AppError::no_credentials());
    }
    if (!*active) return Err(AppError::no_credentials());
    return std::move(**active);
}

// Unlike active_account, this passes the store's error on unchanged and uses missing_text only
// when the lookup worked but found no account.
Result<state::Credentials> refreshed_named(state::MinecraftAuthStore& store, const base::Uuid& id, bool experimental,
                                          std::string missing_text) {
    auto found = store.get_account_by_id_with_refresh(id, experimental);
    if (!found) return Err(found.error());
    if (!*found) return Err(AppError::other(std::move(missing_text)));
    LOG_INFO(kTarget, "[CLI --account] launching as '{}' ({})", (*found)->username, (*found)->id.to_string());
    return std::move(**found);
}

}  // namespace

Result<state::Credentials> resolve_credentials_for_profile(const state::State& state,
                                                          const state::profile_state::Profile& profile,
                                                          bool experimental) {
    auto& store = *state.minecraft_account_manager;
    if (!profile.preferred_account_id) {
        LOG_INFO(kTarget, "[Command] No preferred account set. Using global active account.");
        return active_account(store);
    }
    const std::string id = profile.preferred_account_id->to_string();
    LOG_INFO(kTarget, "[Command] Profile has preferred account set: {}. Attempting to use it.", id);
    // A failed refresh and an unknown id both drop through to the active account at the end; only
    // a found account returns from inside the branches.
    auto preferred = store.get_account_by_id_with_refresh(*profile.preferred_account_id, experimental);
    if (!preferred) {
        LOG_WARN(kTarget, "[Command] Error getting/refreshing preferred account: {}. Falling back to global active account.",
                 preferred.error().message());
    } else if (!*preferred) {
        LOG_WARN(kTarget, "[Command] Preferred account {} not found. Falling back to global active account.", id);
    } else {
        LOG_INFO(kTarget, "[Command] Successfully retrieved and refreshed preferred account: {}", (*preferred)->username);
        return std::move(**preferred);
    }
    return active_account(store);
}

Result<state::Credentials> resolve_credentials_for_account(const state::State& state, std::string_view account,
                                                          bool experimental) {
    auto& store = *state.minecraft_account_manager;
    // Text that parses as a UUID is settled here: if no account has that id, the names are not
    // tried.
    if (const auto id = base::Uuid::parse(account))
        return refreshed_named(store, *id, experimental, fmt::format("No account with UUID '{}'", account));

    const auto accounts = store.get_all_accounts();
    const auto match = std::ranges::find_if(
        accounts, [&](const state::Credentials& c) { return utils::iequals_ascii(c.username, account); });
    if (match == accounts.end()) {
        std::string names;
        // The separator depends on whether the list is still empty, giving for example "Alex,
        // Steve".
        for (const auto& c : accounts) names += (names.empty() ? "" : ", ") + c.username;
        if (names.empty()) names = "<none>";
        return Err(AppError::other(fmt::format("No account named '{}'. Available: {}", account, names)));
    }
    // The listed entry supplies just the id; the credentials returned come from a second lookup
    // that refreshes them. The account can be gone by then, hence the separate message.
    return refreshed_named(store, match->id, experimental, fmt::format("Account '{}' vanished during refresh", account));
}

}  // namespace minecraft::launch::credentials
