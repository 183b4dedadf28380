/*
 * Checks names, paths, versions and download URLs that come from imported packs, and reports what
 * an import removed or refused. File names meet two tests: a plain-component check, then a
 * comparison with their own sanitized form, so a name passes only if sanitizing would change
 * nothing. URLs go through parse_url, which reduces the host to one normal spelling before
 * require_https and require_host compare it. The checks return an error or a reason and keep no
 * state between calls, so the caller must act on the result. ImportSecurityReport gathers the
 * findings for display and for a single yes or no.
 */
#include "utils/import_safety.hpp"
#include "utils/import_safety_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/debug_text.hpp"
#include "base/hex.hpp"
#include "utils/http_client.hpp"
#include "utils/endpoints.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/url_text.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::import_safety {

namespace {

bool is_dot_piece(std::string_view piece) { return piece == "." || piece == ".."; }

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char b0) {
    // Only the lead byte's high bits are looked at: 0xxxxxxx, 110xxxxx, 1110xxxx, 11110xxx. A
    // continuation byte (0x80 to 0xBF) matches none and gives 0. The caller must still check that
    // the whole sequence lies inside the text.
    if (b0 < 0x80) return 1;
    if ((b0 & 0xE0) == 0xC0) return 2;
    if ((b0 & 0xF0) == 0xE0) return 3;
    if ((b0 & 0xF8) == 0xF0) return 4;
    return 0;
}

bool is_removed_ascii(char c) {
    switch (c) {
        case '/': case '?': case '<': case '>': case '\\': case ':': case '*': case '|': case '"':
            return true;
        default:
            // The cast matters where char is signed: a byte of 0x80 or more would be negative
            // there and be dropped as a control character, breaking UTF-8 text.
            return static_cast<unsigned char>(c) <= 0x1F;
    }
}

// con, prn, aux, nul, com0-com9, lpt0-lpt9 in any letter case, alone or before a dot.
bool is_windows_device_name(std::string_view name) {
    // Cutting at the first dot makes "con.tar.gz" a device name too. With no dot, find gives npos
    // and the whole name is the stem.
    const std::string_view stem = name.substr(0, name.find('.'));
    for (std::string_view device : {"con", "prn", "aux", "nul"})
        if (utils::iequals_ascii(stem, device)) return true;
    if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9')
        for (std::string_view prefix : {"com", "lpt"})
            if (utils::iequals_ascii(stem.substr(0, 3), prefix)) return true;
    return false;
}

}  // namespace

// Accepts a name unchanged or refuses it, and never repairs it. The plain check runs first so that
// its more exact reasons reach the message; whatever sanitize_file_name would alter, such as
// "a:b", "nul.txt" or a trailing space, is then refused by the comparison. A name shortened by the
// final cut differs as well.
Result<std::string> safe_file_component(std::string_view name) {
    auto unsafe = [&](std::string_view reason) {
        return Err(AppError::other(fmt::format("Unsafe file name '{}': {}", name, reason)));
    };
    if (const auto problem = plain_component_problem(name)) return unsafe(*problem);
    // A name that is not valid UTF-8 cannot be a file name on every platform.
    if (!utils::is_valid_utf8(name) || sanitize_file_name(name, FileNameRules::Windows) != name)
        return unsafe("contains characters that are not valid in a file name");
    return std::string(name);
}

// Returns the reason for refusal, or none when the name is acceptable. Both separators count on
// every platform, so a backslash is refused even where it is legal in a file name.
std::optional<std::string_view> plain_component_problem(std::string_view name) {
    if (name.empty()) return "empty";
    if (name.find_first_of("/\\") != std::string_view::npos) return "contains a path separator";
    if (name.find('\0') != std::string_view::npos) return "contains a NUL byte";
    if (is_dot_piece(name)) return "is not a single plain path component";
    return std::nullopt;
}

