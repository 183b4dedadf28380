#pragma once
// Symbolic links: telling whether a path is one, creating one, and removing one without
// touching what it points to. Profiles include outside folders through links, and sync
// packs attach shared folders to profiles as links.
//
// The plain names run the file-system calls on the runtime's blocking pool and wait; the
// _sync forms run them on the calling thread.

#include <filesystem>

#include "error/app_error.hpp"

namespace utils::symlink_utils {

// Whether the path itself (not what it points to) is a symbolic link. A path that does
// not exist is an I/O error, not false.
Result<bool> is_symlink(const std::filesystem::path& path);
Result<bool> is_symlink_sync(const std::filesystem::path& path);

// Creates at `link` a symbolic link to `target` (which need not exist). An existing
// `link` is an error and stays as it is.
Result<void> create_symlink(const std::filesystem::path& target, const std::filesystem::path& link);
Result<void> create_symlink_sync(const std::filesystem::path& target, const std::filesystem::path& link);

// Removes the link itself; anything else is refused with "Path is not a symlink: <path>".
// A link to a folder is removed without entering the folder.
Result<void> remove_symlink(const std::filesystem::path& path);
Result<void> remove_symlink_sync(const std::filesystem::path& path);

}  // namespace utils::symlink_utils
