#pragma once
// Which files the pages may name: the rules every file command applies to a path it is
// given before it reads, opens, renames or trashes anything.
//
// A page may only reach the instance folders (strictly below the profiles root) and the
// launcher's own "logs" folder. The path is made absolute and "." and ".." are resolved by
// name, so "<profiles>/a/../../x" is outside. Then the path is checked by what is on disk: the
// real path of its folder, and of what it leads to when it is itself a link, must lie inside
// those folders, inside a folder the launcher itself linked into an instance or be a file it
// linked into one (the record of state/linked_folders.hpp). A link that came with a world or a pack and leads anywhere else
// is refused with the same error, so no page command reads, renames or trashes a file
// outside the launcher's folders.

#include <filesystem>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace state::launcher_files {

// The folders the rules admit.
struct LauncherFolders {
    std::filesystem::path profiles_root;  // default_profile_path()
    std::filesystem::path launcher_logs;  // root_dir()/"logs"
    // The folders and files the launcher linked into instances (real paths); reached only
    // through a link.
    std::vector<std::filesystem::path> linked = {};

    // The folders of this process's launcher (the linked ones from the published State).
    static LauncherFolders current();
};

// A page's path after both rules.
struct PagePath {
    std::filesystem::path normal;  // the absolute, lexically normal path the page named
    std::filesystem::path entry;   // the real path of its folder joined with its own name: the
                                   // entry itself, a link staying a link (rename, trash)
    std::filesystem::path target;  // what the entry leads to: its real path when it exists,
                                   // else `entry` (read, open)
};

// The page's path when it passes the lexical rule and the check on disk; else InvalidInput
// "Path is outside the launcher's folders: <path>". A path that does not exist passes when
// the real path of its nearest existing folder is admitted (the caller reports it missing); a
// dangling link is refused.
Result<PagePath> page_path(const LauncherFolders& folders, std::string_view path);

// The same for the log viewer: the log rule by name, then on disk the real path must be a log
// place again or lie in a linked folder; else InvalidInput "Not a launcher or game log: <path>".
Result<PagePath> page_log_path(const LauncherFolders& folders, std::string_view path);

// Whether the page's path names a log or crash report, by its name or by where it leads.
bool is_log_on_disk(const LauncherFolders& folders, const PagePath& path);

// Whether a real path is one of the linked files or folders or lies below a linked folder.
bool in_linked_folder(const LauncherFolders& folders, const std::filesystem::path& real);

// The absolute, lexically normal form of `path` when it lies strictly inside one of the
// folders; else InvalidInput "Path is outside the launcher's folders: <path>".
Result<std::filesystem::path> inside_launcher_folders(const LauncherFolders& folders, std::string_view path);

// Whether the (normal, absolute) path is a launcher log or a game log or crash report: below
// the launcher's "logs", or directly in a "logs" or "crash-reports" folder below the profiles
// root.
bool is_log_location(const LauncherFolders& folders, const std::filesystem::path& normal);

// The normal path of a log the viewer may read; else InvalidInput
// "Not a launcher or game log: <path>".
Result<std::filesystem::path> log_file_path(const LauncherFolders& folders, std::string_view path);

// Whether the desktop's default handler may be given this (normal, admitted) path: a regular
// file, no execute bit, not a ".jar" or ".desktop" (both start programs). Else InvalidInput
// "Not allowed to open this file: <path>".
Result<void> check_openable_file(const std::filesystem::path& normal);

}  // namespace state::launcher_files