// Drops forbidden characters rather than replacing them, so "a:b?.txt" becomes "ab.txt", and two
// different names can end up the same. The result may be empty, which callers must handle.
std::string sanitize_file_name(std::string_view name, FileNameRules rules) {
    std::string out;
    out.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        const auto b0 = static_cast<unsigned char>(name[pos]);
        std::size_t len = sequence_length(b0);
        // Treating a cut-off or stray byte as one byte keeps the substr and the b1 read below
        // within the name, and makes pos advance on each turn.
        if (len == 0 || pos + len > name.size()) len = 1;  // a stray byte is kept as it is
        if (len == 1) {
            if (!is_removed_ascii(name[pos])) out.push_back(name[pos]);
        } else if (len == 2 && b0 == 0xC2) {
            // U+0080..U+00BF: the C1 controls are U+0080..U+009F.
            const auto b1 = static_cast<unsigned char>(name[pos + 1]);
            // In UTF-8 these characters are C2 followed by their own code: U+0085 is C2 85 and is
            // dropped, U+00A9 is C2 A9 and is kept.
            if (b1 > 0x9F) out.append(name.substr(pos, len));
        } else {
            out.append(name.substr(pos, len));
        }
        pos += len;
    }
    // This has to follow the removal above, which can itself leave only dots: "../" becomes ".."
    // and then nothing.
    if (!out.empty() && out.find_first_not_of('.') == std::string::npos) out.clear();
    if (rules == FileNameRules::Windows) {
        if (is_windows_device_name(out)) out.clear();
        while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    }
    return std::string(utils::safe_truncate(out, 255));
}

// Splits on both kinds of slash and rebuilds the path from the pieces. A ".." is refused rather
// than resolved, even where it would stay inside, as in "a/../b".
Result<std::filesystem::path> safe_relative_path(std::string_view path) {
    auto unsafe = [&](std::string_view reason) {
        return Err(AppError::other(fmt::format("Unsafe relative path '{}': {}", path, reason)));
    };
    std::filesystem::path out;
    bool any = false;
    std::size_t pos = 0;
    // The bound is <= so that the last piece is handled when end equals the size; pos then becomes
    // size + 1 and the loop stops. An empty path runs once, finds no piece and is refused below.
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(pos, end - pos);
        pos = end + 1;
        // Leading, doubled and trailing separators give empty pieces, which are skipped:
        // "/a//b\c/" becomes a/b/c.
        if (piece.empty()) continue;
        if (piece.find('\0') != std::string_view::npos) return unsafe("contains a NUL byte");
        if (is_dot_piece(piece)) return unsafe("contains a segment that is not a plain name");
        out /= std::filesystem::path(std::string(piece));
        any = true;
    }
    if (!any) return unsafe("resolves to no path segments");
    return out;
}

namespace {

using utils::url_text::is_ascii_alpha;
using utils::url_text::is_ascii_digit;

// One IPv4 part in decimal, "0x" hex or leading-zero octal; none when it is no number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    // The prefix picks the base: "0x7f" is 127, "010" is 8, and "08" is no number because 8 is not
    // an octal digit. A lone "0" stays decimal.
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int d = base::hex_value(c);
        if (d < 0 || d >= base) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        // Stopping here keeps the multiplication from overflowing on long digit strings. The value
        // returned is above 2^40, so the caller's range checks refuse it whichever part it is.
        if (value > 0xFFFFFFFFull * 256) return value;  // far too large either way
    }
    return value;
}

