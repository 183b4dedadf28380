#pragma once
// Where the launcher keeps its files: the launcher root (per-user data folder) and the
// game-data folder ("meta" in the root, or the configured custom game directory).

#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace config {

inline constexpr std::string_view APP_NAME = "ZovedOzarivAriviror";

// What the directory set is built from. `system()` reads the process environment and the
// password database; tests pass their own values instead of changing the process environment.
struct DirectoryEnvironment {
    // The value of an environment variable, none when unset.
    std::function<std::optional<std::string>(const char* name)> var;
    // The home directory of the password-database entry of the real user id, none without one.
    std::function<std::optional<std::filesystem::path>()> password_home;

    static DirectoryEnvironment system();
};

// The per-user folders of the launcher (`LAUNCHER_DIRECTORY`), and the user's folders they were
// worked out from: what the launcher keeps away from a player's folders is read here alone.
struct LauncherDirectory {
    std::filesystem::path data_dir;   // the launcher root
    std::filesystem::path cache_dir;  // only for uploads of profile pictures

    std::filesystem::path home;         // HOME, else the password entry's home
    std::filesystem::path config_home;  // $XDG_CONFIG_HOME when absolute, else home/.config
    std::filesystem::path data_home;    // $XDG_DATA_HOME when absolute, else home/.local/share
    std::filesystem::path cache_home;   // $XDG_CACHE_HOME when absolute, else home/.cache

    // The application name split at white space, each word in lower case, joined.
    static std::string project_folder_name(std::string_view app_name = APP_NAME);
    // None when there is no home directory. Creates nothing.
    static std::optional<LauncherDirectory> build(const DirectoryEnvironment& env);
};

// Built once per process from the real environment, on first use. Without a home directory the
// process stops with "Failed to get application directory".
const LauncherDirectory& LAUNCHER_DIRECTORY();
// Like LAUNCHER_DIRECTORY's build: the directory set, or the process stops with the message.
LauncherDirectory require_launcher_directory(const DirectoryEnvironment& env);

// The mirror of the configured custom game directory, so meta_dir needs no configuration
// manager: not loaded (initially), loaded without a directory, loaded with one.
class CustomGameDirCache {
public:
    constexpr CustomGameDirCache() = default;

    void update(std::optional<std::filesystem::path> dir);
    bool loaded() const;
    // The custom directory exactly as configured when loaded with one, else `standard_meta`.
    std::filesystem::path meta_dir(const std::filesystem::path& standard_meta) const;
    // The custom directory when loaded with one.
    std::optional<std::filesystem::path> custom() const;

private:
    mutable std::shared_mutex mutex_;
    bool loaded_ = false;
    std::optional<std::filesystem::path> dir_;
};

extern constinit CustomGameDirCache CUSTOM_GAME_DIR_CACHE;

// The launcher root, e.g. /home/user/.local/share/zovedozarivariviror. Creates and checks nothing.
std::filesystem::path root_dir();
// root_dir()/"meta": where "app.db" and the Java runtimes stay even with a custom game directory.
std::filesystem::path standard_meta_dir();
// The game-data folder: the custom game directory once configured, else standard_meta_dir().
std::filesystem::path meta_dir();
// Stores the configured custom game directory (none: loaded without one).
void update_custom_game_dir(std::optional<std::filesystem::path> dir);
// The configured custom game directory, none before the settings are loaded or without one.
std::optional<std::filesystem::path> custom_game_dir();

}  // namespace config
