#pragma once
// The answers of the Twitch OAuth token endpoint, read when the launch step renews a player's
// Twitch token. The request itself and what is done with the answer belong to the launch.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json_record.hpp"

namespace minecraft::auth::twitch_auth {

struct TokenResponse {
    std::string access_token;
    std::string refresh_token;  // empty when the answer has none
    std::int64_t expires_in = 0;
    std::vector<std::string> scope;

    static constexpr auto json_fields() {
        return std::tuple{jr::required("access_token", &TokenResponse::access_token),
                          jr::optional("refresh_token", &TokenResponse::refresh_token),
                          jr::required("expires_in", &TokenResponse::expires_in),
                          jr::optional("scope", &TokenResponse::scope)};
    }
    static constexpr std::string_view json_name = "TokenResponse";
};

struct TwitchErrorResponse {
    std::string message;  // empty when the answer has none

    static constexpr auto json_fields() { return std::tuple{jr::optional("message", &TwitchErrorResponse::message)}; }
    static constexpr std::string_view json_name = "TwitchErrorResponse";
};

}  // namespace minecraft::auth::twitch_auth
