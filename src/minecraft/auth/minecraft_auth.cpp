/*
 * Signs Microsoft accounts in for Minecraft, renews their tokens and keeps the account list in a
 * JSON file. The token chain is one-way: an OAuth answer yields an Xbox user token, then an XSTS
 * token, then the Minecraft token, and a login also fetches the profile. begin_direct_oauth makes
 * the verifier and state, the loopback server receives the browser's callback and passes the code
 * on once, and login_finish_direct_oauth_with_events runs the chain and stores the account.
 * Renewal runs the same chain from the refresh token. Store methods change the list under
 * accounts_mu_, release it and then call save.
 */
#include "minecraft/auth/minecraft_auth.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <tandel_logging/log.hpp>
#include <tandel_logging/redact.hpp>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "utils/backup_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"

namespace minecraft::auth {

namespace {

constexpr const char* kTarget = "minecraft::auth::minecraft_auth";
// The same text goes into the authorize URL and into the refresh request. offline_access is the
// part that makes Microsoft hand out a refresh token, without which an account could not be
// renewed after its first token runs out.
constexpr std::string_view kScope = "XboxLive.signin offline_access";

namespace hc = utils::http_client;
namespace redact = tandel_logging::redact;

// Guards g_timings, which set_auth_timings may replace while requests run. Readers take a copy
// through auth_timings, so a running retry loop keeps the limits it began with.
std::mutex g_timings_mu;
AuthTimings g_timings;

// Takes the message inside a ComponentError when the error carries one, and the general message()
// otherwise. The result becomes the source text of a deserialize error or part of a log line.
std::string reader_error_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

// Plain concatenation with no slash handling: the paths used here begin with '/', so a base that
// ends in '/' would give a double slash.
std::string join_url(std::string base, std::string_view path) { return base + std::string(path); }

// Common start of the chain's requests. The time limit is read anew for each request built, so a
// change through set_auth_timings reaches later attempts even inside a retry loop that is already
// running.
hc::Request json_request(std::string method, std::string url) {
    hc::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers.emplace_back("Accept", "application/json");
    r.time_limit = auth_timings().request_timeout;
    return r;
}

HttpOutcome send(const hc::Request& request) { return hc::HttpClient::shared().send(request); }

// The step's error for a send that gave no answer.
MinecraftAuthenticationError no_answer(MinecraftAuthStep step, const hc::TransferError& e) {
    return MinecraftAuthenticationError::request(step, classify_transport_error(e));
}

// The body of an answer, or the step's Request error.
std::expected<std::string, MinecraftAuthenticationError> body_text(MinecraftAuthStep step, const hc::Response& r) {
    auto text = r.text();
    // The kind is Other because the answer did arrive and only its text could not be read. This
    // happens after auth_retry has returned, so it is not retried, and debug() writes it as
    // Transfer, which the offline rules do not take as a reason to keep cached credentials.
    if (!text) return std::unexpected(MinecraftAuthenticationError::request(step, {TransportError::Kind::Other, text.error()}));
    return *text;
}

// Reads an answer into T without looking at the status first. A refusal or an outage page fails
// here because its body does not fit T, and the status travels in the error, where
// keep_cached_credentials_reason later tells 503 from 400. A caller that wants a special meaning
// for a status, as xsts_authorize_direct does for 401, must test it before this call.
template <class T>
std::expected<T, MinecraftAuthenticationError> read_answer(MinecraftAuthStep step, const std::string& text, int status) {
    auto value = jr::from_text<T>(text);
    if (!value) return std::unexpected(MinecraftAuthenticationError::deserialize(step, text, reader_error_text(value.error()), status));
    return std::move(*value);
}

// "None" or Some("...") as the diagnostic form of an optional text.
std::string debug_optional(const std::optional<std::string>& text) {
    return text ? "Some(" + base::debug_quoted(*text) + ")" : "None";
}

// Compares without letting the time depend on where the first difference lies, so an answer's
// timing tells nothing about the expected state. Unequal lengths return at once, which reveals the
// length alone; CRYPTO_memcmp needs equal lengths anyway.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// URL alphabet with '-' and '_' and no '=' padding, the form a PKCE challenge needs. A 32-byte
// digest gives ten full groups of three bytes (40 characters) and a two-byte rest (3 characters),
// 43 in all.
std::string base64url(const unsigned char* data, std::size_t n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < n and not i < n - 2, because n is unsigned and n - 2 would wrap to a huge
    // value for inputs of zero or one byte.
    for (; i + 2 < n; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left: its 8 bits fill two characters, the second padded with zero bits. For the
    // byte 0xFF, v is 0xFF0000 and the indexes are 63 and 48, which gives "_w".
    if (i + 1 == n) {
        unsigned v = data[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (i + 2 == n) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

// Moves whole seconds and leaves the sub-second part of t as it was.
utils::Instant plus_seconds(utils::Instant t, std::uint64_t seconds) {
    t.seconds += static_cast<std::int64_t>(seconds);
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

std::string_view auth_flow_name(AuthFlow flow) { return flow == AuthFlow::Sisu ? "Sisu" : "Direct"; }

Result<std::string> TandelCredentials::get_token_for_mode(bool experimental_mode) const {
    // The mode picks one slot and there is no fall back to the other: a token for production is
    // not handed out in experimental mode, and an empty slot is the no-credentials error.
    const auto& slot = experimental_mode ? experimental : production;
    if (slot) return slot->value;
    LOG_ERROR(kTarget, "No Tandel token found for {} mode.", experimental_mode ? "experimental" : "production");
    return Err(AppError::no_credentials());
}

// The account as JSON with its secrets cut out. The list below is a deny list: a new secret member
// of Credentials appears in this output until its key is added here.
Json public_account_json(const Credentials& account) {
    Json value = jr::to_value(account);
    for (const char* secret : {"access_token", "refresh_token", "tandel_credentials", "twitch_token"}) value.erase(secret);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Errors

std::string_view step_name(MinecraftAuthStep step) {
    // There is no default case, so a compiler that checks enum switches can point out a step added
    // without a name. The names end up in both message() and debug(), and the return after the
    // switch covers a value outside the enum.
    switch (step) {
        case MinecraftAuthStep::GetOAuthToken: return "GetOAuthToken";
        case MinecraftAuthStep::RefreshOAuthToken: return "RefreshOAuthToken";
        case MinecraftAuthStep::SisuAuthorize: return "SisuAuthorize";
        case MinecraftAuthStep::XstsAuthorize: return "XstsAuthorize";
        case MinecraftAuthStep::MinecraftToken: return "MinecraftToken";
        case MinecraftAuthStep::MinecraftProfile: return "MinecraftProfile";
    }
    return "Unknown";
}

// Sorts a transfer error by the beginning of its message, which is compared with libcurl's own
// text for each code. This holds only while the HTTP client puts curl_easy_strerror first in its
// messages; text placed before it would turn each failure into Other, and with that end both the
// retries and the offline fallback.
TransportError classify_transport_error(const hc::TransferError& error) {
    auto starts = [&](CURLcode code) { return error.message.rfind(curl_easy_strerror(code), 0) == 0; };
    TransportError out{TransportError::Kind::Other, error.message};
    // Connect requires the Send phase as well as the text, whereas a timeout counts in whichever
    // phase it struck. Name resolution failures of host or proxy are put with refused connections,
    // since in all three no server was reached.
    if (error.phase == hc::TransferError::Phase::Send &&
        (starts(CURLE_COULDNT_CONNECT) || starts(CURLE_COULDNT_RESOLVE_HOST) || starts(CURLE_COULDNT_RESOLVE_PROXY)))
        out.kind = TransportError::Kind::Connect;
    else if (starts(CURLE_OPERATION_TIMEDOUT))
        out.kind = TransportError::Kind::Timeout;
    return out;
}

// Error for an answer whose text does not fit the expected type. It keeps the status next to the
// masked body, since the status decides later whether the cached credentials may still be used.
MinecraftAuthenticationError MinecraftAuthenticationError::deserialize(MinecraftAuthStep step, std::string_view raw,
                                                                       std::string source, int status) {
    MinecraftAuthenticationError e;
    e.kind = Kind::DeserializeResponse;
    e.step = step;
    // A token answer that lacks one member still holds live tokens: never carry them on.
    e.raw = redact::mask_sensitive_data(raw);
    e.source = std::move(source);
    e.status_code = status;
    return e;
}

// Error for a request that brought no readable answer. The kind of the transport failure is kept
// apart from its text, because debug() writes it as a word that the offline rules look for.
MinecraftAuthenticationError MinecraftAuthenticationError::request(MinecraftAuthStep step, TransportError error) {
    MinecraftAuthenticationError e;
    e.kind = Kind::Request;
    e.step = step;
    e.source = std::move(error.message);
    e.transport = error.kind;
    return e;
}

// An error with nothing set stands for this case, so the default kind of the type has to stay
// NoUserHash.
MinecraftAuthenticationError MinecraftAuthenticationError::no_user_hash() { return {}; }

MinecraftAuthenticationError MinecraftAuthenticationError::xbox(std::string message) {
    MinecraftAuthenticationError e;
    e.kind = Kind::XboxError;
    e.source = std::move(message);
    return e;
}

// The wording for people and for login events. Program logic reads debug() instead, so this text
// can change without touching the offline rules.
std::string MinecraftAuthenticationError::message() const {
    switch (kind) {
        case Kind::DeserializeResponse:
            return fmt::format("Failed to deserialize response to JSON during step {}: {}. Status Code: {} Body: {}",
                               step_name(step), source, hc::status_text(status_code), raw);
        case Kind::Request: return fmt::format("Request failed during step {}: {}", step_name(step), source);
        case Kind::NoUserHash: return "Error reading user hash";
        case Kind::XboxError: return source;
    }
    return source;
}

// Diagnostic form that keep_cached_credentials_reason reads back, so its layout is a contract: the
// openings "Request { " and "DeserializeResponse { ", the ", source: " part, the kind word before
// the bracket, and status_code as the last field. A timeout at the XSTS step reads Request { step:
// XstsAuthorize, source: Timeout("...") }. Change both functions together.
std::string MinecraftAuthenticationError::debug() const {
    switch (kind) {
        case Kind::DeserializeResponse:
            return fmt::format("DeserializeResponse {{ step: {}, raw: {}, source: Error({}), status_code: {} }}",
                               step_name(step), base::debug_quoted(raw), base::debug_quoted(source), status_code);
        case Kind::Request: {
            // Other is written as Transfer, a word the offline rules do not match, so such a
            // failure reaches the caller as an error.
            const char* k = transport == TransportError::Kind::Connect   ? "Connect"
                            : transport == TransportError::Kind::Timeout ? "Timeout"
                                                                         : "Transfer";
            return fmt::format("Request {{ step: {}, source: {}({}) }}", step_name(step), k, base::debug_quoted(source));
        }
        case Kind::NoUserHash: return "NoUserHash";
        case Kind::XboxError: return "XboxError(" + base::debug_quoted(source) + ")";
    }
    return "";
}

// Both texts are carried along: message() for display and debug() for the offline rules, which see
// nothing but the AppError once this type is left behind.
AppError MinecraftAuthenticationError::into_app_error() const {
    return AppError::wrap(ErrorKind::MinecraftAuthenticationError, message(), debug());
}

// Turns the XErr number of a refused XSTS request into text for the user. The redirect address is
// used in the default case alone: code 42 with a redirect r gives "Xbox authentication failed
// (Error code: 42). Please visit: r", and without one the text ends after the code.
std::string xbox_error_to_message(std::uint64_t xerr, const std::optional<std::string>& redirect) {
    switch (xerr) {
        case 2148916233ull:
            return "This Microsoft account doesn't have an Xbox account. Please create one at xbox.com or sign in to the "
                   "Xbox app first.";
        case 2148916235ull:
            return "This is a child account that needs parental approval. Please have a parent approve Xbox Live access.";
        case 2148916236ull:
        case 2148916237ull:
            return "Xbox Live is not available in your country/region or adult verification is required.";
        case 2148916238ull:
            return "This is a child account. Child accounts cannot access Minecraft without parental setup.";
        default: break;
    }
    const std::string hint = redirect ? "Please visit: " + *redirect : "";
    return fmt::format("Xbox authentication failed (Error code: {}). {}", xerr, hint);
}

// The offline rules read the chain error back from its diagnostic form, which this module
// writes (see MinecraftAuthenticationError::debug).
std::optional<std::string> keep_cached_credentials_reason(const AppError& error) {
    // Gives a reason when a failed refresh says nothing against the account itself, so the stored
    // tokens may still be used, and nothing when the failure must be reported. Errors of another
    // kind or without the component payload, and debug texts of another shape such as XboxError,
    // all end as nothing.
    if (error.kind() != ErrorKind::MinecraftAuthenticationError) return std::nullopt;
    const auto* c = std::get_if<error::ComponentError>(&error.payload());
    if (!c) return std::nullopt;
    const std::string& d = c->debug;
    if (d.rfind("Request { ", 0) == 0) {
        // The first match is the right one: only the step's fixed name stands before it, while the
        // quoted message after it may contain any text. The 10 added below is the length of ",
        // source: ".
        const auto at = d.find(", source: ");
        if (at == std::string::npos) return std::nullopt;
        const std::string_view rest = std::string_view(d).substr(at + 10);
        if (rest.rfind("Connect(", 0) == 0) return "Connection error";
        if (rest.rfind("Timeout(", 0) == 0) return "Timeout";
        return std::nullopt;
    }
    if (d.rfind("DeserializeResponse { ", 0) == 0) {
        // Searched from the end, because the quoted body and source come before this field and
        // could contain the same words. The 15 added below is the length of ", status_code: ", and
        // atoi stops at the blank before the closing brace.
        const auto at = d.rfind(", status_code: ");
        if (at == std::string::npos) return std::nullopt;
        const int status = std::atoi(d.c_str() + at + 15);
        // The answer came but did not fit the expected type. 429 and 5xx mean the service is busy
        // or down, so a 503 keeps the cached credentials. A 400 or 403 falls through to nothing,
        // and the refresh error then reaches the caller.
        if (status == 429 || (status >= 500 && status <= 599)) return "Transient outage";
        if (status >= 200 && status <= 299) return "Unparseable response on a success status";
    }
    return std::nullopt;
}

// The narrower question of whether the network was unreachable. It compares the reason texts
// returned above, so rewording them there must be followed here. Outages and unreadable answers
// are no offline case, because a server did reply.
bool is_offline_error(const AppError& error) {
    auto reason = keep_cached_credentials_reason(error);
    return reason && (*reason == "Connection error" || *reason == "Timeout");
}

// ---------------------------------------------------------------------------------------------
// Requests of the chain

AuthTimings auth_timings() {
    // Returns a copy made under the lock, so callers work on one consistent set of limits.
    std::lock_guard lock(g_timings_mu);
    return g_timings;
}

void set_auth_timings(const AuthTimings& timings) {
    std::lock_guard lock(g_timings_mu);
    g_timings = timings;
}

// Repeats an attempt while it fails with Connect or Timeout. Any HTTP answer ends the loop,
// whatever its status, because judging the status is left to the caller. The attempt is a function
// so that each round builds and sends a new request.
HttpOutcome auth_retry(const std::function<HttpOutcome()>& attempt) {
    const AuthTimings t = auth_timings();
    auto& clock = utils::real_clock();
    const auto start = clock.monotonic();
    for (int n = 0;; ++n) {
        HttpOutcome out = attempt();
        if (out) return out;
        const auto kind = classify_transport_error(out.error()).kind;
        // max_attempts counts the first try: with 3, failures at n = 0 and n = 1 lead to another
        // round and the one at n = 2 is returned. A value of 0 or 1 still makes one attempt, since
        // the test comes after the call.
        if (kind == TransportError::Kind::Other || n >= t.max_attempts - 1) return out;
        const auto elapsed = clock.monotonic() - start;
        // The budget is checked between attempts and does not cut one short. With a budget of 10 s
        // and a pause of 1 s, a failure at 9.5 s still leads to one more attempt at 10.5 s, and a
        // failure of that one ends the loop.
        if (elapsed >= t.retry_budget) {
            LOG_INFO(kTarget, "Request still failing after {:.3f}s of retries; treating as unreachable.",
                     std::chrono::duration<double>(elapsed).count());
            return out;
        }
        LOG_INFO(kTarget, "Request failed with connect error, retrying...");
        clock.sleep_for(t.retry_pause);
    }
}

// Sends one form to the token endpoint, for the code exchange and for the refresh alike;
// exchange_token adds the retries. Name and value are encoded separately, so an '&' or '=' inside
// a code or token cannot split the form.
HttpOutcome direct_oauth_token(const std::map<std::string, std::string>& form) {
    std::string body;
    for (const auto& [k, v] : form) {
        if (!body.empty()) body += '&';
        body += hc::form_urlencode(k) + "=" + hc::form_urlencode(v);
    }
    auto r = json_request("POST", join_url(utils::Endpoints::get("microsoft_login"), "/consumers/oauth2/v2.0/token"));
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    r.body = std::move(body);
    return send(r);
}

namespace {

// Serialises the body afresh on each call, which lets auth_retry repeat it with the same JSON
// value.
HttpOutcome post_json(const std::string& url, const nlohmann::json& body) {
    auto r = json_request("POST", url);
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = body.dump();
    return send(r);
}

}  // namespace

// First Xbox step: trades the Microsoft access token for an Xbox user token, which
// xsts_authorize_direct takes next. Only the Token member of the answer is read, so the answer is
// checked by hand here and not read into a record type.
Result<std::string> xbox_authenticate_rps(const std::string& access_token) {
    // This step reports its failures under the name SisuAuthorize, so that is the name to look for
    // in logs and login events when the user token is refused.
    constexpr auto step = MinecraftAuthStep::SisuAuthorize;
    // nlohmann::json keeps keys sorted, which is the order the service expects.
    nlohmann::json body = {
        {"Properties",
         {{"AuthMethod", "RPS"}, {"RpsTicket", "d=" + access_token}, {"SiteName", utils::Endpoints::get("xbox_site_name")}}},
        {"RelyingParty", utils::Endpoints::get("xbox_relying_party")},
        {"TokenType", "JWT"},
    };
    const std::string url = join_url(utils::Endpoints::get("xbox_user_auth"), "/user/authenticate");
    auto out = auth_retry([&] { return post_json(url, body); });
    if (!out) return Err(no_answer(step, out.error()).into_app_error());
    const int status = out->status;
    auto text = body_text(step, *out);
    if (!text) return Err(text.error().into_app_error());
    auto parsed = jr::parse_text(*text);
    if (!parsed)
        return Err(MinecraftAuthenticationError::deserialize(step, *text, reader_error_text(parsed.error()), status).into_app_error());
    const Json value = jr::normalized(parsed->value);
    // The order matters: contains and the index are meaningful only on an object, and
    // get<std::string> throws on a value that is no string. A refusal in JSON form has no Token
    // and so ends here with its status kept in the error.
    if (!value.is_object() || !value.contains("Token") || !value["Token"].is_string())
        return Err(MinecraftAuthenticationError::deserialize(step, *text, "Missing Token field in Xbox authentication response",
                                                             status)
                       .into_app_error());
    return value["Token"].get<std::string>();
}

// Second Xbox step: trades the user token for an XSTS token meant for Minecraft. The DeviceToken
// it returns also carries the display claims in which minecraft_token finds the user hash.
Result<DeviceToken> xsts_authorize_direct(const std::string& user_token) {
    constexpr auto step = MinecraftAuthStep::XstsAuthorize;
    std::string relying_party = utils::Endpoints::get("minecraft_relying_party");
    // Makes the relying party end in exactly one added slash when it has none: "abc" becomes
    // "abc/" and "abc/" stays. The emptiness test must come first, because back() on an empty
    // string is undefined.
    if (relying_party.empty() || relying_party.back() != '/') relying_party += '/';
    nlohmann::json body = {
        {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", nlohmann::json::array({user_token})}}},
        {"RelyingParty", relying_party},
        {"TokenType", "JWT"},
    };
    const std::string url = join_url(utils::Endpoints::get("xbox_xsts_auth"), "/xsts/authorize");
    auto out = auth_retry([&] { return post_json(url, body); });
    if (!out) return Err(no_answer(step, out.error()).into_app_error());
    const int status = out->status;
    auto text = body_text(step, *out);
    if (!text) return Err(text.error().into_app_error());
    // A 401 with an XErr number explains why the account was refused, and that becomes text the
    // user can act on. The resulting XboxError does not match the offline rules, so it is reported
    // and not hidden behind cached credentials. A 401 without the number goes on to read_answer,
    // which fails with the status recorded.
    if (status == 401) {
        auto xbox = jr::from_text<XboxErrorResponse>(*text);
        if (xbox && xbox->xerr) {
            LOG_INFO(kTarget, "Xbox authentication error: XErr={}, Message={}", *xbox->xerr, debug_optional(xbox->message));
            return Err(MinecraftAuthenticationError::xbox(xbox_error_to_message(*xbox->xerr, xbox->redirect)).into_app_error());
        }
    }
    auto token = read_answer<DeviceToken>(step, *text, status);
    if (!token) return Err(token.error().into_app_error());
    return std::move(*token);
}

// Last token step: trades the XSTS token for the Minecraft access token. It returns its own error
// type, unlike the two Xbox steps, so callers convert it with into_app_error.
std::expected<MinecraftToken, MinecraftAuthenticationError> minecraft_token(DeviceToken xsts) {
    constexpr auto step = MinecraftAuthStep::MinecraftToken;
    auto xui = xsts.display_claims.find("xui");
    // The user hash sits in display_claims as xui[0].uhs. Each test makes the next one valid: the
    // claim exists, is a non-empty array, its first element is an object, and uhs is a string. A
    // failure of any of them is NoUserHash, before a request is sent.
    if (xui == xsts.display_claims.end() || !xui->second.is_array() || xui->second.empty() ||
        !xui->second[0].is_object() || !xui->second[0].contains("uhs") || !xui->second[0]["uhs"].is_string())
        return std::unexpected(MinecraftAuthenticationError::no_user_hash());
    const std::string uhs = xui->second[0]["uhs"].get<std::string>();
    // ordered_json writes the members in the order they are set here, platform first, where
    // nlohmann::json would sort them by name.
    nlohmann::ordered_json body;
    body["platform"] = "PC_LAUNCHER";
    // User hash and token are joined into one string: hash 123 and token abc give "XBL3.0
    // x=123;abc". The hash has to come from the same XSTS answer as the token.
    body["xtoken"] = "XBL3.0 x=" + uhs + ";" + xsts.token;
    const std::string url = join_url(utils::Endpoints::get("minecraft_services"), "/launcher/login");
    auto out = auth_retry([&] {
        auto r = json_request("POST", url);
        r.headers.emplace_back("Content-Type", "application/json");
        r.body = body.dump();
        return send(r);
    });
    if (!out) return std::unexpected(no_answer(step, out.error()));
    auto text = body_text(step, *out);
    if (!text) return std::unexpected(text.error());
    return read_answer<MinecraftToken>(step, *text, out->status);
}

namespace {

// A profile together with the answer it was read from. The login needs the text and status when it
// rejects a profile that reads well but has no id.
struct ProfileAnswer {
    MinecraftProfile profile;
    std::string raw;
    int status = 0;
};

// Fetches the profile that belongs to a Minecraft access token. An account without a profile, like
// any other answer that does not fit MinecraftProfile, comes back as a deserialize error with the
// status and the masked body.
std::expected<ProfileAnswer, MinecraftAuthenticationError> fetch_profile(const std::string& access_token) {
    constexpr auto step = MinecraftAuthStep::MinecraftProfile;
    const std::string url = join_url(utils::Endpoints::get("minecraft_services"), "/minecraft/profile");
    auto out = auth_retry([&] {
        auto r = json_request("GET", url);
        r.headers.emplace_back("Authorization", "Bearer " + access_token);
        return send(r);
    });
    if (!out) return std::unexpected(no_answer(step, out.error()));
    auto text = body_text(step, *out);
    if (!text) return std::unexpected(text.error());
    auto profile = read_answer<MinecraftProfile>(step, *text, out->status);
    if (!profile) return std::unexpected(profile.error());
    return ProfileAnswer{std::move(*profile), *text, out->status};
}

}  // namespace

// The same fetch for callers that want the profile alone. It does not check that an id is present;
// the login does that itself.
std::expected<MinecraftProfile, MinecraftAuthenticationError> minecraft_profile(const std::string& access_token) {
    auto answer = fetch_profile(access_token);
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->profile);
}

// ---------------------------------------------------------------------------------------------
// Time, challenges

namespace {

// RFC 2822 date-time ("Tue, 15 Nov 1994 08:12:31 GMT", "15 Nov 1994 08:12 +0200").
std::optional<utils::Instant> parse_rfc2822(std::string_view s) {
    // One index walks through the text and the helpers below share it. Each field is read in turn,
    // and the first one that does not fit gives nothing. The ranges are checked at the end, before
    // the date is calculated.
    std::size_t i = 0;
    auto skip_ws = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    auto word = [&]() -> std::string_view {
        const std::size_t b = i;
        while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
        return s.substr(b, i - b);
    };
    // Reads at most max_digits digits and leaves the rest in place. For the year 19945 it takes
    // 1994; the hour then finds the single digit 5 where two are needed, and the date is refused.
    auto number = [&](int min_digits, int max_digits) -> std::optional<int> {
        const std::size_t b = i;
        int v = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && static_cast<int>(i - b) < max_digits)
            v = v * 10 + (s[i++] - '0');
        if (static_cast<int>(i - b) < min_digits) return std::nullopt;
        return v;
    };
    static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    skip_ws();
    // The weekday may be absent, but when there it must be a known short name followed by a comma.
    // It is not compared with the date, so a wrong weekday does not cause a refusal.
    if (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) {
        auto d = word();
        if (std::find(kDays.begin(), kDays.end(), d) == kDays.end()) return std::nullopt;
        skip_ws();
        if (i >= s.size() || s[i] != ',') return std::nullopt;
        ++i;
        skip_ws();
    }
    auto day = number(1, 2);
    if (!day) return std::nullopt;
    skip_ws();
    auto mon = word();
    auto mit = std::find(kMonths.begin(), kMonths.end(), mon);
    if (mit == kMonths.end()) return std::nullopt;
    skip_ws();
    auto year = number(4, 4);
    if (!year) return std::nullopt;
    skip_ws();
    auto hh = number(2, 2);
    if (!hh || i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    auto mm = number(2, 2);
    if (!mm) return std::nullopt;
    int ss = 0;
    if (i < s.size() && s[i] == ':') {
        ++i;
        auto sec = number(2, 2);
        if (!sec) return std::nullopt;
        ss = *sec;
    }
    skip_ws();
    int offset = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const int sign = s[i] == '-' ? -1 : 1;
        ++i;
        auto z = number(4, 4);
        if (!z) return std::nullopt;
        // The zone is read as one number hhmm, split by 100. "+0200" reads as 200, giving 2 * 3600
        // = 7200 s; "-0330" gives -(3 * 3600 + 30 * 60) = -12600 s.
        offset = sign * ((*z / 100) * 3600 + (*z % 100) * 60);
    } else {
        auto zone = word();
        if (zone != "GMT" && zone != "UT" && zone != "UTC" && zone != "Z") return std::nullopt;
    }
    skip_ws();
    if (i != s.size()) return std::nullopt;
    // 60 is allowed for the seconds because of leap seconds. The day is checked against 31 for
    // every month, so 31 Nov passes and timegm carries it over to 1 Dec.
    if (*day < 1 || *day > 31 || *hh > 23 || *mm > 59 || ss > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = static_cast<int>(mit - kMonths.begin());
    tm.tm_mday = *day;
    tm.tm_hour = *hh;
    tm.tm_min = *mm;
    tm.tm_sec = ss;
    // timegm reads the fields as UTC, untouched by the machine's time zone. The offset is
    // subtracted because local time runs ahead of UTC by that much: 08:12 +0200 minus 7200 s is
    // 06:12 UTC.
    const std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - offset;
    return utils::Instant{secs, 0};
}

}  // namespace

// The moment a token answer was issued, by the server's clock; exchange_token adds the token's
// lifetime to it. A missing header, one with characters outside printable ASCII, or a date that
// does not read falls back to the local time, so a bad date does not fail the login.
utils::Instant get_date_header(const hc::Response& response) {
    auto value = response.header("Date");
    if (!value) return utils::Instant::now();
    for (unsigned char c : *value)
        if (c < 0x20 || c > 0x7e) return utils::Instant::now();
    return parse_rfc2822(*value).value_or(utils::Instant::now());
}

// Counts from the local clock, the same one is_stale compares with. An expires_in of 0 is taken as
// one day, 86400 s; otherwise the token would count as expired on arrival and be refreshed at each
// check.
utils::Instant mc_token_expiry(std::uint64_t expires_in) {
    return plus_seconds(utils::Instant::now(), expires_in == 0 ? 86'400 : expires_in);
}

// Makes a random value for the PKCE verifier and, in a separate call, for the state. 64 bytes
// written as hex give 128 characters, the longest verifier PKCE permits, so more bytes would make
// it invalid.
std::string generate_oauth_challenge() {
    std::array<unsigned char, 64> bytes{};
    // Stops the process when the generator fails: going on with the zero-filled array would give a
    // verifier and state that anyone could guess.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();  // no secure randomness
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(128);
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The S256 form: SHA-256 over the verifier's characters as they are sent, not over the bytes
// behind the hex, then base64url. The token endpoint repeats this on the verifier, so both sides
// must hash the same text.
std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}


// ---------------------------------------------------------------------------------------------
// The two answer pages of the loopback callback

namespace {
// Shared head and style of both pages, left open inside the style element so that each page can
// add its own rules before closing it. The arguments are joined with neighbouring string literals,
// so they must be literals themselves, not variables.
#define TDX_PAGE_HEAD(TITLE, GLOW, CARD_WIDTH, GRADIENT)                                                          \
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"                                     \
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" TITLE "</title>\n"         \
    "<style>\n@import url('https://fonts.googleapis.com/css2?family=Inter:wght@400;500;600&display=swap');\n"      \
    "*{box-sizing:border-box;margin:0;padding:0}\n"                                                               \
    "body{min-height:100vh;display:flex;align-items:center;justify-content:center;"                               \
    "font-family:'Inter',-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;color:#e5e7eb;"            \
    "background:" GRADIENT ";position:relative;overflow:hidden}\n"                                                \
    "body::before,body::after{content:'';position:absolute;width:480px;height:480px;border-radius:50%;"           \
    "background:radial-gradient(circle," GLOW " 0%,transparent 70%);pointer-events:none}\n"                       \
    "body::before{top:-160px;left:-160px}body::after{bottom:-160px;right:-160px}\n"                               \
    ".card{position:relative;z-index:1;width:100%;max-width:" CARD_WIDTH ";margin:24px;padding:40px 32px;"         \
    "text-align:center;background:rgba(255,255,255,0.04);backdrop-filter:blur(16px);"                             \
    "-webkit-backdrop-filter:blur(16px);border:1px solid rgba(255,255,255,0.08);border-radius:16px;"              \
    "box-shadow:0 10px 30px rgba(0,0,0,0.35);transition:box-shadow .3s ease}\n"                                   \
    ".card:hover{box-shadow:0 16px 48px rgba(0,0,0,0.5)}\n"                                                       \
    ".brand{display:flex;align-items:center;justify-content:center;gap:8px;font-size:13px;font-weight:600;"       \
    "letter-spacing:.12em;text-transform:uppercase;color:#9ca3af;margin-bottom:28px}\n"                           \
    ".brand .bolt{color:#4f8eff}\n"                                                                               \
    ".badge{width:64px;height:64px;margin:0 auto 20px;border-radius:50%;display:flex;align-items:center;"         \
    "justify-content:center;font-size:30px;font-weight:600}\n"                                                    \
    "h1{font-size:22px;font-weight:600;margin-bottom:12px;color:#f9fafb}\n"                                       \
    "p{font-size:15px;font-weight:400;line-height:1.6;color:#d1d5db}\n"                                           \
    ".hint{margin-top:24px;padding-top:18px;border-top:1px solid rgba(255,255,255,0.08);font-size:13px;"          \
    "font-weight:500;color:#9ca3af}\n"

constexpr const char kSuccessHtml[] =
    TDX_PAGE_HEAD("Login Successful", "rgba(79,142,255,0.18)", "420px",
                  "linear-gradient(135deg,#0b1020 0%,#111827 50%,#0b1020 100%)")
    ".badge{background:rgba(34,197,94,0.12);border:1px solid rgba(34,197,94,0.35);color:#22c55e}\n"
    "</style>\n</head>\n<body>\n<div class=\"card\">\n"
    "<div class=\"brand\"><span>TANDEL</span><span class=\"bolt\">\u26A1</span><span>CLIENT</span></div>\n"
    "<div class=\"badge\">&#10003;</div>\n<h1>Login Successful</h1>\n"
    "<p>Your account has been authenticated successfully.</p>\n"
    "<p class=\"hint\">You can close this window now.</p>\n</div>\n</body>\n</html>\n";

// Its script shows error and error_description from the page's own address, joined by ": " when
// both are there, and keeps the fixed text when neither is. It sets textContent, so the browser
// displays those values as plain text and does not run markup contained in them.
constexpr const char kFailureHtml[] =
    TDX_PAGE_HEAD("Login Failed", "rgba(239,68,68,0.16)", "480px",
                  "linear-gradient(135deg,#140b10 0%,#1a1114 50%,#140b10 100%)")
    ".badge{background:rgba(239,68,68,0.12);border:1px solid rgba(239,68,68,0.35);color:#ef4444}\n"
    "#error-message{margin-top:8px;padding:12px 14px;border-radius:10px;background:rgba(239,68,68,0.08);"
    "border:1px solid rgba(239,68,68,0.25);color:#fca5a5;font-size:14px;word-break:break-word;"
    "overflow-wrap:anywhere}\n"
    "</style>\n</head>\n<body>\n<div class=\"card\">\n"
    "<div class=\"brand\"><span>TANDEL</span><span class=\"bolt\">\u26A1</span><span>CLIENT</span></div>\n"
    "<div class=\"badge\">!</div>\n<h1>Login Failed</h1>\n"
    "<div id=\"error-message\">An error occurred during login.</div>\n"
    "<p class=\"hint\">You can close this window.</p>\n</div>\n"
    "<script>\n(function(){var p=new URLSearchParams(window.location.search);"
    "var e=p.get('error'),d=p.get('error_description');var m=null;"
    "if(e&&d){m=e+': '+d;}else if(e){m=e;}else if(d){m=d;}"
    "if(m){document.getElementById('error-message').textContent=m;}})();\n</script>\n"
    "</body>\n</html>\n";
#undef TDX_PAGE_HEAD
}  // namespace

// Views of arrays with static lifetime, so they stay valid for the whole run.
// start_oauth_callback_server copies whatever pages it is given into its shared state.
const std::string_view kSuccessPage = kSuccessHtml;
const std::string_view kFailurePage = kFailureHtml;

// ---------------------------------------------------------------------------------------------
// Loopback callback server

OneShot::Poll OneShot::wait_for(std::chrono::milliseconds limit, std::optional<Result<std::string>>& out) const {
    // Waits up to limit for the login result. Value moves the result to out, Empty means the time
    // ran out and the caller may ask again, and Closed means nothing more will come. After a Value
    // the channel is closed, so the next call returns Closed.
    std::unique_lock lock(inner_->mu);
    // The predicate covers a value delivered before the wait began as well as wake-ups without
    // cause.
    inner_->cv.wait_for(lock, limit, [&] { return inner_->value.has_value() || inner_->closed; });
    // Looked at before closed, so a value that is already stored is handed out and not lost.
    if (inner_->value) {
        out = std::move(inner_->value);
        inner_->value.reset();
        inner_->closed = true;  // one value at most
        return Poll::Value;
    }
    return inner_->closed ? Poll::Closed : Poll::Empty;
}

// State shared by the request handler, the server task and the OAuthCallbackServer handle. mu
// guards sender and expected_state; the pages are set before the server starts and only read
// afterwards, which is why handlers use them without the lock. mu is released before the channel's
// own mutex is taken, so the two are not held together.
struct CallbackShared {
    std::mutex mu;
    std::shared_ptr<OneShot::Inner> sender;  // taken by the first request that delivers
    std::optional<std::string> expected_state;
    std::string success_page;
    std::string failure_page;

    std::shared_ptr<OneShot::Inner> take_sender() {
        std::lock_guard lock(mu);
        // Swaps in null under the lock, so of several callbacks at once exactly one gets the
        // channel. The others get null, which deliver ignores, and still show the browser a page.
        return std::exchange(sender, nullptr);
    }
    static void deliver(const std::shared_ptr<OneShot::Inner>& s, Result<std::string> value) {
        if (!s) return;
        {
            std::lock_guard lock(s->mu);
            // The receiver has already finished with the channel, so a late value is dropped.
            if (s->closed) return;
            s->value.emplace(std::move(value));
        }
        s->cv.notify_all();
    }
    // The server is gone: a receiver still waiting sees the channel closed.
    void drop_sender() {
        // Null here means a request has already delivered, and its value must stay readable, so
        // the channel is then left alone.
        auto s = take_sender();
        if (!s) return;
        {
            std::lock_guard lock(s->mu);
            s->closed = true;
        }
        s->cv.notify_all();
    }
};

// Must be called before the browser comes back: while no state is set, handle_callback rejects
// each callback. The state to pass is the one begin_direct_oauth put into the authorize URL.
void OAuthCallbackServer::expect_state(std::string state) const {
    std::lock_guard lock(shared->mu);
    shared->expected_state = std::move(state);
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form encoding: '+' is a blank and %XX a byte, so "a%2Bb+c" becomes "a+b c". A cut-off
// escape such as "%4", a digit that is not hex, or a result that is not UTF-8 gives nothing, which
// makes the whole query unreadable for parse_query.
std::optional<std::string> form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    if (!jr::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// The query's parameters (a repeated name keeps its last value), or nothing when it does not read.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view query) {
    // The text is split at '&' and '=' before anything is decoded, so an encoded %26 stays part of
    // its value. "a=1&&b" gives a = "1" and b = "": the empty piece is skipped, and a name without
    // '=' gets an empty value.
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    // pos may equal the size after a trailing '&'; substr still accepts that position and gives an
    // empty piece, and the next step passes the end.
    while (pos <= query.size() && !query.empty()) {
        auto end = query.find('&', pos);
        if (end == std::string_view::npos) end = query.size();
        auto pair = query.substr(pos, end - pos);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            auto key = form_decode(pair.substr(0, eq));
            auto value = form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
            if (!key || !value) return std::nullopt;
            out[*key] = *value;
        }
        pos = end + 1;
    }
    return out;
}

// Answers one browser callback. The query is taken from the raw target and read by parse_query, so
// a malformed one is refused with 400. Then the state is checked, and only a matching request may
// use up the channel, with a code, an error or the lack of both.
void handle_callback(const std::shared_ptr<CallbackShared>& shared, const httplib::Request& req, httplib::Response& res) {
    const auto q = req.target.find('?');
    const std::string_view query = q == std::string::npos ? std::string_view() : std::string_view(req.target).substr(q + 1);
    auto params = parse_query(query);
    if (!params) {
        res.status = 400;
        res.set_content("Failed to deserialize query string", "text/plain; charset=utf-8");
        return;
    }
    auto page = [&](bool ok) {
        res.status = 200;
        res.set_content(ok ? shared->success_page : shared->failure_page, "text/html; charset=utf-8");
    };
    std::optional<std::string> expected;
    {
        // Copied under the lock, because expect_state may run on another thread while a request is
        // handled.
        std::lock_guard lock(shared->mu);
        expected = shared->expected_state;
    }
    auto state = params->find("state");
    // Checked before code and error are looked at, and without calling take_sender: a stray or
    // forged request gets the failure page, while the login goes on waiting for the real callback.
    if (!expected || state == params->end() || !constant_time_equal(state->second, *expected)) {
        LOG_ERROR(kTarget, "[OAuth Server] Rejected callback with a missing or mismatched state");
        page(false);
        return;
    }
    if (auto code = params->find("code"); code != params->end()) {
        LOG_INFO(kTarget, "[OAuth Server] Received authorization code");
        // The code goes to the waiting login exactly once. When the page is reloaded, take_sender
        // returns null and nothing is delivered, yet the browser still sees the success page.
        CallbackShared::deliver(shared->take_sender(), code->second);
        page(true);
        return;
    }
    if (auto err = params->find("error"); err != params->end()) {
        auto d = params->find("error_description");
        const std::string description = d == params->end() ? "Unknown error" : d->second;
        LOG_ERROR(kTarget, "[OAuth Server] Received error: {} - {}", err->second, description);
        // A refusal at Microsoft, such as a cancelled sign-in, is delivered as an error too, so
        // the waiting login ends at once and not by its time limit.
        CallbackShared::deliver(shared->take_sender(),
                                Err(AppError::account(fmt::format("OAuth error: {} - {}", err->second, description))));
        page(false);
        return;
    }
    LOG_ERROR(kTarget, "[OAuth Server] Received callback without code or error");
    CallbackShared::deliver(shared->take_sender(), Err(AppError::account("No authorization code received")));
    page(false);
}

}  // namespace

// Starts the loopback server and returns its task, the receiving end for the code, and the shared
// state for expect_state. The port is bound here on the caller's thread, so a port in use is
// returned as an error directly; serving then runs in a background task.
Result<OAuthCallbackServer> start_oauth_callback_server(std::uint16_t port, std::string_view success_page,
                                                        std::string_view failure_page) {
    auto inner = std::make_shared<OneShot::Inner>();
    auto shared = std::make_shared<CallbackShared>();
    shared->sender = inner;
    shared->success_page = std::string(success_page);
    shared->failure_page = std::string(failure_page);
    LOG_INFO(kTarget, "[OAuth Server] Starting callback server on port {}", port);

    auto server = std::make_shared<httplib::Server>();
    // One request per connection, so an idle browser connection does not keep a worker waiting
    // when the server is to stop.
    server->set_keep_alive_max_count(1);
    server->Get("/", [shared](const httplib::Request& req, httplib::Response& res) { handle_callback(shared, req, res); });
    // The other methods on "/" are answered with 405, where httplib would otherwise report the
    // path as not found.
    auto not_allowed = [](const httplib::Request&, httplib::Response& res) { res.status = 405; };
    server->Post("/", not_allowed);
    server->Put("/", not_allowed);
    server->Delete("/", not_allowed);
    server->Patch("/", not_allowed);
    server->Options("/", not_allowed);

    const std::string address = fmt::format("127.0.0.1:{}", port);
    // bind_to_port reports only success or failure, so the cause is taken from errno. Clearing it
    // first keeps an older error from being reported, and it is copied right after the call,
    // before formatting can change it.
    errno = 0;
    if (!server->bind_to_port("127.0.0.1", port)) {
        const int err = errno;
        return Err(AppError::other(fmt::format("Failed to bind to {}: {}", address, err ? std::strerror(err) : "bind failed")));
    }
    LOG_INFO(kTarget, "[OAuth Server] Listening on http://{}", address);

    auto task = utils::Runtime::global().spawn([server, shared](utils::CancellationToken token) -> Result<void> {
        // The cancel callback is registered before is_cancelled is tested, so a cancellation is
        // noticed by one or the other. listen_after_bind then blocks until stop() is called.
        const auto id = token.on_cancel([server] { server->stop(); });
        bool ok = true;
        if (!token.is_cancelled()) ok = server->listen_after_bind();
        token.remove_callback(id);
        // Runs however serving ended, so that a login still waiting sees Closed and does not wait
        // for a code that can no longer arrive.
        shared->drop_sender();
        if (!ok && !token.is_cancelled()) return Err(AppError::other("Server error: the listener failed"));
        return {};
    });
    // Hand out the handle only once the server runs, so that a stop always reaches it.
    while (!server->is_running() && !task.is_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The task ended before the server was seen running. Its own error is passed on, and an end
    // without an error is reported as a failure too, since the caller would otherwise hold a
    // handle to nothing.
    if (!server->is_running() && task.is_finished()) {
        auto r = task.join();
        return Err(r ? AppError::other("Server error: the listener ended at once") : r.error());
    }
    return OAuthCallbackServer{std::move(task), OneShot(inner), shared};
}

// ---------------------------------------------------------------------------------------------
// Store: file

void publish_log_redactions(const std::vector<Credentials>& accounts) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(accounts.size());
    for (const auto& a : accounts) pairs.emplace_back(a.username, a.id.to_string());
    redact::publish_log_redactions(pairs);
}

// Makes the folder if needed and loads the file before handing out the store, so callers do not
// see a store that has not been read. The parent test matters for a bare file name, whose empty
// parent path cannot be created.
Result<std::shared_ptr<MinecraftAuthStore>> MinecraftAuthStore::create(std::filesystem::path path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, path.parent_path().string()));
    }
    auto store = std::make_shared<MinecraftAuthStore>(std::move(path));
    TRY(store->load());
    return store;
}

namespace {

// UTC time without separators that would trouble a file name: eight digits, T, six digits, Z. That
// is 16 characters, well within buf.
std::string utc_stamp() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Moves the file to "<name>.corrupted.<UTC time>", never over an earlier copy.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
    return utils::backup_utils::keep_aside(path, path.string() + ".corrupted." + utc_stamp(),
                                           utils::backup_utils::AsideMode::Move);
}

}  // namespace

// Reads the file into memory. A missing file is an empty list, unreadable content is moved aside
// and also starts empty, and a file that cannot be read at all is an error. The two outcomes must
// stay apart: starting empty after a read error would let the next save replace a good file.
Result<void> MinecraftAuthStore::load() {
    LOG_TRACE(kTarget, "[Storage] Starting load operation");
    std::error_code ec;
    const bool exists = std::filesystem::exists(path_, ec);
    if (ec) return Err(AppError::io(ec, path_.string()));
    if (!exists) {
        LOG_INFO(kTarget, "[Storage] No account file found, starting with empty accounts");
        return {};
    }
    LOG_TRACE(kTarget, "[Storage] Account file exists at: {}", path_.string());
    // A read error (a folder in the file's place) fails the start; bytes that are not UTF-8
    // are damaged content like any other and take the same way as unreadable JSON.
    const std::string text = TRY(utils::file_utils::read_file_bytes(path_));
    LOG_TRACE(kTarget, "[Storage] Successfully read data, length: {} bytes", text.size());

    AccountStore doc;
    auto parsed = jr::is_valid_utf8(text) ? jr::from_text<AccountStore>(text)
                                          : Result<AccountStore>(Err(AppError::json("stream did not contain valid UTF-8")));
    if (parsed) {
        doc = std::move(*parsed);
    } else {
        LOG_ERROR(kTarget,
                  "[Storage] Failed to deserialize account data: {}. The accounts.json file appears to be corrupted. "
                  "Resetting to empty state.",
                  reader_error_text(parsed.error()));
        // Must succeed before the start goes on with an empty list. If the move fails, the error
        // ends the load, so the next save does not write over the only copy of the damaged file.
        auto moved = TRY(move_aside(path_));
        LOG_ERROR(kTarget, "[Storage] The unreadable account file was kept as {}", moved.string());
    }

    // Lock order is accounts_mu_ before device_mu_, the same as in save; taking them the other way
    // round in new code could deadlock.
    std::unique_lock list_lock(accounts_mu_);
    accounts_ = std::move(doc.accounts);
    publish_log_redactions(accounts_);
    {
        std::unique_lock device_lock(device_mu_);
        device_token_ = std::move(doc.token);
    }
    LOG_INFO(kTarget, "[Storage] Loaded {} accounts (device token: {})", accounts_.size(), device_token_ ? "yes" : "no");
    return {};
}

// Writes the whole document: copy under the read locks, then serialise and write without them, so
// readers are not held up by the disk. Callers must have released accounts_mu_, since this takes
// it again and the lock is not recursive.
Result<void> MinecraftAuthStore::save() {
    // Held from the copy to the end of the write. If two saves overlapped, the one with the older
    // copy could finish last and bring back the earlier state of the file.
    std::lock_guard save_lock(save_mu_);
    LOG_DEBUG(kTarget, "[Storage] Starting save operation");
    AccountStore doc;
    {
        std::shared_lock list_lock(accounts_mu_);
        std::shared_lock device_lock(device_mu_);
        doc.accounts = accounts_;
        doc.token = device_token_;
    }
    publish_log_redactions(doc.accounts);
    LOG_DEBUG(kTarget, "[Storage] Saving AccountStore with {} accounts to: {}", doc.accounts.size(), path_.string());
    auto text = jr::try_to_text(doc, true);
    if (!text) return Err(AppError::json(reader_error_text(text.error())));
    // write_atomic creates its file 0600: the document holds every token in clear.
    TRY(utils::file_utils::write_atomic(path_, *text));
    LOG_DEBUG(kTarget, "[Storage] Save operation completed successfully");
    return {};
}

// ---------------------------------------------------------------------------------------------
// Store: list operations

std::vector<Credentials> MinecraftAuthStore::get_all_accounts() const {
    LOG_TRACE(kTarget, "[Account Manager] Starting get_all_accounts operation");
    LOG_TRACE(kTarget, "[Account Manager] Acquiring read lock");
    std::shared_lock lock(accounts_mu_);
    LOG_TRACE(kTarget, "[Account Manager] Successfully acquired read lock");
    LOG_TRACE(kTarget, "[Account Manager] Found {} accounts", accounts_.size());
    auto copy = accounts_;
    LOG_TRACE(kTarget, "[Account Manager] Returning all accounts");
    return copy;
}

// Returns a copy, so the caller may keep it while the list changes. Changes to the copy reach the
// store only through methods such as write_back_tokens or update_or_insert.
std::optional<Credentials> MinecraftAuthStore::get_account_by_id(const base::Uuid& id) const {
    std::shared_lock lock(accounts_mu_);
    for (const auto& a : accounts_)
        if (a.id == id) return a;
    return std::nullopt;
}

// Replaces the account with the same id or adds a new one, then saves. Everything but the ignore
// flag is taken from the argument, so a caller must first carry over the stored parts it wants to
// keep, as the login does with the Twitch token.
Result<void> MinecraftAuthStore::update_or_insert(Credentials credentials) {
    LOG_DEBUG(kTarget, "[Account Manager] Starting account update/insert operation");
    LOG_DEBUG(kTarget, "[Account Manager] Account ID: {}", credentials.id.to_string());
    LOG_DEBUG(kTarget, "[Account Manager] Username: {}", credentials.username);
    {
        std::unique_lock lock(accounts_mu_);
        // Keeps at most one account active. The flags are cleared before the new record goes in,
        // so its own flag survives; an inactive record leaves the other accounts' flags untouched.
        if (credentials.active) {
            LOG_DEBUG(kTarget, "[Account Manager] New account is active, deactivating all other accounts");
            for (auto& a : accounts_) a.active = false;
        }
        auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Credentials& a) { return a.id == credentials.id; });
        if (it != accounts_.end()) {
            LOG_DEBUG(kTarget, "[Account Manager] Found existing account, updating credentials");
            // Worked out before the assignment overwrites the stored record. The flag is joined
            // with OR: once set on an account, an update cannot clear it.
            const bool keep_flag = it->ignore_child_protection_warning || credentials.ignore_child_protection_warning;
            *it = std::move(credentials);
            it->ignore_child_protection_warning = keep_flag;
            LOG_INFO(kTarget, "[Account Manager] Account successfully updated (merged ignore flag)");
        } else {
            LOG_DEBUG(kTarget, "[Account Manager] No existing account found, creating new account");
            accounts_.push_back(std::move(credentials));
            LOG_INFO(kTarget, "[Account Manager] New account successfully created");
        }
    }
    LOG_DEBUG(kTarget, "[Account Manager] Saving account changes to storage");
    TRY(save());
    LOG_DEBUG(kTarget, "[Account Manager] Account changes successfully saved");
    return {};
}

// An unknown id is logged and still counts as success, so removing twice does no harm. When the
// active account is removed no other takes its place here; get_active_account picks the first one
// left when it is next asked.
Result<void> MinecraftAuthStore::remove_account(const base::Uuid& id) {
    LOG_DEBUG(kTarget, "[Account Manager] Starting account removal for ID: {}", id.to_string());
    LOG_DEBUG(kTarget, "[Account Manager] Acquiring write lock for account removal");
    {
        std::unique_lock lock(accounts_mu_);
        LOG_DEBUG(kTarget, "[Account Manager] Successfully acquired write lock");
        const auto before = accounts_.size();
        std::erase_if(accounts_, [&](const Credentials& a) { return a.id == id; });
        if (accounts_.size() == before)
            LOG_INFO(kTarget, "[Account Manager] Warning: No account found with ID {}", id.to_string());
        else
            LOG_INFO(kTarget, "[Account Manager] Successfully removed account");
        LOG_DEBUG(kTarget, "[Account Manager] Releasing write lock");
    }
    LOG_DEBUG(kTarget, "[Account Manager] Saving changes after account removal");
    TRY(save());
    LOG_DEBUG(kTarget, "[Account Manager] Successfully saved changes");
    return {};
}

Result<void> MinecraftAuthStore::set_active_account(const base::Uuid& id) {
    LOG_DEBUG(kTarget, "[Account Manager] Starting set_active_account operation");
    LOG_INFO(kTarget, "[Account Manager] Setting account {} as active", id.to_string());
    LOG_DEBUG(kTarget, "[Account Manager] Acquiring write lock");
    {
        std::unique_lock lock(accounts_mu_);
        LOG_DEBUG(kTarget, "[Account Manager] Successfully acquired write lock");
        // Look the id up first: an unknown id must leave the current active account in place.
        auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Credentials& a) { return a.id == id; });
        if (it == accounts_.end()) {
            LOG_INFO(kTarget, "[Account Manager] Warning: Account not found");
            return Err(AppError::account(fmt::format("Account with ID {} not found", id.to_string())));
        }
        LOG_DEBUG(kTarget, "[Account Manager] Deactivating all accounts");
        // Only flags change in this loop, so the iterator found above stays valid for the line
        // that sets the new active account.
        for (auto& a : accounts_) a.active = false;
        LOG_DEBUG(kTarget, "[Account Manager] Found account, setting as active");
        it->active = true;
        LOG_DEBUG(kTarget, "[Account Manager] Releasing write lock");
    }
    LOG_DEBUG(kTarget, "[Account Manager] Saving changes");
    TRY(save());
    LOG_DEBUG(kTarget, "[Account Manager] Successfully saved changes");
    return {};
}

