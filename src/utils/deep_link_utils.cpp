/*
 * Splits a link by hand into scheme, host, path and query, and logs each link received.
 * `handle_deep_link` passes every text through `parse_link` and prints the result with
 * `loggable_link`; a text that does not parse gets a warning and the loop goes on.
 */
#include "utils/deep_link_utils.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "tandel_logging/log.hpp"

namespace utils::deep_link_utils {

namespace {

constexpr std::string_view kTarget = "utils::deep_link_utils";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<ParsedLink> parse_link(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
    ParsedLink link;
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        link.scheme.push_back(lower(c));
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as controls.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;  // no blanks or controls in a URL
    std::string_view rest = text.substr(colon + 1);
    // The fragment goes first, because a `?` behind the `#` belongs to it and starts no query.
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
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        // A bracketed IPv6 host has colons of its own, so it is kept whole, port included;
        // otherwise `Host:80` becomes `host`.
        if (!authority.starts_with('[')) {
            if (const auto port = authority.rfind(':'); port != std::string_view::npos) authority = authority.substr(0, port);
        }
        for (char c : authority) link.host.push_back(lower(c));
    }
    link.path = std::string(rest);
    return link;
}

std::string loggable_link(const ParsedLink& link) { return fmt::format("{}://{}{}", link.scheme, link.host, link.path); }

void handle_deep_link(const state::AppHandle&, const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        if (auto link = parse_link(url)) LOG_INFO(kTarget, "[DeepLink] Received URL: {}", loggable_link(*link));
        else LOG_WARN(kTarget, "[DeepLink] Ignoring a link that is not a URL");
    }
}

}  // namespace utils::deep_link_utils
