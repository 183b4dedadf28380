/*
 * Loads the launcher settings from a JSON file at start-up, repairs what does not read, and takes
 * later changes to them. The load either reads the file as a typed record, rebuilds it member by
 * member, or falls back to defaults; it then locks the game folder and wakes the callers waiting
 * to change settings. A change is compared, checked, written to the file and only then swapped
 * into memory. Readers copy an immutable record under config_mu_, while save_lock_ puts the
 * writers in turn; where both are needed, save_lock_ is taken first. Log level, game folder and
 * Discord are reached through the replaceable Effects.
 */
#include "state/config_state.hpp"

#include "base/debug_text.hpp"
#include "utils/utf8_utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "state/state_file.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "tandel_logging/setup.hpp"
#include "utils/backup_utils.hpp"
#include "utils/debug_form.hpp"

namespace state {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "state::config_state";
constexpr std::uint64_t kMinDownloads = 1;
constexpr std::uint64_t kMaxDownloads = 10;

// The text of a wrapped component error without its variant prefix.
std::string component_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

std::string plain(bool b) { return b ? "true" : "false"; }

// A game-data folder that is empty or relative would put game data, trash and the mod cache
// under whatever the working directory is; set_config refuses it, and one read from the file
// counts as unset.
void drop_unusable_game_dir(LauncherConfig& config) {
    const auto& dir = config.custom_game_directory;
    // An empty path is not absolute either, so this one test covers both the empty and the
    // relative case.
    if (!dir || dir->is_absolute()) return;
    LOG_WARN(kTarget, "Ignoring the custom game directory {} from the settings file: it is not an absolute path",
             base::debug_quoted(*dir));
    config.custom_game_directory.reset();
}

// A game folder an earlier version saved that a change would be refused now (the home, a system
// or secrets folder) stays in use, so the profiles in it stay reachable: the start-up sweeps
// take only what the launcher put there. The log says so once per start.
void warn_of_refused_game_dir(const LauncherConfig& config) {
    if (!config.custom_game_directory) return;
    const auto guard = sync_packs::paths::MasterGuard::of(
        sync_packs::paths::LauncherPlaces::of(config::LAUNCHER_DIRECTORY(), std::nullopt));
    if (auto judged = sync_packs::paths::validate_custom_game_directory(config.custom_game_directory->native(), guard);
        !judged)
        LOG_WARN(kTarget, "The custom game directory of the settings is used as it is, though a change to it now would "
                          "be refused: {}",
                 judged.error().message());
}

// "launcher_config.json.corrupted"; when that holds an earlier damaged file, the copy's name
// gets the time as well, so no kept copy is ever replaced.
fs::path corrupted_copy_name(const fs::path& config_path) {
    fs::path first = config_path;
    // Only the last extension is replaced: "launcher_config.json" loses ".json" and gains
    // ".json.corrupted".
    first.replace_extension("json.corrupted");
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling symlink under this name also counts
    // as taken.
    if (!fs::exists(fs::symlink_status(first, ec))) return first;
    return fs::path(first.native() + "." +
                    utils::backup_utils::utc_stamp(std::chrono::system_clock::now()));
}

// A concurrent_downloads outside 1-10 makes every later settings change fail; it is pulled
// into range where the file is read.
void clamp_downloads(LauncherConfig& config) {
    // For example 0 becomes 1 and 25 becomes 10, while 7 stays as it is and logs nothing.
    const auto clamped = std::clamp(config.concurrent_downloads, kMinDownloads, kMaxDownloads);
    if (clamped != config.concurrent_downloads) {
        LOG_WARN(kTarget, "concurrent_downloads {} is outside 1-10, using {}", config.concurrent_downloads, clamped);
        config.concurrent_downloads = clamped;
    }
}

// Rebuilds a configuration from a JSON value that is not a valid record: every member that
// reads is kept, the failing ones take their defaults and are named in one warning.
LauncherConfig migrate(const jr::Json& value) {
    LauncherConfig out;
    // A JSON array, number or string has no members to keep, so the result is a default record.
    if (!value.is_object()) return out;
    std::vector<std::string> failed;
    const auto fields = LauncherConfig::json_fields();
    // The fold runs one lambda per declared field, in order, so a return inside it ends only that
    // field and the next one still gets its turn.
    jr::apply_fields([&](const auto&... f) {
        ([&] {
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            const std::string key(f.key);
            auto it = value.find(key);
            // A missing key is no failure: the default stays and the warning does not name it.
            if (it == value.end()) return;
            const jr::Json& v = *it;
            if (key == "profile_grouping_criterion") {
                if (!v.is_string()) {
                    failed.push_back(key);
                    return;
                }
                const auto& s = v.template get_ref<const std::string&>();
                // Only these three names are taken over. Another string keeps the default with its
                // own log line and is not added to the failed list; a value that is not a string
                // is.
                if (s == "loader" || s == "game_version" || s == "group") {
                    out.profile_grouping_criterion = s;
                } else if (s == "none") {
                    LOG_WARN(kTarget, "Migrating legacy 'none' grouping to 'group'");
                    out.profile_grouping_criterion = "group";
                } else {
                    LOG_WARN(kTarget, "Unknown grouping criterion '{}', using default", s);
                }
                return;
            }
            if (key == "concurrent_io_limit") {
                // The range test needs an integer, so 0, 51 and 8.0 all fail and leave the
                // default. Reading it as signed first makes a negative number fail instead of
                // wrapping to a huge unsigned one.
                if (v.is_number_integer() && v.template get<std::int64_t>() >= 1 && v.template get<std::int64_t>() <= 50)
                    out.concurrent_io_limit = v.template get<std::uint64_t>();
                else
                    failed.push_back(key);
                return;
            }
            jr::ReadContext ctx;
            auto r = jr::Codec<M>::read(v, ctx);
            // The member is written only after a successful read, so a failing one still holds the
            // default it was constructed with.
            if (r) out.*(f.member) = std::move(*r);
            else failed.push_back(key);
        }(), ...);
    }, fields);
    if (!failed.empty()) {
        std::string names;
        for (const auto& n : failed) names += (names.empty() ? "" : ", ") + n;
        LOG_WARN(kTarget, "These settings could not be read and were reset to their defaults: {}", names);
    }
    // A rebuilt record gets the same corrections as one that read as typed, since a member can
    // read well and still hold an unusable value.
    drop_unusable_game_dir(out);
    clamp_downloads(out);
    out.clips.normalize();
    return out;
}

// The folders a new custom game directory makes, outermost first, so that a change that is not
// saved takes away what it made (only folders still empty).
class MadeFolders {
public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders() {
        // Innermost first, because rmdir removes only an empty folder: with "a" and "a/b" made,
        // "a/b" has to go before "a". A folder that has been filled meanwhile makes rmdir fail and
        // stays.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
    }
    Result<void> make(const fs::path& dir) {
        std::vector<fs::path> missing;
        std::error_code ec;
        // Climbs from the wanted folder until something exists, collecting the missing ones
        // innermost first. For "/x/a/b" with only "/x" present it collects "/x/a/b", then "/x/a";
        // a dangling symlink counts as present and ends the climb.
        for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
            missing.push_back(p);
            // The parent of the root is the root itself, so without this the climb would not end
            // if even the root looked missing.
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            // The umask narrows the 0777. EEXIST is accepted because the folder may have appeared
            // since the climb above. If a later mkdir fails, the folders recorded so far are
            // removed by the destructor, as keep() has not run.
            if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return Err(AppError::io_errno(errno, utils::path_text(*it)));
            made_.push_back(*it);
        }
        return {};
    }
    // The change is saved: what it made stays.
    void keep() { made_.clear(); }

private:
    std::vector<fs::path> made_;
};