// Copies the tokens, their expiry times and the flow into the stored account with the same id, in
// memory only; the caller saves. Active flag, name and Twitch token stay as they are in the list,
// because fresh may come from a copy taken before a long network chain. False means the account is
// gone, and it is not added again.
bool MinecraftAuthStore::write_back_tokens(const Credentials& fresh) {
    std::unique_lock lock(accounts_mu_);
    for (auto& a : accounts_) {
        if (a.id != fresh.id) continue;
        LOG_DEBUG(kTarget, "[Account Manager] Updating account in list");
        a.access_token = fresh.access_token;
        a.refresh_token = fresh.refresh_token;
        a.expires = fresh.expires;
        a.mc_access_token_expires = fresh.mc_access_token_expires;
        a.auth_flow = fresh.auth_flow;
        return true;
    }
    return false;
}

std::optional<base::Uuid> MinecraftAuthStore::active_account_id() const {
    std::shared_lock lock(accounts_mu_);
    for (const auto& a : accounts_)
        if (a.active) return a.id;
    return std::nullopt;
}

// False means there is no such account and nothing was written; an error means the change is in
// memory but the file could not be saved.
Result<bool> MinecraftAuthStore::update_tokens(const Credentials& fresh) {
    if (!write_back_tokens(fresh)) return false;
    TRY(save());
    return true;
}

