/*
 * Lists the sub-folders of a launcher's folder and picks out those that are instances. each_entry
 * walks a folder and hands its entries to a callback that can end the walk; instance_dirs keeps
 * folders with a marker in them, all_dirs keeps folders of whatever content. list_by_markers runs
 * the adapter over the marked folders and returns the references it could read.
 */
#include "state/launcher_import/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "tandel_logging/log.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace {

constexpr std::string_view T = "launcher_import::scan";

// Calls `take` with each entry of `folder` in the order the file system lists them and
// whether it is itself a folder (a link to one is not), while `take` answers true. False when
// the folder could not be opened (`err` receives the errno).
template <class Take>
bool each_entry(const std::filesystem::path& folder, int& err, Take&& take) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        // errno is saved at once, before a later call can change it.
        err = errno;
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;  // the end, or a read error: what was found counts
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Some file systems do not report a type in the listing and answer DT_UNKNOWN; only then
        // is the extra stat made, on the entry itself so that a link to a folder stays a
        // non-folder.
        bool folder_entry = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder_entry = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        // A callback that ends the walk early still leads to true: false is kept for a folder that
        // could not be opened.
        if (!take(folder / std::string(name), folder_entry)) break;
    }
    ::closedir(dir);
    return true;
}

}  // namespace

std::vector<std::filesystem::path> instance_dirs(const std::vector<std::string>& markers,
                                                 const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    int err = 0;
    const bool listed = each_entry(folder, err, [&](std::filesystem::path entry, bool folder_entry) {
        // Tested when a further entry arrives, so the warning needs something listed after the
        // 500th instance. Which 500 are kept depends on directory order, as sorting comes later.
        if (found.size() >= kMaxInstanceFolders) {
            LOG_WARN(T, "Stopped listing '{}' at {} instances", utils::path_text(folder), kMaxInstanceFolders);
            return false;
        }
        // The type is tested first, so plain files cost no marker lookups. An empty marker list
        // matches no folder.
        if (folder_entry && std::any_of(markers.begin(), markers.end(), [&](const auto& m) { return path_exists(entry / m); }))
            found.push_back(std::move(entry));
        return true;
    });
    if (!listed) {
        LOG_DEBUG(T, "Cannot read instances directory '{}': {}", utils::path_text(folder), std::strerror(err));
        return {};
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Limited like the list itself: a folder with 700 instances counts as 500.
std::uint64_t count_by_markers(const std::vector<std::string>& markers, const std::filesystem::path& folder) {
    return instance_dirs(markers, folder).size();
}

std::vector<std::filesystem::path> all_dirs(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    int err = 0;
    // The error number is not used: a folder that cannot be opened leaves the list empty.
    each_entry(folder, err, [&](std::filesystem::path entry, bool folder_entry) {
        if (found.size() >= kMaxInstanceFolders) return false;
        if (folder_entry) found.push_back(std::move(entry));
        return true;
    });
    std::sort(found.begin(), found.end());
    return found;
}

Result<std::vector<ExternalInstanceRef>> list_by_markers(const LauncherAdapter& adapter, const LauncherRoot& root) {
    // Only a missing folder is an error. One that exists but cannot be listed gives an empty list
    // and success.
    if (!path_exists(root.instances_dir))
        return Err(AppError::other(fmt::format("'{}' has no instances folder at {}", display_name(root.launcher),
                                               utils::path_text(root.instances_dir))));
    std::vector<ExternalInstanceRef> out;
    for (const auto& dir : instance_dirs(adapter.instance_markers(), root.instances_dir)) {
        // One unreadable instance does not fail the whole list, so the result can be shorter than
        // what count_by_markers reports.
        auto ref = adapter.read_ref(root, dir);
        if (!ref) {
            LOG_WARN(T, "Skipping unreadable instance '{}': {}", utils::path_text(dir), ref.error().message());
            continue;
        }
        out.push_back(std::move(*ref));
    }
    return out;
}

}  // namespace state::launcher_import
