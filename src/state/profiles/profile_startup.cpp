// The profile manager's start-up (legacy takeover and first load), the database snapshots,
// and the operations behind the store commands (backup listing, restore, status, re-import).

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/state_file.hpp"
#include "tandel_logging/log.hpp"
#include "utils/backup_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::profile_state {

namespace fs = std::filesystem;
namespace bu = utils::backup_utils;

namespace {

constexpr std::string_view kLog = "state::profile_state";
constexpr std::string_view kProfilesCategory = "profiles";
constexpr std::size_t kSnapshotsKept = 10;

Result<std::string> read_text(const fs::path& path) { return utils::file_utils::read_utf8_file(path); }

bool parses_as_array(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    return !value.is_discarded() && value.is_array();
}

bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Snapshots

fs::path ProfileManager::snapshot_dir() const { return db_ ? db::snapshot_folder(*db_) : db::snapshot_folder(); }

void ProfileManager::snapshot_database(std::string_view label) {
    std::lock_guard lock(snapshot_mu_);
    (void)write_snapshot(label);
}

std::optional<fs::path> ProfileManager::write_snapshot(std::string_view label) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(clock_->now()).time_since_epoch().count();
    const fs::path target = snapshot_dir() / db::snapshot_name(secs, label);
    Result<void> r = db_ ? db::vacuum_into(*db_, target)
                         : Result<void>(Err(AppError::other("Cannot snapshot the database: it is not backed by a file")));
    if (!r) {
        LOG_WARN(kLog, "Could not snapshot the database before {}: {}", label, r.error().message());
        return std::nullopt;
    }
    return target;
}

void ProfileManager::prune_database_snapshots() {
    using Snapshot = db::SnapshotFile;
    std::vector<Snapshot> files = db::list_snapshot_files(snapshot_dir());

    // Only the launcher's own snapshots are candidates: a file it did not name is never removed.
    std::vector<Snapshot> candidates;
    std::optional<Snapshot> first_import;
    for (auto& f : files) {
        const auto name = db::parse_snapshot_name(f.path.filename().native());
        if (!name) continue;
        if (name->label == "pre-profiles") {
            if (!first_import) {
                first_import = f;
                continue;
            }
            if (f.mtime < first_import->mtime) std::swap(*first_import, f);
        }
        candidates.push_back(std::move(f));
    }
    if (candidates.size() <= kSnapshotsKept) return;
    db::sort_newest_first(candidates);
    for (std::size_t i = kSnapshotsKept; i < candidates.size(); ++i) {
        std::error_code rec;
        fs::remove(candidates[i].path, rec);
        if (rec)
            LOG_WARN(kLog, "Could not prune {}: {}", base::debug_quoted(candidates[i].path), rec.message());
        else
            LOG_INFO(kLog, "Pruned the old database snapshot {}", base::debug_quoted(candidates[i].path));
    }
}

namespace {

// The seconds of a snapshot the launcher named with this label, if the file is one.
std::optional<std::int64_t> snapshot_seconds(const fs::path& file, std::string_view label) {
    const auto name = db::parse_snapshot_name(file.filename().native());
    if (!name || name->label != label) return std::nullopt;
    return name->seconds;
}

constexpr std::int64_t kSecondsPerDay = 86'400;

}  // namespace

void ProfileManager::snapshot_before_first_write_of_day() {
    const auto today = std::chrono::floor<std::chrono::seconds>(clock_->now()).time_since_epoch().count() / kSecondsPerDay;
    if (daily_snapshot_day_.load() == today) return;
    std::lock_guard lock(snapshot_mu_);
    if (daily_snapshot_day_.load() == today) return;
    snapshot_daily_locked();
    daily_snapshot_day_.store(today);
}

void ProfileManager::snapshot_after_profile_change() {
    if (!db::pool_of(db_)) return;
    {
        std::lock_guard lock(recent_.mu);
        recent_.changed = false;
        recent_.last = clock_->monotonic();
    }
    take_recent_snapshot();
}

void ProfileManager::snapshot_after_rows_changed() {
    if (!db::pool_of(db_)) return;
    std::lock_guard lock(recent_.mu);
    recent_.changed = true;
    if (recent_.waiting) return;
    recent_.waiting = true;
    recent_tasks_.spawn([this, stop = recent_.stop] { run_recent_snapshots(stop); });
}

