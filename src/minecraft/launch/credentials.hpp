#pragma once
// The signed-in account a game launch plays with, returned with freshly refreshed tokens.
//
//   resolve_credentials_for_profile   the profile's preferred account when it is usable,
//                                     else the globally active one (every ordinary launch)
//   resolve_credentials_for_account   an account named on the command line or in the
//                                     one-off overrides: a player UUID or a player name
//
// Both go through the state's account store, which refreshes and saves as needed. There is
// no offline or guest fallback: no account means no launch.

#include <string_view>

#include "error/app_error.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "state/profiles/profile_state.hpp"

namespace state {
class State;
}

namespace minecraft::launch::credentials {

// The preferred account when set and found and refreshed, else the active account.
// NoCredentialsError ("User is not logged in, no credentials available!") when there is
// none or its lookup fails; the store's own error is only logged on that path.
Result<state::Credentials> resolve_credentials_for_profile(const state::State& state,
                                                          const state::profile_state::Profile& profile,
                                                          bool experimental);

// `account` as a UUID (any standard text form) is looked up by id only; anything else by
// player name, ASCII letter case ignored, the earlier stored account winning.
// Other "No account with UUID '<account>'", "No account named '<account>'. Available: <list>"
// or "Account '<account>' vanished during refresh"; store errors pass through.
Result<state::Credentials> resolve_credentials_for_account(const state::State& state, std::string_view account,
                                                          bool experimental);

}  // namespace minecraft::launch::credentials
