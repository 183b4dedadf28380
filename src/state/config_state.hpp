#pragma once
// The launcher settings: the record `LauncherConfig` with its sub-records (hooks, referral,
// clip settings) and their JSON forms, and `ConfigManager`, which owns the record in memory
// and in "launcher_config.json".
//
// Every record has two sets of defaults: a default-constructed record is a *new* one
// (`LauncherConfig{}`), while a key missing from JSON that is read takes the *absent* value
// given by the field list. The two differ only in `auto_check_updates` (new true, absent
// false) and in `clips.quality` (new standard, absent none, later `normalize`d).

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "error/app_error.hpp"
#include "state/post_init.hpp"
#include "state/profiles/profile_state.hpp"
#include "tandel_ipc/clip_settings.hpp"
#include "tandel_logging/log.hpp"
#include "utils/folder_lock.hpp"
#include "utils/json_record.hpp"
#include "base/uuid.hpp"

namespace state {

using profile_state::default_memory_max_mb;
using profile_state::MemorySettings;
using tandel_ipc::AudioSourceChoice;
using tandel_ipc::ClipCodec;

enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug, Trace };
tandel_logging::Level to_logging_level(LogLevel level);

enum class QualityPreset : std::uint8_t { Low, Standard, High, Custom };

// The preset whose four video values equal the given ones (tried low, standard, high);
// custom when none does.
QualityPreset matching_quality_preset(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                      std::uint32_t bitrate_kbps);

struct OtherGame {
    std::string executable;
    std::string name;
    bool operator==(const OtherGame&) const = default;
    static constexpr std::string_view json_name = "OtherGame";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("executable", &OtherGame::executable), jr::required("name", &OtherGame::name)};
    }
};

struct OtherScreen {
    std::string device;
    std::string name;
    bool operator==(const OtherScreen&) const = default;
    static constexpr std::string_view json_name = "OtherScreen";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("device", &OtherScreen::device), jr::required("name", &OtherScreen::name)};
    }
};

inline std::string default_clip_encoder() { return "auto"; }
inline std::string default_clip_hotkey_save() { return "F8"; }
inline std::string default_clip_hotkey_toggle() { return "Shift+F8"; }

struct ClipConfig {
    bool enabled = false;
    std::optional<QualityPreset> quality = QualityPreset::Standard;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    std::uint32_t fps = 60;
    std::uint32_t bitrate_kbps = 7000;
    ClipCodec codec = ClipCodec::H264;
    std::string encoder = default_clip_encoder();
    bool capture_audio = true;
    AudioSourceChoice audio_source = AudioSourceChoice::System;
    std::optional<std::string> audio_device_id;
    std::uint32_t game_volume = 100;
    std::uint32_t other_volume = 100;
    bool capture_microphone = false;
    std::optional<std::string> microphone_device_id;
    std::uint32_t microphone_volume = 100;
    bool microphone_denoise = false;
    std::optional<std::string> excluded_audio_executable;
    std::optional<std::filesystem::path> output_dir;
    std::uint32_t max_storage_gb = 20;
    std::uint32_t pre_roll_seconds = 30;
    std::uint32_t post_roll_seconds = 0;
    std::string hotkey_save = default_clip_hotkey_save();
    std::string hotkey_toggle = default_clip_hotkey_toggle();
    std::optional<OtherGame> other_game;
    std::optional<OtherScreen> other_screen;

    bool operator==(const ClipConfig&) const = default;

    // An unset quality becomes the preset matching the four video values; a set one stays.
    void normalize();
    // `output_dir`, or "clips" in the launcher root (never the custom game directory).
    std::filesystem::path resolved_output_dir() const;

    static constexpr std::string_view json_name = "ClipConfig";
    static constexpr auto json_fields() {
        constexpr auto NN = jr::NotNullable;
        using C = ClipConfig;
        return jr::Fields{
            jr::optional("enabled", &C::enabled, NN),
            jr::optional("quality", &C::quality),
            jr::optional("width", &C::width, NN, jr::DefaultWith([] { return std::uint32_t{1280}; })),
            jr::optional("height", &C::height, NN, jr::DefaultWith([] { return std::uint32_t{720}; })),
            jr::optional("fps", &C::fps, NN, jr::DefaultWith([] { return std::uint32_t{60}; })),
            jr::optional("bitrate_kbps", &C::bitrate_kbps, NN, jr::DefaultWith([] { return std::uint32_t{7000}; })),
            jr::optional("codec", &C::codec, NN),
            jr::optional("encoder", &C::encoder, NN, jr::DefaultWith(default_clip_encoder)),
            jr::optional("capture_audio", &C::capture_audio, NN, jr::DefaultWith([] { return true; })),
            jr::optional("audio_source", &C::audio_source, NN),
            jr::optional("audio_device_id", &C::audio_device_id),
            jr::optional("game_volume", &C::game_volume, NN, jr::DefaultWith([] { return std::uint32_t{100}; })),
            jr::optional("other_volume", &C::other_volume, NN, jr::DefaultWith([] { return std::uint32_t{100}; })),
            jr::optional("capture_microphone", &C::capture_microphone, NN),
            jr::optional("microphone_device_id", &C::microphone_device_id),
            jr::optional("microphone_volume", &C::microphone_volume, NN,
                         jr::DefaultWith([] { return std::uint32_t{100}; })),
            jr::optional("microphone_denoise", &C::microphone_denoise, NN),
            jr::optional("excluded_audio_executable", &C::excluded_audio_executable),
            jr::optional("output_dir", &C::output_dir),
            jr::optional("max_storage_gb", &C::max_storage_gb, NN, jr::DefaultWith([] { return std::uint32_t{20}; })),
            jr::optional("pre_roll_seconds", &C::pre_roll_seconds, NN,
                         jr::DefaultWith([] { return std::uint32_t{30}; })),
            jr::optional("post_roll_seconds", &C::post_roll_seconds, NN),
            jr::optional("hotkey_save", &C::hotkey_save, NN, jr::DefaultWith(default_clip_hotkey_save)),
            jr::optional("hotkey_toggle", &C::hotkey_toggle, NN, jr::DefaultWith(default_clip_hotkey_toggle)),
            jr::optional("other_game", &C::other_game),
            jr::optional("other_screen", &C::other_screen),
        };
    }
};

