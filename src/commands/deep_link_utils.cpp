/*
 * Turns incoming link texts into events for the UI. handle_deep_link parses each text, drops links
 * with another scheme, host or path, and gives the rest to handle_auth_bridge. That step needs a
 * session id, the State and an active account, checked in this order, and ends in one deliver
 * call: a request to confirm or a failed result. deliver then queues or emits the event. Nothing
 * is returned to the caller, so a failure shows only as an event or a log line.
 */
#include "commands/deep_link_utils.hpp"

#include "base/hex.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "desktop/windows.hpp"
#include "desktop/app_handle.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/pending_deep_links.hpp"
#include "utils/identifier_mask.hpp"
#include "utils/string_utils.hpp"

namespace commands::deep_link_utils {

namespace {

using base::hex_value;

constexpr std::string_view kTarget = "utils::deep_link_utils";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes in one pass, so the output is not decoded again: "%2541" gives "%41", not "A". A "%"
// without two hex digits after it stays as it is, so "50%" comes out unchanged instead of failing
// the link.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void fail_bridge(const state::AppHandle& app, std::string_view message) {
    deliver(app, kAuthResultEvent, auth_bridge_result(false, message));
}

}  // namespace

std::optional<ParsedLink> parse_link(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
    ParsedLink link;
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        link.scheme.push_back(lower(c));
    }
    // The cast keeps bytes from 0x80 up out of this test where char is signed: as negative numbers
    // they would count as controls.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;  // no blanks or controls in a URL
    std::string_view rest = text.substr(colon + 1);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        link.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // User info goes before the port, because "user:word@host" has a colon of its own. The
        // last "@" ends the user info.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        // The colons of a bracketed IPv6 address are part of the host, so the cut at the last
        // colon must not touch it.
        if (!authority.starts_with('[')) {
            if (const auto port = authority.rfind(':'); port != std::string_view::npos) authority = authority.substr(0, port);
        }
        for (char c : authority) link.host.push_back(lower(c));
    }
    link.path = std::string(rest);
    return link;
}

// parse_link has already dropped user info, port and fragment, so they cannot turn up here either.
std::string loggable_link(const ParsedLink& link) { return fmt::format("{}://{}{}", link.scheme, link.host, link.path); }

// Splits before decoding, so an encoded "%26" or "%3D" stays inside its value. Empty pieces are
// skipped and a name without "=" gets an empty value: "a=1&&b" gives ("a", "1") and ("b", "").
// Repeated names are all kept.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            out.emplace_back(form_decode(piece.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

nlohmann::ordered_json auth_bridge_result(bool success, std::string_view message) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["success"] = success;
    j["message"] = message;
    return j;
}

BridgeEnv default_bridge_env() {
    BridgeEnv env;
    env.get_state = [] { return state::State::get(); };
    return env;
}

// One bad link does not stop the ones after it: each rejection logs and goes on to the next.
void handle_deep_link(const state::AppHandle& app, const std::vector<std::string>& urls, const BridgeEnv& env) {
    for (const auto& url : urls) {
        const auto link = parse_link(url);
        if (!link) {
            LOG_WARN(kTarget, "[DeepLink] Ignoring a link that is not a URL");
            continue;
        }
        LOG_INFO(kTarget, "[DeepLink] Received URL: {}", loggable_link(*link));
        if (link->scheme != kScheme) {
            LOG_WARN(kTarget, "[DeepLink] Ignoring URL with unknown scheme: {}", link->scheme);
            continue;
        }
        if (link->host.empty()) {
            LOG_WARN(kTarget, "[DeepLink] Deep link URL has no host (scheme {}, path {})", link->scheme, link->path);
            continue;
        }
        if (link->host == "auth") {
            if (link->path == "/bridge") handle_auth_bridge(app, *link, env);
            else LOG_WARN(kTarget, "[DeepLink] Unknown auth path: {}", link->path);
            continue;
        }
        LOG_WARN(kTarget, "[DeepLink] Unknown deep link host: {}", link->host);
    }
}

void handle_auth_bridge(const state::AppHandle& app, const ParsedLink& link, const BridgeEnv& env) {
    // Raising the window is a courtesy: a failure is logged and the sign-in goes on.
    if (app && app->has_window("main"))
        if (auto r = desktop::windows::bring_to_front(*app, "main"); !r)
            LOG_WARN(kTarget, "[DeepLink] Could not focus main window: {}", r.error().message());

    std::optional<std::string> session_id;
    // The pairs own their strings, so a value can be moved out and the temporary query text may
    // end before the loop runs. The first sessionId wins, even when it is empty and a later one is
    // not.
    for (auto& [name, value] : query_pairs(link.query.value_or(""))) {
        if (name == "sessionId") {
            session_id = std::move(value);
            break;
        }
    }
    if (!session_id || session_id->empty()) {
        LOG_ERROR(kTarget, "[DeepLink] Auth bridge URL missing sessionId parameter");
        return fail_bridge(app, "Missing sessionId parameter");
    }
    LOG_INFO(kTarget, "[DeepLink] Auth bridge request with sessionId: {}", utils::mask_identifier(*session_id));

    const auto state = env.get_state();
    if (!state || !state->minecraft_account_manager) {
        LOG_ERROR(kTarget, "[DeepLink] Failed to get state: {}", "the launcher state is not available");
        return fail_bridge(app, "Internal error");
    }
    // Three outcomes: an error when the account store fails, an empty optional when nobody is
    // active, or the account. The first two send different messages, so the UI can tell a failure
    // from "not_logged_in".
    auto account = state->minecraft_account_manager->get_active_account();
    if (!account) {
        LOG_ERROR(kTarget, "[DeepLink] Failed to get active account: {}", account.error().message());
        return fail_bridge(app, "Failed to get account");
    }
    if (!*account) {
        LOG_WARN(kTarget, "[DeepLink] No active account for auth bridge");
        return fail_bridge(app, "not_logged_in");
    }
    LOG_INFO(kTarget, "[DeepLink] Emitting auth bridge confirmation request for user: {}", (*account)->username);
    nlohmann::ordered_json request = nlohmann::ordered_json::object();
    // The full id goes to the UI, which must send it back to confirm; the log above gets only the
    // masked form.
    request["session_id"] = *session_id;
    request["username"] = (*account)->username;
    deliver(app, kAuthRequestEvent, request);
}

void deliver(const state::AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload) {
    if (!app) return;
    std::string text;
    try {
        // Serialized before the queue is asked, so a payload that cannot become JSON text is found
        // here and not when the queue is read.
        text = payload.dump();
    } catch (const std::exception& e) {
        // Not valid JSON text (a name that is not UTF-8): sent at once with the bad bytes replaced.
        LOG_WARN(kTarget, "[DeepLink] Could not serialize '{}' payload: {}", event, e.what());
        text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        if (auto r = app->emit_all(event, text); !r)
            LOG_WARN(kTarget, "[DeepLink] Failed to emit '{}': {}", event, r.error().message());
        return;
    }
    // Without a PendingDeepLinks among the managed objects there is nothing to wait in, and the
    // event is emitted at once.
    if (auto pending = app->managed().try_get<PendingDeepLinks>()) {
        if (pending->queue_if_not_ready(std::string(event), payload)) {
            LOG_INFO(kTarget, "[DeepLink] Frontend not ready yet, queued '{}'", event);
            return;
        }
    }
    if (auto r = app->emit_all(event, text); !r)
        LOG_WARN(kTarget, "[DeepLink] Failed to emit '{}': {}", event, r.error().message());
}

}  // namespace commands::deep_link_utils
