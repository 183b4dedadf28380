#pragma once
// The platform-neutral view of Modrinth and CurseForge content: one version record with its
// files and dependencies, whichever platform it came from, the conversions from each
// platform's record and back to a Modrinth version, and the split of CurseForge's mixed
// game-version list into loader names and game versions.
//
// Unlike the platform records these are read strictly: keys match exactly, unknown keys are
// skipped, a key given twice, a missing required key, null in place of a list or map, an
// unknown enumeration text or one bad list element fails the whole record. They are written
// compactly with every key in declaration order and absent values as null, and read back equal.
// The same text is a content-cache row and an IPC answer.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "integrations/curseforge_records.hpp"
#include "integrations/modrinth/records.hpp"
#include "integrations/unified_mod.hpp"
#include "utils/json_record.hpp"

namespace integrations::unified_mod {

inline constexpr std::string_view kLogTarget = "integrations::unified_mod";

// "Modrinth" or "CurseForge": the JSON text and the display form of a platform.
inline std::string_view platform_name(ModPlatform platform) {
    return platform == ModPlatform::Modrinth ? "Modrinth" : "CurseForge";
}

enum class UnifiedDependencyType { Required, Optional, Incompatible, Embedded };
enum class UnifiedVersionType { Release, Beta, Alpha };

struct UnifiedVersionFile {
    std::string filename;
    std::string url;
    std::uint64_t size = 0;
    // Digest by algorithm: "sha1" and "sha512" (Modrinth); "sha1", "md5" or "unknown" (CurseForge).
    std::map<std::string, std::string> hashes;
    bool primary = false;
    std::optional<std::uint64_t> fingerprint;  // CurseForge files only

    static constexpr auto json_fields() {
        using F = UnifiedVersionFile;
        return jr::Fields{jr::required("filename", &F::filename), jr::required("url", &F::url),
                          jr::required("size", &F::size),         jr::required("hashes", &F::hashes),
                          jr::required("primary", &F::primary),   jr::optional("fingerprint", &F::fingerprint)};
    }
    static constexpr std::string_view json_name = "UnifiedVersionFile";
    bool operator==(const UnifiedVersionFile&) const = default;
};

struct UnifiedDependency {
    std::optional<std::string> project_id;  // CurseForge: the mod id in decimal
    std::optional<std::string> version_id;  // Modrinth only
    std::optional<std::string> file_name;   // Modrinth only
    UnifiedDependencyType dependency_type = UnifiedDependencyType::Required;

    static constexpr auto json_fields() {
        using D = UnifiedDependency;
        return jr::Fields{jr::optional("project_id", &D::project_id), jr::optional("version_id", &D::version_id),
                          jr::optional("file_name", &D::file_name),
                          jr::required("dependency_type", &D::dependency_type)};
    }
    static constexpr std::string_view json_name = "UnifiedDependency";
    bool operator==(const UnifiedDependency&) const = default;
};

struct UnifiedVersion {
    std::string id;          // Modrinth version id, or the CurseForge file id in decimal
    std::string project_id;  // Modrinth project id, or the CurseForge mod id in decimal
    ModPlatform source = ModPlatform::Modrinth;
    std::string name;
    std::string version_number;
    std::optional<std::string> changelog;
    std::vector<UnifiedDependency> dependencies;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;
    std::vector<UnifiedVersionFile> files;
    std::string date_published;  // exactly as the platform gave it
    std::uint64_t downloads = 0;
    UnifiedVersionType release_type = UnifiedVersionType::Release;
    std::string url;  // Modrinth: the version's web page; CurseForge: the download address

    static constexpr auto json_fields() {
        using V = UnifiedVersion;
        return jr::Fields{jr::required("id", &V::id),
                          jr::required("project_id", &V::project_id),
                          jr::required("source", &V::source),
                          jr::required("name", &V::name),
                          jr::required("version_number", &V::version_number),
                          jr::optional("changelog", &V::changelog),
                          jr::required("dependencies", &V::dependencies),
                          jr::required("game_versions", &V::game_versions),
                          jr::required("loaders", &V::loaders),
                          jr::required("files", &V::files),
                          jr::required("date_published", &V::date_published),
                          jr::required("downloads", &V::downloads),
                          jr::required("release_type", &V::release_type),
                          jr::required("url", &V::url)};
    }
    static constexpr std::string_view json_name = "UnifiedVersion";
    bool operator==(const UnifiedVersion&) const = default;

    // Source Modrinth; url = the Modrinth site's version page.
    static UnifiedVersion from(modrinth::ModrinthVersion version);
    // Source CurseForge; one primary file carrying the fingerprint.
    static UnifiedVersion from(curseforge::CurseForgeFile file);
};

// Back to a Modrinth version: only "sha1" and "sha512" of each file survive, the author id is
// an empty text and featured is false.
modrinth::ModrinthVersion to_modrinth_version(UnifiedVersion version);

// Loader names hidden in a CurseForge game-version list, one per entry that names one, in
// order, repeats kept ("NeoForge" gives "neoforge", never "forge").
std::vector<std::string> extract_loaders_from_game_versions(const std::vector<std::string>& game_versions);
// The entries that start with an ASCII digit.
std::vector<std::string> extract_game_versions_from_mixed(const std::vector<std::string>& game_versions);

// The dependency kind of a CurseForge relationType: 1 embedded, 2 and 4 optional, 3 required,
// 5 incompatible, anything else optional.
UnifiedDependencyType dependency_type_of_relation(std::uint32_t relation_type);

}  // namespace integrations::unified_mod

namespace utils::json_record {
template <>
struct EnumNames<integrations::unified_mod::ModPlatform> {
    using E = integrations::unified_mod::ModPlatform;
    static constexpr std::array values = {
        std::pair{E::Modrinth, std::string_view("Modrinth")},
        std::pair{E::CurseForge, std::string_view("CurseForge")},
    };
};
template <>
struct EnumNames<integrations::unified_mod::UnifiedDependencyType> {
    using E = integrations::unified_mod::UnifiedDependencyType;
    static constexpr std::array values = {
        std::pair{E::Required, std::string_view("required")},
        std::pair{E::Optional, std::string_view("optional")},
        std::pair{E::Incompatible, std::string_view("incompatible")},
        std::pair{E::Embedded, std::string_view("embedded")},
    };
};
template <>
struct EnumNames<integrations::unified_mod::UnifiedVersionType> {
    using E = integrations::unified_mod::UnifiedVersionType;
    static constexpr std::array values = {
        std::pair{E::Release, std::string_view("release")},
        std::pair{E::Beta, std::string_view("beta")},
        std::pair{E::Alpha, std::string_view("alpha")},
    };
};
}  // namespace utils::json_record