// An empty token unlinks Twitch from the account. An unknown id is an error and returns before
// anything is saved.
Result<void> MinecraftAuthStore::set_twitch_token(const base::Uuid& id, std::optional<TwitchToken> token) {
    {
        std::unique_lock lock(accounts_mu_);
        auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Credentials& a) { return a.id == id; });
        if (it == accounts_.end())
            return Err(AppError::account(fmt::format("Account with ID {} not found", id.to_string())));
        it->twitch_token = std::move(token);
    }
    return save();
}

Result<bool> MinecraftAuthStore::adopt_rotated_twitch_token(const base::Uuid& id, TwitchToken token) {
    {
        std::unique_lock lock(accounts_mu_);
        auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Credentials& a) { return a.id == id; });
        // Accepts the token only when it expires later than the stored one. Of two refreshes that
        // overlap, the older result cannot replace the newer, and an account unlinked or removed
        // meanwhile stays that way. An equal expiry is refused as well.
        if (it == accounts_.end() || !it->twitch_token || !(token.expires > it->twitch_token->expires)) return false;
        it->twitch_token = std::move(token);
    }
    TRY(save());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Store: events

Result<void> MinecraftAuthStore::emit_login_progress_event(const state::State& state, const base::Uuid& event_id,
                                                           state::EventType type, std::string message,
                                                           std::optional<double> progress) {
    state::EventPayload p;
    p.event_id = event_id;
    p.event_type = type;
    p.message = std::move(message);
    p.progress = progress;
    return state.emit_event(std::move(p));
}

