/*
 * Sorts files into verified and unknown by asking Modrinth or CurseForge, and builds the capped
 * lists of scripts and natives. Both classify functions add to the report the caller passes in, so
 * several calls can accumulate in one. A failed lookup sets incomplete, which nothing here resets.
 * Modrinth lookups fail chunk by chunk, the CurseForge one as a whole.
 */
#include "integrations/provenance.hpp"

#include <algorithm>
#include <unordered_set>

#include "integrations/curseforge.hpp"
#include "integrations/modrinth/api.hpp"
#include "tandel_logging/log.hpp"
#include "utils/text_case.hpp"

namespace integrations::provenance {

namespace {

constexpr auto T = kLogTarget;

// Sorted in byte order and cut to the first kExecutableListLimit; true when cut.
bool sort_and_cut(std::vector<std::string>& names) {
    // Sorting comes before the cut, so the names kept don't depend on the order they were found
    // in.
    std::sort(names.begin(), names.end());
    if (names.size() <= kExecutableListLimit) return false;
    names.resize(kExecutableListLimit);
    return true;
}

}  // namespace

void ProvenanceReport::push_unknown(std::string name, UnknownReason reason) {
    unknown.push_back({std::move(name), reason});
}

ExecutableContentReport ExecutableContentReport::from_found(std::vector<std::string> scripts,
                                                            std::vector<std::string> natives) {
    ExecutableContentReport report;
    // Counted before the cut: 55 scripts give a script_count of 55, 40 names and truncated set.
    report.script_count = scripts.size();
    report.native_count = natives.size();
    // Each cut has its own statement because || would skip the second call once the first returned
    // true, leaving natives unsorted and uncut.
    const bool scripts_cut = sort_and_cut(scripts);
    const bool natives_cut = sort_and_cut(natives);
    report.truncated = scripts_cut || natives_cut;
    report.scripts = std::move(scripts);
    report.natives = std::move(natives);
    return report;
}

void classify_by_modrinth_hash(const std::vector<std::pair<std::string, std::string>>& candidates,
                               ProvenanceReport& report, UnknownReason reason) {
    for (std::size_t start = 0; start < candidates.size(); start += kProvenanceChunk) {
        // 450 candidates give the ranges 0-200, 200-400 and 400-450.
        const std::size_t end = std::min(candidates.size(), start + kProvenanceChunk);
        std::vector<std::string> hashes;
        hashes.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) hashes.push_back(candidates[i].second);
        auto answer = modrinth::get_versions_by_hashes(hashes, "sha1");
        if (!answer) {
            LOG_WARN(T, "Modrinth provenance lookup failed: {}", answer.error().message());
            report.incomplete = true;
            // Later chunks are still looked up.
            continue;
        }
        std::unordered_set<std::string> known;
        for (const auto& entry : *answer) known.insert(utils::ascii_lowercase(entry.first));
        for (std::size_t i = start; i < end; ++i) {
            // The candidate's hash is compared as given, so one in upper case would be listed as
            // unknown. Duplicates count once per entry.
            if (known.contains(candidates[i].second)) ++report.verified_count;
            else report.push_unknown(candidates[i].first, reason);
        }
    }
}

void classify_by_curseforge_fingerprint(const std::vector<std::pair<std::string, std::uint64_t>>& candidates,
                                        ProvenanceReport& report) {
    if (candidates.empty()) return;
    std::vector<std::uint64_t> prints;
    prints.reserve(candidates.size());
    for (const auto& candidate : candidates) prints.push_back(candidate.second);
    auto matches = curseforge::fingerprint_matches(prints);
    if (!matches) {
        LOG_WARN(T, "CurseForge provenance lookup failed: {}", matches.error().message());
        report.incomplete = true;
        return;
    }
    for (const auto& [label, print] : candidates) {
        if (matches->contains(print)) ++report.verified_count;
        else report.push_unknown(label, UnknownReason::NotOnPlatform);
    }
}

}  // namespace integrations::provenance
