#include "state/state_manager.hpp"

#include "state/curated_packs/pack_rollout.hpp"

#include <thread>

#include <chrono>

#include "config/config.hpp"
#include "desktop/app_handle.hpp"
#include "error/try.hpp"
#include "state/launcher_import/control.hpp"
#include "state/launcher_import/leftovers.hpp"
#include "state/launcher_import/resolve.hpp"
#include "state/state_file.hpp"
#include "state/content/mod_lookup.hpp"
#include "state/curated_packs/pack_rollout.hpp"
#include "state/accounts/token_handback.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"

namespace state {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTarget = "state::state_manager";

// The state files of the root that their stores rewrite whole, through a link in their place
// (the catalogues in both modes: a start in one mode cleans up after a run in the other).
constexpr std::string_view kLinkableStateFiles[] = {
    "launcher_config.json", "accounts.json",         "tandel_modpacks.json", "tandel_modpacks_exp.json",
    "tandel_versions.json", "tandel_versions_exp.json", "minecraft_skins.json", "active_skins.json",
    "processes.json",       "linked_folders.json",
};

std::mutex g_init_mu;  // serialises phase 1
std::mutex g_cell_mu;
std::shared_ptr<State> g_cell;

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

Result<std::shared_ptr<State>> phase1(const AppHandle& app, const InitOptions& options) {
    LOG_TRACE(kTarget, "State::init - Starting primary initialization of managers (Phase 1 - Lightweight Instantiation)...");
    const fs::path root = options.root ? *options.root : config::root_dir();
    // One launcher per launcher folder, before anything is read or written there: every
    // start-up sweep and recovery below decides what is left over by what this process knows,
    // which holds only while no other launcher works on the folder.
    auto folder_lock = TRY(utils::FolderLock::try_take(root));
    if (!folder_lock) return Err(AppError::other(utils::folder_in_use_text(root)));
    // The standard game-data folder too, which another launcher folder's settings may name as
    // their custom game directory (the ConfigManager locks a custom one of this folder's).
    const fs::path standard_meta = root / "meta";
    auto game_data_lock = TRY(utils::FolderLock::try_take(standard_meta, utils::LockFile::Without));
    if (!game_data_lock) return Err(AppError::other(utils::folder_in_use_text(standard_meta)));
    // Before any store reads or writes its file: what writers killed mid-write left beside the
    // state files (such copies may hold tokens of accounts removed since), and beside the file
    // that one kept as a link leads to.
    utils::file_utils::remove_stale_temp_files(*folder_lock, root);
    for (const std::string_view name : kLinkableStateFiles)
        state_file::remove_write_leftovers(*folder_lock, root / name);

    auto config_manager = std::make_shared<ConfigManager>(root / "launcher_config.json");
    auto discord_manager = std::make_shared<DiscordManager>(false);
    auto io_semaphore = std::make_shared<utils::Semaphore>(10);
    LOG_INFO(kTarget, "Initializing EventState...");
    // The channel to the windows is the shell's own handle, so every event sent from phase 2 on
    // reaches the pages.
    std::shared_ptr<desktop::EventSink> sink = options.event_sink;
    if (!sink) sink = app;
    auto event_state = std::make_shared<EventState>(std::move(sink));
    LOG_INFO(kTarget, "Successfully initialized EventState.");
    auto auth_store = TRY(state::MinecraftAuthStore::create(root / "accounts.json"));
    auto tandel_pack_manager = std::make_shared<TandelPackManager>(root / "tandel_modpacks.json");
    auto tandel_version_manager = std::make_shared<TandelVersionManager>(root / "tandel_versions.json");
    utils::Clock& skin_clock = options.clock ? *options.clock : utils::real_clock();
    auto skin_manager = std::make_shared<SkinManager>(root / "minecraft_skins.json", skin_clock);
    auto active_skin_manager = std::make_shared<ActiveSkinManager>(root / "active_skins.json", skin_clock);
    auto db = std::make_shared<db::Db>();
    auto profile_manager = std::make_shared<ProfileManager>(root / "profiles.json", db, db);
    auto process_manager = TRY(ProcessManager::create(root / "processes.json"));
    LOG_TRACE(kTarget, "State::init - Primary initialization of managers complete (Phase 1). Constructing State struct "
                       "with initialized: false.");

    auto state = std::make_shared<State>();
    state->folder_lock = std::move(folder_lock);
    state->identity = launcher_identity::load(root);
    state->game_data_lock = std::move(game_data_lock);
    state->profile_manager = std::move(profile_manager);
    state->event_state = std::move(event_state);
    state->process_manager = std::move(process_manager);
    state->minecraft_account_manager = std::move(auth_store);
    state->tandel_pack_manager = std::move(tandel_pack_manager);
    state->tandel_version_manager = std::move(tandel_version_manager);
    state->config_manager = std::move(config_manager);
    state->skin_manager = std::move(skin_manager);
    state->active_skin_manager = std::move(active_skin_manager);
    state->discord_manager = std::move(discord_manager);
    state->cosmetic_pack_manager = std::make_shared<CosmeticPackManager>();
    state->content_cache_manager =
        std::make_shared<ContentCacheManager>(db, options.clock ? *options.clock : utils::real_clock());
    state->capture_supervisor = std::make_shared<CaptureSupervisor>();
    state->clips = std::make_shared<ClipShared>(root);
    state->sync_pack_manager = std::make_shared<SyncPackManager>(db, state->profile_manager,
                                                                 options.clock ? *options.clock : utils::real_clock());
    state->linked_folders = std::make_shared<LinkedFolders>(root / "linked_folders.json");
    state->db = std::move(db);
    state->io_semaphore = std::move(io_semaphore);
    state->active_login = std::make_shared<LoginSlot>();
    state->resolved_by_sha1 = std::make_shared<mod_lookup::ResolvedBySha1>();
    state->import_cancels = std::make_shared<launcher_import::ImportCancels>();
    state->import_resolutions = std::make_shared<launcher_import::Resolutions>();
    state->sync_hooks = options.sync_hooks;
    return state;
}

}  // namespace

