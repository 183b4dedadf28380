#pragma once
// Links of the launcher's own URL scheme: their parsed form and the handler every link goes
// to. The queue of link events held back for the UI is utils/pending_deep_links.hpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/post_init.hpp"

namespace utils::deep_link_utils {

inline constexpr std::string_view kScheme = "rivedovuzod";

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

// Handles each link in order. Stand-in until the sign-in bridge exists: logs the link
// without its query.
void handle_deep_link(const state::AppHandle& app, const std::vector<std::string>& urls);

}  // namespace utils::deep_link_utils
