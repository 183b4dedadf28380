/*
 * Resolves the per-user folders from environment variables and the password database, and derives
 * the launcher root and game-data folder from them. The folder set is computed on first use and
 * then kept for the process, while the custom game directory can be replaced at any time through a
 * cache guarded by a shared mutex. Path queries combine the two on each call, so a result reflects
 * the latest update.
 */
#include "config/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "tandel_logging/log.hpp"

namespace config {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> password_home_of_real_user() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested < 0 ? 512 : static_cast<std::size_t>(suggested);
    for (;;) {
        std::vector<char> buf(size);
        passwd entry{};
        passwd* result = nullptr;
        // The strings of entry live in buf, so pw_dir must be copied into a path before buf goes
        // out of scope. From 512 bytes the size doubles on ERANGE up to 1048576, which is the last
        // size tried.
        const int rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &result);
        // A buffer too small for an unusually long entry: grow it rather than lose the entry.
        if (rc == ERANGE && size < (1u << 20)) {
            size *= 2;
            continue;
        }
        if (rc != 0 || result == nullptr || entry.pw_dir == nullptr) return std::nullopt;
        return fs::path(entry.pw_dir);
    }
}

// The value of an XDG variable when it holds an absolute path.
std::optional<fs::path> absolute_var(const DirectoryEnvironment& env, const char* name) {
    auto value = env.var(name);
    if (!value) return std::nullopt;
    fs::path p(*value);
    // An empty value is not absolute either, so it falls back to the default under home just like
    // a relative one.
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

DirectoryEnvironment DirectoryEnvironment::system() {
    return DirectoryEnvironment{
        [](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            if (v == nullptr) return std::nullopt;
            return std::string(v);
        },
        [] { return password_home_of_real_user(); },
    };
}

std::string LauncherDirectory::project_folder_name(std::string_view app_name) {
    std::string out;
    for (char c : app_name) {
        // The cast matters because passing a negative char to the cctype functions is undefined
        // behaviour.
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

std::optional<LauncherDirectory> LauncherDirectory::build(const DirectoryEnvironment& env) {
    std::optional<fs::path> home;
    // An empty HOME counts as unset and leads to the password database.
    if (auto h = env.var("HOME"); h && !h->empty()) home = fs::path(*h);  // a relative HOME is taken as it is
    else home = env.password_home();
    if (!home) return std::nullopt;

    const std::string project = project_folder_name();
    LauncherDirectory dirs;
    dirs.home = *home;
    dirs.config_home = absolute_var(env, "XDG_CONFIG_HOME").value_or(*home / ".config");
    dirs.data_home = absolute_var(env, "XDG_DATA_HOME").value_or(*home / ".local" / "share");
    dirs.cache_home = absolute_var(env, "XDG_CACHE_HOME").value_or(*home / ".cache");
    dirs.data_dir = dirs.data_home / project;
    dirs.cache_dir = dirs.cache_home / project;
    return dirs;
}

LauncherDirectory require_launcher_directory(const DirectoryEnvironment& env) {
    auto dirs = LauncherDirectory::build(env);
    if (!dirs) {
        LOG_ERROR("config", "Failed to get application directory");
        std::fputs("Failed to get application directory\n", stderr);
        std::abort();
    }
    return std::move(*dirs);
}

const LauncherDirectory& LAUNCHER_DIRECTORY() {
    // Initialisation of a local static is thread-safe, so concurrent first callers share one
    // build; later changes to HOME or the XDG variables have no effect.
    static const LauncherDirectory dirs = require_launcher_directory(DirectoryEnvironment::system());
    return dirs;
}

void CustomGameDirCache::update(std::optional<fs::path> dir) {
    // Both fields change under one exclusive lock, so no reader sees loaded_ set with the previous
    // directory.
    std::unique_lock lock(mutex_);
    dir_ = std::move(dir);
    loaded_ = true;
}

bool CustomGameDirCache::loaded() const {
    std::shared_lock lock(mutex_);
    return loaded_;
}

fs::path CustomGameDirCache::meta_dir(const fs::path& standard_meta) const {
    {
        std::shared_lock lock(mutex_);
        if (loaded_ && dir_) return *dir_;
    }
    return standard_meta;
}

// None can mean not loaded or loaded without a directory; loaded() tells them apart.
std::optional<fs::path> CustomGameDirCache::custom() const {
    std::shared_lock lock(mutex_);
    if (loaded_) return dir_;
    return std::nullopt;
}

constinit CustomGameDirCache CUSTOM_GAME_DIR_CACHE;

fs::path root_dir() { return LAUNCHER_DIRECTORY().data_dir; }

fs::path standard_meta_dir() { return root_dir() / "meta"; }

// The standard folder is worked out even when a custom one wins, so this call also needs a home
// directory.
fs::path meta_dir() { return CUSTOM_GAME_DIR_CACHE.meta_dir(standard_meta_dir()); }

void update_custom_game_dir(std::optional<fs::path> dir) { CUSTOM_GAME_DIR_CACHE.update(std::move(dir)); }

std::optional<fs::path> custom_game_dir() { return CUSTOM_GAME_DIR_CACHE.custom(); }

}  // namespace config
