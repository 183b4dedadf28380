/*
 * Names the sign-in flows for the log, picks the token slot of a mode and builds the account
 * record without its secrets.
 */
#include "state/accounts/minecraft_accounts.hpp"

#include <tandel_logging/log.hpp>

namespace state {

namespace {

constexpr const char* kTarget = "minecraft::auth::minecraft_auth";

}  // namespace

std::string_view auth_flow_name(AuthFlow flow) { return flow == AuthFlow::Sisu ? "Sisu" : "Direct"; }

Result<std::string> TandelCredentials::get_token_for_mode(bool experimental_mode) const {
    const auto& slot = experimental_mode ? experimental : production;
    if (slot) return slot->value;
    LOG_ERROR(kTarget, "No Tandel token found for {} mode.", experimental_mode ? "experimental" : "production");
    return Err(AppError::no_credentials());
}

Json public_account_json(const Credentials& account) {
    Json value = jr::to_value(account);
    // The full record is serialised first and four keys dropped by name, so a new secret in
    // Credentials must be added here too.
    for (const char* secret : {"access_token", "refresh_token", "tandel_credentials", "twitch_token"}) value.erase(secret);
    return value;
}

}  // namespace state