// Sends the error from a detached task and drops the result, so a failing event neither delays the
// login's return nor replaces the error it returns. The task holds its own shared_ptr and copies
// of the values, because the caller may be done before it runs.
void MinecraftAuthStore::emit_login_error_event(std::shared_ptr<state::State> state, const base::Uuid& event_id,
                                                std::string error) {
    utils::Runtime::global()
        .spawn([state = std::move(state), event_id, error = std::move(error)] {
            state::EventPayload p;
            p.event_id = event_id;
            p.event_type = state::EventType::Error;
            p.message = error;
            p.error = error;
            (void)state->emit_event(std::move(p));
        })
        .detach();
}

// Tells the UI that an account is being used offline. Without a running state there is nobody to
// tell, and a failed event is only logged: both return success, so a notice cannot block the use
// of cached credentials. The event id is new, as this belongs to no login.
Result<void> emit_offline_mode(const std::string& username) {
    auto state = state::State::try_get();
    if (!state) return {};
    state::EventPayload p;
    p.event_id = base::Uuid::new_v4();
    p.event_type = state::EventType::OfflineMode;
    p.message = username;
    if (auto r = state->emit_event(std::move(p)); !r)
        LOG_ERROR(kTarget, "[Token Check] Failed to emit offline-mode event: {}", r.error().message());
    return {};
}