void ProfileManager::run_recent_snapshots(utils::CancellationToken stop) {
    for (;;) {
        std::chrono::steady_clock::time_point due;
        {
            std::lock_guard lock(recent_.mu);
            if (!recent_.changed || stop.is_cancelled()) {
                recent_.waiting = false;
                return;
            }
            due = recent_.last ? *recent_.last + kSnapshotPause : clock_->monotonic();
        }
        // Until the pause since the last one is over (a clock moved meanwhile counts).
        for (auto now = clock_->monotonic(); now < due; now = clock_->monotonic())
            if (!clock_->sleep_for(due - now, &stop)) break;
        {
            std::lock_guard lock(recent_.mu);
            if (!recent_.changed || stop.is_cancelled()) {
                recent_.waiting = false;
                return;
            }
            recent_.changed = false;
            recent_.last = clock_->monotonic();
        }
        take_recent_snapshot();
    }
}

void ProfileManager::snapshot_pending_changes() {
    {
        std::lock_guard lock(recent_.mu);
        recent_.stop.cancel();
    }
    recent_tasks_.wait_idle();
    bool changed = false;
    {
        std::lock_guard lock(recent_.mu);
        recent_.stop = utils::CancellationToken();
        changed = recent_.changed;
        recent_.changed = false;
        if (changed) recent_.last = clock_->monotonic();
    }
    if (changed && db::pool_of(db_)) take_recent_snapshot();
}

void ProfileManager::wait_for_background_snapshots() { recent_tasks_.wait_idle(); }

void ProfileManager::take_recent_snapshot() {
    std::lock_guard lock(snapshot_mu_);
    // A snapshot that failed leaves the earlier one, the newest whole one, where it is.
    const auto written = write_snapshot(kRecentLabel);
    if (!written) return;
    // Only the newest "recent" snapshot is kept: the daily and version ones keep the history.
    for (const auto& file : db::list_snapshot_files(written->parent_path())) {
        if (file.path == *written || !snapshot_seconds(file.path, kRecentLabel)) continue;
        std::error_code ec;
        fs::remove(file.path, ec);
        if (ec) LOG_WARN(kLog, "Could not remove the earlier snapshot {}: {}", base::debug_quoted(file.path), ec.message());
    }
}

void ProfileManager::snapshot_daily() {
    std::lock_guard lock(snapshot_mu_);
    snapshot_daily_locked();
}

void ProfileManager::snapshot_daily_locked() {
    const auto pool = db::pool_of(db_);
    if (!pool) return;
    const fs::path folder = snapshot_dir();
    auto files = db::list_snapshot_files(folder);
    db::sort_newest_first(files);
    // The "recent" one follows every change and is replaced by the next: the days are kept by
    // the others.
    std::erase_if(files, [](const db::SnapshotFile& f) { return snapshot_seconds(f.path, kRecentLabel).has_value(); });

    // Unchanged since the newest snapshot kept for good (which opens): nothing to keep.
    {
        auto conn = pool->acquire();
        if (!conn) return;
        auto live = profile_store::profile_tables_digest(conn->get());
        if (!live) {
            LOG_WARN(kLog, "Could not read the profile tables for the daily snapshot: {}", live.error().message());
            return;
        }
        if (!files.empty()) {
            auto newest = utils::sqlite::Connection::open(files.front().path, utils::sqlite::Connection::Mode::ReadOnly);
            if (newest) {
                auto kept = profile_store::profile_tables_digest(*newest);
                if (kept && *kept == *live) return;
            }
        }
    }

    // One "daily" snapshot per UTC day: a later start of the same day replaces it, so it always
    // holds the newest state that a start has seen.
    const auto written = write_snapshot(kDailyLabel);
    if (!written) return;
    const auto today = *snapshot_seconds(*written, kDailyLabel) / kSecondsPerDay;
    for (const auto& file : files) {
        const auto secs = snapshot_seconds(file.path, kDailyLabel);
        if (!secs || *secs / kSecondsPerDay != today || file.path == *written) continue;
        std::error_code ec;
        fs::remove(file.path, ec);
        if (ec) LOG_WARN(kLog, "Could not remove the earlier daily snapshot {}: {}", base::debug_quoted(file.path), ec.message());
    }
    prune_database_snapshots();
}

// ---------------------------------------------------------------------------------------
// Start-up

