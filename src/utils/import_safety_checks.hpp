#pragma once
// The checks of imported profile records and packs on top of the name and path rules:
// version texts, content file names, URLs read by the WHATWG rules with the allowed hosts, and
// the report of what a screening removed or found. All are pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "utils/import_safety.hpp"
#include "utils/json_record.hpp"

namespace utils::import_safety {

// 1 to 64 bytes, each an ASCII letter or digit or one of + - . _
bool is_version_like(std::string_view text);

// A pack's game version must be one safe file-name component and a non-empty loader version
// version-like, since both name folders and files of the install; else
// Other "Pack declares an unsafe version: '<version>'".
Result<void> check_pack_versions(std::string_view game_version, const std::optional<std::string>& loader_version);
// The same test for versions another party declared: Other "<declarer> declares an unsafe
// version: '<version>'".
Result<void> check_declared_versions(std::string_view declarer, std::string_view game_version,
                                     const std::optional<std::string>& loader_version);

// The file name of a mod or pack written into an instance: one safe component with the
// extension "jar" or "zip" (any letter case). None when acceptable, else the problem text.
std::optional<std::string> check_content_file_name(std::string_view name);

// An absolute URL read by the WHATWG URL rules: the scheme and the host, both in ASCII lower
// case (the host empty when the URL has none). None when the text is no URL.
struct ParsedUrl {
    std::string scheme;
    std::string host;
};
std::optional<ParsedUrl> parse_url(std::string_view text);

// The host (lower case) of an https URL, else the problem text.
std::expected<std::string, std::string> require_https(std::string_view url);

// require_https, then the host must be one of `allowed`; else
// "<platform> mod claims to download from '<host>', which is not a <platform> CDN".
std::optional<std::string> require_host(std::string_view url, const std::vector<std::string>& allowed,
                                        std::string_view platform);

// The platforms' public file hosts that a mod record may name.
std::vector<std::string> modrinth_file_hosts();
std::vector<std::string> curseforge_file_hosts();

// One mod dropped from an imported record, and why.
struct RejectedMod {
    std::string displayName;
    std::string reason;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("displayName", &RejectedMod::displayName),
                          jr::required("reason", &RejectedMod::reason)};
    }
    static constexpr std::string_view json_name = "RejectedMod";
};

// What the screening of an imported profile record removed or found; every key is written,
// absent texts as null.
struct ImportSecurityReport {
    std::optional<std::string> strippedJavaPath;
    std::optional<std::string> strippedJvmArgs;
    std::vector<std::string> strippedGameArgs;
    std::optional<std::string> strippedQuickPlayPath;
    std::optional<std::string> strippedLoaderVersion;
    std::vector<RejectedMod> rejectedMods;
    std::vector<std::string> thirdPartyDownloadHosts;
    std::uint64_t unverifiedModCount = 0;
    std::vector<std::string> strippedProfileFlags;

    bool is_clean() const;
    // The report under its field names, for log lines.
    std::string debug() const;

    static constexpr auto json_fields() {
        using R = ImportSecurityReport;
        return jr::Fields{jr::optional("strippedJavaPath", &R::strippedJavaPath),
                          jr::optional("strippedJvmArgs", &R::strippedJvmArgs),
                          jr::optional("strippedGameArgs", &R::strippedGameArgs),
                          jr::optional("strippedQuickPlayPath", &R::strippedQuickPlayPath),
                          jr::optional("strippedLoaderVersion", &R::strippedLoaderVersion),
                          jr::optional("rejectedMods", &R::rejectedMods),
                          jr::optional("thirdPartyDownloadHosts", &R::thirdPartyDownloadHosts),
                          jr::optional("unverifiedModCount", &R::unverifiedModCount),
                          jr::optional("strippedProfileFlags", &R::strippedProfileFlags)};
    }
    static constexpr std::string_view json_name = "ImportSecurityReport";
};

}  // namespace utils::import_safety