// ---------------------------------------------------------------------------------------------
// Store: browser sign-in

Result<DirectOAuthSession> MinecraftAuthStore::begin_direct_oauth(const std::string& redirect_uri) const {
    // A build without its own client id would open a page that Microsoft refuses.
    if (!utils::Endpoints::microsoft_sign_in_configured())
        return Err(AppError::account("Microsoft sign-in is not configured in this build"));
    LOG_INFO(kTarget, "[Direct OAuth Flow] Starting direct OAuth2 login");
    // The session ties both halves of the login together. The verifier stays here and goes out
    // only with the code exchange, while its hash goes into the URL. The state must be given to
    // the callback server, and redirect_uri is kept because the exchange has to repeat it exactly.
    DirectOAuthSession s;
    s.code_verifier = generate_oauth_challenge();
    s.code_challenge = pkce_challenge(s.code_verifier);
    s.state = generate_oauth_challenge();
    s.redirect_uri = redirect_uri;
    const std::string base = join_url(utils::Endpoints::get("microsoft_login"), "/consumers/oauth2/v2.0/authorize");
    // Catches a configured base address without host or scheme here, before a browser is opened on
    // something that is no address.
    if (!hc::url_host(base) || !hc::url_scheme(base))
        return Err(AppError::other("Failed to parse authorize URL: " + base));
    const std::pair<std::string_view, std::string> params[] = {
        {"client_id", utils::Endpoints::get("microsoft_client_id")},
        {"response_type", "code"},
        {"redirect_uri", redirect_uri},
        {"scope", std::string(kScope)},
        {"code_challenge", s.code_challenge},
        {"code_challenge_method", "S256"},
        {"state", s.state},
        {"prompt", "select_account"},
    };
    std::string url = base;
    // The first parameter follows '?', the later ones '&'. Names and values are encoded, which the
    // redirect address and the blank in the scope need.
    char sep = '?';
    for (const auto& [k, v] : params) {
        url += sep;
        url += hc::form_urlencode(k) + "=" + hc::form_urlencode(v);
        sep = '&';
    }
    s.auth_url = std::move(url);
    LOG_INFO(kTarget, "[Direct OAuth Flow] Generated authorization URL");
    return s;
}

