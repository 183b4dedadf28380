/*
 * Walks the required dependencies of a mod version breadth first and tries to pick one version for
 * each project it meets. A chosen version puts its own dependencies on a queue with one level less
 * of depth and its date as the cutoff for picking theirs. What cannot be chosen goes to unresolved
 * with a reason, which missing_of and log_missing turn into reports. The caller's seen set carries
 * over between walks, so a project answered once is not asked for again, and titles are fetched
 * together at the end.
 */
#include "state/content/mod_dependencies.hpp"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "integrations/unified_content.hpp"
#include "state/content/mod_lookup.hpp"
#include "tandel_logging/log.hpp"
#include "utils/decimal.hpp"

namespace state::mod_dependencies {

namespace um = integrations::unified_mod;

// The reference points into this object and must not outlive it. The version's own name stands in
// when no title was found.
const std::string& ResolvedDependency::display_name() const { return title ? *title : version.name; }

// The switch has no default, so a compiler can warn about a reason added without a text; the last
// return covers values outside the enum.
std::string_view describe(UnresolvedReason reason) {
    switch (reason) {
        case UnresolvedReason::ListingFailed: return "listing failed";
        case UnresolvedReason::NoCompatibleVersion: return "no compatible version";
        case UnresolvedReason::NoProjectId: return "no project id";
        case UnresolvedReason::TooDeep: return "too deep";
        case UnresolvedReason::TooMany: return "too many dependencies";
    }
    return "listing failed";
}

MissingDependency missing_of(const UnresolvedDependency& unresolved) {
    return {unresolved.project_id, unresolved.version_id, std::string(describe(unresolved.reason)), unresolved.error};
}

void log_missing(const MissingDependencies& missing, std::string_view required_by) {
    for (const auto& m : missing)
        LOG_WARN(kLogTarget, "Required dependency {} of {} is missing ({}{}); the mod may not start without it",
                 m.project_id ? *m.project_id : m.version_id ? "version " + *m.version_id : std::string("<no project id>"),
                 required_by, m.reason, m.error ? ": " + *m.error : std::string());
}

std::string seen_key(um::ModPlatform platform, std::string_view project_id) {
    std::string key(um::platform_name(platform));
    key += ':';
    key += project_id;
    return key;
}

// The extra "version:" part keeps a version id from matching a project id of the same text in the
// shared set.
std::string seen_version_key(um::ModPlatform platform, std::string_view version_id) {
    return seen_key(platform, std::string("version:").append(version_id));
}

namespace {

constexpr auto T = kLogTarget;

// One level of the breadth-first walk: the dependencies of one chosen version.
struct QueueEntry {
    std::vector<um::UnifiedDependency> dependencies;
    std::string parent_date;
    // Levels still allowed, counting down. With a budget of 2 the direct dependencies enter at 2
    // and theirs at 1; the level below enters at 0 and is reported as too deep.
    std::uint8_t depth = 0;
};

std::string debug_pin(const std::optional<std::string>& pin) {
    return pin ? fmt::format("Some({})", base::debug_quoted(*pin)) : std::string("None");
}

}  // namespace

DependencyResolution resolve_required_dependencies_seen(const std::vector<um::UnifiedDependency>& dependencies,
                                                        const std::string& parent_date, um::ModPlatform platform,
                                                        const std::string& loader, const std::string& game_version,
                                                        std::uint8_t depth_budget, std::unordered_set<std::string>& seen,
                                                        const HeldProject& held) {
    DependencyResolution out;
    std::size_t asked = 0;
    std::deque<QueueEntry> queue;
    queue.push_back({dependencies, parent_date, depth_budget});
    // Projects reported as too deep, so one project met on several dropped levels is listed once.
    std::unordered_set<std::string> too_deep;

    while (!queue.empty()) {
        QueueEntry entry = std::move(queue.front());
        queue.pop_front();

        if (entry.depth == 0) {
            LOG_WARN(T, "Dependency chain too deep, stopping here");
            for (const auto& dep : entry.dependencies) {
                if (dep.dependency_type != um::UnifiedDependencyType::Required) continue;
                if (dep.project_id) {
                    const auto key = seen_key(platform, *dep.project_id);
                    // The seen set is only read here, not filled, so a later walk with the same
                    // set may still resolve the project by a shorter path.
                    if (seen.contains(key) || !too_deep.insert(key).second) continue;
                }
                out.unresolved.push_back({dep.project_id, dep.version_id, UnresolvedReason::TooDeep, std::nullopt});
            }
            continue;
        }

        for (const auto& dep : entry.dependencies) {
            if (dep.dependency_type != um::UnifiedDependencyType::Required) continue;
            if (!dep.project_id) {
                // One answer per version named (and one for naming nothing), however often named.
                if (!seen.insert(seen_version_key(platform, dep.version_id.value_or(""))).second) continue;
                out.unresolved.push_back({std::nullopt, dep.version_id, UnresolvedReason::NoProjectId, std::nullopt});
                continue;
            }
            // The first mention of a project decides: a later one that names another version is
            // skipped, even if the first was held or failed.
            const auto& project_id = *dep.project_id;
            // Marked before the request, so a failure is not tried again under the same set.
            if (!seen.insert(seen_key(platform, project_id)).second) continue;
            // A held project costs no request, and its own dependencies are not walked.
            if (held && held(project_id)) {
                out.held.push_back(project_id);
                continue;
            }
            if (asked == kMaxDependencyProjects) {
                // Refusals that follow one another share one warning, but each project is still
                // listed as unresolved.
                if (out.unresolved.empty() || out.unresolved.back().reason != UnresolvedReason::TooMany)
                    LOG_WARN(T, "More than {} dependency projects in one walk; the rest are left out", kMaxDependencyProjects);
                out.unresolved.push_back({project_id, dep.version_id, UnresolvedReason::TooMany, std::nullopt});
                continue;
            }
            ++asked;

            um::UnifiedModVersionsParams params;
            params.source = platform;
            params.project_id = project_id;
            params.loaders = std::vector<std::string>{loader};
            params.game_versions = std::vector<std::string>{game_version};
            auto listing = um::get_mod_versions_unified(params);
            if (!listing) {
                const auto error = listing.error().message();
                LOG_ERROR(T, "Failed to get versions for dependency '{}': {}", project_id, error);
                out.unresolved.push_back({project_id, dep.version_id, UnresolvedReason::ListingFailed, error});
                continue;
            }
            const auto& versions = listing->versions;
            // The result points into listing, which ends with this pass of the loop, so the pushes
            // below copy from it.
            const auto* chosen = pick_version(versions, dep.version_id, game_version, entry.parent_date);
            if (!chosen) {
                LOG_WARN(T, "No compatible version found for dependency '{}'", project_id);
                out.unresolved.push_back({project_id, dep.version_id, UnresolvedReason::NoCompatibleVersion, std::nullopt});
                continue;
            }
            LOG_INFO(T, "[dep-resolve] {} pin={} parent_date={} candidates={} -> chosen={}", project_id,
                     debug_pin(dep.version_id), entry.parent_date, versions.size(),
                     base::debug_quoted(chosen->version_number));
            // The depth is at least 1 here, so the subtraction cannot wrap. The chosen version's
            // date becomes the next cutoff, which favours dependencies that were already out when
            // it was published.
            if (!chosen->dependencies.empty())
                queue.push_back({chosen->dependencies, chosen->date_published, static_cast<std::uint8_t>(entry.depth - 1)});
            out.resolved.push_back({project_id, *chosen, std::nullopt});
        }
    }

    if (out.resolved.empty()) return out;
    std::vector<std::string> modrinth_ids;
    std::vector<std::uint32_t> curseforge_ids;
    for (const auto& dep : out.resolved) {
        // Outside Modrinth, an id that does not parse as a 32-bit number is left out of the title
        // request; that dependency keeps no title, and display_name falls back to the version's
        // name.
        if (platform == um::ModPlatform::Modrinth) modrinth_ids.push_back(dep.project_id);
        else if (auto id = utils::parse_u32(dep.project_id)) curseforge_ids.push_back(*id);
    }
    const auto titles = mod_lookup::project_titles(modrinth_ids, curseforge_ids);
    for (auto& dep : out.resolved)
        if (const auto it = titles.find(dep.project_id); it != titles.end()) dep.title = it->second;
    return out;
}

// Goes from strict to loose: the pinned version, whatever its game version or date; the newest for
// the game version up to the cutoff; the newest for the game version; the newest of all. The
// result is null only for an empty list, and otherwise points into the caller's versions, which
// must outlive it.
const um::UnifiedVersion* pick_version(std::span<const um::UnifiedVersion> versions, const std::optional<std::string>& pin,
                                       std::string_view game_version, std::string_view cutoff) {
    if (pin) {
        for (const auto& version : versions)
            if (version.id == *pin) return &version;
        if (!versions.empty())
            LOG_WARN(T, "Pinned dependency version {} is not among the {} listed; choosing another", base::debug_quoted(*pin),
                     versions.size());
    }
    // The newest of those that pass; `>=` keeps the later of equal dates.
    const auto newest = [&](auto&& passes) -> const um::UnifiedVersion* {
        const um::UnifiedVersion* best = nullptr;
        for (const auto& version : versions)
            if (passes(version) && (!best || version.date_published >= best->date_published)) best = &version;
        return best;
    };
    const auto lists_game_version = [&](const um::UnifiedVersion& v) {
        return std::find(v.game_versions.begin(), v.game_versions.end(), game_version) != v.game_versions.end();
    };
    // Dates compare as text, which gives time order only while they share one format. With a
    // cutoff of 2024-03-01 and versions of 2024-02-10 and 2024-04-05, the February one is chosen;
    // if only the April one lists the game version, the next step returns it.
    if (const auto* v = newest([&](const um::UnifiedVersion& v) {
            return lists_game_version(v) && std::string_view(v.date_published) <= cutoff;
        }))
        return v;
    if (const auto* v = newest(lists_game_version)) return v;
    return newest([](const um::UnifiedVersion&) { return true; });
}

}  // namespace state::mod_dependencies
