/*
 * Carries out the web requests that turn a Microsoft sign-in into a Minecraft token and profile.
 * The caller passes each result on: exchange_token gives the OAuth answer, xbox_authenticate_rps
 * takes an access token and gives a user token, xsts_authorize_direct trades that for an XSTS
 * token, minecraft_token trades that for the game's token, and fetch_profile reads the profile
 * with it. These requests run through auth_retry, and their failures become a
 * MinecraftAuthenticationError labelled with the step. into_app_error keeps the cause or HTTP
 * status, from which the offline rules decide whether cached credentials stay in use. The only
 * shared state is the timings, guarded by a mutex.
 */
#include "integrations/minecraft_auth.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <tandel_logging/log.hpp>
#include <tandel_logging/redact.hpp>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "utils/endpoints.hpp"
#include "utils/runtime.hpp"

namespace integrations::minecraft_auth {

namespace {

constexpr const char* kTarget = "minecraft::auth::minecraft_auth";

namespace hc = utils::http_client;
namespace redact = tandel_logging::redact;

// Guards g_timings, which is reached only through auth_timings and set_auth_timings, so readers
// get a whole copy and never a half-written one.
std::mutex g_timings_mu;
AuthTimings g_timings;

// Plain joining: the base must come without a trailing slash, as the paths used here begin with
// one.
std::string join_url(std::string base, std::string_view path) { return base + std::string(path); }

hc::Request json_request(std::string method, std::string url) {
    hc::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers.emplace_back("Accept", "application/json");
    // Read anew for each request, so a changed limit already applies to the next attempt of a
    // running retry loop.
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
    if (!text) return std::unexpected(MinecraftAuthenticationError::request(step, {TransportError::Kind::Other, text.error()}));
    return *text;
}

// The HTTP status does not decide anything here: an answer counts as good when its text reads as a
// T. On failure the status goes into the error, where keep_cached_credentials_reason later tells
// an outage from a refusal.
template <class T>
std::expected<T, MinecraftAuthenticationError> read_answer(MinecraftAuthStep step, const std::string& text, int status) {
    auto value = jr::from_text<T>(text);
    if (!value) return std::unexpected(MinecraftAuthenticationError::deserialize(step, text, jr::reader_message(value.error()), status));
    return std::move(*value);
}

// "None" or Some("...") as the diagnostic form of an optional text.
std::string debug_optional(const std::optional<std::string>& text) {
    return text ? "Some(" + base::debug_quoted(*text) + ")" : "None";
}

// Base64 with the URL alphabet and no '=' padding. Three bytes give four characters; one byte left
// over gives two and two bytes give three. A SHA-256 digest of 32 bytes is ten full groups plus
// two bytes, so 40 + 3 = 43 characters.
std::string base64url(const unsigned char* data, std::size_t n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < n; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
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

}  // namespace

// Works on its own copy of t and moves only the seconds, leaving any finer part of the instant as
// it was.
utils::Instant plus_seconds(utils::Instant t, std::uint64_t seconds) {
    t.seconds += static_cast<std::int64_t>(seconds);
    return t;
}

// ---------------------------------------------------------------------------------------------
// Errors

std::string_view step_name(MinecraftAuthStep step) {
    switch (step) {
        case MinecraftAuthStep::GetOAuthToken: return "GetOAuthToken";
        case MinecraftAuthStep::RefreshOAuthToken: return "RefreshOAuthToken";
        case MinecraftAuthStep::SisuAuthorize: return "SisuAuthorize";
        case MinecraftAuthStep::XstsAuthorize: return "XstsAuthorize";
        case MinecraftAuthStep::MinecraftToken: return "MinecraftToken";
        case MinecraftAuthStep::MinecraftProfile: return "MinecraftProfile";
    }
    // Reached only by a value outside the enumerators above. Leaving out a default label lets the
    // compiler warn when a new step has no name.
    return "Unknown";
}

// Recovers the kind of failure from the message, which has to begin with libcurl's own text for
// the code; a prefix put before that text would turn every failure into Other. The kind matters
// beyond the wording, since auth_retry repeats only Connect and Timeout.
TransportError classify_transport_error(const hc::TransferError& error) {
    auto starts = [&](CURLcode code) { return error.message.rfind(curl_easy_strerror(code), 0) == 0; };
    TransportError out{TransportError::Kind::Other, error.message};
    // Connection failures count only in the send phase, while a timeout counts in whichever phase
    // it struck.
    if (error.phase == hc::TransferError::Phase::Send &&
        (starts(CURLE_COULDNT_CONNECT) || starts(CURLE_COULDNT_RESOLVE_HOST) || starts(CURLE_COULDNT_RESOLVE_PROXY)))
        out.kind = TransportError::Kind::Connect;
    else if (starts(CURLE_OPERATION_TIMEDOUT))
        out.kind = TransportError::Kind::Timeout;
    return out;
}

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

// The text goes to source and the kind to transport, so into_app_error can set the cause without
// reading the message again.
MinecraftAuthenticationError MinecraftAuthenticationError::request(MinecraftAuthStep step, TransportError error) {
    MinecraftAuthenticationError e;
    e.kind = Kind::Request;
    e.step = step;
    e.source = std::move(error.message);
    e.transport = error.kind;
    return e;
}

// Rests on the member defaults declared with the type: another default kind there would change
// this error.
MinecraftAuthenticationError MinecraftAuthenticationError::no_user_hash() { return {}; }

MinecraftAuthenticationError MinecraftAuthenticationError::xbox(std::string message) {
    MinecraftAuthenticationError e;
    e.kind = Kind::XboxError;
    e.source = std::move(message);
    return e;
}

std::string MinecraftAuthenticationError::message() const {
    switch (kind) {
        case Kind::DeserializeResponse:
            return fmt::format("Failed to deserialize response to JSON during step {}: {}. Status Code: {} Body: {}",
                               step_name(step), source, hc::status_text(status_code), raw);
        case Kind::Request: return fmt::format("Request failed during step {}: {}", step_name(step), source);
        case Kind::NoUserHash: return "Error reading user hash";
        // Already a full sentence for the user from xbox_error_to_message, so no step name is put
        // before it.
        case Kind::XboxError: return source;
    }
    return source;
}

// The diagnostic twin of message(): texts are quoted and the transport kind is spelled out, with
// Other shown as "Transfer".
std::string MinecraftAuthenticationError::debug() const {
    switch (kind) {
        case Kind::DeserializeResponse:
            return fmt::format("DeserializeResponse {{ step: {}, raw: {}, source: Error({}), status_code: {} }}",
                               step_name(step), base::debug_quoted(raw), base::debug_quoted(source), status_code);
        case Kind::Request: {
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

// Callers further up see only an AppError, so the facts the offline rules need are stored as
// fields beside the two texts. At most one is set: a cause for a connect failure or timeout, or
// the status of an answer that could not be read.
AppError MinecraftAuthenticationError::into_app_error() const {
    error::ComponentError wrapped{message(), debug()};
    if (kind == Kind::Request && transport == TransportError::Kind::Connect)
        wrapped.cause = error::ComponentError::Cause::Connect;
    else if (kind == Kind::Request && transport == TransportError::Kind::Timeout)
        wrapped.cause = error::ComponentError::Cause::Timeout;
    else if (kind == Kind::DeserializeResponse && status_code > 0 && status_code <= 0xFFFF)
        wrapped.http_status = static_cast<std::uint16_t>(status_code);
    // The range check before the cast keeps a status from being cut to 16 bits and taken for
    // another one.
    return AppError(ErrorKind::MinecraftAuthenticationError, std::move(wrapped));
}

// Codes listed here get a fixed sentence and ignore the redirect. Any other code is shown as a
// number, followed by the redirect address if the answer had one.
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

// The offline rules read the cause and the status that into_app_error keeps beside the texts.
std::optional<std::string> keep_cached_credentials_reason(const AppError& error) {
    // No reason means the failure is taken as a real refusal, so errors of other kinds or with
    // another payload end here.
    if (error.kind() != ErrorKind::MinecraftAuthenticationError) return std::nullopt;
    const auto* c = std::get_if<error::ComponentError>(&error.payload());
    if (!c) return std::nullopt;
    using Cause = error::ComponentError::Cause;
    if (c->cause == Cause::Connect) return "Connection error";
    if (c->cause == Cause::Timeout) return "Timeout";
    // Only unreadable answers carry a status. A 503 or 429 says the service is busy, not that the
    // login is bad; a 200 means the service accepted the request but its body made no sense. A 400
    // or 401 matches neither test and yields no reason.
    const int status = c->http_status;
    if (status == 429 || (status >= 500 && status <= 599)) return "Transient outage";
    if (status >= 200 && status <= 299) return "Unparseable response on a success status";
    return std::nullopt;
}

// Narrower than keeping the credentials: a 503 keeps them but is not offline, because the service
// did answer. The comparison uses the texts returned above, so both places have to change
// together.
bool is_offline_error(const AppError& error) {
    auto reason = keep_cached_credentials_reason(error);
    return reason && (*reason == "Connection error" || *reason == "Timeout");
}

// ---------------------------------------------------------------------------------------------
// Requests of the chain

AuthTimings auth_timings() {
    std::lock_guard lock(g_timings_mu);
    return g_timings;
}

void set_auth_timings(const AuthTimings& timings) {
    std::lock_guard lock(g_timings_mu);
    g_timings = timings;
}

// Repeats an attempt that got no answer because of a connect failure or timeout. Any HTTP answer,
// even a 500, counts as a result and is returned at once. The attempt function may run several
// times, so it must build its request afresh or leave it unchanged.
HttpOutcome auth_retry(const std::function<HttpOutcome()>& attempt) {
    // One copy for the whole loop, so a change of the limits midway cannot alter this run.
    const AuthTimings t = auth_timings();
    auto& clock = utils::real_clock();
    const auto start = clock.monotonic();
    for (int n = 0;; ++n) {
        HttpOutcome out = attempt();
        if (out) return out;
        const auto kind = classify_transport_error(out.error()).kind;
        // n counts from 0: with max_attempts 3, failures at n = 0 and 1 may be repeated and the
        // one at n = 2 is returned.
        if (kind == TransportError::Kind::Other || n >= t.max_attempts - 1) return out;
        // The budget is looked at only after a failure, on the monotonic clock so that setting the
        // system time has no effect. It does not cut short an attempt under way, so the total can
        // exceed it by one request and one pause.
        const auto elapsed = clock.monotonic() - start;
        if (elapsed >= t.retry_budget) {
            LOG_INFO(kTarget, "Request still failing after {:.3f}s of retries; treating as unreachable.",
                     std::chrono::duration<double>(elapsed).count());
            return out;
        }
        LOG_INFO(kTarget, "Request failed with connect error, retrying...");
        clock.sleep_for(t.retry_pause);
    }
}

HttpOutcome direct_oauth_token(const std::map<std::string, std::string>& form) {
    std::string body;
    // Keys and values are encoded separately, so an '&' or '=' inside a value cannot split the
    // form. The map yields its keys sorted: a=1 and b=2 give "a=1&b=2".
    for (const auto& [k, v] : form) {
        if (!body.empty()) body += '&';
        body += hc::form_urlencode(k) + "=" + hc::form_urlencode(v);
    }
    auto r = json_request("POST", join_url(utils::Endpoints::get("microsoft_login"), "/consumers/oauth2/v2.0/token"));
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    r.body = std::move(body);
    r.secret_body = true;  // the authorisation code or the refresh token
    return send(r);
}

namespace {

// Every JSON body of the sign-in chain carries the token of the step before.
HttpOutcome post_json(const std::string& url, const nlohmann::json& body) {
    auto r = json_request("POST", url);
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = body.dump();
    r.secret_body = true;
    return send(r);
}

}  // namespace

// Trades the Microsoft access token for an Xbox user token. Its errors carry the SisuAuthorize
// label, so a log naming that step may mean this request.
Result<std::string> xbox_authenticate_rps(const std::string& access_token) {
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
    // Two failures are told apart: a body that is not JSON reports the parser's text, while valid
    // JSON without a textual Token reports the missing field. A refusal sent as JSON takes the
    // second way and keeps its HTTP status.
    if (!parsed)
        return Err(MinecraftAuthenticationError::deserialize(step, *text, jr::reader_message(parsed.error()), status).into_app_error());
    const Json value = jr::normalized(parsed->value);
    if (!value.is_object() || !value.contains("Token") || !value["Token"].is_string())
        return Err(MinecraftAuthenticationError::deserialize(step, *text, "Missing Token field in Xbox authentication response",
                                                             status)
                       .into_app_error());
    return value["Token"].get<std::string>();
}

Result<DeviceToken> xsts_authorize_direct(const std::string& user_token) {
    constexpr auto step = MinecraftAuthStep::XstsAuthorize;
    std::string relying_party = utils::Endpoints::get("minecraft_relying_party");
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
    // A 401 may explain itself with an XErr code, which becomes a sentence for the user. This has
    // to come before the token is read, which would report the same body only as unreadable. A 401
    // without the code falls through to that general error.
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

// Needs the user hash from the first "xui" claim as well as the token itself. A missing or
// misshapen claim fails before any request is made.
std::expected<MinecraftToken, MinecraftAuthenticationError> minecraft_token(DeviceToken xsts) {
    constexpr auto step = MinecraftAuthStep::MinecraftToken;
    auto xui = xsts.display_claims.find("xui");
    // The order of the tests matters: each one makes the next access valid, as indexing an empty
    // array or a value of the wrong kind is not allowed.
    if (xui == xsts.display_claims.end() || !xui->second.is_array() || xui->second.empty() ||
        !xui->second[0].is_object() || !xui->second[0].contains("uhs") || !xui->second[0]["uhs"].is_string())
        return std::unexpected(MinecraftAuthenticationError::no_user_hash());
    const std::string uhs = xui->second[0]["uhs"].get<std::string>();
    // An ordered object writes platform before xtoken, in the order of insertion, where plain json
    // would sort the keys.
    nlohmann::ordered_json body;
    body["platform"] = "PC_LAUNCHER";
    // The hash and token are joined into one text: hash "123" with token "abc" gives "XBL3.0
    // x=123;abc".
    body["xtoken"] = "XBL3.0 x=" + uhs + ";" + xsts.token;
    const std::string url = join_url(utils::Endpoints::get("minecraft_services"), "/launcher/login");
    auto out = auth_retry([&] {
        auto r = json_request("POST", url);
        r.headers.emplace_back("Content-Type", "application/json");
        r.body = body.dump();
        r.secret_body = true;  // the XSTS token
        return send(r);
    });
    if (!out) return std::unexpected(no_answer(step, out.error()));
    auto text = body_text(step, *out);
    if (!text) return std::unexpected(text.error());
    return read_answer<MinecraftToken>(step, *text, out->status);
}

// Returns the parsed profile together with the raw body and status, for callers that need more
// than the record holds.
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


// The same request for callers that want only the profile; the raw body and status are dropped.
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
    // Shared cursor of the three readers below: each moves it past what it took, so the order of
    // the calls is the grammar.
    std::size_t i = 0;
    auto skip_ws = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    // Returns an empty view when no letter follows; that matches no name in the tables and no
    // zone, so the callers reject it.
    auto word = [&]() -> std::string_view {
        const std::size_t b = i;
        while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
        return s.substr(b, i - b);
    };
    // Stops after max_digits even if more digits follow; the rest is left for the next reader. A
    // year "19945" gives 1994 and then fails, as the lone 5 is no two-digit hour.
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
    // The weekday may be left out, but if present it needs its comma. It is not compared with the
    // date.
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
    // Seconds are optional and stay 0 when left out, as in "08:12 +0200".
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
        // The four digits are read as one number and split again: +0530 is 530, so 5 * 3600 + 30 *
        // 60 = 19800 seconds.
        offset = sign * ((*z / 100) * 3600 + (*z % 100) * 60);
    } else {
        auto zone = word();
        if (zone != "GMT" && zone != "UT" && zone != "UTC" && zone != "Z") return std::nullopt;
    }
    skip_ws();
    if (i != s.size()) return std::nullopt;
    // Second 60 is let through for a leap second; timegm carries it over into the next minute.
    if (*day < 1 || *day > 31 || *hh > 23 || *mm > 59 || ss > 60) return std::nullopt;
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so Nov 1994 becomes 94 and 10.
    tm.tm_year = *year - 1900;
    tm.tm_mon = static_cast<int>(mit - kMonths.begin());
    tm.tm_mday = *day;
    tm.tm_hour = *hh;
    tm.tm_min = *mm;
    tm.tm_sec = ss;
    // timegm reads the fields as UTC, whatever the machine's time zone. The offset is subtracted
    // because local time east of Greenwich is ahead: 08:12 +0200 is 06:12 UTC.
    const std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - offset;
    return utils::Instant{secs, 0};
}

}  // namespace

// Gives the server's own time for the answer, so a wrong local clock does not shift what is
// counted from it. A header that is missing, unreadable or holds anything but printable ASCII
// falls back to the local clock.
utils::Instant get_date_header(const hc::Response& response) {
    auto value = response.header("Date");
    if (!value) return utils::Instant::now();
    for (unsigned char c : *value)
        if (c < 0x20 || c > 0x7e) return utils::Instant::now();
    return parse_rfc2822(*value).value_or(utils::Instant::now());
}

// Counts from the local clock. An expires_in of 0 is taken as not given and becomes 86400 seconds,
// one day.
utils::Instant mc_token_expiry(std::uint64_t expires_in) {
    return plus_seconds(utils::Instant::now(), expires_in == 0 ? 86'400 : expires_in);
}

std::string generate_oauth_challenge() {
    // 64 bytes become 128 hex digits, the longest verifier PKCE allows, so a larger array would
    // break the exchange.
    std::array<unsigned char, 64> bytes{};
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

// Hashes the verifier's characters as sent, not the random bytes behind them, because the server
// repeats the same calculation on the text it receives. The result is 43 characters long.
std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

// Sends the form to the token endpoint and pairs the token with its time of issue. The step only
// labels errors; what is asked for depends on the form alone.
Result<OAuthAnswer> exchange_token(MinecraftAuthStep step, const std::map<std::string, std::string>& form) {
    auto out = auth_retry([&] { return direct_oauth_token(form); });
    if (!out) return Err(no_answer(step, out.error()).into_app_error());
    // Taken from the answer's Date header, so that the token's lifetime can be counted from when
    // the server issued it and not from when reading it was finished.
    const utils::Instant issued = get_date_header(*out);
    auto text = body_text(step, *out);
    if (!text) return Err(text.error().into_app_error());
    auto token = read_answer<OAuthToken>(step, *text, out->status);
    if (!token) return Err(token.error().into_app_error());
    return OAuthAnswer{std::move(*token), issued};
}

}  // namespace integrations::minecraft_auth