struct Hooks {
    std::optional<std::string> pre_launch;
    std::optional<std::string> wrapper;
    std::optional<std::string> post_exit;
    bool operator==(const Hooks&) const = default;
    static constexpr std::string_view json_name = "Hooks";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("pre_launch", &Hooks::pre_launch), jr::optional("wrapper", &Hooks::wrapper),
                          jr::optional("post_exit", &Hooks::post_exit)};
    }
};

struct ReferralState {
    std::string code;
    bool redeemed = false;
    std::optional<std::int64_t> redeemed_at;
    std::optional<std::string> redeemed_by_account;
    bool operator==(const ReferralState&) const = default;
    static constexpr std::string_view json_name = "ReferralState";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("code", &ReferralState::code),
                          jr::optional("redeemed", &ReferralState::redeemed, jr::NotNullable),
                          jr::optional("redeemed_at", &ReferralState::redeemed_at),
                          jr::optional("redeemed_by_account", &ReferralState::redeemed_by_account)};
    }
};

inline std::string default_profile_grouping_criterion() { return "group"; }
// min 3072, max the larger of 3072 and default_memory_max_mb().
MemorySettings default_global_memory_settings();

struct LauncherConfig {
    std::uint32_t version = 1;
    bool is_experimental = false;
    bool auto_check_updates = true;
    std::uint64_t concurrent_downloads = 5;
    bool enable_discord_presence = true;
    bool check_beta_channel = false;
    std::optional<std::string> profile_grouping_criterion = default_profile_grouping_criterion();
    bool open_logs_after_starting = true;
    std::uint64_t concurrent_io_limit = 10;
    std::optional<base::Uuid> last_played_profile;
    Hooks hooks;
    bool hide_on_process_start = false;
    MemorySettings global_memory_settings = default_global_memory_settings();
    std::optional<std::string> global_custom_jvm_args;
    std::optional<std::filesystem::path> custom_game_directory;
    bool enable_analytics = false;
    bool use_browser_based_login = false;
    bool cache_natives_extraction = true;
    std::optional<ReferralState> referral_state;
    std::string pack_rollout_override = "auto";
    ClipConfig clips;
    LogLevel log_level = LogLevel::Debug;

    bool operator==(const LauncherConfig&) const = default;

    static constexpr std::string_view json_name = "LauncherConfig";
    static constexpr auto json_fields() {
        constexpr auto NN = jr::NotNullable;
        using L = LauncherConfig;
        return jr::Fields{
            jr::optional("version", &L::version, NN, jr::DefaultWith([] { return std::uint32_t{1}; })),
            jr::optional("is_experimental", &L::is_experimental, NN),
            jr::optional("auto_check_updates", &L::auto_check_updates, NN),
            jr::optional("concurrent_downloads", &L::concurrent_downloads, NN,
                         jr::DefaultWith([] { return std::uint64_t{5}; })),
            jr::optional("enable_discord_presence", &L::enable_discord_presence, NN, jr::DefaultWith([] { return true; })),
            jr::optional("check_beta_channel", &L::check_beta_channel, NN),
            jr::optional("profile_grouping_criterion", &L::profile_grouping_criterion,
                         jr::DefaultWith([] { return std::optional<std::string>(default_profile_grouping_criterion()); })),
            jr::optional("open_logs_after_starting", &L::open_logs_after_starting, NN,
                         jr::DefaultWith([] { return true; })),
            jr::optional("concurrent_io_limit", &L::concurrent_io_limit, NN,
                         jr::DefaultWith([] { return std::uint64_t{10}; })),
            jr::optional("last_played_profile", &L::last_played_profile),
            jr::optional("hooks", &L::hooks, NN),
            jr::optional("hide_on_process_start", &L::hide_on_process_start, NN),
            jr::optional("global_memory_settings", &L::global_memory_settings, NN,
                         jr::DefaultWith(default_global_memory_settings)),
            jr::optional("global_custom_jvm_args", &L::global_custom_jvm_args),
            jr::optional("custom_game_directory", &L::custom_game_directory),
            jr::optional("enable_analytics", &L::enable_analytics, NN),
            jr::optional("use_browser_based_login", &L::use_browser_based_login, NN),
            jr::optional("cache_natives_extraction", &L::cache_natives_extraction, NN,
                         jr::DefaultWith([] { return true; })),
            jr::optional("referral_state", &L::referral_state),
            jr::optional("pack_rollout_override", &L::pack_rollout_override, NN,
                         jr::DefaultWith([] { return std::string("auto"); })),
            jr::optional("clips", &L::clips, NN, jr::DefaultWith([] { return ClipConfig{}; })),
            jr::optional("log_level", &L::log_level, NN, jr::DefaultWith([] { return LogLevel::Debug; })),
        };
    }
};