Result<void> ready_step(std::string_view name, const std::function<Result<void>()>& step, utils::Clock& clock) {
    const auto started = clock.monotonic();
    auto result = step();
    if (result) LOG_INFO(kTarget, "{} ready ({}ms)", name, whole_ms(clock.monotonic() - started));
    return result;
}

Result<void> run_phase2(const std::shared_ptr<State>& state, const AppHandle& app, const InitOptions& options,
                        std::chrono::steady_clock::time_point started) {
    utils::Clock& clock = options.clock ? *options.clock : utils::real_clock();
    const fs::path root = options.root ? *options.root : config::root_dir();
    auto hook = [&](std::string_view name) -> Result<void> {
        if (options.before_step) return options.before_step(name);
        return {};
    };
    auto ready = [&](std::string_view name, PostInitializationHandler& manager) {
        return ready_step(name, [&]() -> Result<void> {
            TRY(hook(name));
            return manager.on_state_ready(app);
        }, clock);
    };

    TRY(ready("ConfigManager", *state->config_manager));

    // The database: a reset a crash cut short is finished first (its database may be away from
    // its place meanwhile), then a copy left in the custom game directory is adopted into the
    // standard place; the pool always opens in the root's "meta" folder.
    TRY(hook("Database"));
    {
        const auto config = state->config_manager->get_config();
        const fs::path target = root / "meta" / "app.db";
        const fs::path game_dir = config.custom_game_directory ? *config.custom_game_directory : root / "meta";
        db::finish_interrupted_reset(target);
        db::adopt_database(game_dir / "app.db", target);
        TRY(db::open_or_reopen_at(*state->db, target));
    }

    TRY(ready("ContentCacheManager", *state->content_cache_manager));

    TRY(hook("DiscordManager"));
    {
        const auto config = state->config_manager->get_config();
        const auto permits = state->io_semaphore->available_permits();
        if (permits != config.concurrent_io_limit)
            LOG_WARN(kTarget, "State::init - io_semaphore was initialized with default limit ({}). Actual config limit "
                              "is {}. Consider refactoring io_semaphore for dynamic updates if this discrepancy is an "
                              "issue.",
                     permits, config.concurrent_io_limit);
        TRY(state->discord_manager->set_enabled(config.enable_discord_presence));
        LOG_TRACE(kTarget, "State::init - DiscordManager enabled status set based on loaded config: {}",
                  config.enable_discord_presence);
    }

    TRY(ready("TandelVersionManager", *state->tandel_version_manager));
    TRY(ready("TandelPackManager", *state->tandel_pack_manager));
    // What a snapshot cut short by a crash left (this launcher's temporary name) goes before
    // any snapshot of this run can be under way.
    db::tidy_snapshots_at_start(*state->folder_lock, *state->db, config::meta_dir());
    TRY(ready("ProfileManager", *state->profile_manager));
    // No import of this run can have begun: what a cut-short one left goes to the trash.
    (void)launcher_import::sweep_import_leftovers(*state->folder_lock, *state->profile_manager, state->identity.here());
    // What a link or an unlink of a profile's file cut short ends before anything reads the
    // record: the player's file back at its place, or the link whole.
    if (auto finished = state->linked_folders->finish_interrupted(); !finished)
        LOG_WARN(kTarget, "The record of linked folders cannot be read: {}", finished.error().message());
    TRY(ready("SyncPackManager", *state->sync_pack_manager));
    TRY(ready("ProcessManager", *state->process_manager));

    TRY(hook("TokenHandback"));
    {
        auto store = state->minecraft_account_manager;
        (void)state::token_handback::consume_pending(*store);
        // Lives as long as the State (the process, outside tests); what it takes over is the
        // store's business.
        state->handback_watcher_ = utils::Runtime::global().every(
            5000ms, [store] { (void)state::token_handback::consume_pending(*store); }, clock);
        LOG_TRACE(kTarget, "State::init - Auth handback watcher started.");
    }

    TRY(ready("SkinManager", *state->skin_manager));
    TRY(ready("ActiveSkinManager", *state->active_skin_manager));

    TRY(hook("SkinReconcile"));
    state->background_.spawn([state] {
        // This State's own mode: the shared one may be let go (and never come back) before
        // the task runs, and waiting for it would keep this State and its jobs alive.
        SkinReconcileSources sources{
            [store = state->minecraft_account_manager, experimental = state->config_manager->is_experimental_mode()] {
                return store->get_active_account(experimental);
            },
            [](const std::string& uuid) { return utils::mc_utils::fetch_skin_base64_for_uuid(uuid); },
        };
        reconcile_skin(sources, *state->active_skin_manager, *state->event_state);
    });

    const auto config = state->config_manager->get_config();
    LOG_INFO(kTarget, "Launcher config: experimental={}, discord={}, concurrent_downloads={}", config.is_experimental,
             config.enable_discord_presence, config.concurrent_downloads);
    LOG_INFO(kTarget, "State ready in {}ms", whole_ms(clock.monotonic() - started));
    return {};
}

