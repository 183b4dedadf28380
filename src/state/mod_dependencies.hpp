#pragma once
// The required dependencies of one mod version, resolved breadth first on one platform to
// versions that fit the target loader and game version and, where possible, were published
// no later than the version that requires them; with the projects' titles. Log records go to
// "integrations::mod_dependencies".
//
// Nothing here fails. A required dependency that cannot be resolved (its listing failed, no
// version fits, it names no project, or it lies beyond the depth budget) comes back in the
// unresolved list beside the resolved ones, so a caller never installs a mod as complete
// while something it needs is missing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "integrations/unified_version.hpp"

namespace state::mod_dependencies {

inline constexpr std::string_view kLogTarget = "integrations::mod_dependencies";
// The depth budget callers pass: levels of dependencies resolved below the installed version.
inline constexpr std::uint8_t kDependencyDepthBudget = 20;

struct ResolvedDependency {
    std::string project_id;                       // as the requiring version names it
    integrations::unified_mod::UnifiedVersion version;  // the chosen version
    std::optional<std::string> title;             // the project's title, when the platform gave one

    // The title, else the version's name.
    const std::string& display_name() const;
};

enum class UnresolvedReason {
    ListingFailed,        // the platform's version listing failed (`error` holds its text)
    NoCompatibleVersion,  // the listing had no version to choose
    NoProjectId,          // the dependency names no project
    TooDeep,              // beyond the depth budget
};

// "listing failed", "no compatible version", "no project id", "too deep".
std::string_view describe(UnresolvedReason reason);

struct UnresolvedDependency {
    std::optional<std::string> project_id;
    std::optional<std::string> version_id;  // the pin the requiring version named, if any
    UnresolvedReason reason = UnresolvedReason::ListingFailed;
    std::optional<std::string> error;       // the listing's error text (ListingFailed only)
};

struct DependencyResolution {
    std::vector<ResolvedDependency> resolved;      // in the order they were chosen
    std::vector<UnresolvedDependency> unresolved;  // in the order they were met
};

// The key under which a project is marked as handled in a seen set: "Modrinth:<id>" or
// "CurseForge:<id>".
std::string seen_key(integrations::unified_mod::ModPlatform platform, std::string_view project_id);

// Resolves the required dependencies of a version published at `parent_date`. Each project is
// handled at most once per seen set: its key is added before it is asked, and a project whose
// key is already there is skipped (a caller that resolves several versions in a row with one
// set asks nothing twice). `loader` is the lower-case loader name. Blocks the calling task
// while it asks the platform, one request at a time.
DependencyResolution resolve_required_dependencies_seen(
    const std::vector<integrations::unified_mod::UnifiedDependency>& dependencies, const std::string& parent_date,
    integrations::unified_mod::ModPlatform platform, const std::string& loader, const std::string& game_version,
    std::uint8_t depth_budget, std::unordered_set<std::string>& seen);

// The version to install: the pinned id when listed; else the newest (by date_published as
// text) listing the game version and dated no later than `cutoff`; else the newest listing
// the game version; else the newest overall (equal dates: the later in the list). Null when
// the list is empty.
const integrations::unified_mod::UnifiedVersion* pick_version(
    std::span<const integrations::unified_mod::UnifiedVersion> versions, const std::optional<std::string>& pin,
    std::string_view game_version, std::string_view cutoff);

}  // namespace state::mod_dependencies
