#pragma once
// Microsoft sign-in and the account store.
//
//   records          Credentials, TandelCredentials, TandelToken, TwitchToken, AuthFlow,
//                    AccountStore ("accounts.json"), SaveDeviceToken, DeviceToken
//   errors           MinecraftAuthStep, MinecraftAuthenticationError, XboxErrorResponse,
//                    xbox_error_to_message
//   sign-in chain    auth_retry, direct_oauth_token, xbox_authenticate_rps, xsts_authorize_direct,
//                    minecraft_token, minecraft_profile, get_date_header, mc_token_expiry,
//                    generate_oauth_challenge, keep_cached_credentials_reason, is_offline_error
//   callback server  start_oauth_callback_server with its one-shot channel and the two pages
//   store            MinecraftAuthStore: load/save, list operations, browser sign-in, refresh
//
// Every host, the relying parties, "SiteName" and the OAuth client id come from
// utils::Endpoints, so a fake's address changes where requests go but not what they say.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/event_state.hpp"
#include "state/profile_state.hpp"  // the RFC 3339 codec of utils::Instant
#include "utils/http_client.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"
#include "utils/runtime.hpp"
#include "base/uuid.hpp"

namespace state {
class State;
}

namespace minecraft::auth {

using Json = utils::json_record::Json;

// ---------------------------------------------------------------------------------------------
// Records of "accounts.json"

enum class AuthFlow { Sisu, Direct };
std::string_view auth_flow_name(AuthFlow flow);

}  // namespace minecraft::auth

template <>
struct utils::json_record::EnumNames<minecraft::auth::AuthFlow> {
    static constexpr std::array values = {std::pair{minecraft::auth::AuthFlow::Sisu, std::string_view("Sisu")},
                                          std::pair{minecraft::auth::AuthFlow::Direct, std::string_view("Direct")}};
};

namespace minecraft::auth {

struct TandelToken {
    std::string value;
    static constexpr auto json_fields() { return std::tuple{jr::required("value", &TandelToken::value)}; }
    static constexpr std::string_view json_name = "TandelToken";
};

struct TandelCredentials {
    std::optional<TandelToken> production;
    std::optional<TandelToken> experimental;

    // The token of the mode (experimental slot when set, else production); no fallback.
    // An empty slot logs "No Tandel token found for <mode> mode." and gives NoCredentialsError.
    Result<std::string> get_token_for_mode(bool experimental_mode) const;

    static constexpr auto json_fields() {
        return std::tuple{jr::optional("production", &TandelCredentials::production),
                          jr::optional("experimental", &TandelCredentials::experimental)};
    }
    static constexpr std::string_view json_name = "TandelCredentials";
};

struct TwitchToken {
    std::string access_token;
    std::string refresh_token;
    utils::Instant expires;
    std::vector<std::string> scopes;
    static constexpr auto json_fields() {
        return std::tuple{jr::required("access_token", &TwitchToken::access_token),
                          jr::required("refresh_token", &TwitchToken::refresh_token),
                          jr::required("expires", &TwitchToken::expires),
                          jr::optional("scopes", &TwitchToken::scopes)};
    }
    static constexpr std::string_view json_name = "TwitchToken";
};

struct Credentials {
    base::Uuid id;
    std::string username;
    std::string access_token;
    std::string refresh_token;
    utils::Instant expires;
    TandelCredentials tandel_credentials;
    bool active = false;
    bool ignore_child_protection_warning = false;
    std::optional<AuthFlow> auth_flow;
    std::optional<utils::Instant> mc_access_token_expires;
    std::optional<TwitchToken> twitch_token;