// The diagnostic forms used in log lines.
std::string debug_string(const LauncherConfig& config);
std::string debug_string(const Hooks& hooks);

// The file form (pretty, two-space indent, no final line feed) and the IPC form (compact).
// Fails with Json "path contains invalid UTF-8 characters" for a path that is not UTF-8.
Result<std::string> config_to_text(const LauncherConfig& config, bool pretty);

// The custom game directory that the settings file at `config_path` names, as a load of the
// file would keep it, read without changing anything or logging (the start locks that folder
// before it writes anything): none when the file is missing, damaged, or names no absolute path.
std::optional<std::filesystem::path> peek_custom_game_directory(const std::filesystem::path& config_path);

// Keeps the lock of the custom game directory that the start took before anything was written
// (from the peek above) until a ConfigManager has loaded the settings and holds the lock of the
// game folder they name; then it is let go, so that a later change of the folder in the window
// lets the earlier folder go.
void keep_start_game_folder_lock(utils::FolderLock lock);

// ---------------------------------------------------------------------------------------

// The owner of the launcher settings. Created with the default record in phase 1 of the
// State; `on_state_ready` (phase 2) loads, repairs or migrates the file. Until then readers
// get the defaults; `set_config` and the two settings commands wait for the load, so a change
// can never overwrite the user's file with defaults.
//
// It holds the lock of the custom game directory the settings name (the start-up sweeps and
// recoveries work there), taken when the file is loaded: a start whose game folder another
// launcher folder's launcher holds fails with "Another launcher is using the folder <folder>",
// and so does a change to such a folder, before anything is saved. A folder that cannot be
// locked for another reason (it cannot be made or opened) is named in the log and used unlocked,
// as before.
class ConfigManager : public PostInitializationHandler {
public:
    // Side effects of a changed configuration, replaceable by tests.
    struct Effects {
        std::function<void(LogLevel)> apply_log_level;
        std::function<void(std::optional<std::filesystem::path>)> update_custom_game_dir;
        std::function<Result<void>(bool)> set_discord_enabled;
    };
    static Effects default_effects();

    explicit ConfigManager(std::filesystem::path config_path, Effects effects = default_effects());

    const std::filesystem::path& config_path() const { return config_path_; }

    Result<void> on_state_ready(const AppHandle& app) override;
    Result<void> load_config_internal();

    LauncherConfig get_config() const;
    bool is_experimental_mode() const;
    Result<void> set_config(LauncherConfig config);
    Result<void> save_config();

    // Blocks until `on_state_ready` has loaded the file; its failure gives a Config error.
    Result<void> wait_loaded() const;

private:
    void finish_load(const Result<void>& outcome);

    std::filesystem::path config_path_;
    Effects effects_;
    mutable std::shared_mutex config_mu_;
    std::shared_ptr<const LauncherConfig> config_;
    std::mutex save_lock_;

    mutable std::mutex load_mu_;
    mutable std::condition_variable load_cv_;
    enum class LoadState { Pending, Loaded, Failed } load_state_ = LoadState::Pending;
    std::string load_error_;

    // The lock of the custom game directory `game_folder` (none: no lock to hold); Other with
    // "Another launcher is using the folder ..." when another process holds it.
    static Result<std::optional<utils::FolderLock>> lock_game_folder(const std::optional<std::filesystem::path>& game_folder);
    std::optional<utils::FolderLock> game_folder_lock_;  // changed under save_lock_
};

}  // namespace state

template <>
struct jr::EnumNames<state::LogLevel> {
    static constexpr std::array values = {
        std::pair{state::LogLevel::Error, std::string_view("error")},
        std::pair{state::LogLevel::Warn, std::string_view("warn")},
        std::pair{state::LogLevel::Info, std::string_view("info")},
        std::pair{state::LogLevel::Debug, std::string_view("debug")},
        std::pair{state::LogLevel::Trace, std::string_view("trace")},
    };
};

template <>
struct jr::EnumNames<state::QualityPreset> {
    static constexpr std::array values = {
        std::pair{state::QualityPreset::Low, std::string_view("low")},
        std::pair{state::QualityPreset::Standard, std::string_view("standard")},
        std::pair{state::QualityPreset::High, std::string_view("high")},
        std::pair{state::QualityPreset::Custom, std::string_view("custom")},
    };
};