// Logs one line for each listed setting that differs, comparing field by field. A new setting
// needs its own line here to show up; changes to log_level and clips, for instance, are saved
// without one.
void log_changes(const LauncherConfig& cur, const LauncherConfig& next) {
    using utils::debug_form::of;
    auto line_b = [](const char* what, bool a, bool b) {
        if (a != b) LOG_INFO(kTarget, "Changing {}: {} -> {}", what, plain(a), plain(b));
    };
    auto line_n = [](const char* what, std::uint64_t a, std::uint64_t b) {
        if (a != b) LOG_INFO(kTarget, "Changing {}: {} -> {}", what, a, b);
    };
    line_b("experimental mode", cur.is_experimental, next.is_experimental);
    line_b("auto check updates", cur.auto_check_updates, next.auto_check_updates);
    line_n("concurrent downloads", cur.concurrent_downloads, next.concurrent_downloads);
    line_b("Discord Rich Presence", cur.enable_discord_presence, next.enable_discord_presence);
    line_b("beta channel check", cur.check_beta_channel, next.check_beta_channel);
    if (cur.profile_grouping_criterion != next.profile_grouping_criterion)
        LOG_INFO(kTarget, "Changing profile grouping criterion: {} -> {}", of(cur.profile_grouping_criterion),
                 of(next.profile_grouping_criterion));
    line_b("open logs after starting", cur.open_logs_after_starting, next.open_logs_after_starting);
    line_n("concurrent IO limit", cur.concurrent_io_limit, next.concurrent_io_limit);
    if (cur.last_played_profile != next.last_played_profile)
        LOG_INFO(kTarget, "Changing last played profile: {} -> {}", of(cur.last_played_profile),
                 of(next.last_played_profile));
    if (cur.hooks != next.hooks) LOG_INFO(kTarget, "Changing hooks: {} -> {}", of(cur.hooks), of(next.hooks));
    line_b("hide on process start", cur.hide_on_process_start, next.hide_on_process_start);
    if (cur.global_memory_settings != next.global_memory_settings)
        LOG_INFO(kTarget, "Changing global memory settings: {}MB-{}MB -> {}MB-{}MB", cur.global_memory_settings.min,
                 cur.global_memory_settings.max, next.global_memory_settings.min, next.global_memory_settings.max);
    if (cur.global_custom_jvm_args != next.global_custom_jvm_args)
        LOG_INFO(kTarget, "Changing global custom JVM args: {} -> {}", of(cur.global_custom_jvm_args),
                 of(next.global_custom_jvm_args));
    if (cur.custom_game_directory != next.custom_game_directory)
        LOG_INFO(kTarget, "Changing custom game directory: {} -> {}", of(cur.custom_game_directory),
                 of(next.custom_game_directory));
    line_b("analytics", cur.enable_analytics, next.enable_analytics);
    line_b("use browser based login", cur.use_browser_based_login, next.use_browser_based_login);
}

}  // namespace