Result<void> ProfileManager::on_state_ready(const AppHandle&) {
    LOG_TRACE(kLog, "ProfileManager: on_state_ready called. Loading profiles...");
    LOG_TRACE(kLog, "ProfileManager: Creating pre-load backup of profiles.json...");
    if (exists_quietly(legacy_profiles_path_)) {
        backup_readable_list("ProfileManager: Failed to create pre-load backup: {}");
    } else {
        LOG_INFO(kLog, "ProfileManager: profiles.json doesn't exist yet - no backup needed at this stage");
    }

    {
        std::lock_guard lk(load_lock_);
        snapshot_database_for_version();
        TRY(migrate_if_needed());
        TRY(load_profiles_once());
    }

    const auto counts = TRY(store_->counts());
    LOG_INFO(kLog, "ProfileManager: serving {} profiles and {} mods from the database", counts.profiles, counts.mods);
    if (auto r = sync_standard_profiles(); !r)
        LOG_WARN(kLog, "ProfileManager: Failed to sync standard profiles: {}", r.error().message());
    LOG_TRACE(kLog, "ProfileManager: Successfully loaded profiles in on_state_ready.");
    start_cleanup_after_init();
    return {};
}

void ProfileManager::snapshot_database_for_version() {
    auto recorded = store_->get_meta("app_version");
    if (!recorded) {
        LOG_WARN(kLog, "Could not read the recorded app version: {}", recorded.error().message());
        return;
    }
    if (*recorded && **recorded == TDX_APP_VERSION) return;
    snapshot_database(std::string("v") + TDX_APP_VERSION);
    prune_database_snapshots();
    if (auto r = store_->set_meta("app_version", TDX_APP_VERSION); !r)
        LOG_WARN(kLog, "Could not record the app version: {}", r.error().message());
}

void ProfileManager::finish_interrupted_takeover() {
    if (!exists_quietly(legacy_profiles_path_)) return;
    // Only a list that reads becomes the retired list, the reset's fallback.
    if (!reads_as_list(legacy_profiles_path_)) {
        LOG_WARN(kLog, "profiles.json is still there after the import but does not read as a profile list; it is left as it is");
        return;
    }
    const fs::path migrated = migrated_json_path(legacy_profiles_path_);
    // The retired list is never replaced by other bytes: both stay, and the next start looks again.
    if (exists_quietly(migrated) && !bu::files_equal(legacy_profiles_path_, migrated)) {
        LOG_WARN(kLog, "profiles.json is still there after the import, but {} holds another list; both are kept",
                 base::debug_quoted(migrated));
        return;
    }
    std::error_code ec;
    fs::rename(legacy_profiles_path_, migrated, ec);
    if (ec) LOG_WARN(kLog, "Could not rename profiles.json after importing: {}", ec.message());
    else LOG_INFO(kLog, "Renamed profiles.json to profiles.json.migrated: the import had ended before the rename");
}

Result<void> ProfileManager::migrate_if_needed() {
    if (TRY(store_->is_migrated())) {
        // A start that ended between the import's commit and the rename leaves the list in place.
        finish_interrupted_takeover();
        return {};
    }
    if (TRY(store_->counts()).profiles > 0) {
        LOG_WARN(kLog,
                 "The database already holds profiles but was never marked as migrated; adopting them instead of "
                 "importing over them");
        return store_->mark_migrated();
    }
    const fs::path migrated = migrated_json_path(legacy_profiles_path_);
    fs::path source;
    if (exists_quietly(legacy_profiles_path_)) {
        source = legacy_profiles_path_;
    } else if (exists_quietly(migrated)) {
        LOG_INFO(kLog, "The database is empty; re-importing from profiles.json.migrated");
        source = migrated;
    } else {
        LOG_INFO(kLog, "No profiles.json to import; starting the database empty");
        TRY(store_->import_from_json("[]"));
        return {};
    }

    snapshot_database("pre-profiles");
    if (source == legacy_profiles_path_)
        backup_readable_list("Could not back up profiles.json before importing: {}");
    const MigrationSource read = TRY(read_migration_source(source));
    const auto report = TRY(store_->import_from_json(read.text));
    pause_at("takeover:imported");
    // Only a list that read is retired as "profiles.json.migrated", the reset's fallback.
    if (read.from == legacy_profiles_path_) {
        std::error_code ec;
        fs::rename(legacy_profiles_path_, migrated, ec);
        if (ec) LOG_WARN(kLog, "Could not rename profiles.json after importing: {}", ec.message());
    }
    LOG_INFO(kLog, "Imported {} profiles and {} mods into the database ({} quarantined)", report.profiles, report.mods,
             report.quarantined);
    return {};
}

