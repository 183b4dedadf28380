#pragma once
// Links of the launcher's own URL scheme and the sign-in bridge they carry.
//
// Grammar: scheme "rivedovuzod", host "auth", path "/bridge", query "sessionId=<id>". A bridge
// link raises the main window and asks the UI to confirm with "deep-link-auth-request"
// {session_id, username}; a failure found before that goes to the UI as "deep-link-auth-result"
// {success: false, message}. Both events wait in PendingDeepLinks (utils/pending_deep_links.hpp)
// until the main window takes them; every other link is logged and skipped.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/post_init.hpp"

namespace state {
class State;
}

namespace commands::deep_link_utils {

inline constexpr std::string_view kScheme = "rivedovuzod";
inline constexpr std::string_view kAuthRequestEvent = "deep-link-auth-request";
inline constexpr std::string_view kAuthResultEvent = "deep-link-auth-result";

// An absolute URL split into its parts; the scheme in lower case. `host` is empty when the
// URL has no authority; `query` excludes the "?" and the fragment.
struct ParsedLink {
    std::string scheme;
    std::string host;
    std::string path;
    std::optional<std::string> query;
};
std::optional<ParsedLink> parse_link(std::string_view text);

// The form of a link that may go into a log: scheme, host and path, never the query.
std::string loggable_link(const ParsedLink& link);

// The query's name/value pairs, form-decoded ("+" is a blank, %XX a byte), in order.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// {"success", "message"} in that order.
nlohmann::ordered_json auth_bridge_result(bool success, std::string_view message);

// How the bridge reaches the State (its account store gives the active account). The default
// waits until the State exists; null means it could not be obtained.
struct BridgeEnv {
    std::function<std::shared_ptr<state::State>()> get_state;
};
BridgeEnv default_bridge_env();

// Handles each link in order (a link that is not a URL is logged and skipped).
void handle_deep_link(const state::AppHandle& app, const std::vector<std::string>& urls,
                      const BridgeEnv& env = default_bridge_env());
// One link with the host "auth" and the path "/bridge".
void handle_auth_bridge(const state::AppHandle& app, const ParsedLink& link, const BridgeEnv& env = default_bridge_env());
// Queues the event while the main window's page is not ready, else sends it to every window.
void deliver(const state::AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace commands::deep_link_utils