// Looks up a single key in the untyped JSON, so other settings that do not read cannot hide the
// folder. An unreadable file, bad JSON, a missing key or a value that is not a string all end as
// "no folder"; nothing is logged or repaired here.
std::optional<fs::path> peek_custom_game_directory(const fs::path& config_path) {
    const auto found = state_file::read_state_file(config_path);
    if (!found || found->kind != state_file::Found::Kind::Content || !state_file::is_utf8(found->bytes))
        return std::nullopt;
    // With exceptions off, bad JSON gives a discarded value, which is not an object, so the next
    // test catches both a parse failure and a wrong top-level type.
    const auto doc = jr::Json::parse(found->bytes, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    const auto dir = doc.find("custom_game_directory");
    if (dir == doc.end() || !dir->is_string()) return std::nullopt;
    fs::path folder(dir->get<std::string>());
    if (!folder.is_absolute()) return std::nullopt;  // as drop_unusable_game_dir
    return folder;
}

namespace {

// The start's lock of the custom game directory, until the settings' owner holds its own.
struct StartGameFolderLock {
    std::mutex mu;
    std::optional<utils::FolderLock> lock;
};
StartGameFolderLock& start_game_folder_lock() {
    static StartGameFolderLock* held = new StartGameFolderLock;  // never destroyed, as the lock registry
    return *held;
}

}  // namespace

// Hands over a folder lock taken before the settings are loaded. It stays in the static holder
// until on_state_ready() has tried to take the manager's own lock; a second call replaces the
// first lock.
void keep_start_game_folder_lock(utils::FolderLock lock) {
    auto& held = start_game_folder_lock();
    std::lock_guard guard(held.mu);
    held.lock = std::move(lock);
}

// ---- records ----

tandel_logging::Level to_logging_level(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return tandel_logging::Level::Error;
        case LogLevel::Warn: return tandel_logging::Level::Warn;
        case LogLevel::Info: return tandel_logging::Level::Info;
        case LogLevel::Debug: return tandel_logging::Level::Debug;
        case LogLevel::Trace: return tandel_logging::Level::Trace;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return tandel_logging::Level::Debug;
}

// All four numbers must match exactly: 1280x720 at 60 fps and 7000 kbps is Standard, the same with
// 7001 kbps is Custom.
QualityPreset matching_quality_preset(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                      std::uint32_t bitrate_kbps) {
    struct Preset {
        QualityPreset preset;
        std::uint32_t w, h, fps, kbps;
    };
    static constexpr Preset kPresets[] = {
        {QualityPreset::Low, 640, 360, 24, 2000},
        {QualityPreset::Standard, 1280, 720, 60, 7000},
        {QualityPreset::High, 1920, 1080, 60, 12000},
    };
    for (const auto& p : kPresets)
        if (p.w == width && p.h == height && p.fps == fps && p.kbps == bitrate_kbps) return p.preset;
    return QualityPreset::Custom;
}

// Derives the preset only when none is set, so 1920x1080 at 60 fps and 12000 kbps without a
// quality becomes High. A quality already present is kept even if the numbers do not match it.
// Calling it again changes nothing.
void ClipConfig::normalize() {
    if (!quality) quality = matching_quality_preset(width, height, fps, bitrate_kbps);
}

fs::path ClipConfig::resolved_output_dir() const {
    if (output_dir) return *output_dir;
    return config::root_dir() / "clips";
}

// The maximum is never below the minimum of 3072 MB: a computed default of 2048 gives 3072-3072,
// one of 8192 gives 3072-8192.
MemorySettings default_global_memory_settings() {
    return MemorySettings{3072, std::max<std::uint32_t>(3072, default_memory_max_mb())};
}

std::string debug_string(const LauncherConfig& config) { return utils::debug_form::of(config); }
std::string debug_string(const Hooks& hooks) { return utils::debug_form::of(hooks); }

Result<std::string> config_to_text(const LauncherConfig& config, bool pretty) {
    return jr::try_to_text(config, pretty);
}

// ---- ConfigManager ----

ConfigManager::Effects ConfigManager::default_effects() {
    Effects e;
    e.apply_log_level = [](LogLevel level) { tandel_logging::apply_log_level(to_logging_level(level)); };
    e.update_custom_game_dir = [](std::optional<fs::path> dir) { config::update_custom_game_dir(std::move(dir)); };
    // The state is looked up when the effect is called, not when the effects are built, so a
    // ConfigManager can be constructed before the state exists.
    e.set_discord_enabled = [](bool enabled) -> Result<void> {
        auto state = State::get();
        return state->discord_manager->set_enabled(enabled);
    };
    return e;
}

// The record starts as defaults and is never null, so readers dereference it without a check.
// Until the load has run, get_config() returns these defaults.
ConfigManager::ConfigManager(fs::path config_path, Effects effects)
    : config_path_(std::move(config_path)), effects_(std::move(effects)),
      config_(std::make_shared<const LauncherConfig>()) {
    LOG_TRACE(kTarget, "ConfigManager: Initializing with path: {} (config loading deferred)",
              base::debug_quoted(config_path_));
}

// Returns a copy made under the shared lock; a later change swaps the pointer and does not touch
// what the caller holds.
LauncherConfig ConfigManager::get_config() const {
    std::shared_lock lk(config_mu_);
    return *config_;
}

bool ConfigManager::is_experimental_mode() const {
    std::shared_lock lk(config_mu_);
    return config_->is_experimental;
}

// Blocks until finish_load() has reported an outcome, so it must not be called from the start-up
// step that does the loading. A failed load makes it return an error, which carries the text
// stored by finish_load().
Result<void> ConfigManager::wait_loaded() const {
    std::unique_lock lk(load_mu_);
    load_cv_.wait(lk, [&] { return load_state_ != LoadState::Pending; });
    if (load_state_ == LoadState::Failed)
        return Err(AppError::config(fmt::format("The launcher settings could not be loaded: {}", load_error_)));
    return {};
}

// State and error text are set together under load_mu_, so a woken waiter that sees Failed also
// sees the reason.
void ConfigManager::finish_load(const Result<void>& outcome) {
    std::lock_guard lk(load_mu_);
    if (outcome) {
        load_state_ = LoadState::Loaded;
    } else {
        load_state_ = LoadState::Failed;
        load_error_ = outcome.error().message();
    }
    load_cv_.notify_all();
}

// The order matters: load first, since the loaded settings name the folder to lock, then lock, and
// only then report the outcome to the waiters.
Result<void> ConfigManager::on_state_ready(const AppHandle&) {
    LOG_TRACE(kTarget, "ConfigManager: on_state_ready called. Loading configuration...");
    auto outcome = load_config_internal();
    // The game folder the settings name is locked before any later start-up step works there.
    if (outcome) {
        // save_lock_ also guards game_folder_lock_. It is taken only now because the load may call
        // save_config(), which takes it itself.
        std::lock_guard save(save_lock_);
        if (auto lock = lock_game_folder(get_config().custom_game_directory)) game_folder_lock_ = std::move(*lock);
        else outcome = Err(std::move(lock).error());
        // The start's lock is let go only after the manager has tried for its own, so a successful
        // handover leaves no moment without a lock. If the load itself failed, this block is
        // skipped and the start's lock stays.
        auto& start = start_game_folder_lock();
        std::lock_guard guard(start.mu);
        start.lock.reset();
    }
    // Runs on failure too; otherwise set_config() would wait forever. Coming last, it also keeps a
    // change from replacing the folder lock before the first one is in place.
    finish_load(outcome);
    return outcome;
}

// Fails only when the folder is in use elsewhere. No folder named, or a folder that cannot be
// locked at all, gives a success holding an empty optional, and the launcher goes on without a
// lock.
Result<std::optional<utils::FolderLock>> ConfigManager::lock_game_folder(const std::optional<fs::path>& game_folder) {
    if (!game_folder) return std::optional<utils::FolderLock>();
    auto taken = utils::FolderLock::try_take(*game_folder, utils::LockFile::Without);
    if (!taken) {
        LOG_WARN(kTarget, "The game folder {} cannot be locked, so another launcher folder naming it is not kept out: {}",
                 base::debug_quoted(*game_folder), taken.error().message());
        return std::optional<utils::FolderLock>();
    }
    // Two layers are told apart: an error above means locking did not work, while a success with
    // an empty optional means that someone else holds the lock.
    if (!*taken) return Err(AppError::other(utils::folder_in_use_text(*game_folder)));
    return std::move(*taken);
}

Result<void> ConfigManager::load_config_internal() {
    std::error_code ec;
    // A read error (a folder in the file's place) fails the start; bytes that are not UTF-8 are
    // damaged content and take the way of a file that is not JSON.
    const state_file::Found found = TRY(state_file::read_state_file(config_path_));

    if (found.kind == state_file::Found::Kind::Missing) {
        LOG_INFO(kTarget, "Config file not found, using default configuration");
        // config_ still holds the defaults from the constructor, and those are what gets written.
        // The other branches that fall back to defaults rely on the same.
        TRY(save_config());
    } else if (found.kind == state_file::Found::Kind::Damaged) {
        // No settings file at all: moved aside as it is (a link kept as a link), defaults saved.
        LOG_ERROR(kTarget, "Config file is not valid JSON: {}", found.why);
        auto kept = utils::backup_utils::keep_aside(config_path_, corrupted_copy_name(config_path_),
                                                    utils::backup_utils::AsideMode::Move);
        // If the damaged entry could not be moved aside, the load stops here, before the save
        // below would write defaults in its place.
        if (!kept) return Err(std::move(kept).error());
        LOG_INFO(kTarget, "Backed up corrupted config to: {}", base::debug_quoted(*kept));
        TRY(save_config());
    } else {
        LOG_TRACE(kTarget, "Loading launcher configuration from: {}", base::debug_quoted(config_path_));
        const std::string& text = found.bytes;
        const bool utf8 = utils::is_valid_utf8(text);
        auto typed = utf8 ? jr::from_text<LauncherConfig>(text)
                          : Result<LauncherConfig>(Err(AppError::json("stream did not contain valid UTF-8")));
        if (typed) {
            LauncherConfig loaded = std::move(*typed);
            LOG_INFO(kTarget, "Successfully loaded launcher configuration");
            LOG_DEBUG(kTarget, "Loaded config: {}", debug_string(loaded));
            // These corrections reach only the record in memory. This branch does not save, so the
            // file keeps its old values until the next change is written.
            drop_unusable_game_dir(loaded);
            warn_of_refused_game_dir(loaded);
            clamp_downloads(loaded);
            loaded.clips.normalize();
            // The lock lasts to the end of this block, so the effect below runs under it and must
            // not read the settings back through get_config(), which locks config_mu_ again.
            std::unique_lock lk(config_mu_);
            config_ = std::make_shared<const LauncherConfig>(loaded);
            effects_.update_custom_game_dir(loaded.custom_game_directory);
        } else {
            LOG_ERROR(kTarget, "Failed to parse config file: {}", component_text(typed.error()));
            LOG_WARN(kTarget, "Attempting to migrate or preserve existing settings...");
            jr::Json untyped;
            // An empty parse_error is the sign of valid JSON further down, so bytes that are not
            // UTF-8 set it at once and skip the parse.
            std::string parse_error = utf8 ? "" : "stream did not contain valid UTF-8";
            if (utf8) {
                try {
                    // The second parse asks only for well-formed JSON. A file like
                    // {"concurrent_io_limit": "many"} fails as a typed record but passes here, and
                    // migrate() then resets just that member.
                    untyped = jr::Json::parse(text);
                } catch (const std::exception& e) {
                    parse_error = e.what();
                }
            }
            if (parse_error.empty()) {
                LOG_INFO(kTarget, "Config file is valid JSON, attempting migration...");
                fs::path backup = config_path_;
                backup.replace_extension("json.backup");
                // An earlier backup is overwritten, so only the latest is kept. The error code
                // form does not throw: a failed backup is logged and the migration goes on.
                fs::copy_file(config_path_, backup, fs::copy_options::overwrite_existing, ec);
                if (ec) LOG_WARN(kTarget, "Failed to create config backup: {}", ec.message());
                else LOG_INFO(kTarget, "Created config backup at: {}", base::debug_quoted(backup));
                LauncherConfig migrated = migrate(untyped);
                LOG_INFO(kTarget, "Migration completed, saving migrated configuration");
                {
                    // The exclusive lock must end before save_config() runs, as that locks
                    // config_mu_ again on the same thread.
                    std::unique_lock lk(config_mu_);
                    config_ = std::make_shared<const LauncherConfig>(migrated);
                }
                TRY(save_config());
                // Reached only after the save succeeded, so a migration that could not be written
                // fails the load without announcing its folder.
                effects_.update_custom_game_dir(migrated.custom_game_directory);
            } else {
                LOG_ERROR(kTarget, "Config file is not valid JSON: {}", parse_error);
                LOG_WARN(kTarget, "Config file is corrupted, creating backup and using defaults");
                auto kept = utils::backup_utils::keep_aside(config_path_, corrupted_copy_name(config_path_),
                                                            utils::backup_utils::AsideMode::Copy);
                if (!kept) LOG_ERROR(kTarget, "Failed to backup corrupted config: {}", kept.error().message());
                else LOG_INFO(kTarget, "Backed up corrupted config to: {}", base::debug_quoted(*kept));
                TRY(save_config());
            }
        }
    }

    LogLevel level;
    {
        // The level is copied out so that the effect runs without config_mu_ held. Every branch
        // that did not return an error comes through here, defaults included.
        std::shared_lock lk(config_mu_);
        level = config_->log_level;
    }
    effects_.apply_log_level(level);
    LOG_TRACE(kTarget, "ConfigManager: Successfully loaded configuration in on_state_ready.");
    return {};
}

// Writes the record now in memory. The caller must hold neither save_lock_ nor config_mu_, since
// both are taken here, in the same order as in set_config().
Result<void> ConfigManager::save_config() {
    std::lock_guard save(save_lock_);
    LOG_DEBUG(kTarget, "Acquired save lock, proceeding to save config...");
    std::error_code ec;
    // A bare file name has no parent path, and there is then no folder to create.
    if (config_path_.has_parent_path() && !fs::exists(config_path_.parent_path(), ec)) {
        fs::create_directories(config_path_.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, config_path_.parent_path().string()));
    }
    // Held until the write is done, so the record cannot be replaced between making the text and
    // storing it; readers are not blocked by it.
    std::shared_lock lk(config_mu_);
    const std::string text = TRY(config_to_text(*config_, true));
    TRY(state_file::write_through_sync(config_path_, text));
    LOG_INFO(kTarget, "Successfully saved launcher configuration to: {}", base::debug_quoted(config_path_));
    return {};
}