bool ProfileManager::reads_as_list(const fs::path& file) {
    auto found = state_file::read_state_file(file);
    return found && found->kind == state_file::Found::Kind::Content && utils::is_valid_utf8(found->bytes) &&
           parses_as_array(found->bytes);
}

void ProfileManager::backup_readable_list(std::string_view failure_text) {
    // A backup stands for a good list: damage is never kept as if it were one, and never
    // pushes good backups out of the series.
    if (!reads_as_list(legacy_profiles_path_)) {
        LOG_WARN(kLog, "ProfileManager: profiles.json does not read as a profile list; it is not backed up");
        return;
    }
    auto backup = bu::create_backup(legacy_profiles_path_, backup_policy_, kProfilesCategory, *clock_);
    if (backup) LOG_TRACE(kLog, "ProfileManager: Pre-load backup created: {}", base::debug_quoted(*backup));
    else LOG_WARN(kLog, fmt::runtime(failure_text), backup.error().message());
}

Result<ProfileManager::MigrationSource> ProfileManager::read_migration_source(const fs::path& source) {
    // A read error fails the start; bytes that are not UTF-8 are a damaged list like any other,
    // and so is what is no regular file or more than a state file may hold (read without
    // waiting on a FIFO, nor past the bound).
    state_file::Found found = TRY(state_file::read_state_file(source));
    if (found.kind == state_file::Found::Kind::Content && utils::is_valid_utf8(found.bytes) &&
        parses_as_array(found.bytes))
        return MigrationSource{std::move(found.bytes), source};
    if (found.kind == state_file::Found::Kind::Damaged) LOG_ERROR(kLog, "ProfileManager: {}", found.why);

    // Kept aside once, moved so that no later step takes it for a list (nor retires it).
    LOG_ERROR(kLog, "ProfileManager: {} is not a readable profile list, quarantining it", base::debug_quoted(source));
    std::optional<fs::path> kept;
    if (auto aside = bu::keep_aside(source, bu::corrupted_path(source, clock_->now()), bu::AsideMode::Move); aside) {
        LOG_INFO(kLog, "ProfileManager: corrupted file saved as {}", base::debug_quoted(*aside));
        kept = *aside;
    } else {
        LOG_ERROR(kLog, "ProfileManager: could not quarantine the corrupted file: {}", aside.error().message());
    }
    // The newest backup that reads as a non-empty list, never one that does not.
    auto restored = bu::restore_from_backup(legacy_profiles_path_, kProfilesCategory, *clock_);
    if (restored) {
        LOG_INFO(kLog, "ProfileManager: restored profiles from backup {}", base::debug_quoted(*restored));
        state_file::Found back = TRY(state_file::read_state_file(legacy_profiles_path_));
        if (back.kind != state_file::Found::Kind::Content)
            return Err(AppError::io_message(fmt::format("the restored {} cannot be read: {}",
                                                        base::debug_quoted(legacy_profiles_path_), back.why)));
        return MigrationSource{std::move(back.bytes), legacy_profiles_path_};
    }
    LOG_ERROR(kLog, "ProfileManager: no usable backup to restore: {}", restored.error().message());
    LOG_WARN(kLog, "ProfileManager: importing an empty profile list");
    const fs::path where = kept.value_or(source);
    {
        std::lock_guard lock(notice_mu_);
        takeover_notice_ = fmt::format(
            "Your old profile list could not be read, and no backup of it could be read either, so the launcher "
            "starts without those profiles.\n\nThe old list was kept as:\n{}",
            utils::utf8_lossy(where.native()));
    }
    return MigrationSource{std::string("[]"), std::nullopt};
}

std::optional<std::string> ProfileManager::takeover_notice() const {
    std::lock_guard lock(notice_mu_);
    return takeover_notice_;
}

void ProfileManager::wait_for_cleanup() {
    std::optional<utils::Task<void>> task;
    {
        std::lock_guard lk(cleanup_mutex_);
        task.swap(cleanup_);
    }
    if (task) (void)task->join();
}

