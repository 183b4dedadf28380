/*
 * Splits the identifiers of an update request into a Modrinth and a CurseForge group, checks both
 * groups at the same time and merges the finds into one map from identifier to newer version.
 * `check_mod_updates_unified` drives this: it groups first, spawns the CurseForge check, runs the
 * Modrinth check itself and then joins. Both checks hand errors back as a Result, and the driver
 * turns those into entries of `failed_platforms`. The request and the grouped vectors are shared
 * by reference between the halves, so they must stay alive and unchanged until the join.
 */
#include "integrations/unified_updates.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "error/try.hpp"
#include "integrations/modrinth/api.hpp"
#include "tandel_logging/log.hpp"
#include "utils/runtime.hpp"

namespace integrations::unified_mod {

namespace {

namespace cf = integrations::curseforge;
namespace mr = integrations::modrinth;
constexpr std::string_view T = kLogTarget;

// The update conversion's own relation table: 6 (include) counts as required here.
UnifiedDependencyType update_dependency_type(std::uint32_t relation_type) {
    // The shared table would send 6 to its default, Optional, so the override has to come before
    // that call; the other relation types go through unchanged.
    return relation_type == 6 ? UnifiedDependencyType::Required : dependency_type_of_relation(relation_type);
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> group_hashes_by_platform(
    const UnifiedUpdateCheckRequest& request) {
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    if (!request.hash_platforms) {
        LOG_INFO(T, "No platform mapping provided, assuming all hashes are for Modrinth");
        // With no map the CurseForge group stays empty and that half ends early. A map that is
        // present but empty groups the same way, but logs a warning for each identifier.
        out.first = request.hashes;
        return out;
    }
    for (const auto& hash : request.hashes) {
        auto it = request.hash_platforms->find(hash);
        if (it == request.hash_platforms->end()) {
            LOG_WARN(T, "No platform specified for hash {}, defaulting to Modrinth", hash);
            out.first.push_back(hash);
        } else if (it->second == ModPlatform::CurseForge) {
            out.second.push_back(hash);
        } else {
            out.first.push_back(hash);
        }
    }
    return out;
}

Result<std::map<std::string, UnifiedVersion>> check_modrinth_updates_only(const std::vector<std::string>& hashes,
                                                                           const UnifiedUpdateCheckRequest& request) {
    std::map<std::string, UnifiedVersion> out;
    if (hashes.empty()) {
        LOG_INFO(T, "No Modrinth hashes to check");
        return out;
    }
    LOG_INFO(T, "Checking Modrinth updates for {} hashes", hashes.size());
    // TRY hands an error straight back to the caller, so a failed request gives no partial map;
    // the driver logs it.
    auto found = TRY(mr::check_bulk_updates(
        mr::ModrinthBulkUpdateRequestBody{hashes, request.algorithm, request.loaders, request.game_versions}));
    // Identifiers without an entry in the answer are simply absent from the result, which is how
    // "no update found" looks to the caller.
    for (auto& [hash, version] : found) out.insert_or_assign(hash, UnifiedVersion::from(std::move(version)));
    LOG_INFO(T, "Found {} Modrinth updates out of {} checked hashes", out.size(), hashes.size());
    return out;
}

UnifiedVersion unified_from_update(const cf::CurseForgeUpdateInfo& update) {
    UnifiedVersion v;
    v.id = std::to_string(update.file_id);
    v.project_id = std::to_string(update.mod_id);
    v.source = ModPlatform::CurseForge;
    v.name = update.file_name;
    // The file name fills both the name and the version number, unlike the full CurseForge record
    // conversion, which uses the display name for both.
    v.version_number = update.file_name;
    for (const auto& dep : update.dependencies)
        v.dependencies.push_back(
            UnifiedDependency{std::to_string(dep.modId), std::nullopt, std::nullopt, update_dependency_type(dep.relationType)});
    // Loaders and game versions arrive mixed in one list, so the same list is read twice, once for
    // each kind.
    v.game_versions = extract_game_versions_from_mixed(update.game_versions);
    v.loaders = extract_loaders_from_game_versions(update.game_versions);
    UnifiedVersionFile file;
    file.filename = update.file_name;
    file.url = update.download_url;
    file.size = update.file_length;
    // Without a SHA-1 the hash map stays empty; no key with an empty digest is written.
    if (update.sha1) file.hashes.emplace("sha1", *update.sha1);
    file.primary = true;
    // The new file's own fingerprint: the file record describes the file it points at.
    file.fingerprint = update.file_fingerprint;
    v.files.push_back(std::move(file));
    v.date_published = update.file_date;
    v.downloads = 0;
    // Coarser than the conversion of a full CurseForge file: release type 3 becomes Beta here but
    // Alpha there.
    v.release_type = update.release_type == 1 ? UnifiedVersionType::Release : UnifiedVersionType::Beta;
    v.url = update.download_url;
    return v;
}

Result<std::map<std::string, UnifiedVersion>> check_curseforge_updates_only(const std::vector<std::string>& hashes,
                                                                             const UnifiedUpdateCheckRequest& request) {
    std::map<std::string, UnifiedVersion> out;
    if (hashes.empty()) {
        LOG_INFO(T, "No CurseForge hashes to check");
        return out;
    }
    LOG_INFO(T, "Checking {} CurseForge hashes for updates", hashes.size());
    std::vector<std::uint64_t> fingerprints;
    if (request.hash_fingerprints) {
        // Repeated identifiers, or different ones with an equal fingerprint, put that fingerprint
        // into the list more than once; the results are matched by value later, so the positions
        // in this list carry no meaning.
        for (const auto& hash : hashes) {
            auto it = request.hash_fingerprints->find(hash);
            if (it == request.hash_fingerprints->end()) LOG_WARN(T, "No fingerprint found for CurseForge hash: {}", hash);
            else fingerprints.push_back(it->second);
        }
    } else {
        LOG_WARN(T, "No hash_fingerprints provided for {} CurseForge hashes", hashes.size());
    }
    // This return also guards the code below: a request without `hash_fingerprints` leaves the
    // list empty and ends here, so the later lookup may dereference the optional without testing
    // it again.
    if (fingerprints.empty()) {
        LOG_INFO(T, "No fingerprints available for CurseForge update check, skipping");
        return out;
    }
    LOG_INFO(T, "Using {} fingerprints for CurseForge update check", fingerprints.size());
    auto updates = cf::check_mod_updates_bulk(fingerprints, request.game_versions, request.loaders);
    // Tested by hand instead of with TRY so that the failure is logged with its CurseForge context
    // before the error is moved out to the caller.
    if (!updates) {
        LOG_ERROR(T, "Failed to check CurseForge updates with fingerprints: {}", updates.error().message());
        return Err(std::move(updates).error());
    }
    // Answers are keyed by the caller's identifiers, which the cache rows are keyed by too: an
    // update goes under each identifier whose fingerprint it was found for.
    std::unordered_map<std::uint64_t, std::vector<const std::string*>> ids_of;
    // The pointers refer to strings inside `hashes`, which this function doesn't change, so they
    // hold until it returns. Example: identifiers "a" and "b" both mapped to 77 give the entry 77
    // -> {a, b}, and one update found for 77 is then stored under both, counting as two in the
    // closing log line.
    for (const auto& hash : hashes)
        if (auto it = request.hash_fingerprints->find(hash); it != request.hash_fingerprints->end())
            ids_of[it->second].push_back(&hash);
    for (const auto& update : *updates) {
        // The lookup goes by the fingerprint that was asked for, not by `file_fingerprint`, which
        // belongs to the new file. An update matching no given identifier is skipped, since there
        // is no key to store it under.
        const auto ids = ids_of.find(update.fingerprint);
        if (ids == ids_of.end()) continue;
        const UnifiedVersion version = unified_from_update(update);
        // Copied for each identifier, not moved, because several of them may share this one
        // version.
        for (const std::string* hash : ids->second) out.insert_or_assign(*hash, version);
    }
    LOG_INFO(T, "Found {} CurseForge updates", out.size());
    return out;
}

UnifiedUpdateCheckResponse check_mod_updates_unified(UnifiedUpdateCheckRequest request) {
    LOG_INFO(T, "Checking for unified mod updates: {} hashes, algorithm: {}", request.hashes.size(), request.algorithm);
    // Must be complete before the spawn, because the task holds a reference to the second vector
    // of this pair.
    const auto groups = group_hashes_by_platform(request);
    const auto& modrinth_hashes = groups.first;
    const auto& curseforge_hashes = groups.second;
    LOG_INFO(T, "Grouped hashes - Modrinth: {}, CurseForge: {}", modrinth_hashes.size(), curseforge_hashes.size());

    // The CurseForge half runs beside this thread's Modrinth half; neither waits for the other.
    auto curseforge_task = utils::Runtime::global().spawn(
        [&curseforge_hashes, &request] { return check_curseforge_updates_only(curseforge_hashes, request); });
    auto modrinth = check_modrinth_updates_only(modrinth_hashes, request);
    // Joined before either result is looked at, so a Modrinth error can't make the function return
    // while the task still reads its locals.
    auto curseforge = curseforge_task.join();

    UnifiedUpdateCheckResponse out;
    if (modrinth) {
        LOG_INFO(T, "Modrinth updates found: {}", modrinth->size());
        // One identifier is looked up in one platform map, so all its repeats land in the same
        // group. If a key did come back from both halves, the CurseForge version would replace
        // this one, as it is merged second.
        for (auto& [k, v] : *modrinth) out.updates.insert_or_assign(k, std::move(v));
    } else {
        LOG_ERROR(T, "Failed to check Modrinth updates: {}", modrinth.error().message());
        // The other half's updates are still returned, so a caller has to read this list to tell
        // "no update" from "not checked".
        out.failed_platforms.push_back(ModPlatform::Modrinth);
    }
    if (curseforge) {
        LOG_INFO(T, "CurseForge updates found: {}", curseforge->size());
        for (auto& [k, v] : *curseforge) out.updates.insert_or_assign(k, std::move(v));
    } else {
        LOG_ERROR(T, "Failed to check CurseForge updates: {}", curseforge.error().message());
        out.failed_platforms.push_back(ModPlatform::CurseForge);
    }
    LOG_INFO(T, "Total unified updates found: {}", out.updates.size());
    return out;
}

}  // namespace integrations::unified_mod
