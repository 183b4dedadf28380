#pragma once
// The Microsoft sign-in request chain: OAuth token, Xbox user token, XSTS, Minecraft services
// login and profile, with its errors, its retry of unreachable hosts and the offline rules.
//
// Every host, the relying parties, "SiteName" and the OAuth client id come from
// utils::Endpoints, so a fake's address changes where requests go but not what they say.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "utils/http_client.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"

namespace integrations::minecraft_auth {

using Json = utils::json_record::Json;

// The scopes the sign-in asks for.
inline constexpr std::string_view kOAuthScope = "XboxLive.signin offline_access";

// An Xbox token with its claims; also the shape of the XSTS answer.
struct DeviceToken {
    utils::Instant issue_instant;
    utils::Instant not_after;
    std::string token;
    std::map<std::string, Json> display_claims;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("IssueInstant", &DeviceToken::issue_instant),
                          jr::required("NotAfter", &DeviceToken::not_after),
                          jr::required("Token", &DeviceToken::token),
                          jr::required("DisplayClaims", &DeviceToken::display_claims)};
    }
    static constexpr std::string_view json_name = "DeviceToken";
};

// ---------------------------------------------------------------------------------------------
// Sign-in errors

enum class MinecraftAuthStep { GetOAuthToken, RefreshOAuthToken, SisuAuthorize, XstsAuthorize, MinecraftToken, MinecraftProfile };
std::string_view step_name(MinecraftAuthStep step);

// Why a request produced no usable answer.
struct TransportError {
    enum class Kind { Connect, Timeout, Other };
    Kind kind = Kind::Other;
    std::string message;
};
// Connect covers refused, unreachable and unresolvable hosts; Timeout the request's limit.
TransportError classify_transport_error(const utils::http_client::TransferError& error);

struct MinecraftAuthenticationError {
    enum class Kind { DeserializeResponse, Request, NoUserHash, XboxError };
    Kind kind = Kind::NoUserHash;
    MinecraftAuthStep step = MinecraftAuthStep::GetOAuthToken;
    std::string raw;        // DeserializeResponse: the answer body, masked
    std::string source;     // the reader's or transport's error text; XboxError: the sentence
    int status_code = 0;    // DeserializeResponse
    TransportError::Kind transport = TransportError::Kind::Other;  // Request

    static MinecraftAuthenticationError deserialize(MinecraftAuthStep step, std::string_view raw, std::string source,
                                                    int status);
    static MinecraftAuthenticationError request(MinecraftAuthStep step, TransportError error);
    static MinecraftAuthenticationError no_user_hash();
    static MinecraftAuthenticationError xbox(std::string message);

    std::string message() const;  // display text
    std::string debug() const;    // diagnostic form
    AppError into_app_error() const;
};

// The Xbox services' error answer (only read on a 401 of the XSTS request).
struct XboxErrorResponse {
    std::optional<std::uint64_t> xerr;
    std::optional<std::string> message;
    std::optional<std::string> redirect;
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("XErr", &XboxErrorResponse::xerr), jr::optional("Message", &XboxErrorResponse::message),
                          jr::optional("Redirect", &XboxErrorResponse::redirect)};
    }
    static constexpr std::string_view json_name = "XboxErrorResponse";
};

std::string xbox_error_to_message(std::uint64_t xerr, const std::optional<std::string>& redirect);

// ---------------------------------------------------------------------------------------------
// Answers of the chain

struct OAuthToken {
    std::uint64_t expires_in = 0;
    std::string access_token;
    std::string refresh_token;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("expires_in", &OAuthToken::expires_in),
                          jr::required("access_token", &OAuthToken::access_token),
                          jr::required("refresh_token", &OAuthToken::refresh_token)};
    }
    static constexpr std::string_view json_name = "OAuthToken";
};

struct MinecraftToken {
    std::string access_token;
    std::uint64_t expires_in = 0;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("access_token", &MinecraftToken::access_token),
                          jr::optional("expires_in", &MinecraftToken::expires_in)};
    }
    static constexpr std::string_view json_name = "MinecraftToken";
};

struct MinecraftProfile {
    std::optional<base::Uuid> id;
    std::string name;
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("id", &MinecraftProfile::id), jr::required("name", &MinecraftProfile::name)};
    }
    static constexpr std::string_view json_name = "MinecraftProfile";
};

// The durations of the sign-in; the defaults are the product's. Tests shorten them.
struct AuthTimings {
    std::chrono::milliseconds request_timeout{20'000};
    std::chrono::milliseconds retry_pause{250};
    std::chrono::milliseconds retry_budget{15'000};
    int max_attempts = 5;
    std::chrono::seconds refresh_threshold{12 * 3600};
};
AuthTimings auth_timings();
void set_auth_timings(const AuthTimings& timings);

using HttpOutcome = std::expected<utils::http_client::Response, utils::http_client::TransferError>;

// Sends `attempt()` until it gives an answer (any status), a transport error that is neither a
// connection failure nor a time-out, five sends, or the retry budget is spent.
HttpOutcome auth_retry(const std::function<HttpOutcome()>& attempt);

// The token endpoint request (POST, form body, "Accept: application/json", 20 s).
HttpOutcome direct_oauth_token(const std::map<std::string, std::string>& form);

// The Xbox Live user token for a Microsoft access token (step SisuAuthorize).
Result<std::string> xbox_authenticate_rps(const std::string& access_token);
// The XSTS token for the Minecraft services (step XstsAuthorize).
Result<DeviceToken> xsts_authorize_direct(const std::string& user_token);
// The Minecraft services login with an XSTS record; the bare error for the caller to wrap.
std::expected<MinecraftToken, MinecraftAuthenticationError> minecraft_token(DeviceToken xsts);
std::expected<MinecraftProfile, MinecraftAuthenticationError> minecraft_profile(const std::string& access_token);

// The answer's "Date" header as an instant, or now when absent or unreadable.
utils::Instant get_date_header(const utils::http_client::Response& response);
// Now plus expires_in seconds (86,400 when 0).
utils::Instant mc_token_expiry(std::uint64_t expires_in);
// 64 random bytes as 128 lower-case hex digits.
std::string generate_oauth_challenge();
// base64url (no padding) of SHA-256 of the text.
std::string pkce_challenge(std::string_view verifier);

// The offline rules: a reason to keep the cached credentials, or none.
std::optional<std::string> keep_cached_credentials_reason(const AppError& error);
bool is_offline_error(const AppError& error);

// The token endpoint's answer with the time the service issued it.
struct OAuthAnswer {
    OAuthToken token;
    utils::Instant issued;
};
// One token request of the chain (authorization code or refresh grant) at step `step`.
Result<OAuthAnswer> exchange_token(MinecraftAuthStep step, const std::map<std::string, std::string>& form);

// The profile answer with its text and status, for an error that quotes them.
struct ProfileAnswer {
    MinecraftProfile profile;
    std::string raw;
    int status = 0;
};
std::expected<ProfileAnswer, MinecraftAuthenticationError> fetch_profile(const std::string& access_token);

// `t` plus `seconds`.
utils::Instant plus_seconds(utils::Instant t, std::uint64_t seconds);

}  // namespace integrations::minecraft_auth
