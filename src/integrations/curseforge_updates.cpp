/*
 * Finds newer files for installed mods, starting from their fingerprints. The bulk check asks
 * which files the fingerprints match, fetches the matched projects, lets the single-project check
 * pick an index entry for each match, and then fetches the picked files in one batch to fill the
 * update records. Candidates point into the match and project results, so both must stay alive and
 * unchanged until the last record is built. A failed request ends the check with its error, while
 * a project or file missing from an answer only skips its match.
 */
#include "integrations/curseforge_updates.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "tandel_logging/log.hpp"

namespace integrations::curseforge {

namespace {

constexpr std::string_view T = kLogTarget;

// Writes loader 4 as "Some(4)" and a missing loader as "None", so logs keep a missing loader apart
// from loader number 0.
std::string loader_text(const std::optional<std::uint32_t>& loader) {
    return loader ? fmt::format("Some({})", *loader) : std::string("None");
}

// Exact and case-sensitive. An empty list matches nothing, so an empty game_versions list rules
// out every entry.
bool listed(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// A chosen entry with what it was chosen for.
struct UpdateCandidate {
    // An own copy, unlike the two pointers below, which borrow from results held by
    // check_mod_updates_bulk.
    CurseForgeFileIndex entry;
    const CurseForgeFingerprintMatch* match;
    const CurseForgeMod* project;
    // Belongs to the installed file, not to the chosen one. It is 0 when a partial match has no
    // fingerprint listed.
    std::uint64_t fingerprint;
    bool exact;
};

}  // namespace

// Gives lower-case names for comparison with the caller's loaders list; name() would give
// "NeoForge", which does not equal "neoforge". Numbers outside 1 to 6 become "unknown" and match
// only a list that holds that word.
std::string_view file_index_loader_name(std::uint32_t mod_loader) {
    switch (mod_loader) {
        case 1: return "forge";
        case 2: return "cauldron";
        case 3: return "liteloader";
        case 4: return "fabric";
        case 5: return "quilt";
        case 6: return "neoforge";
        default: return "unknown";
    }
}

// Takes list order as age, newest first. With entries for files 90, 80 and 70 and file 80
// installed, only 90 is tested. If the installed file is not listed, all entries are tested and
// the first compatible one is returned, so that result is not known to be newer.
std::optional<CurseForgeFileIndex> check_mod_update_by_file_index(const CurseForgeMod& project,
                                                                  const CurseForgeFile& installed,
                                                                  const std::vector<std::string>& game_versions,
                                                                  const std::vector<std::string>& loaders) {
    const auto& name = project.name;
    const auto& entries = project.latestFilesIndexes;
    LOG_TRACE(T, "Checking mod update by file index for mod {}", name);
    LOG_TRACE(T, "Mod {}: Available latestFilesIndexes entries ({} total):", name, entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        LOG_TRACE(T, "  [{}] FileId: {}, GameVersion: {}, ModLoader: {}, Filename: '{}', ReleaseType: {}", i,
                  entries[i].fileId, entries[i].gameVersion, loader_text(entries[i].modLoader), entries[i].filename,
                  entries[i].releaseType);
    const std::uint32_t installed_id = installed.id;
    LOG_TRACE(T, "Mod {}: Looking for installed file ID {} in latestFilesIndexes", name, installed_id);
    // Kept as a position because it also bounds the search below. When several entries share the
    // installed id, the first one sets the bound.
    std::optional<std::size_t> installed_at;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].fileId == installed_id) {
            installed_at = i;
            break;
        }
    if (installed_at) {
        const auto& e = entries[*installed_at];
        LOG_TRACE(T, "Mod {}: Found installed file ID {} in latestFilesIndexes", name, installed_id);
        LOG_TRACE(T, "Mod {}: Installed file ID {}, found in latestFilesIndexes - GameVersion: {}, FileId: {}, ModLoader: {}",
                  name, installed_id, e.gameVersion, e.fileId, loader_text(e.modLoader));
    } else {
        LOG_TRACE(T,
                  "Mod {}: Installed file ID {} NOT found in latestFilesIndexes - will return first compatible file from "
                  "latestFilesIndexes",
                  name, installed_id);
    }