    static constexpr auto json_fields() {
        return std::tuple{jr::required("id", &Credentials::id),
                          jr::required("username", &Credentials::username),
                          jr::required("access_token", &Credentials::access_token),
                          jr::required("refresh_token", &Credentials::refresh_token),
                          jr::required("expires", &Credentials::expires),
                          jr::required("tandel_credentials", &Credentials::tandel_credentials),
                          jr::required("active", &Credentials::active),
                          jr::optional("ignore_child_protection_warning", &Credentials::ignore_child_protection_warning),
                          jr::optional("auth_flow", &Credentials::auth_flow),
                          jr::optional("mc_access_token_expires", &Credentials::mc_access_token_expires),
                          jr::optional("twitch_token", &Credentials::twitch_token)};
    }
    static constexpr std::string_view json_name = "Credentials";
};

// An Xbox token with its claims; also the shape of the XSTS answer.
struct DeviceToken {
    utils::Instant issue_instant;
    utils::Instant not_after;
    std::string token;
    std::map<std::string, Json> display_claims;
    static constexpr auto json_fields() {
        return std::tuple{jr::required("IssueInstant", &DeviceToken::issue_instant),
                          jr::required("NotAfter", &DeviceToken::not_after),
                          jr::required("Token", &DeviceToken::token),
                          jr::required("DisplayClaims", &DeviceToken::display_claims)};
    }
    static constexpr std::string_view json_name = "DeviceToken";
};

// A stored device identity: read, kept and written back unchanged; nothing here uses it.
struct SaveDeviceToken {
    std::string id;
    std::string private_key;
    std::string x;
    std::string y;
    DeviceToken token;
    static constexpr auto json_fields() {
        return std::tuple{jr::required("id", &SaveDeviceToken::id), jr::required("private_key", &SaveDeviceToken::private_key),
                          jr::required("x", &SaveDeviceToken::x), jr::required("y", &SaveDeviceToken::y),
                          jr::required("token", &SaveDeviceToken::token)};
    }
    static constexpr std::string_view json_name = "SaveDeviceToken";
};

struct AccountStore {
    std::vector<Credentials> accounts;
    std::optional<SaveDeviceToken> token;
    static constexpr auto json_fields() {
        return std::tuple{jr::required("accounts", &AccountStore::accounts), jr::optional("token", &AccountStore::token)};
    }
    static constexpr std::string_view json_name = "AccountStore";
};

// The form the UI receives: the record without its secrets (access_token, refresh_token,
// tandel_credentials, twitch_token). Native callers keep the full record.
Json public_account_json(const Credentials& account);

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
        return std::tuple{jr::optional("XErr", &XboxErrorResponse::xerr), jr::optional("Message", &XboxErrorResponse::message),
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
        return std::tuple{jr::required("expires_in", &OAuthToken::expires_in),
                          jr::required("access_token", &OAuthToken::access_token),
                          jr::required("refresh_token", &OAuthToken::refresh_token)};
    }
    static constexpr std::string_view json_name = "OAuthToken";
};

struct MinecraftToken {
    std::string access_token;
    std::uint64_t expires_in = 0;
    static constexpr auto json_fields() {
        return std::tuple{jr::required("access_token", &MinecraftToken::access_token),
                          jr::optional("expires_in", &MinecraftToken::expires_in)};
    }
    static constexpr std::string_view json_name = "MinecraftToken";
};

