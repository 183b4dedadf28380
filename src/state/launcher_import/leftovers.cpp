#include "state/launcher_import/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/uuid.hpp"
#include "state/launcher_import/staging.hpp"
#include "state/profiles/profile_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view T = "launcher_import::leftovers";

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

bool is_folder_at(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Whether the folder `name` of `dir` (not a link) holds the unsaved marker as a file of its own.
bool is_marked(int dir, const char* name) {
    const utils::file_utils::UniqueFd folder(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return false;
    struct stat st {};
    return ::fstatat(folder.get(), std::string(kUnsavedMarker).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

// The text of the unsaved marker of the folder `name` of `dir` (not a link); none when it cannot
// be read.
std::optional<std::string> marker_text_of(int dir, const char* name) {
    const utils::file_utils::UniqueFd folder(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::nullopt;
    return launcher_identity::read_marker_at(folder.get(), kUnsavedMarker);
}

// Whether the folder `name` of `dir` (not a link) holds nothing but the temporary files of
// atomic writes: a staging folder cut short before its marker was written whole.
bool holds_nothing_made(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<DIR, DirCloser> folder(::fdopendir(fd));
    if (!folder) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        struct stat st {};
        if (!utils::file_utils::is_atomic_temp_name(entry_name) ||
            ::fstatat(::dirfd(folder.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return false;
    }
    return true;
}

// Whether `name` is a staging folder's as StagingDir makes it: the prefix and a new UUID.
bool is_staging_name(std::string_view name) {
    if (!name.starts_with(kStagingPrefix)) return false;
    const std::string_view rest = name.substr(kStagingPrefix.size());
    const auto id = base::Uuid::parse(rest);
    return id && id->to_string() == rest;
}

}  // namespace

SweptLeftovers sweep_import_leftovers(const utils::FolderLock&, const fs::path& profiles,
                                      const std::set<std::string>& saved, const launcher_identity::Ownership& owner) {
    SweptLeftovers out;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(profiles.c_str()));
    if (!dir) return out;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !is_folder_at(::dirfd(dir.get()), entry->d_name)) continue;
        if (in_use_by_import(profiles / name)) continue;
        const bool marked = is_marked(::dirfd(dir.get()), entry->d_name);
        if (saved.contains(name)) {
            // A saved profile's folder stays, whatever its name; it only loses the marker.
            if (!marked) continue;
            const fs::path marker = profiles / name / kUnsavedMarker;
            if (::unlink(marker.c_str()) == 0) out.unmarked.push_back(name);
            else LOG_WARN(T, "Could not remove the import marker '{}': {}", utils::path_text(marker),
                          utils::file_utils::os_error_text(errno));
            continue;
        }
        // The marker goes in with the staging folder's creation and stays until the profile is
        // saved: a marked folder is an import's that never got its profile. A staging folder
        // without it is one cut short before its marker: it holds nothing of anyone's, so it
        // goes whichever launcher folder made it. Anything else is not the import's.
        if (!marked) {
            if (is_staging_name(name) && holds_nothing_made(::dirfd(dir.get()), entry->d_name)) stale.push_back(name);
            continue;
        }
        // Only this launcher folder's import: the marker names the launcher folder whose import
        // made it (one of an earlier version names none: told by the game folder alone).
        const auto marker = marker_text_of(::dirfd(dir.get()), entry->d_name);
        if (owner.judge(marker) == launcher_identity::Maker::ThisLauncher) {
            stale.push_back(name);
            continue;
        }
        LOG_WARN(T, "Left the folder '{}' in {} as it is, though an import cut short left it: {}", utils::utf8_lossy(name),
                 utils::path_text(profiles), owner.why_left(marker));
        out.left.push_back(name);
    }
    dir.reset();
    for (const auto& name : stale) {
        auto moved = utils::trash_utils::move_path_to_trash(profiles / name, kLeftoverTrashCategory);
        if (moved) out.trashed.push_back(name);
        else LOG_WARN(T, "Could not move the import leftover '{}' to the trash: {}", name, moved.error().message());
    }
    if (!out.trashed.empty())
        LOG_INFO(T, "Moved {} folders that cut-short imports left in {} to the trash: '{}'", out.trashed.size(),
                 utils::path_text(profiles), fmt::join(out.trashed, "', '"));
    return out;
}

SweptLeftovers sweep_import_leftovers(const utils::FolderLock& held, ProfileManager& manager,
                                      const launcher_identity::Ownership& owner) {
    auto profiles = manager.list_profiles();
    if (!profiles) {
        LOG_WARN(T, "Not sweeping import leftovers: the profiles could not be listed: {}", profiles.error().message());
        return {};
    }
    std::set<std::string> saved;
    for (const auto& profile : *profiles) saved.insert(profile.path);
    return sweep_import_leftovers(held, profile_state::default_profile_path(), saved, owner);
}

}  // namespace state::launcher_import