namespace {

struct OAuthAnswer {
    OAuthToken token;
    utils::Instant issued;
};

// Used for the first code exchange and for each refresh; step only decides how failures are
// labelled. The issue time is taken from the answer's Date header, so callers can add expires_in
// to the moment the server issued the token.
Result<OAuthAnswer> exchange_token(MinecraftAuthStep step, const std::map<std::string, std::string>& form) {
    auto out = auth_retry([&] { return direct_oauth_token(form); });
    if (!out) return Err(no_answer(step, out.error()).into_app_error());
    const utils::Instant issued = get_date_header(*out);
    auto text = body_text(step, *out);
    if (!text) return Err(text.error().into_app_error());
    auto token = read_answer<OAuthToken>(step, *text, out->status);
    if (!token) return Err(token.error().into_app_error());
    return OAuthAnswer{std::move(*token), issued};
}

}  // namespace

// Second half of the browser login: runs the token chain with the code from the callback, fetches
// the profile and stores the account as the active one. Progress events of 50, 60, 70 and 90 come
// before the steps they announce. When a step of the chain fails, an error event under the same
// event_id is sent and the error is returned too.
Result<Credentials> MinecraftAuthStore::login_finish_direct_oauth_with_events(const std::string& code,
                                                                              const DirectOAuthSession& session,
                                                                              const base::Uuid& event_id) {
    LOG_INFO(kTarget, "[Direct OAuth Flow] Starting login_finish_direct_oauth");
    auto state = state::State::get();
    // Reports a failed step to the UI with a prefix and hands the same error back unchanged. Steps
    // whose error is not yet an AppError do the same by hand further down.
    auto fail = [&](std::string prefix, const AppError& e) {
        emit_login_error_event(state, event_id, prefix + e.message());
        return Err(e);
    };

    LOG_INFO(kTarget, "[Direct OAuth Flow] Exchanging code for access token");
    auto oauth = exchange_token(MinecraftAuthStep::GetOAuthToken, {{"client_id", utils::Endpoints::get("microsoft_client_id")},
                                                                   {"code", code},
                                                                   {"code_verifier", session.code_verifier},
                                                                   {"grant_type", "authorization_code"},
                                                                   {"redirect_uri", session.redirect_uri}});
    if (!oauth) return fail("Failed to exchange authorization code: ", oauth.error());

    LOG_INFO(kTarget, "[Direct OAuth Flow] Exchanging Microsoft token for Xbox token");
    TRY(emit_login_progress_event(*state, event_id, state::EventType::AccountLoginExchangingXboxToken,
                                  "Exchanging Microsoft token for Xbox token", 50));
    auto user_token = xbox_authenticate_rps(oauth->token.access_token);
    if (!user_token) return fail("Failed to authenticate with Xbox: ", user_token.error());

    LOG_INFO(kTarget, "[Direct OAuth Flow] Exchanging Xbox token for XSTS token");
    TRY(emit_login_progress_event(*state, event_id, state::EventType::AccountLoginExchangingXstsToken,
                                  "Exchanging Xbox token for XSTS token", 60));
    auto xsts = xsts_authorize_direct(*user_token);
    if (!xsts) return fail("Failed to authorize XSTS token: ", xsts.error());

    LOG_INFO(kTarget, "[Direct OAuth Flow] Getting Minecraft token");
    TRY(emit_login_progress_event(*state, event_id, state::EventType::AccountLoginGettingMinecraftToken,
                                  "Getting Minecraft access token", 70));
    auto mc = minecraft_token(std::move(*xsts));
    if (!mc) {
        emit_login_error_event(state, event_id, "Failed to get Minecraft token: " + mc.error().message());
        return Err(mc.error().into_app_error());
    }

    LOG_INFO(kTarget, "[Direct OAuth Flow] Fetching Minecraft profile");
    TRY(emit_login_progress_event(*state, event_id, state::EventType::AccountLoginFetchingProfile,
                                  "Fetching Minecraft profile", 90));
    // fetch_profile and not minecraft_profile, because the check for a missing id below needs the
    // raw answer and its status.
    auto profile = fetch_profile(mc->access_token);
    if (profile && !profile->profile.id) {
        // Storing it under the nil UUID would make every id-less answer the same account.
        profile = std::unexpected(MinecraftAuthenticationError::deserialize(
            MinecraftAuthStep::MinecraftProfile, profile->raw, "Missing id field in Minecraft profile response",
            profile->status));
    }
    if (!profile) {
        emit_login_error_event(state, event_id, "Failed to fetch Minecraft profile: " + profile.error().message());
        return Err(profile.error().into_app_error());
    }
    const base::Uuid id = *profile->profile.id;
    LOG_INFO(kTarget, "[Direct OAuth Flow] Profile retrieved - ID: Some({}), Name: {}", id.to_string(), profile->profile.name);

    // Looked up before the new record is built: update_or_insert replaces the stored account, so
    // what a new sign-in does not bring (tandel_credentials, Twitch token, ignore flag) has to be
    // copied over from here.
    const auto existing = get_account_by_id(id);
    Credentials c;
    c.id = id;
    c.username = profile->profile.name;
    // The record mixes two services: access_token is Minecraft's, with its end in
    // mc_access_token_expires, while refresh_token and expires belong to the Microsoft token.
    // is_stale looks at the Minecraft time alone.
    c.access_token = mc->access_token;
    c.refresh_token = oauth->token.refresh_token;
    c.expires = plus_seconds(oauth->issued, oauth->token.expires_in);
    if (existing) c.tandel_credentials = existing->tandel_credentials;
    c.active = true;
    c.ignore_child_protection_warning = existing ? existing->ignore_child_protection_warning : false;
    c.auth_flow = AuthFlow::Direct;
    c.mc_access_token_expires = mc_token_expiry(mc->expires_in);
    if (existing) c.twitch_token = existing->twitch_token;

    TRY(update_or_insert(c));
    LOG_INFO(kTarget, "[Direct OAuth Flow] Login process completed successfully (auth_flow: Direct)");
    return c;
}