Result<void> ConfigManager::set_config(LauncherConfig incoming) {
    // Without this wait a change could be compared with the constructor's defaults and then be
    // overwritten by the load.
    TRY(wait_loaded());
    if (incoming.custom_game_directory && !incoming.custom_game_directory->is_absolute())
        return Err(AppError::invalid_input(
            fmt::format("Custom game directory must be an absolute path: {}", incoming.custom_game_directory->string())));

    LauncherConfig next;
    {
        // The save lock spans compare, write and replace, so concurrent changes land in turn
        // and the record in memory is always the one in the file.
        std::lock_guard save(save_lock_);
        LauncherConfig current = get_config();

        LauncherConfig a = incoming;
        // The version belongs to the stored record: what the caller sends is replaced, so a
        // differing version alone is neither saved nor counted as a change.
        a.version = current.version;
        a.clips.normalize();
        // Both sides are normalized before comparing, so a quality that is merely unset on one
        // side and derived on the other does not count as a change.
        LauncherConfig b = current;
        b.clips.normalize();
        if (a == b) {
            LOG_DEBUG(kTarget, "No config changes detected, skipping save");
            return {};
        }
        // A new game folder must be a folder of the player's (not a system or secrets folder,
        // not the home or a folder holding it, none of the launcher's own), judged before
        // anything is written. It is made now, with the save, and locked before anything is
        // saved: one that another launcher folder's launcher works in refuses the change; the
        // one named before is let go only once the change is saved. A change not saved takes
        // away the folders it made.
        std::optional<std::optional<utils::FolderLock>> game_folder_lock;
        // Declared after the lock variable and so destroyed before it: on a failed change the new
        // folders are removed while the lock on them is still held.
        MadeFolders made;
        if (a.custom_game_directory != current.custom_game_directory) {
            if (a.custom_game_directory) {
                // Only a folder that differs from the current one is judged, so an already saved
                // folder that would be refused today does not block changes to other settings.
                TRY(sync_packs::paths::validate_custom_game_directory(a.custom_game_directory->native(),
                                                                      sync_packs::paths::MasterGuard::current()));
                TRY(made.make(*a.custom_game_directory));
            }
            // Setting the outer optional marks the folder as changed. An inner empty one, for a
            // folder that was cleared or cannot be locked, still replaces the old lock below; when
            // the outer one is unset, the old lock stays.
            game_folder_lock = TRY(lock_game_folder(a.custom_game_directory));
        }
        log_changes(current, incoming);
        next = std::move(a);

        // The steps of save_config() are written out here because that function would take
        // save_lock_ again and would save config_, which is still the old record.
        LOG_DEBUG(kTarget, "Acquired save lock, proceeding to save config...");
        std::error_code ec;
        if (config_path_.has_parent_path() && !fs::exists(config_path_.parent_path(), ec)) {
            fs::create_directories(config_path_.parent_path(), ec);
            if (ec) return Err(AppError::io(ec, config_path_.parent_path().string()));
        }
        const std::string text = TRY(config_to_text(next, true));
        TRY(state_file::write_through_sync(config_path_, text));
        LOG_INFO(kTarget, "Successfully saved launcher configuration to: {}", base::debug_quoted(config_path_));
        // From here on the file names the new folder. Every earlier return leaves this call out,
        // so the destructor takes away the empty folders.
        made.keep();
        // Memory follows the file: if making the text or writing it fails, the old record stays in
        // use and the caller gets the error.
        std::unique_lock lk(config_mu_);
        config_ = std::make_shared<const LauncherConfig>(next);
        if (game_folder_lock) game_folder_lock_ = std::move(*game_folder_lock);
    }

    // The effects run after both locks are released, so they may read the settings, and they see
    // the new record or a later one.
    effects_.apply_log_level(next.log_level);
    effects_.update_custom_game_dir(next.custom_game_directory);
    // The change is already saved and in memory, so a Discord failure is only logged and the call
    // still succeeds.
    if (auto r = effects_.set_discord_enabled(next.enable_discord_presence); !r)
        LOG_WARN(kTarget, "Error updating Discord after config change: {}, continuing anyway", r.error().message());
    return {};
}

}  // namespace state