void ProfileManager::start_cleanup_after_init() {
    // The handle is kept only so that the manager does not outlive the clock it lent the task.
    // The manager outlives the task (its destructor waits for it), so the task may use it.
    auto task = utils::Runtime::global().spawn([this, policy = backup_policy_, path = legacy_profiles_path_, clock = clock_] {
            if (auto r = utils::trash_utils::purge_expired(std::chrono::seconds(2'592'000), *clock); !r)
                LOG_WARN(kLog, "Trash purge after init failed: {}", r.error().message());
            auto pruned = policy.mode == bu::BackupMode::Generational
                              ? bu::cleanup_old_backups_generational(path, policy.gfs, kProfilesCategory, *clock)
                              : bu::cleanup_old_backups(kProfilesCategory, path, policy, *clock);
            if (!pruned) LOG_WARN(kLog, "Profile backup cleanup after init failed: {}", pruned.error().message());
        });
    std::lock_guard lk(cleanup_mutex_);
    cleanup_.emplace(std::move(task));
}

// ---------------------------------------------------------------------------------------
// Store commands

Result<std::vector<ProfileBackupInfo>> ProfileManager::list_profile_backups() {
    const auto backups = TRY(bu::list_backups(legacy_profiles_path_, kProfilesCategory));
    std::vector<ProfileBackupInfo> out;
    out.reserve(backups.size());
    for (const auto& [path, time] : backups) {
        ProfileBackupInfo info;
        info.path = utils::utf8_lossy(path.native());
        info.backup_time = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        info.file_size = ec ? 0 : size;
        if (auto text = read_text(path)) {
            auto value = nlohmann::json::parse(*text, nullptr, false);
            if (!value.is_discarded() && value.is_array()) info.profile_count = value.size();
        }
        out.push_back(std::move(info));
    }
    return out;
}

Result<void> ProfileManager::import_and_adopt(const std::string& text, profile_store::ImportReport& report) {
    report = TRY(store_->import_from_json(text));
    pause_at("import:committed");
    auto loaded = store_->load_all();
    if (!loaded) {
        // The database now holds other profiles than memory: until a load adopts them, no save
        // may write the old ones over them.
        saves_refused_.store(true);
        loaded_.store(false);
        std::lock_guard lk(persisted_hashes_.mutex);
        persisted_hashes_.map.clear();
        return Err(std::move(loaded).error());
    }
    adopt_profiles(std::move(*loaded));
    return {};
}

Result<void> ProfileManager::restore_profile_backup(const fs::path& backup_path) {
    // Only a backup of the profile list in its own folder: any other file, also one reached
    // through a link or "..", is refused before it is read.
    const auto refuse = [&] {
        return Err(AppError::other(
            fmt::format("{} is not a backup of the profile list", base::debug_quoted(backup_path))));
    };
    std::error_code ec;
    const fs::path real = fs::canonical(backup_path, ec);
    if (ec) return refuse();
    const fs::path folder = TRY(bu::ensure_backup_dir(kProfilesCategory));
    const fs::path real_folder = fs::canonical(folder, ec);
    if (ec || real.parent_path() != real_folder ||
        !bu::is_backup_file_name(real.filename().native(), bu::backup_name(legacy_profiles_path_)) ||
        !fs::is_regular_file(real, ec))
        return refuse();

    std::lock_guard save(save_lock_);
    const std::string text = TRY(read_text(real));
    snapshot_database("pre-restore");
    profile_store::ImportReport report;
    TRY(import_and_adopt(text, report));
    snapshot_after_profile_change();
    LOG_INFO(kLog, "ProfileManager: restored {} profiles and {} mods from {} ({} quarantined)", report.profiles,
             report.mods, base::debug_quoted(backup_path), report.quarantined);
    return {};
}

Result<ProfileStoreStatus> ProfileManager::store_status() {
    const auto counts = TRY(store_->counts());
    return ProfileStoreStatus{counts.profiles, counts.mods, exists_quietly(migrated_json_path(legacy_profiles_path_))};
}

Result<std::uint64_t> ProfileManager::reimport_from_legacy_json() {
    const fs::path migrated = migrated_json_path(legacy_profiles_path_);
    if (!exists_quietly(migrated))
        return Err(AppError::other(
            fmt::format("There is nothing to re-import: {} does not exist", base::debug_quoted(migrated))));
    // Held across import, reload and adoption, so a save waiting meanwhile sees the new set.
    std::lock_guard save(save_lock_);
    const std::string text = TRY(read_text(migrated));
    snapshot_database("pre-reimport");
    profile_store::ImportReport report;
    TRY(import_and_adopt(text, report));
    snapshot_after_profile_change();
    return report.profiles;
}

}  // namespace state::profile_state