// ---------------------------------------------------------------------------------------------
// Store: refresh

Result<std::pair<Credentials, bool>> MinecraftAuthStore::refresh_tandel_token_if_necessary(const Credentials& credentials,
                                                                                          bool, bool) const {
    LOG_TRACE(kTarget, "[Token Refresh] Starting Tandel token refresh check for user: {}", credentials.username);
    return std::pair{credentials, false};
}

// The stored flow is only logged: whichever one an account has, it is renewed through the direct
// chain, and that chain then records Direct on it.
Result<Credentials> MinecraftAuthStore::refresh_token(Credentials credentials) {
    LOG_INFO(kTarget, "[Token Refresh] Starting token refresh for account: {} (auth_flow: {})", credentials.username,
             credentials.auth_flow ? fmt::format("Some({})", auth_flow_name(*credentials.auth_flow)) : "None");
    return refresh_token_direct(std::move(credentials));
}

// Renews an account from its refresh token through the same chain as the login, without the
// profile, so the name stays as stored. The first failing step ends it and leaves the stored
// tokens untouched, since nothing is written before the chain is complete.
Result<Credentials> MinecraftAuthStore::refresh_token_direct(Credentials credentials) {
    LOG_INFO(kTarget, "[Token Refresh] Getting OAuth refresh token (Direct flow)");
    auto oauth = TRY(exchange_token(MinecraftAuthStep::RefreshOAuthToken,
                                    {{"client_id", utils::Endpoints::get("microsoft_client_id")},
                                     {"refresh_token", credentials.refresh_token},
                                     {"grant_type", "refresh_token"},
                                     {"scope", std::string(kScope)}}));
    LOG_INFO(kTarget, "[Token Refresh] Getting Xbox token (direct via RPS)");
    auto user_token = TRY(xbox_authenticate_rps(oauth.token.access_token));
    LOG_INFO(kTarget, "[Token Refresh] Authorizing with XSTS (direct)");
    auto xsts = TRY(xsts_authorize_direct(user_token));
    LOG_INFO(kTarget, "[Token Refresh] Getting Minecraft token");
    auto mc = minecraft_token(std::move(xsts));
    if (!mc) return Err(mc.error().into_app_error());
    LOG_INFO(kTarget, "[Token Refresh] Creating new credentials");
    // credentials may be moved from here because its refresh token was last used at the start of
    // the chain. The record keeps its other members, and the assignments below replace the token
    // data.
    Credentials fresh = std::move(credentials);
    fresh.access_token = mc->access_token;
    // The refresh token is replaced as well, since Microsoft can issue a new one with each
    // refresh. It has to reach the file, or the next start would use the old one.
    fresh.refresh_token = oauth.token.refresh_token;
    fresh.expires = plus_seconds(oauth.issued, oauth.token.expires_in);
    fresh.mc_access_token_expires = mc_token_expiry(mc->expires_in);
    fresh.auth_flow = AuthFlow::Direct;
    LOG_INFO(kTarget, "[Token Refresh] Updating account in storage");
    // Only the tokens go back, and only into an account that still exists: a removal or a
    // switch of the active account made while the chain ran must stand.
    write_back_tokens(fresh);
    TRY(save());
    LOG_INFO(kTarget, "[Token Refresh] Token refresh completed successfully (Direct flow)");
    return fresh;
}

