#pragma once
// The UI's store pages reach the product's store service only through this proxy: seven fixed
// (method, path) pairs pass, nothing else. Paths of the account sign in the active Minecraft
// account first (the store's challenge, answered through the Mojang session join), keep one
// store token per account for the life of the process (memory only) and renew it once when the
// store answers 401. The store's JSON answer is handed back unchanged.
//
// Failures of the proxy are CommandErrors of kind "StoreError", with the HTTP status whenever
// a server answered; a failure of the account lookup is the CommandError of its AppError.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "utils/http_client.hpp"

namespace state {
struct Credentials;
}

namespace commands::zarvo_store_command {

struct AllowedRequest {
    std::string_view method;
    std::string_view path;
    bool signed_in;  // the path needs the account's store token
};

// Compared byte for byte with the upper-cased method and the path as given (query included).
inline constexpr AllowedRequest kAllowList[] = {
    {"GET", "store", false},
    {"GET", "ranks", false},
    {"GET", "catalog/file?path=cosmetics/index.json", false},
    {"GET", "account", true},
    {"POST", "store/buy", true},
    {"POST", "streak/claim", true},
    {"POST", "milestone/claim", true},
};

template <class T>
using StoreResult = std::expected<T, CommandError>;

// A CommandError of kind "StoreError" without key or args, with the status when one is given.
CommandError store_error(std::string message, std::optional<std::uint16_t> status = std::nullopt);

// The whole request: allow-list, sign-in when needed, one renewal after a 401.
StoreResult<nlohmann::json> store_request(std::string_view method, std::string_view path,
                                          const std::optional<nlohmann::json>& body);

// The store token of the account (challenge, Mojang join, finish).
StoreResult<std::string> sign_in(const state::Credentials& account);

// One request to the store base + "/" + path: POST sends the body (or {}) as JSON, any other
// method a GET without body; a token goes out as "Bearer". Every status is a send.
StoreResult<utils::http_client::Response> send(std::string_view method, std::string_view path,
                                               const std::optional<nlohmann::json>& body,
                                               const std::optional<std::string>& token);

// The answer's JSON (null when empty or not JSON) for a 2xx status; otherwise the StoreError
// with that status and the answer's text member "error", else "request failed".
StoreResult<nlohmann::json> read_json(const utils::http_client::Response& response);

// IPC: {method, path, body?}.
Result<nlohmann::json> zarvo_store_request(const nlohmann::json& args);

// Tests: forgets every stored token, as a new process would.
void forget_tokens();
// Tests: the token stored for the account, if any.
std::optional<std::string> stored_token(const std::string& account_id);

}  // namespace commands::zarvo_store_command
