#pragma once
// The sync engine runs the sync packs of one profile: before a launch (the instance brought in
// line with the packs' masters; the pack mods and jars handed to the launch), after the game
// exits (the instance's changes written back), when a profile leaves packs or a target leaves
// a pack (detach), and read-only as a preview or a list of clashes. Every run lists the packs,
// plans their targets (build_plan), takes each pack's lock in turn (at most one at a time,
// waiting at most 5 seconds), prepares its folders and calls each planned target's handler.
// One pack, target or handler never fails a run: its trouble stays in the report.
//
// The namespace is `sync_packs`, not `sync`: a namespace named `sync` collides with the POSIX
// function `::sync()` wherever <unistd.h> is included.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/sync_packs/sync_hooks.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "sync/link_policy.hpp"
#include "sync/report.hpp"

namespace sync_packs::engine {

using state::profile_state::Profile;

// The mode of a run: which handler operation each target gets.
struct SyncMode {
    enum class Kind { PreLaunch, PostExit, Detach };
    Kind kind = Kind::PreLaunch;
    model::DetachMode detach_mode = model::DetachMode::KeepCopy;  // Detach only

    static SyncMode pre_launch() { return {Kind::PreLaunch, model::DetachMode::KeepCopy}; }
    static SyncMode post_exit() { return {Kind::PostExit, model::DetachMode::KeepCopy}; }
    static SyncMode detach(model::DetachMode mode) { return {Kind::Detach, mode}; }
    bool operator==(const SyncMode&) const = default;
};

// ---- the claim plan ----

struct PlannedTarget {
    model::SyncTarget target;
    bool implicit = false;  // the mods target the plan adds by itself before a launch
};

struct PlannedPack {
    model::SyncPack pack;
    std::vector<PlannedTarget> targets;  // in the pack's own order
};

struct Plan {
    std::vector<PlannedPack> packs;
    std::vector<report::SyncConflict> conflicts;  // in the order found
    std::set<std::string> linked_paths;           // paths finally claimed by a folder link
};

// Every instance path belongs to one target: later packs win, a linked folder takes every
// path inside it, mods targets claim nothing and always run. Disabled packs and targets take
// no part, except in a detach run (`detach`), where every target of every named pack is
// released whatever its flags, so no link outlives a pack or target switched off. Before a
// launch each pack without a planned mods target gets an implicit one.
Plan build_plan(std::vector<model::SyncPack> packs, bool before_launch, bool detach = false);
report::SyncConflict conflict_between(const std::string& path, const model::SyncPack& winner,
                                      const model::SyncTargetKind& winner_kind, const model::SyncPack& loser,
                                      const model::SyncTargetKind& loser_kind);
// The account pack first, then the ids in order without other occurrences of it.
std::vector<base::Uuid> with_account_pack(const std::vector<base::Uuid>& pack_ids);

// ---- runs ----

class SyncEngine {
public:
    static Result<LaunchSyncResult> run(const Profile& profile, const std::vector<base::Uuid>& pack_ids, SyncMode mode);
    // With `only_target`, only the planned targets with that id run (packs are still locked and
    // prepared).
    static Result<LaunchSyncResult> run_scoped(const Profile& profile, const std::vector<base::Uuid>& pack_ids,
                                               SyncMode mode, const std::optional<base::Uuid>& only_target);
    // Makes sure the account pack exists, remembers the launch's account for the profile, and
    // runs the profile's packs (the account pack first) before a launch.
    static Result<LaunchSyncResult> prepare_for_launch(const Profile& profile,
                                                       const std::optional<base::Uuid>& launch_account);
    // The profile's packs (the account pack first) or only the given ones.
    static Result<report::SyncReport> run_for_profile(const base::Uuid& profile_id,
                                                      const std::optional<std::vector<base::Uuid>>& only_packs,
                                                      SyncMode mode);
    static Result<report::SyncReport> write_back_after_exit(const base::Uuid& profile_id);
    static Result<report::SyncReport> detach_pack_from_profile(const base::Uuid& profile_id, const base::Uuid& pack_id,
                                                               model::DetachMode mode);
    static Result<report::SyncReport> detach_packs_from_profile(const base::Uuid& profile_id,
                                                                const std::vector<base::Uuid>& pack_ids,
                                                                model::DetachMode mode);
    // Releases every pack of the profile (the account pack first) with "drop", then deletes the
    // profile's adoption rows (a failure there, or no database, is ignored).
    static Result<report::SyncReport> detach_all(const base::Uuid& profile_id);
    // Releases one target from every subscriber of the pack; answers how many profiles changed.
    static Result<std::uint64_t> detach_target_from_subscribers(const base::Uuid& pack_id, const base::Uuid& target_id,
                                                                model::DetachMode mode);
    // The release of one pack (or one of its targets) from one profile while the caller holds the
    // pack's lock (release.hpp). `keep_shared_links`: a link another subscriber of the same
    // folder still uses stays.
    static Result<report::SyncReport> release_locked(const Profile& profile, const base::Uuid& pack_id,
                                                     const std::optional<base::Uuid>& only_target, model::DetachMode mode,
                                                     bool keep_shared_links);
    // What a run of the given packs would do; changes nothing, takes no lock.
    static Result<std::vector<report::SyncPreviewEntry>> preview(const Profile& profile,
                                                                 const std::vector<base::Uuid>& pack_ids);
    // The clashes among the profile's own packs (no account pack).
    static Result<std::vector<report::SyncConflict>> detect_conflicts(const Profile& profile);
};

// The links the launcher's sync made below the profile's instance (`instance`, its folder) that
// a write meant for the instance may pass now: those of the packs the profile runs, the account
// pack under the account its last launch recorded (none before its first launch), as a run
// after the game would see them.
link_policy::OwnLinks own_links(const Profile& profile, const std::filesystem::path& instance);

// The engine's entry points for the state floor, which the start-up gives to State::init.
state::SyncHooks state_hooks();

// How long a run waits for a pack's lock.
std::chrono::milliseconds lock_wait();

namespace testing {
// How long a run waits for a pack's lock (5 seconds unless a test sets another).
void set_lock_wait(std::chrono::milliseconds wait);
std::chrono::milliseconds lock_wait();
}  // namespace testing

}  // namespace sync_packs::engine