    std::optional<std::size_t> chosen;
    // Stops just before the installed file. If that file is at position 0 the loop does not run
    // and no update is found; if it is not listed, the bound is the full length.
    const std::size_t end = installed_at.value_or(entries.size());
    for (std::size_t i = 0; i < end; ++i) {
        const auto& e = entries[i];
        if (e.fileId == installed_id) continue;
        if (!listed(game_versions, e.gameVersion)) continue;
        // An entry without a loader passes whatever the caller asks for; one with loader 4 needs
        // "fabric" in the list.
        if (e.modLoader && !listed(loaders, file_index_loader_name(*e.modLoader))) continue;
        LOG_TRACE(T,
                  "Mod {}: Found compatible update via latestFilesIndexes - Index: {}, FileId: {}, GameVersion: {}, "
                  "ModLoader: {}, Filename: '{}'",
                  name, i, e.fileId, e.gameVersion, loader_text(e.modLoader), e.filename);
        // There is no break after the first hit, so the trace log shows each compatible entry. The
        // test keeps the earliest one as the result.
        if (!chosen) chosen = i;
    }
    if (chosen) {
        if (installed_at)
            LOG_TRACE(T, "Mod {}: Returning latest compatible update via latestFilesIndexes - Index: {}, FileId: {}", name,
                      *chosen, entries[*chosen].fileId);
        else
            LOG_TRACE(T,
                      "Mod {}: Returning first compatible file from latestFilesIndexes (installed file not found) - "
                      "Index: {}, FileId: {}",
                      name, *chosen, entries[*chosen].fileId);
        // Returned as a copy, so the caller may keep it after the project is gone.
        return entries[*chosen];
    }
    if (installed_at)
        LOG_TRACE(T, "Mod {}: No newer compatible files found via latestFilesIndexes for installed file ID {}", name,
                  installed_id);
    else
        LOG_TRACE(T, "Mod {}: No compatible files found in latestFilesIndexes", name);
    return std::nullopt;
}

// Results come from exact matches first and partial ones after, not in the order of the
// fingerprints given. Fingerprints without a match add nothing, so the result cannot be paired
// with the input by position; use the fingerprint stored in each record.
Result<std::vector<CurseForgeUpdateInfo>> check_mod_updates_bulk(const std::vector<std::uint64_t>& fingerprints,
                                                                 const std::vector<std::string>& game_versions,
                                                                 const std::vector<std::string>& loaders) {
    std::vector<CurseForgeUpdateInfo> updates;
    if (fingerprints.empty()) {
        LOG_INFO(T, "No fingerprints provided for CurseForge update check");
        return updates;
    }
    LOG_INFO(T, "Checking {} fingerprints for CurseForge updates", fingerprints.size());
    // A failed lookup returns its error from here. The result stays in a local because candidates
    // later point at its matches.
    const auto matched = TRY(match_fingerprints_for_updates(fingerprints));
    LOG_INFO(T,
             "CurseForge fingerprint check results - Exact matches: {}, Partial matches: {}, Partial fingerprint "
             "matches: {}, Unmatched: {}",
             matched.exactMatches.size(), matched.partialMatches.size(), matched.partialMatchFingerprints.size(),
             matched.unmatchedFingerprints ? matched.unmatchedFingerprints->size() : 0);

    std::vector<std::uint32_t> project_ids;
    // The set detects repeats and the vector keeps first-seen order: matches for projects 5, 9 and
    // 5 request 5 and 9.
    std::unordered_set<std::uint32_t> seen_ids;
    const auto add_id = [&](std::uint32_t id) {
        if (seen_ids.insert(id).second) project_ids.push_back(id);
    };
    for (const auto& m : matched.exactMatches) add_id(m.id);
    for (const auto& m : matched.partialMatches) add_id(m.id);
    if (project_ids.empty()) {
        LOG_INFO(T, "No project IDs found from fingerprint matches");
        return updates;
    }
    LOG_INFO(T, "Found {} unique projects from fingerprints, fetching mod details", project_ids.size());
    // Leave this vector unchanged from here on, because by_project and the candidates hold
    // pointers to its elements.
    auto projects = get_mods_by_ids(project_ids, std::nullopt);
    if (!projects) {
        LOG_ERROR(T, "Failed to get mod details for update check: {}", projects.error().message());
        return Err(std::move(projects).error());
    }
    // The first project of each id, as a scan in the answer's order finds it.
    std::unordered_map<std::uint32_t, const CurseForgeMod*> by_project;
    for (const auto& p : *projects) by_project.emplace(p.id, &p);
    const auto project_of = [&](std::uint32_t id) -> const CurseForgeMod* {
        const auto it = by_project.find(id);
        return it == by_project.end() ? nullptr : it->second;
    };

    std::vector<UpdateCandidate> candidates;
    // Stores the address of `match`, so it must be given an element of `matched` and not a
    // temporary or a loop copy.
    const auto consider = [&](const CurseForgeFingerprintMatch& match, std::uint64_t fingerprint, bool exact) {
        const CurseForgeMod* project = project_of(match.id);
        // The answer may lack a project, for instance one that could not be read; its match is
        // skipped and the others go on.
        if (!project) return;
        const char* kind = exact ? "exact match" : "partial match";
        auto entry = check_mod_update_by_file_index(*project, match.file, game_versions, loaders);
        if (!entry) {
            LOG_TRACE(T, "Mod {}: No newer compatible files found via latestFilesIndexes ({})", project->name, kind);
            return;
        }
        LOG_INFO(T, "Mod {}: Found update candidate via latestFilesIndexes - FileId: {}, GameVersion: {}, ModLoader: {} ({})",
                 project->name, entry->fileId, entry->gameVersion, loader_text(entry->modLoader), kind);
        candidates.push_back(UpdateCandidate{std::move(*entry), &match, project, fingerprint, exact});
    };
    // The platform's exactFingerprints need not follow the order of exactMatches: each exact
    // match stands for the installed file it matched, whose fingerprint its file carries.
    for (const auto& match : matched.exactMatches) consider(match, match.file.fileFingerprint, true);
    for (const auto& match : matched.partialMatches) {
        // Stays 0 unless the map lists a fingerprint for this project id, looked up as text. If it
        // lists several, the first is taken.
        std::uint64_t fingerprint = 0;
        if (auto it = matched.partialMatchFingerprints.find(std::to_string(match.id));
            it != matched.partialMatchFingerprints.end() && !it->second.empty())
            fingerprint = it->second.front();
        consider(match, fingerprint, false);
    }

    if (!candidates.empty()) {
        LOG_INFO(T, "Batch fetching {} file details for update candidates", candidates.size());
        std::vector<std::uint32_t> file_ids;
        file_ids.reserve(candidates.size());
        // One id per candidate, so two matches that lead to the same file ask for it twice. The
        // lookup by id below still gives each candidate its own update.
        for (const auto& c : candidates) file_ids.push_back(c.entry.fileId);
        auto files = get_files_by_ids(file_ids);
        if (!files) {
            // Reporting this as "no updates" would be cached as a known answer.
            LOG_ERROR(T, "Failed to batch fetch file details for {} update candidates: {}", candidates.size(),
                      files.error().message());
            return Err(std::move(files).error());
        }
        std::unordered_map<std::uint32_t, const CurseForgeFile*> by_id;
        // A repeated file id keeps the last record here, whereas by_project keeps the first.
        for (const auto& f : *files) by_id.insert_or_assign(f.id, &f);
        for (const auto& c : candidates) {
            auto it = by_id.find(c.entry.fileId);
            // Drops only this candidate, so the result can hold fewer updates than there were
            // candidates.
            if (it == by_id.end()) {
                LOG_ERROR(T, "Mod {}: File data not found in batch response for FileId {}", c.project->name, c.entry.fileId);
                continue;
            }
            const CurseForgeFile& file = *it->second;
            LOG_INFO(T, "Mod {}: Retrieved detailed file info for FileId {} - Name: '{}', Size: {} bytes ({})",
                     c.project->name, c.entry.fileId, file.displayName, file.fileLength, c.exact ? "exact" : "partial");
            CurseForgeUpdateInfo info;
            info.file_name = file.fileName;
            info.download_url = file.downloadUrl;
            info.game_versions = file.gameVersions;
            info.dependencies = file.dependencies;
            info.file_date = file.fileDate;
            // Has no value when the new file lists no SHA-1 entry, so users of the record must
            // allow for that.
            info.sha1 = file.sha1();
            // The two fingerprints have different owners: this one identifies the installed file,
            // while file_fingerprint below is that of the new file.
            info.fingerprint = c.fingerprint;
            info.file_fingerprint = file.fileFingerprint;
            info.file_length = file.fileLength;
            // Equal to mod_id below, because the project was looked up by the match's id.
            info.project_id = c.match->id;
            info.mod_id = c.project->id;
            info.file_id = file.id;
            info.release_type = file.releaseType;
            updates.push_back(std::move(info));
        }
    }
    LOG_INFO(T, "Found {} CurseForge mod updates after filtering", updates.size());
    return updates;
}

}  // namespace integrations::curseforge