namespace {

// An account without a recorded expiry counts as stale, which makes it go through a refresh that
// sets one. Otherwise it is stale once the remaining time is no more than the threshold: with 300
// s, a token ending in 200 s or exactly 300 s is refreshed, and one ending in 301 s is not.
bool is_stale(const Credentials& c) {
    if (!c.mc_access_token_expires) return true;
    const auto threshold = auth_timings().refresh_threshold;
    return *c.mc_access_token_expires <= plus_seconds(utils::Instant::now(), static_cast<std::uint64_t>(threshold.count()));
}

}  // namespace

// Makes sure an account can be used. A value in the result is a refreshed account; an empty result
// means the caller should go on with the credentials it passed in, because they are still fresh or
// because the refresh failed for a passing reason. An error means the refresh was refused.
Result<std::optional<Credentials>> MinecraftAuthStore::update_tandel_and_microsoft_token(const Credentials& credentials,
                                                                                        bool experimental) {
    LOG_TRACE(kTarget, "[Token Check] Starting token validation check for user: {}", credentials.username);
    LOG_TRACE(kTarget, "[Token Check] Microsoft token expires at: {}", utils::to_rfc3339(credentials.expires));
    if (is_stale(credentials)) {
        LOG_INFO(kTarget, "[Token Check] Minecraft token stale or nearing expiry, initiating proactive refresh");
        auto refreshed = refresh_token(credentials);
        if (refreshed) {
            LOG_INFO(kTarget, "[Token Check] Successfully refreshed Microsoft token");
            auto checked = TRY(refresh_tandel_token_if_necessary(*refreshed, false, experimental));
            return std::optional<Credentials>(std::move(checked.first));
        }
        // Decides between the two kinds of failure. A timeout or a 503 gives a reason and the
        // cached tokens are used; a 400 for a revoked refresh token gives none, and the error goes
        // to the caller.
        if (auto reason = keep_cached_credentials_reason(refreshed.error())) {
            LOG_INFO(kTarget, "[Token Check] {} during refresh, using cached credentials", *reason);
            // The offline event is sent when no server could be reached, not for an outage or an
            // unreadable answer. Its result is dropped on purpose, as the account is used either
            // way.
            if (is_offline_error(refreshed.error())) (void)emit_offline_mode(credentials.username);
            return std::optional<Credentials>();
        }
        LOG_INFO(kTarget, "[Token Check] Error during token refresh: {}", refreshed.error().debug());
        return Err(refreshed.error());
    }
    LOG_DEBUG(kTarget, "[Token Check] Microsoft token valid until {}", utils::to_rfc3339(credentials.expires));
    if (credentials.ignore_child_protection_warning) {
        LOG_DEBUG(kTarget, "[Token Check] Skipping Tandel token check due to child protection warning ignore flag");
        return std::optional<Credentials>();
    }
    LOG_TRACE(kTarget, "[Token Check] Checking Tandel token status");
    auto checked = TRY(refresh_tandel_token_if_necessary(credentials, false, experimental));
    if (checked.second) return std::optional<Credentials>(std::move(checked.first));
    return std::optional<Credentials>();
}

// Returns the active account, refreshed if needed, or makes the first account active when none is.
// An empty list gives an empty result and not an error.
Result<std::optional<Credentials>> MinecraftAuthStore::get_active_account() {
    LOG_TRACE(kTarget, "[Account Manager] Starting get_active_account process");
    auto state = state::State::get();
    const bool experimental = state->config_manager ? state->config_manager->is_experimental_mode() : false;
    LOG_TRACE(kTarget, "[Account Manager] Global experimental mode is: {}", experimental);
    std::optional<Credentials> active;
    {
        LOG_TRACE(kTarget, "[Account Manager] Acquiring read lock to find active account");
        // Held just long enough to copy the account. The refresh below can take many seconds and
        // takes this lock itself in write_back_tokens, so it must not run inside this block.
        std::shared_lock lock(accounts_mu_);
        LOG_TRACE(kTarget, "[Account Manager] Successfully acquired read lock");
        for (const auto& a : accounts_)
            if (a.active) {
                active = a;
                break;
            }
        LOG_TRACE(kTarget, "[Account Manager] Active account found: {}", active.has_value());
    }
    if (active) {
        LOG_TRACE(kTarget, "[Account Manager] Refreshing credentials for active account: {}", active->username);
        auto fresh = TRY(update_tandel_and_microsoft_token(*active, experimental));
        // An empty result means the copy taken above is still the one to use, either fresh or kept
        // because the service could not be reached.
        if (!fresh) return active;
        LOG_DEBUG(kTarget, "[Account Manager] Acquiring write lock to update account");
        write_back_tokens(*fresh);
        LOG_DEBUG(kTarget, "[Account Manager] Saving updated account");
        TRY(save());
        LOG_DEBUG(kTarget, "[Account Manager] Successfully saved account");
        return fresh;
    }
    LOG_DEBUG(kTarget, "[Account Manager] No active account found, checking for any accounts");
    Credentials first;
    {
        // The write lock covers the emptiness test and the change together, so the list cannot
        // become empty in between and front() stays valid. The copy is made under the same lock
        // and then saved and returned outside it.
        std::unique_lock lock(accounts_mu_);
        if (accounts_.empty()) {
            lock.unlock();
            LOG_INFO(kTarget, "[Account Manager] No accounts found at all");
            return std::optional<Credentials>();
        }
        LOG_INFO(kTarget, "[Account Manager] Setting first account as active: {}", accounts_.front().username);
        accounts_.front().active = true;
        first = accounts_.front();
    }
    LOG_DEBUG(kTarget, "[Account Manager] Saving changes");
    TRY(save());
    LOG_DEBUG(kTarget, "[Account Manager] Successfully saved changes");
    return std::optional<Credentials>(std::move(first));
}

// The same token check for a given account, active or not, without changing which one is active.
// An empty result means the id is unknown; when no refresh was needed or possible, the stored
// account comes back as it is.
Result<std::optional<Credentials>> MinecraftAuthStore::get_account_by_id_with_refresh(const base::Uuid& account_id,
                                                                                     bool experimental) {
    LOG_INFO(kTarget, "[Account Manager] Getting account by ID with refresh: {}", account_id.to_string());
    auto account = get_account_by_id(account_id);
    if (!account) {
        LOG_INFO(kTarget, "[Account Manager] Account with ID {} not found", account_id.to_string());
        return std::optional<Credentials>();
    }
    LOG_INFO(kTarget, "[Account Manager] Found account: {}. Refreshing tokens.", account->username);
    auto fresh = TRY(update_tandel_and_microsoft_token(*account, experimental));
    if (!fresh) {
        LOG_DEBUG(kTarget, "[Account Manager] Token refresh returned None, using original credentials");
        return account;
    }
    write_back_tokens(*fresh);
    TRY(save());
    return fresh;
}

}  // namespace minecraft::auth
