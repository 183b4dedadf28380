/*
 * Converts version records between the platforms' own shapes and the shared one. The two
 * `UnifiedVersion::from` overloads take a Modrinth version or a CurseForge file, and
 * `to_modrinth_version` goes the other way. Each takes its record by value and moves strings out
 * of it, so fields needed twice must be read or copied before they are moved. The enumeration
 * mappings sit in small helpers, while the two list extractors and the relation table are also
 * used by the update check.
 */
#include "integrations/unified_version.hpp"

#include <utility>

#include "utils/endpoints.hpp"
#include "utils/text_case.hpp"

namespace integrations::unified_mod {

namespace {

namespace mr = integrations::modrinth;
namespace cf = integrations::curseforge;

// The switch has no default, so a compiler with switch warnings on can point out a new enumerator
// that isn't handled; the return after it covers a value outside the listed ones. The three
// mappings below are built the same way.
UnifiedDependencyType from_modrinth(mr::ModrinthDependencyType type) {
    switch (type) {
        case mr::ModrinthDependencyType::Required: return UnifiedDependencyType::Required;
        case mr::ModrinthDependencyType::Optional: return UnifiedDependencyType::Optional;
        case mr::ModrinthDependencyType::Incompatible: return UnifiedDependencyType::Incompatible;
        case mr::ModrinthDependencyType::Embedded: return UnifiedDependencyType::Embedded;
    }
    return UnifiedDependencyType::Optional;
}

mr::ModrinthDependencyType to_modrinth(UnifiedDependencyType type) {
    switch (type) {
        case UnifiedDependencyType::Required: return mr::ModrinthDependencyType::Required;
        case UnifiedDependencyType::Optional: return mr::ModrinthDependencyType::Optional;
        case UnifiedDependencyType::Incompatible: return mr::ModrinthDependencyType::Incompatible;
        case UnifiedDependencyType::Embedded: return mr::ModrinthDependencyType::Embedded;
    }
    return mr::ModrinthDependencyType::Optional;
}

UnifiedVersionType from_modrinth(mr::ModrinthVersionType type) {
    switch (type) {
        case mr::ModrinthVersionType::Release: return UnifiedVersionType::Release;
        case mr::ModrinthVersionType::Beta: return UnifiedVersionType::Beta;
        case mr::ModrinthVersionType::Alpha: return UnifiedVersionType::Alpha;
    }
    return UnifiedVersionType::Release;
}

mr::ModrinthVersionType to_modrinth(UnifiedVersionType type) {
    switch (type) {
        case UnifiedVersionType::Release: return mr::ModrinthVersionType::Release;
        case UnifiedVersionType::Beta: return mr::ModrinthVersionType::Beta;
        case UnifiedVersionType::Alpha: return mr::ModrinthVersionType::Alpha;
    }
    return mr::ModrinthVersionType::Release;
}

// The views point at string literals, so they stay valid after the return. Algorithms other than 1
// and 2 share the key "unknown".
std::string_view hash_key_of_algo(std::uint32_t algo) {
    if (algo == 1) return "sha1";
    if (algo == 2) return "md5";
    return "unknown";
}

}  // namespace

UnifiedDependencyType dependency_type_of_relation(std::uint32_t relation_type) {
    switch (relation_type) {
        case 1: return UnifiedDependencyType::Embedded;
        case 3: return UnifiedDependencyType::Required;
        case 5: return UnifiedDependencyType::Incompatible;
        // Relation types 2 and 4 come through here together with unlisted numbers such as 0 or 6,
        // so an unfamiliar relation never turns into a requirement.
        default: return UnifiedDependencyType::Optional;
    }
}

UnifiedVersion UnifiedVersion::from(mr::ModrinthVersion version) {
    UnifiedVersion out;
    out.files.reserve(version.files.size());
    for (auto& file : version.files) {
        UnifiedVersionFile f;
        f.filename = std::move(file.filename);
        f.url = std::move(file.url);
        f.size = file.size;
        f.primary = file.primary;
        // Only digests that are present get a key, so a lookup that finds nothing means the
        // platform gave none. The fingerprint is left unset for Modrinth files.
        if (file.hashes.sha1) f.hashes.emplace("sha1", std::move(*file.hashes.sha1));
        if (file.hashes.sha512) f.hashes.emplace("sha512", std::move(*file.hashes.sha512));
        out.files.push_back(std::move(f));
    }
    out.dependencies.reserve(version.dependencies.size());
    // The fields are filled by position: project id, version id, file name, kind. The first three
    // have the same type, so a swapped pair would still compile.
    for (auto& dep : version.dependencies)
        out.dependencies.push_back(UnifiedDependency{std::move(dep.project_id), std::move(dep.version_id),
                                                     std::move(dep.file_name), from_modrinth(dep.dependency_type)});
    // Has to run before the two ids are moved out below, or the address would be built from
    // moved-from strings. Project "abc" with version "xyz" gives the site's base address followed
    // by "/mod/abc/version/xyz".
    out.url = utils::Endpoints::get("modrinth_web") + "/mod/" + version.project_id + "/version/" + version.id;
    out.id = std::move(version.id);
    out.project_id = std::move(version.project_id);
    out.source = ModPlatform::Modrinth;
    out.name = std::move(version.name);
    out.version_number = std::move(version.version_number);
    out.changelog = std::move(version.changelog);
    out.game_versions = std::move(version.game_versions);
    out.loaders = std::move(version.loaders);
    out.date_published = std::move(version.date_published);
    out.downloads = version.downloads;
    out.release_type = from_modrinth(version.version_type);
    return out;
}

UnifiedVersion UnifiedVersion::from(cf::CurseForgeFile file) {
    UnifiedVersion out;
    UnifiedVersionFile f;
    // A later hash with the same key replaces the earlier one, so of two digests with unlisted
    // algorithms only the last is kept, under "unknown".
    for (auto& hash : file.hashes) f.hashes.insert_or_assign(std::string(hash_key_of_algo(hash.algo)), std::move(hash.value));
    f.filename = std::move(file.fileName);
    // Copied here, because the same address is moved into the version's own `url` at the end.
    f.url = file.downloadUrl;
    f.size = file.fileLength;
    f.primary = true;
    f.fingerprint = file.fileFingerprint;
    out.files.push_back(std::move(f));
    // Both extractors read the same mixed list without changing it, so their order doesn't matter.
    // An entry that neither recognises, such as "Client", appears in neither list.
    out.loaders = extract_loaders_from_game_versions(file.gameVersions);
    out.game_versions = extract_game_versions_from_mixed(file.gameVersions);
    out.dependencies.reserve(file.dependencies.size());
    for (const auto& dep : file.dependencies)
        out.dependencies.push_back(UnifiedDependency{std::to_string(dep.modId), std::nullopt, std::nullopt,
                                                     dependency_type_of_relation(dep.relationType)});
    out.id = std::to_string(file.id);
    out.project_id = std::to_string(file.modId);
    out.source = ModPlatform::CurseForge;
    // Copied first and moved on the next step, as the display name serves as both name and version
    // number; the other way round the name would be taken from a moved-from string.
    out.name = file.displayName;
    out.version_number = std::move(file.displayName);
    out.date_published = std::move(file.fileDate);
    out.downloads = file.downloadCount;
    // 3 is Alpha and 2 is Beta; 1 and every other number fall through to Release.
    out.release_type = file.releaseType == 3   ? UnifiedVersionType::Alpha
                       : file.releaseType == 2 ? UnifiedVersionType::Beta
                                               : UnifiedVersionType::Release;
    out.url = std::move(file.downloadUrl);
    return out;
}

// Doesn't look at `source`, so a CurseForge version is converted too, with its decimal ids in the
// Modrinth id fields. The version's `url`, the file fingerprints and digests such as "md5" are not
// carried over.
mr::ModrinthVersion to_modrinth_version(UnifiedVersion version) {
    mr::ModrinthVersion out;
    out.files.reserve(version.files.size());
    for (auto& file : version.files) {
        mr::ModrinthFile f;
        // A missing digest leaves the target field as it was constructed; the lookup uses find so
        // that no empty entry is added to the map.
        if (auto it = file.hashes.find("sha1"); it != file.hashes.end()) f.hashes.sha1 = std::move(it->second);
        if (auto it = file.hashes.find("sha512"); it != file.hashes.end()) f.hashes.sha512 = std::move(it->second);
        f.url = std::move(file.url);
        f.filename = std::move(file.filename);
        f.primary = file.primary;
        f.size = file.size;
        out.files.push_back(std::move(f));
    }
    out.dependencies.reserve(version.dependencies.size());
    // This record takes the version id before the project id, the reverse of `UnifiedDependency`,
    // so the first two arguments must not be lined up with the other conversion.
    for (auto& dep : version.dependencies)
        out.dependencies.push_back(mr::ModrinthDependency{std::move(dep.version_id), std::move(dep.project_id),
                                                          std::move(dep.file_name), to_modrinth(dep.dependency_type)});
    out.id = std::move(version.id);
    out.project_id = std::move(version.project_id);
    out.author_id = std::string();
    out.featured = false;
    out.name = std::move(version.name);
    out.version_number = std::move(version.version_number);
    out.changelog = std::move(version.changelog);
    out.game_versions = std::move(version.game_versions);
    out.version_type = to_modrinth(version.release_type);
    out.loaders = std::move(version.loaders);
    out.date_published = std::move(version.date_published);
    out.downloads = version.downloads;
    return out;
}

std::vector<std::string> extract_loaders_from_game_versions(const std::vector<std::string>& game_versions) {
    std::vector<std::string> out;
    for (const auto& entry : game_versions) {
        const std::string lower = utils::ascii_lowercase(entry);
        const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
        // "neoforge" contains "forge", so the plain test has to exclude it or NeoForge entries
        // would be taken for Forge. The chain stops at its first match, so an entry gives at most
        // one name: "Fabric/Quilt" gives "fabric" alone. Matching is by substring on the
        // lowercased text, so "Forge 47" also gives "forge".
        if (has("forge") && !has("neoforge")) out.emplace_back("forge");
        else if (has("fabric")) out.emplace_back("fabric");
        else if (has("quilt")) out.emplace_back("quilt");
        else if (has("neoforge")) out.emplace_back("neoforge");
        else if (has("liteloader")) out.emplace_back("liteloader");
        else if (has("cauldron")) out.emplace_back("cauldron");
    }
    return out;
}

std::vector<std::string> extract_game_versions_from_mixed(const std::vector<std::string>& game_versions) {
    std::vector<std::string> out;
    // The empty test must come first, since front() on an empty string is undefined. Of "1.20.1",
    // "Forge" and "Client" only "1.20.1" is kept; "23w13a" would pass as well, while "b1.7.3"
    // would be dropped for its leading letter.
    for (const auto& entry : game_versions)
        if (!entry.empty() && entry.front() >= '0' && entry.front() <= '9') out.push_back(entry);
    return out;
}

}  // namespace integrations::unified_mod
