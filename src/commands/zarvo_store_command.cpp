/*
 * Passes a fixed set of requests on to the store and hands back its JSON. store_request looks the
 * pair up in the allow-list; an open path is sent at once, while an account path first needs a
 * token, taken from the map in memory or fetched by sign_in. send reports only transport failures
 * as errors and leaves the status to its caller, which is how store_request can notice a 401, sign
 * in again and repeat the request once. read_json then turns the final response into a value or an
 * error. The map is shared by all calls and guarded by its own mutex.
 */
#include "commands/zarvo_store_command.hpp"

#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/text_case.hpp"

namespace commands::zarvo_store_command {

namespace {

constexpr std::string_view kTarget = "commands::zarvo_store_command";

using utils::http_client::HttpClient;
using utils::http_client::Request;
using utils::http_client::Response;

// Account id -> store token, for the life of the process. The lock is held only while one
// entry is read or written, never across a request.
struct Tokens {
    std::mutex mu;
    std::map<std::string, std::string> by_account;
};

// The map is built on first use, and the language makes that safe when several threads arrive
// together.
Tokens& tokens() {
    static Tokens t;
    return t;
}

void store_token(const std::string& account, std::string token) {
    auto& t = tokens();
    std::lock_guard lock(t.mu);
    // A renewed token has to replace the refused one; a plain insert would keep the old entry.
    // When two calls sign in the same account at once, the later store wins.
    t.by_account.insert_or_assign(account, std::move(token));
}

std::string store_url(std::string_view path) { return utils::Endpoints::get("store_base") + "/" + std::string(path); }

// A POST; a body goes out as JSON.
Request post(std::string url, std::optional<std::string> json_body) {
    Request req;
    req.method = "POST";
    req.url = std::move(url);
    // The header goes with a body only. The first step of the sign-in has none and is sent as an
    // empty POST.
    if (json_body) req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(json_body).value_or(std::string());
    return req;
}

// A POST to the store that answers JSON (the two steps of the sign-in).
StoreResult<nlohmann::json> post_store(std::string_view path, std::optional<std::string> body) {
    // No Authorization header goes out here, since these two calls are what produces the token.
    auto response = HttpClient::shared().send(post(store_url(path), std::move(body)));
    if (!response) return std::unexpected(store_error("store not reachable: " + response.error().message));
    return read_json(*response);
}

// The member `name` when it is a JSON string.
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(name);
    // A member of another type counts as absent, so a numeric "serverId" ends the sign-in as a bad
    // answer.
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

const AllowedRequest* allowed(std::string_view method, std::string_view path) {
    for (const auto& row : kAllowList)
        if (row.method == method && row.path == path) return &row;
    return nullptr;
}

}  // namespace

CommandError store_error(std::string message, std::optional<std::uint16_t> status) {
    CommandError e;
    e.message = std::move(message);
    e.kind = "StoreError";
    e.status = status;
    return e;
}

StoreResult<Response> send(std::string_view method, std::string_view path, const std::optional<nlohmann::json>& body,
                           const std::optional<std::string>& token) {
    Request req;
    if (method == "POST") {
        req = post(store_url(path), body ? body->dump() : std::string("{}"));
    } else {
        req.method = "GET";
        req.url = store_url(path);
    }
    if (token) req.headers.emplace_back("Authorization", "Bearer " + *token);
    auto response = HttpClient::shared().send(req);
    // Only a request without any response fails here. An HTTP error status is returned as a normal
    // response, which the 401 handling in store_request depends on.
    if (!response) return std::unexpected(store_error("store not reachable: " + response.error().message));
    return std::move(*response);
}

StoreResult<nlohmann::json> read_json(const Response& response) {
    nlohmann::json value;  // null
    if (auto text = response.text(); text && !text->empty()) {
        value = nlohmann::json::parse(*text, nullptr, false);
        // A discarded value is no usable JSON value, so it becomes null. A 2xx answer that is not
        // JSON is thus a success with null.
        if (value.is_discarded()) value = nullptr;
    }
    if (response.is_success()) return value;
    const auto status = static_cast<std::uint16_t>(response.status);
    // An empty text would show the player a failure without words; it counts as no text.
    auto message = text_member(value, "error");
    // A 409 with {"error":"sold out"} gives "sold out"; a 500 with an HTML page gives "request
    // failed". Both keep their status.
    if (!message || message->empty()) message = "request failed";
    return std::unexpected(store_error(std::move(*message), status));
}

// Three calls in a fixed order: the store hands out a server id, the account joins that id at
// Mojang, and the store exchanges the finished join for a token. Each step needs the one before
// it, and the first failure ends the sign-in. Storing the token is left to the caller.
StoreResult<std::string> sign_in(const state::Credentials& account) {
    LOG_DEBUG(kTarget, "[Store] signing in {}", account.username);
    const auto challenge = post_store("auth/start", std::nullopt);
    if (!challenge) return std::unexpected(challenge.error());
    const auto server_id = text_member(*challenge, "serverId");
    if (!server_id) return std::unexpected(store_error("bad answer from store"));

    nlohmann::ordered_json join;
    join["accessToken"] = account.access_token;
    // Mojang's join takes the profile id without dashes.
    join["selectedProfile"] = account.id.to_simple_string();
    join["serverId"] = *server_id;
    Request join_request = post(utils::Endpoints::get("mojang_session") + "/session/minecraft/join", join.dump());
    join_request.secret_body = true;  // the account's Minecraft access token
    const auto joined = HttpClient::shared().send(join_request);
    if (!joined) return std::unexpected(store_error("Mojang not reachable: " + joined.error().message));
    // A successful join has no body worth reading, so the status alone decides.
    if (!joined->is_success()) {
        LOG_WARN(kTarget, "[Store] Mojang join failed with {}", joined->status);
        return std::unexpected(store_error("Mojang rejected the sign-in", static_cast<std::uint16_t>(joined->status)));
    }

    nlohmann::ordered_json finish;
    finish["name"] = account.username;
    // This has to be the id that was joined: in Minecraft's session scheme a join is confirmed by
    // player name and server id together.
    finish["serverId"] = *server_id;
    const auto finished = post_store("auth/finish", finish.dump());
    if (!finished) return std::unexpected(finished.error());
    auto token = text_member(*finished, "token");
    if (!token) return std::unexpected(store_error("bad answer from store"));
    return std::move(*token);
}

StoreResult<nlohmann::json> store_request(std::string_view given_method, std::string_view path,
                                          const std::optional<nlohmann::json>& body) {
    // Upper-casing comes first because both the allow-list and the comparison with "POST" in send
    // are case-sensitive: "post" would otherwise be refused.
    const std::string method = utils::to_uppercase(given_method);
    const AllowedRequest* row = allowed(method, path);
    // The 403 is made here; nothing has been sent at this point.
    if (!row) return std::unexpected(store_error(fmt::format("not allowed: {} {}", method, path), 403));

    if (!row->signed_in) {
        auto response = send(method, path, body, std::nullopt);
        if (!response) return std::unexpected(response.error());
        return read_json(*response);
    }

    const auto state = state::State::get();
    auto account = state->minecraft_account_manager->get_active_account();
    if (!account) return std::unexpected(CommandError::from(std::move(account).error()));
    // The lookup has two levels: the outer one fails when the account cannot be read, the inner
    // one is empty when no account is active. The latter is answered with a local 401.
    if (!*account) return std::unexpected(store_error("not signed in", 401));
    const state::Credentials& credentials = **account;
    const std::string account_id = credentials.id.to_string();

    std::optional<std::string> token = stored_token(account_id);
    if (!token) {
        auto fresh = sign_in(credentials);
        if (!fresh) return std::unexpected(fresh.error());
        store_token(account_id, *fresh);
        token = std::move(*fresh);
    }
    auto response = send(method, path, body, token);
    if (!response) return std::unexpected(response.error());
    if (response->status != 401) return read_json(*response);

    // The store no longer takes the token: one new sign-in, one resend.
    auto renewed = sign_in(credentials);
    // If the renewal fails, the refused token stays in the map. The next call sends it, gets
    // another 401 and tries the sign-in again.
    if (!renewed) return std::unexpected(renewed.error());
    store_token(account_id, *renewed);
    auto again = send(method, path, body, *renewed);
    if (!again) return std::unexpected(again.error());
    // A second 401 is not retried; it comes back as a StoreError with that status, so a request is
    // sent at most twice.
    return read_json(*again);
}

Result<nlohmann::json> zarvo_store_request(const nlohmann::json& args) {
    const auto method = TRY(args::required<std::string>(args, "method"));
    const auto path = TRY(args::required<std::string>(args, "path"));
    const auto body = TRY(args::optional<nlohmann::json>(args, "body"));
    auto answer = store_request(method, path, body);
    if (!answer) return Err(commands::own_error(std::move(answer).error()));
    return std::move(*answer);
}

void forget_tokens() {
    auto& t = tokens();
    std::lock_guard lock(t.mu);
    t.by_account.clear();
}

std::optional<std::string> stored_token(const std::string& account_id) {
    auto& t = tokens();
    std::lock_guard lock(t.mu);
    const auto it = t.by_account.find(account_id);
    if (it == t.by_account.end()) return std::nullopt;
    // Returns a copy made under the lock, so another thread may replace or clear the entry while
    // the caller uses it.
    return it->second;
}

}  // namespace commands::zarvo_store_command
