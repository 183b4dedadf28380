#pragma once
// Which files the pages may name: the rules every file command applies to a path it is
// given before it reads, opens, renames or trashes anything.
//
// A page may only reach the instance folders (strictly below the profiles root) and the
// launcher's own "logs" folder. The path is made absolute and "." and ".." are resolved by
// name, so "<profiles>/a/../../x" is outside. Links are not resolved: a link the user placed
// inside an instance is the user's choice.

#include <filesystem>
#include <string_view>

#include "error/app_error.hpp"

namespace state::launcher_files {

// The two folders the rules admit.
struct LauncherFolders {
    std::filesystem::path profiles_root;  // default_profile_path()
    std::filesystem::path launcher_logs;  // root_dir()/"logs"

    // The folders of this process's launcher.
    static LauncherFolders current();
};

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
