#pragma once
// The update check of installed content files on both platforms at once. Each identifier is a
// Modrinth file hash or a CurseForge file's fingerprint text; the Modrinth half asks the bulk
// update endpoint, the CurseForge half matches fingerprints and picks from the projects' file
// indexes. Both halves run at the same time; a half that fails puts its platform into
// `failed_platforms` and the check itself never fails. Log records go to
// "integrations::unified_mod".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/curseforge_updates.hpp"
#include "integrations/unified_version.hpp"

namespace integrations::unified_mod {

struct InstalledFileInfo {
    std::uint32_t project_id = 0;
    std::uint32_t file_id = 0;
    std::string file_date;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("project_id", &InstalledFileInfo::project_id),
                          jr::required("file_id", &InstalledFileInfo::file_id),
                          jr::required("file_date", &InstalledFileInfo::file_date)};
    }
    static constexpr std::string_view json_name = "InstalledFileInfo";
    bool operator==(const InstalledFileInfo&) const = default;
};

struct UnifiedUpdateCheckRequest {
    std::vector<std::string> hashes;  // identifiers, in the caller's order
    std::string algorithm;            // handed to Modrinth unchanged
    std::vector<std::string> loaders;
    std::vector<std::string> game_versions;
    std::optional<std::map<std::string, ModPlatform>> hash_platforms;  // no entry: Modrinth
    std::optional<std::map<std::string, std::uint64_t>> hash_fingerprints;
    std::optional<std::map<std::string, InstalledFileInfo>> hash_installed_info;  // carried, not read

    static constexpr auto json_fields() {
        using R = UnifiedUpdateCheckRequest;
        return jr::Fields{jr::required("hashes", &R::hashes),
                          jr::required("algorithm", &R::algorithm),
                          jr::required("loaders", &R::loaders),
                          jr::required("game_versions", &R::game_versions),
                          jr::optional("hash_platforms", &R::hash_platforms),
                          jr::optional("hash_fingerprints", &R::hash_fingerprints),
                          jr::optional("hash_installed_info", &R::hash_installed_info)};
    }
    static constexpr std::string_view json_name = "UnifiedUpdateCheckRequest";
    bool operator==(const UnifiedUpdateCheckRequest&) const = default;
};

struct UnifiedUpdateCheckResponse {
    std::map<std::string, UnifiedVersion> updates;  // by identifier
    std::vector<ModPlatform> failed_platforms;      // Modrinth before CurseForge

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("updates", &UnifiedUpdateCheckResponse::updates),
                          jr::required("failed_platforms", &UnifiedUpdateCheckResponse::failed_platforms)};
    }
    static constexpr std::string_view json_name = "UnifiedUpdateCheckResponse";
    bool operator==(const UnifiedUpdateCheckResponse&) const = default;
};

// (Modrinth identifiers, CurseForge identifiers), each in request order, repeats kept; an
// identifier without a platform entry is Modrinth.
std::pair<std::vector<std::string>, std::vector<std::string>> group_hashes_by_platform(
    const UnifiedUpdateCheckRequest& request);

// Identifier -> newer version, one bulk request (none without identifiers).
Result<std::map<std::string, UnifiedVersion>> check_modrinth_updates_only(const std::vector<std::string>& hashes,
                                                                           const UnifiedUpdateCheckRequest& request);
// Identifier -> newer version. An update is filed under every given identifier whose
// `hash_fingerprints` entry is the update's fingerprint; identifiers without a fingerprint are
// not asked (and are no failure).
Result<std::map<std::string, UnifiedVersion>> check_curseforge_updates_only(const std::vector<std::string>& hashes,
                                                                             const UnifiedUpdateCheckRequest& request);

// The platform-neutral form of a CurseForge update: named by its file name, only the SHA-1
// carried, no download count, release type 1 release and every other beta.
UnifiedVersion unified_from_update(const curseforge::CurseForgeUpdateInfo& update);

UnifiedUpdateCheckResponse check_mod_updates_unified(UnifiedUpdateCheckRequest request);

}  // namespace integrations::unified_mod