struct MinecraftProfile {
    std::optional<base::Uuid> id;
    std::string name;
    static constexpr auto json_fields() {
        return std::tuple{jr::optional("id", &MinecraftProfile::id), jr::required("name", &MinecraftProfile::name)};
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

// ---------------------------------------------------------------------------------------------
// Loopback callback server

// The receiving end of the callback's one-shot channel: a code, an error, or closed when the
// server stopped before delivering.
class OneShot {
public:
    struct Inner {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Result<std::string>> value;
        bool closed = false;
    };
    explicit OneShot(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

    enum class Poll { Empty, Value, Closed };
    // Waits at most `limit` for a value or the close.
    Poll wait_for(std::chrono::milliseconds limit, std::optional<Result<std::string>>& out) const;

private:
    std::shared_ptr<Inner> inner_;
};

extern const std::string_view kSuccessPage;
extern const std::string_view kFailurePage;

struct CallbackShared;

struct OAuthCallbackServer {
    utils::Task<void> task;  // serves until cancelled; cancelling stops the server
    OneShot receiver;
    std::shared_ptr<CallbackShared> shared;

    // The sign-in's `state`: only a redirect that carries it delivers anything.
    void expect_state(std::string state) const;
};

Result<OAuthCallbackServer> start_oauth_callback_server(std::uint16_t port, std::string_view success_page,
                                                        std::string_view failure_page);

// ---------------------------------------------------------------------------------------------
// The store

struct DirectOAuthSession {
    std::string code_verifier;
    std::string code_challenge;
    std::string state;
    std::string redirect_uri;
    std::string auth_url;
};

class MinecraftAuthStore {
public:
    // Creates the folder of `path` when missing and loads the file (start-up, phase 1).
    static Result<std::shared_ptr<MinecraftAuthStore>> create(std::filesystem::path path);
    explicit MinecraftAuthStore(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Reads "accounts.json": absent -> empty; not a valid document -> moved aside to
    // "accounts.json.corrupted.<UTC time>" and empty; unreadable or not UTF-8 -> Io.
    Result<void> load();
    // Writes the whole document (0600, atomically) and republishes the log redactions.
    Result<void> save();

    std::vector<Credentials> get_all_accounts() const;
    std::optional<Credentials> get_account_by_id(const base::Uuid& id) const;
    Result<void> update_or_insert(Credentials credentials);
    Result<void> remove_account(const base::Uuid& id);
    Result<void> set_active_account(const base::Uuid& id);
    // The id of the account marked active, read as stored: no refresh, no fallback.
    std::optional<base::Uuid> active_account_id() const;
    // Replaces only the token fields (access_token, refresh_token, expires, auth_flow,
    // mc_access_token_expires) of the stored account with fresh.id and saves. false, and
    // nothing saved, when no such account is stored. Every other field stays, `active` too.
    Result<bool> update_tokens(const Credentials& fresh);
    // Replaces the Twitch token of the first account with the id (none clears it) and saves.
    // Unknown id: AccountError "Account with ID <id> not found", nothing saved.
    Result<void> set_twitch_token(const base::Uuid& id, std::optional<TwitchToken> token);
    // Takes a Twitch token renewed elsewhere: applied (and saved) only when the account
    // exists, already holds a Twitch token and the new one expires strictly later.
    Result<bool> adopt_rotated_twitch_token(const base::Uuid& id, TwitchToken token);
    // Before a launch: renews the account's Twitch token when it expires within 900 s, clears
    // it when Twitch says the refresh token is dead, keeps it on a transient failure. One
    // check at a time in the whole program. Errors are only the store's.
    Result<void> ensure_fresh_twitch_token(const base::Uuid& id, utils::Clock& clock = utils::real_clock());

    // Browser sign-in.
    Result<DirectOAuthSession> begin_direct_oauth(const std::string& redirect_uri) const;
    Result<Credentials> login_finish_direct_oauth_with_events(const std::string& code, const DirectOAuthSession& session,
                                                              const base::Uuid& event_id);

    // Accounts with renewed tokens.
    Result<std::optional<Credentials>> get_active_account();
    Result<std::optional<Credentials>> get_account_by_id_with_refresh(const base::Uuid& account_id, bool experimental);
    Result<std::optional<Credentials>> update_tandel_and_microsoft_token(const Credentials& credentials, bool experimental);
    Result<Credentials> refresh_token(Credentials credentials);
    Result<Credentials> refresh_token_direct(Credentials credentials);
    Result<std::pair<Credentials, bool>> refresh_tandel_token_if_necessary(const Credentials& credentials, bool force,
                                                                          bool experimental) const;

    static Result<void> emit_login_progress_event(const state::State& state, const base::Uuid& event_id,
                                                  state::EventType type, std::string message,
                                                  std::optional<double> progress);
    static void emit_login_error_event(std::shared_ptr<state::State> state, const base::Uuid& event_id,
                                       std::string error);

private:
    // Replaces the token fields of the stored account with the same id, if it still exists.
    bool write_back_tokens(const Credentials& fresh);

    std::filesystem::path path_;
    mutable std::shared_mutex accounts_mu_;
    std::vector<Credentials> accounts_;
    mutable std::shared_mutex device_mu_;
    std::optional<SaveDeviceToken> device_token_;
    std::mutex save_mu_;
};

// Tells the log redactor every known player name and UUID.
void publish_log_redactions(const std::vector<Credentials>& accounts);

// The offline event for the account's name (nothing when no State is published).
Result<void> emit_offline_mode(const std::string& username);

}  // namespace minecraft::auth

