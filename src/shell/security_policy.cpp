/*
 * Writes the configured directives out as the policy text of a page, and judges whether a remote
 * address may be framed under the same directives. For that check the address and the source go
 * through one parser that cuts them into scheme, host and port, with scheme and host in lower
 * case, so the two sides compare part by part. What cannot be parsed matches nothing, so the
 * answer falls to a refusal. The functions keep no state between calls.
 */
#include "shell/security_policy.hpp"

#include <algorithm>
#include <optional>

#include "utils/text_case.hpp"

namespace shell {
namespace {

struct Origin {
    std::string scheme, host, port;  // port empty when none is written
};

// "scheme://host[:port][/...]"; none for anything else.
std::optional<Origin> origin_of(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    Origin o;
    o.scheme = utils::to_lowercase(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    // The path, query and fragment are cut off before the "@" and ":" searches, so that such a
    // character in them is not taken for the end of a user part or the start of a port.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.empty()) return std::nullopt;
    const auto colon = rest.rfind(':');
    if (colon != std::string_view::npos && rest.find(']') == std::string_view::npos) {
        o.port = std::string(rest.substr(colon + 1));
        rest = rest.substr(0, colon);
    }
    o.host = utils::to_lowercase(rest);
    return o;
}

std::string default_port(std::string_view scheme) { return scheme == "https" ? "443" : scheme == "http" ? "80" : ""; }

bool source_matches(std::string_view source, const Origin& target) {
    if (source.empty() || source.front() == '\'') return false;  // keywords name no remote host
    if (source.back() == ':' && source.find('/') == std::string_view::npos) return utils::to_lowercase(source.substr(0, source.size() - 1)) == target.scheme;
    const auto src = origin_of(source);
    if (!src || src->scheme != target.scheme) return false;
    const std::string want_port = src->port.empty() ? default_port(src->scheme) : src->port;
    const std::string have_port = target.port.empty() ? default_port(target.scheme) : target.port;
    if (src->port != "*" && want_port != have_port) return false;
    if (src->host.starts_with("*.")) {
        // The dot stays in the suffix: "*.example.org" gives ".example.org", which "a.example.org"
        // ends with but "badexample.org" does not.
        const std::string_view suffix = std::string_view(src->host).substr(1);  // ".domain"
        return target.host.size() > suffix.size() && target.host.ends_with(suffix);
    }
    return src->host == target.host;
}

}  // namespace

bool frame_source_allows(const CspPolicy& policy, std::string_view url) {
    const auto target = origin_of(url);
    if (!target || (target->scheme != "http" && target->scheme != "https")) return false;
    for (const auto& directive : policy) {
        if (directive.name != "frame-src") continue;
        // The first "frame-src" decides alone; a later one of the same name is not looked at,
        // which is also how browsers treat a repeated directive.
        return std::any_of(directive.sources.begin(), directive.sources.end(),
                           [&](const std::string& source) { return source_matches(source, *target); });
    }
    return false;
}

std::string build_page_csp(const CspPolicy& policy, const std::vector<std::string_view>& global_script_hashes,
                           const std::vector<std::string_view>& page_script_hashes) {
    std::string out;
    for (const auto& directive : policy) {
        // Browsers keep the first directive of a name, so a configured script-src written here
        // would override the one appended below.
        if (directive.name == "script-src") continue;  // ours alone decides what scripts run
        if (!out.empty()) out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources) {
            out += ' ';
            out += source;
        }
    }
    if (!out.empty()) out += "; ";
    out += "script-src 'self'";
    // The hashes are appended as they stand, so they must come with the single quotes that the
    // policy syntax asks for.
    for (auto hash : global_script_hashes) {
        out += ' ';
        out += hash;
    }
    for (auto hash : page_script_hashes) {
        out += ' ';
        out += hash;
    }
    return out;
}

}  // namespace shell
