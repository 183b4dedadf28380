/*
 * Describes how signed-in accounts are held in memory and mapped to JSON. Each record lists its
 * members in json_fields(), which pairs a key with a member pointer and marks it required or
 * optional, so one declaration serves both reading and writing. The records nest: AccountStore
 * holds Credentials, which in turn hold a TandelCredentials and perhaps a TwitchToken. They are
 * plain data without locks; the store that owns them does the guarding.
 */
#pragma once
// The records of "accounts.json": the signed-in accounts with their tokens and the stored
// device identity.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "integrations/minecraft_auth.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"

namespace state {

using Json = utils::json_record::Json;

// Credentials hold this as an optional, so a record without a flow stays distinct from either
// value. The token refresh runs the same direct chain for both and then stores Direct.
enum class AuthFlow { Sisu, Direct };
std::string_view auth_flow_name(AuthFlow flow);

}  // namespace state

// The JSON spelling of each flow. It matches what auth_flow_name() writes to the log, but the two
// lists are separate, so a new flow needs an entry in both.
template <>
struct utils::json_record::EnumNames<state::AuthFlow> {
    static constexpr std::array values = {std::pair{state::AuthFlow::Sisu, std::string_view("Sisu")},
                                          std::pair{state::AuthFlow::Direct, std::string_view("Direct")}};
};

namespace state {

struct TandelToken {
    std::string value;
    static constexpr auto json_fields() { return jr::Fields{jr::required("value", &TandelToken::value)}; }
    static constexpr std::string_view json_name = "TandelToken";
};

struct TandelCredentials {
    std::optional<TandelToken> production;
    std::optional<TandelToken> experimental;

    // The token of the mode (experimental slot when set, else production); no fallback.
    // An empty slot logs "No Tandel token found for <mode> mode." and gives NoCredentialsError.
    Result<std::string> get_token_for_mode(bool experimental_mode) const;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("production", &TandelCredentials::production),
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
        return jr::Fields{jr::required("access_token", &TwitchToken::access_token),
                          jr::required("refresh_token", &TwitchToken::refresh_token),
                          jr::required("expires", &TwitchToken::expires),
                          jr::optional("scopes", &TwitchToken::scopes)};
    }
    static constexpr std::string_view json_name = "TwitchToken";
};

// One account, found by id throughout the store. A token refresh replaces the tokens, their
// expiries and auth_flow; the other members survive it.
struct Credentials {
    base::Uuid id;
    std::string username;
    std::string access_token;
    std::string refresh_token;
    // End of life of the Microsoft access token, counted from its issue. The staleness check
    // before use reads mc_access_token_expires instead.
    utils::Instant expires;
    TandelCredentials tandel_credentials;
    // Switching the active account or storing an active one first clears this flag on the whole
    // list, so one account holds it afterwards.
    bool active = false;
    // Once stored as true, a later insert of the same account cannot turn it off, as the two
    // values are combined with OR.
    bool ignore_child_protection_warning = false;
    std::optional<AuthFlow> auth_flow;
    // End of life of access_token. Without a value the token counts as stale and is refreshed on
    // the next check.
    std::optional<utils::Instant> mc_access_token_expires;
    std::optional<TwitchToken> twitch_token;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &Credentials::id),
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

// A stored device identity: read, kept and written back unchanged; nothing here uses it.
struct SaveDeviceToken {
    std::string id;
    std::string private_key;
    std::string x;
    std::string y;
    integrations::minecraft_auth::DeviceToken token;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &SaveDeviceToken::id), jr::required("private_key", &SaveDeviceToken::private_key),
                          jr::required("x", &SaveDeviceToken::x), jr::required("y", &SaveDeviceToken::y),
                          jr::required("token", &SaveDeviceToken::token)};
    }
    static constexpr std::string_view json_name = "SaveDeviceToken";
};

struct AccountStore {
    std::vector<Credentials> accounts;
    std::optional<SaveDeviceToken> token;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("accounts", &AccountStore::accounts), jr::optional("token", &AccountStore::token)};
    }
    static constexpr std::string_view json_name = "AccountStore";
};

// The form the UI receives: the record without its secrets (access_token, refresh_token,
// tandel_credentials, twitch_token). Native callers keep the full record.
Json public_account_json(const Credentials& account);

}  // namespace state
