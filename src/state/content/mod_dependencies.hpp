#pragma once
// The required dependencies of one mod version, resolved breadth first on one platform to
// versions that fit the target loader and game version and, where possible, were published
// no later than the version that requires them; with the projects' titles. Log records go to
// "integrations::mod_dependencies".
//
// Nothing here fails. A required dependency that cannot be resolved (its listing failed, no
// version fits, it names no project, it lies beyond the depth budget or beyond the project
// budget) comes back in the unresolved list beside the resolved ones, so a caller never
// installs a mod as complete while something it needs is missing; the installing commands
// answer these as MissingDependency records.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "integrations/unified_version.hpp"
#include "utils/json_record.hpp"

namespace state::mod_dependencies {

inline constexpr std::string_view kLogTarget = "integrations::mod_dependencies";
// The depth budget callers pass: levels of dependencies resolved below the installed version.
inline constexpr std::uint8_t kDependencyDepthBudget = 20;
// Projects one walk asks the platform about at most: a graph that names more (no real mod
// needs that many) ends there, so a hostile answer cannot keep a walk asking for ever.
inline constexpr std::size_t kMaxDependencyProjects = 1000;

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
    TooMany,              // beyond the project budget of one walk
};

// "listing failed", "no compatible version", "no project id", "too deep", "too many dependencies".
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
    std::vector<std::string> held;                 // projects the caller holds already, as met
};

// A required dependency an install left out, as the installing commands answer it: the
// project (or the pinned version) and why, in words ("listing failed", "no compatible
// version", "no project id", "too deep", "too many dependencies", "no file", "not added"),
// with the error text where there was one.
struct MissingDependency {
    std::optional<std::string> project_id;
    std::optional<std::string> version_id;
    std::string reason;
    std::optional<std::string> error;

    bool operator==(const MissingDependency&) const = default;
    static constexpr std::string_view json_name = "MissingDependency";
    static constexpr auto json_fields() {
        using M = MissingDependency;
        return jr::Fields{jr::required("project_id", &M::project_id), jr::required("version_id", &M::version_id),
                          jr::required("reason", &M::reason), jr::required("error", &M::error)};
    }
};
using MissingDependencies = std::vector<MissingDependency>;

// The answer of an installing command: {"missing_dependencies": [...]}, empty when none.
struct InstallAnswer {
    MissingDependencies missing_dependencies;

    static constexpr std::string_view json_name = "InstallAnswer";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("missing_dependencies", &InstallAnswer::missing_dependencies)};
    }
};

MissingDependency missing_of(const UnresolvedDependency& unresolved);
// One log line per missing dependency, naming what required it.
void log_missing(const MissingDependencies& missing, std::string_view required_by);

// The key under which a project is marked as handled in a seen set: "Modrinth:<id>" or
// "CurseForge:<id>".
std::string seen_key(integrations::unified_mod::ModPlatform platform, std::string_view project_id);
// The key of a version named without its project: "Modrinth:version:<id>" (no project id holds
// a ":").
std::string seen_version_key(integrations::unified_mod::ModPlatform platform, std::string_view version_id);

// Whether the caller already holds a project (then it is neither asked about nor walked below).
using HeldProject = std::function<bool(const std::string& project_id)>;

// Resolves the required dependencies of a version published at `parent_date`. Each project is
// handled at most once per seen set: its key is added before it is asked, and a project whose
// key is already there is skipped (a caller that resolves several versions in a row with one
// set asks nothing twice). A dependency that names no project is answered once per version it
// names (seen_version_key) and once for naming nothing. A project `held` names goes to `held` of the result, unasked. At
// most kMaxDependencyProjects projects are asked per call. `loader` is the lower-case loader
// name. Blocks the calling task while it asks the platform, one request at a time.
DependencyResolution resolve_required_dependencies_seen(
    const std::vector<integrations::unified_mod::UnifiedDependency>& dependencies, const std::string& parent_date,
    integrations::unified_mod::ModPlatform platform, const std::string& loader, const std::string& game_version,
    std::uint8_t depth_budget, std::unordered_set<std::string>& seen, const HeldProject& held = {});

// The version to install: the pinned id when listed (a pin the list lacks is named in one
// warning); else the newest (by date_published as
// text) listing the game version and dated no later than `cutoff`; else the newest listing
// the game version; else the newest overall (equal dates: the later in the list). Null when
// the list is empty.
const integrations::unified_mod::UnifiedVersion* pick_version(
    std::span<const integrations::unified_mod::UnifiedVersion> versions, const std::optional<std::string>& pin,
    std::string_view game_version, std::string_view cutoff);

}  // namespace state::mod_dependencies
