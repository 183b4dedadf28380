#pragma once
// The one application object `State` and its two-phase start.
//
// Phase 1 creates every manager cheaply (paths fixed, nothing loaded but the account store)
// and publishes the State, so `State::get` callers are released early. Phase 2 then lets the
// managers load their data one after another (`ready_step`), opens the database between the
// settings and the content cache, applies the Discord switch and starts the token hand-back
// watcher and the start-up skin reconcile. `wait_ready` is for work that needs phase 2 done.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "error/app_error.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "state/accounts/active_skin_state.hpp"
#include "state/processes/capture_state.hpp"
#include "state/config_state.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "state/accounts/cosmetic_pack_state.hpp"
#include "state/db.hpp"
#include "state/processes/discord_state.hpp"
#include "state/event_state.hpp"
#include "state/launcher_identity.hpp"
#include "state/profiles/linked_folders.hpp"
#include "state/post_init.hpp"
#include "state/processes/process_state.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/accounts/skin_state.hpp"
#include "state/sync_packs/sync_hooks.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "state/curated_packs/tandel_packs_state.hpp"
#include "state/profiles/tandel_versions_state.hpp"
#include "utils/folder_lock.hpp"
#include "utils/mc_utils.hpp"
#include "utils/runtime.hpp"

namespace state::mod_lookup {
class ResolvedBySha1;
}

namespace state::launcher_import {
class ImportCancels;
class Resolutions;
}  // namespace state::launcher_import

namespace state {

// The running sign-in task, stored by the sign-in command and cancelled through it.
struct LoginSlot {
    std::mutex mu;
    std::optional<utils::Task<void>> task;
};

struct InitOptions {
    // The launcher root; config::root_dir() when not given.
    std::optional<std::filesystem::path> root;
    // Where events go in place of the application handle (tests that watch them without a
    // window shell); none: to the handle State::init is given, the window shell's. Without
    // either they are dropped.
    std::shared_ptr<desktop::EventSink> event_sink;
    // Time source of the durations and of the hand-back watcher; the real clock when null.
    utils::Clock* clock = nullptr;
    // Called with each phase-2 step's name before it runs; an error fails that step.
    std::function<Result<void>(std::string_view)> before_step;
    // The sync engine's entry points for the managers (none: sync packs are not run).
    SyncHooks sync_hooks;
};

class State {
public:
    // The lock of the launcher root, taken first in phase 1 and held as long as the State:
    // whatever the start-up sweeps and recoveries call a leftover, no other launcher works on.
    std::optional<utils::FolderLock> folder_lock;
    // The launcher folder's identity, read under its lock: what the sweeps of the game folder
    // may take for their own (launcher_identity.hpp).
    launcher_identity::Identity identity;
    // The lock of the standard game-data folder ("meta" in the root), taken next to it.
    std::optional<utils::FolderLock> game_data_lock;
    std::shared_ptr<ProfileManager> profile_manager;
    std::shared_ptr<EventState> event_state;
    std::shared_ptr<ProcessManager> process_manager;
    std::shared_ptr<state::MinecraftAuthStore> minecraft_account_manager;
    std::shared_ptr<TandelPackManager> tandel_pack_manager;
    std::shared_ptr<TandelVersionManager> tandel_version_manager;
    std::shared_ptr<ConfigManager> config_manager;
    std::shared_ptr<SkinManager> skin_manager;
    std::shared_ptr<ActiveSkinManager> active_skin_manager;
    std::shared_ptr<DiscordManager> discord_manager;
    std::shared_ptr<CosmeticPackManager> cosmetic_pack_manager;
    std::shared_ptr<ContentCacheManager> content_cache_manager;
    std::shared_ptr<CaptureSupervisor> capture_supervisor;
    std::shared_ptr<ClipShared> clips;
    std::shared_ptr<SyncPackManager> sync_pack_manager;
    // The folders the launcher itself linked into instances.
    std::shared_ptr<LinkedFolders> linked_folders;
    // The sync engine's entry points (InitOptions::sync_hooks), fixed once the State exists.
    SyncHooks sync_hooks;
    db::SharedDb db;
    std::shared_ptr<utils::Semaphore> io_semaphore;
    std::shared_ptr<LoginSlot> active_login;
    // Jar identifications and misses remembered by SHA-1 for the life of the process.
    std::shared_ptr<mod_lookup::ResolvedBySha1> resolved_by_sha1;
    // The cancel flags of the running launcher imports, by event id.
    std::shared_ptr<launcher_import::ImportCancels> import_cancels;
    // The mod resolutions of other launchers' instances, by game folder.
    std::shared_ptr<launcher_import::Resolutions> import_resolutions;

    // Runs phase 1 once (concurrent callers wait for it; a failure leaves nothing published,
    // so a later call runs it again), then phase 2. Called by the start-up task.
    static Result<std::shared_ptr<State>> init(AppHandle app, InitOptions options = {});
    // Waits in 100 ms steps, without a time limit, until phase 1 has published the State.
    static std::shared_ptr<State> get(utils::Clock& clock = utils::real_clock());
    // The State when published, else null; never waits.
    static std::shared_ptr<State> try_get();

    Result<void> emit_event(EventPayload payload) const;
    // Blocks until the last phase-2 step has run; gives phase 2's error when it failed.
    Result<void> wait_ready() const;
    // The same for at most `limit`: none when phase 2 has not ended by then.
    std::optional<Result<void>> wait_ready_for(std::chrono::milliseconds limit) const;
    // The detached work this State started (the start-up skin reconcile); each task holds
    // the State until it ends.
    const utils::TaskGroup& background() const { return background_; }

private:
    friend Result<void> run_phase2(const std::shared_ptr<State>&, const AppHandle&, const InitOptions&,
                                   std::chrono::steady_clock::time_point);
    void begin_phase2();
    void finish_phase2(const Result<void>& outcome);

    mutable std::mutex ready_mu_;
    mutable std::condition_variable ready_cv_;
    std::optional<Result<void>> ready_;
    // Stopped with the State, so a State that is let go leaves no job on the shared pool.
    utils::PeriodicJob handback_watcher_;
    utils::TaskGroup background_;
};

// Awaits one start-up step and logs "{name} ready ({ms}ms)" on success; a failure is
// returned unchanged and not logged here.
Result<void> ready_step(std::string_view name, const std::function<Result<void>()>& step,
                        utils::Clock& clock = utils::real_clock());

// Whether the database reset is offered after `State::init` failed with `e`: yes for a
// database that could not be opened and failed migrations, no for a database recorded by a
// newer launcher and for every other error. (The reset itself goes by what the database is:
// one that is not damaged stays where it is.)
bool reset_can_help(const AppError& e);

// The start-up skin reconcile: fetches the active player's current skin and records it;
// a changed entry emits `minecraft_skin_changed` for the account.
struct SkinReconcileSources {
    std::function<Result<std::optional<state::Credentials>>()> active_account;
    std::function<Result<utils::mc_utils::SkinData>(const std::string& uuid)> fetch_skin;
};
void reconcile_skin(const SkinReconcileSources& sources, ActiveSkinManager& skins, const EventState& events);

namespace testing {
// Forgets the published State (and the curated-pack rollout and fallback settings) so a test
// can start again.
void reset_state();
}  // namespace testing

}  // namespace state
