#pragma once
// An instance of another launcher made into a new profile: read, refused when it cannot or
// must not be imported (no game version, an unsafe version, a world open in a running game),
// planned, its mods resolved, everything copied into a staging folder beside the profiles,
// the local jars added, the shared mod cache seeded, the profile built, the folder put in
// place with one rename and the profile registered. Files whose names cannot be used here are
// left out and recorded in the profile's "imported_from" ("leftOut"); a world or a whole
// folder left out refuses the import before anything is written. Progress goes out as "task_progress"
// events under the UI's event id, which can cancel the import. A failed or cancelled import
// leaves no profile and no staging folder; the other launcher's files are only read.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/launcher_import/buckets.hpp"
#include "state/launcher_import/model.hpp"
#include "state/launcher_import/resolve.hpp"

namespace state {
class State;
}

namespace state::launcher_import {

struct ImportRequest {
    ExternalLauncher launcher = ExternalLauncher::PrismLauncher;
    std::filesystem::path root;
    std::filesystem::path instance_dir;
    std::optional<std::string> name_override;
    std::optional<std::string> group_override;
    ImportSelection selection;
    std::optional<base::Uuid> event_id;  // none: no progress events, no cancellation
};

// The plan's limits (tests make them small), and two points where a test changes the disk
// under a running import: right after the plan is made, and before each rename into place.
struct ImportOptions {
    PlanLimits plan_limits = {};
    std::function<void(const CopyPlan&)> after_plan;
    std::function<void(const std::filesystem::path& target)> before_commit;
};

// The new profile's id.
Result<base::Uuid> import_instance(const State& state, const ImportRequest& request, const ImportOptions& options = {});

// The override without surrounding white space when that is not empty, else the fallback.
std::string override_or(const std::optional<std::string>& override_text, std::string_view fallback);

// A folder name free in `profiles`: the name made file-name safe (or
// "imported-instance-<unix ms>" when nothing is left), then "-1", "-2" ... while taken.
std::string unique_path_segment(const std::filesystem::path& profiles, std::string_view name);

// Whether a game holds the world: its "session.lock" exists and cannot be opened for writing
// (without being created or followed through a link) or an open-file-description write lock
// on it cannot be taken at once. The lock a running game's runtime holds is a record lock,
// which such a lock sees (flock does not).
bool world_is_open(const std::filesystem::path& world);
// Other "This instance is currently open in its launcher. Close it and try again." when a
// world folder (a folder itself, not a link) of game_dir/"saves" is open; "saves" itself is
// not entered when it is a link.
Result<void> ensure_not_running(const std::filesystem::path& game_dir);

struct JarCopies {
    std::uint64_t copied = 0;
    std::uint64_t failed = 0;
    std::optional<std::pair<std::string, std::string>> first_failure;  // file name, error
};

// The local jars (each reached from game_dir by a rooted walk) copied into
// instance_dir/"custom_mods" (disabled ones as "<name>.disabled"), names that are not one safe
// component or that repeat in other letter case passed over; "Import cancelled" once the flag
// is set.
Result<JarCopies> copy_local_jars(const std::vector<DiscoveredJar>& local, const std::filesystem::path& game_dir,
                                  const std::filesystem::path& instance_dir, const std::atomic<bool>& cancel);

// Copies into the shared mod cache the jar behind each identified mod that a platform answered
// for, when its SHA-1 (computed while copying) is the one the platform gave for the file and no
// file is at its cache place yet. Answers the number seeded.
std::uint64_t seed_mod_cache(const ResolvedMods& resolved, const std::filesystem::path& game_dir,
                             const std::filesystem::path& cache_root);

// What a plan leaves out of the import for names the file-name check refuses: nothing when it
// leaves nothing out; else Other naming each entry when it leaves out a world (or part of
// one) or a whole folder, which the import refuses; else the names of the files it leaves out,
// which the import goes on without and records.
Result<std::vector<std::string>> left_out_files(const CopyPlan& plan, ExternalLauncher launcher);

}  // namespace state::launcher_import