// The host of a special URL: percent-decoded, lower-cased, numeric IPv4 forms written in
// dotted decimal. None when the host is not valid.
std::optional<std::string> parse_host(std::string_view input) {
    if (input.empty()) return std::nullopt;
    // A bracketed IPv6 host keeps its brackets in the result and skips the percent-decoding and
    // IPv4 steps below.
    if (input.front() == '[') {
        if (input.back() != ']' || input.size() < 3) return std::nullopt;
        for (char c : input.substr(1, input.size() - 2))
            if (!(base::hex_value(c) >= 0 || c == ':' || c == '.')) return std::nullopt;
        return utils::to_lowercase(input);
    }
    // Decoding comes before the character check so that an encoded delimiter is caught: "a%2Fb"
    // decodes to "a/b" and is refused. A '%' still there after decoding is refused too.
    const std::string decoded = utils::http_client::percent_decode(input);
    for (unsigned char c : decoded) {
        // Hosts beyond ASCII need the IDNA mapping, which this reader does not carry.
        if (c >= 0x80) return std::nullopt;
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
        switch (c) {
            case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
            case ']': case '^': case '|':
                return std::nullopt;
            default: break;
        }
    }
    // Lower-casing first lets the hex test below look for 'x' alone. The labels are views into
    // this string, so it must not change while they are in use.
    std::string host = utils::to_lowercase(decoded);
    // An IPv4 host: the last label (ignoring one trailing dot) is a number.
    std::vector<std::string_view> labels;
    std::string_view rest = host;
    if (rest.ends_with('.') && rest.size() > 1) rest.remove_suffix(1);
    for (std::size_t pos = 0;;) {
        const auto dot = rest.find('.', pos);
        labels.push_back(rest.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    const std::string_view last = labels.back();
    const bool numeric_last =
        !last.empty() && (std::all_of(last.begin(), last.end(), is_ascii_digit) ||
                          (last.size() >= 2 && last[0] == '0' && (last[1] == 'x') &&
                           std::all_of(last.begin() + 2, last.end(), [](char c) { return base::hex_value(c) >= 0; })));
    // A host that is not numeric is returned with its trailing dot, if it had one, so
    // "example.com." and "example.com" compare as different hosts.
    if (!numeric_last) return host;
    if (labels.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto label : labels) {
        if (label.empty()) return std::nullopt;
        const auto n = ipv4_number(label);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all the bytes the earlier ones leave. For "127.1" there are two
    // numbers, so left is 3, the 1 must be below 2^24, and the address becomes 127.0.0.1. A single
    // number such as 2130706433 fills all four bytes and gives the same address.
    const std::size_t left = 5 - numbers.size();
    if (numbers.back() >= (1ull << (8 * left))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255,
                       address & 255);
}

}  // namespace

bool is_version_like(std::string_view text) {
    // The empty case needs its own test, since all_of is true over no characters.
    if (text.empty() || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == '_';
    });
}

Result<void> check_declared_versions(std::string_view declarer, std::string_view game_version,
                                     const std::optional<std::string>& loader_version) {
    // The game version is held to the file name rules, which allow inner spaces, as in "1.14
    // Pre-Release 5". The loader version is held to the narrower set of is_version_like, and a
    // missing or empty one passes.
    if (!safe_file_component(game_version))
        return Err(AppError::other(fmt::format("{} declares an unsafe version: '{}'", declarer, game_version)));
    if (loader_version && !loader_version->empty() && !is_version_like(*loader_version))
        return Err(AppError::other(fmt::format("{} declares an unsafe version: '{}'", declarer, *loader_version)));
    return {};
}

Result<void> check_pack_versions(std::string_view game_version, const std::optional<std::string>& loader_version) {
    return check_declared_versions("Pack", game_version, loader_version);
}

// Returns the message to show, or none when the name is accepted.
std::optional<std::string> check_content_file_name(std::string_view name) {
    if (auto safe = safe_file_component(name); !safe) return safe.error().message();
    // The last dot decides, so "mod.jar.exe" is refused, while "Mod.JAR" passes through the
    // lower-casing. A dot at the very front does not start an extension.
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string_view::npos || dot == 0 ? "" : utils::to_lowercase(name.substr(dot + 1));
    if (ext != "jar" && ext != "zip") return fmt::format("'{}' is not a .jar or .zip file", name);
    return std::nullopt;
}

// Fills in scheme and host; user info is skipped and the port is checked but not stored. None
// means the text is not a valid URL, while an empty host means the URL is valid but names no host,
// so callers must test both.
std::optional<ParsedUrl> parse_url(std::string_view text) {
    auto start = utils::url_text::read_scheme(text);
    if (!start) return std::nullopt;
    ParsedUrl url;
    url.scheme = std::move(start->scheme);
    std::string_view rest = start->rest;
    const bool special = utils::url_text::is_special_scheme(url.scheme);
    if (special) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else {
        if (!rest.starts_with("//")) return url;  // no authority, so no host
        rest.remove_prefix(2);
    }
    std::string_view authority = rest.substr(0, rest.find_first_of(special ? "/\\?#" : "/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    // Brackets are handled first because an IPv6 address contains colons, which the branch below
    // would take for the start of a port.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return std::nullopt;
    if (!port.empty()) {
        std::string_view digits = port;
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        // Leading zeros are already gone, so "00443" counts as 443, and the limit of five digits
        // keeps stoul from overflowing. An empty port, as in "host:", is accepted.
        if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) return std::nullopt;
    }
    if (host.empty()) {
        // Among the special schemes only file may leave its host empty.
        if (special && url.scheme != "file") return std::nullopt;
        return url;
    }
    // Hosts of other schemes are decoded and lower-cased only; the character checks and IPv4
    // rewriting of parse_host are not applied to them.
    if (!special) {
        url.host = utils::to_lowercase(utils::http_client::percent_decode(host));
        return url;
    }
    auto parsed = parse_host(host);
    if (!parsed) return std::nullopt;
    url.host = std::move(*parsed);
    return url;
}

// On success the value is the normalized host, not the URL, ready to be compared with a list of
// hosts.
std::expected<std::string, std::string> require_https(std::string_view url) {
    const auto parsed = parse_url(url);
    if (!parsed) return std::unexpected(fmt::format("'{}' is not a valid URL", url));
    if (parsed->scheme != "https") return std::unexpected(fmt::format("'{}' does not use https", url));
    if (parsed->host.empty()) return std::unexpected(fmt::format("'{}' has no host", url));
    return parsed->host;
}

// None means accepted; otherwise the text is the reason. The comparison is exact, so a subdomain
// of an allowed host does not match, and entries in the list must be lower-case because the parsed
// host is.
std::optional<std::string> require_host(std::string_view url, const std::vector<std::string>& allowed,
                                        std::string_view platform) {
    auto host = require_https(url);
    if (!host) return host.error();
    if (std::find(allowed.begin(), allowed.end(), *host) != allowed.end()) return std::nullopt;
    return fmt::format("{} mod claims to download from '{}', which is not a {} CDN", platform, *host, platform);
}

std::vector<std::string> modrinth_file_hosts() {
    const auto cdn = parse_url(utils::Endpoints::get("modrinth_cdn"));
    // If the endpoint does not parse, the list holds one empty host. That matches no URL, since
    // require_https refuses an empty host before the comparison.
    return {cdn ? cdn->host : std::string()};
}

std::vector<std::string> curseforge_file_hosts() {
    return {"edge.forgecdn.net", "mediafilez.forgecdn.net", "media.forgecdn.net"};
}

// An optional field counts as a finding once it is set, even to an empty string. A new finding
// must be added here and in debug, or it will go unnoticed.
bool ImportSecurityReport::is_clean() const {
    return !strippedJavaPath && !strippedJvmArgs && strippedGameArgs.empty() && !strippedQuickPlayPath &&
           !strippedLoaderVersion && rejectedMods.empty() && thirdPartyDownloadHosts.empty() &&
           unverifiedModCount == 0 && strippedProfileFlags.empty();
}

// Prints the fields under snake_case names, unlike the members, with optionals as Some(...) or
// None. Text goes through debug_quoted, and doubled braces in the format string print as single
// ones.
std::string ImportSecurityReport::debug() const {
    auto opt = [](const std::optional<std::string>& v) {
        return v ? fmt::format("Some({})", base::debug_quoted(*v)) : std::string("None");
    };
    auto list = [](const std::vector<std::string>& v) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + base::debug_quoted(v[i]);
        return out + "]";
    };
    std::string rejected = "[";
    for (std::size_t i = 0; i < rejectedMods.size(); ++i)
        rejected += fmt::format("{}RejectedMod {{ display_name: {}, reason: {} }}", i ? ", " : "",
                                base::debug_quoted(rejectedMods[i].displayName),
                                base::debug_quoted(rejectedMods[i].reason));
    rejected += "]";
    return fmt::format(
        "ImportSecurityReport {{ stripped_java_path: {}, stripped_jvm_args: {}, stripped_game_args: {}, "
        "stripped_quick_play_path: {}, stripped_loader_version: {}, rejected_mods: {}, third_party_download_hosts: {}, "
        "unverified_mod_count: {}, stripped_profile_flags: {} }}",
        opt(strippedJavaPath), opt(strippedJvmArgs), list(strippedGameArgs), opt(strippedQuickPlayPath),
        opt(strippedLoaderVersion), rejected, list(thirdPartyDownloadHosts), unverifiedModCount,
        list(strippedProfileFlags));
}

}  // namespace utils::import_safety