Result<std::shared_ptr<State>> State::init(AppHandle app, InitOptions options) {
    utils::Clock& clock = options.clock ? *options.clock : utils::real_clock();
    const auto started = clock.monotonic();
    std::shared_ptr<State> state;
    {
        std::lock_guard init_lock(g_init_mu);
        state = try_get();
        if (!state) {
            state = TRY(phase1(app, options));
            std::lock_guard lk(g_cell_mu);
            g_cell = state;
        }
    }
    LOG_TRACE(kTarget, "State::init - Global state Arc created. Running post-initialization handlers (Phase 2)...");
    state->begin_phase2();
    auto outcome = run_phase2(state, app, options, started);
    state->finish_phase2(outcome);
    if (!outcome) return Err(std::move(outcome).error());
    return state;
}

std::shared_ptr<State> State::try_get() {
    std::lock_guard lk(g_cell_mu);
    return g_cell;
}

std::shared_ptr<State> State::get(utils::Clock& clock) {
    if (auto state = try_get()) return state;
    LOG_TRACE(kTarget, "Attempted to get state before initialization. Waiting...");
    std::int32_t attempts = 0;
    while (true) {
        clock.sleep_for(100ms);
        ++attempts;
        if (attempts % 10 == 0)
            LOG_WARN(kTarget, "Still waiting for state initialization in State::get() after {} attempts...", attempts);
        if (auto state = try_get()) {
            LOG_TRACE(kTarget, "State has been initialized after {} attempts. Proceeding in State::get().", attempts);
            return state;
        }
    }
}

Result<void> State::emit_event(EventPayload payload) const { return event_state->emit(std::move(payload)); }

void State::begin_phase2() {
    std::lock_guard lk(ready_mu_);
    ready_.reset();
}

void State::finish_phase2(const Result<void>& outcome) {
    std::lock_guard lk(ready_mu_);
    ready_ = outcome;
    ready_cv_.notify_all();
}

Result<void> State::wait_ready() const {
    std::unique_lock lk(ready_mu_);
    ready_cv_.wait(lk, [&] { return ready_.has_value(); });
    return *ready_;
}

std::optional<Result<void>> State::wait_ready_for(std::chrono::milliseconds limit) const {
    std::unique_lock lk(ready_mu_);
    if (!ready_cv_.wait_for(lk, limit, [&] { return ready_.has_value(); })) return std::nullopt;
    return *ready_;
}

bool reset_can_help(const AppError& e) {
    switch (e.kind()) {
        case ErrorKind::DatabaseUnavailable:
        case ErrorKind::Database:
            return e.message().find(db::kNewerDatabaseMarker) == std::string::npos;
        default:
            return false;
    }
}

void reconcile_skin(const SkinReconcileSources& sources, ActiveSkinManager& skins, const EventState& events) {
    auto account = sources.active_account();
    if (!account) {
        LOG_WARN(kTarget, "State::init - Could not get active account for skin reconcile: {}", account.error().message());
        return;
    }
    if (!*account) {
        LOG_DEBUG(kTarget, "State::init - No active account, skipping skin reconcile.");
        return;
    }
    const auto& credentials = **account;
    const std::string uuid = credentials.id.to_string();
    auto changed = skins.reconcile(uuid, sources.fetch_skin);
    if (!changed) {
        LOG_WARN(kTarget, "State::init - Startup skin reconcile failed for {}: {}", uuid, changed.error().message());
        return;
    }
    if (*changed) (void)events.skin_changed(credentials.id);
}

namespace testing {
void reset_state() {
    // The State is destroyed outside the lock, because its managers stop background jobs
    // that may be waiting in try_get() right now; and on this thread, because a job round
    // that drops the last reference would end up waiting for itself. Rounds hold it briefly.
    std::shared_ptr<State> old;
    {
        std::lock_guard lk(g_cell_mu);
        old.swap(g_cell);
    }
    for (int i = 0; old && old.use_count() > 1 && i < 2000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The curated-pack settings live beside the State for the program's life: a new start
    // begins with their defaults too.
    pack_rollout::testing::reset_stores();
}
}  // namespace testing

}  // namespace state
