#pragma once
// Renewing a player's Twitch token with the Twitch identity service ("twitch_id" of the
// Endpoints table, path "/oauth2/token"). The launch runs the check
// state::MinecraftAuthStore::ensure_fresh_twitch_token before every game start with an account.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json_record.hpp"
#include "utils/runtime.hpp"

namespace integrations::twitch_auth {

struct TokenResponse {
    std::string access_token;
    std::string refresh_token;  // empty when the answer has none
    std::int64_t expires_in = 0;
    std::vector<std::string> scope;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("access_token", &TokenResponse::access_token),
                          jr::optional("refresh_token", &TokenResponse::refresh_token),
                          jr::required("expires_in", &TokenResponse::expires_in),
                          jr::optional("scope", &TokenResponse::scope)};
    }
    static constexpr std::string_view json_name = "TokenResponse";
};

struct TwitchErrorResponse {
    std::string message;  // empty when the answer has none

    static constexpr auto json_fields() { return jr::Fields{jr::optional("message", &TwitchErrorResponse::message)}; }
    static constexpr std::string_view json_name = "TwitchErrorResponse";
};

// A token is renewed when it expires at or before now plus this margin.
inline constexpr std::int64_t kRenewalMarginSeconds = 900;

struct RefreshFailure {
    enum class Kind { Permanent, Transient };
    std::string message;
    Kind kind = Kind::Transient;
};

struct RefreshedToken {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;  // seconds since the Unix epoch
    std::vector<std::string> scopes;
};

// One refresh_token grant. Permanent only for a 4xx (not 429) whose message names a dead
// refresh token; everything else (network, 429, 5xx, unexpected answer) is transient.
std::expected<RefreshedToken, RefreshFailure> refresh_token(const std::string& refresh_token,
                                                            utils::Clock& clock = utils::real_clock());

}  // namespace integrations::twitch_auth
