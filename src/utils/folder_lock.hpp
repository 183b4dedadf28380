#pragma once
// One launcher per folder: an advisory lock (flock) on the folder's own descriptor, taken before
// anything is written there and held for the life of the process. The kernel lets it go when
// the process ends, however it ends, so a crash leaves no stale lock. Being on the folder, not
// on a name inside it, the lock holds whatever a tidying hand, a backup or a sync tool does to
// the files in the folder.
//
// The launcher root is also locked on its file "launcher.lock", as launchers of the last
// version lock it: such a launcher and this one keep each other out as well. The lock file
// itself is never removed. Game-data folders, which those launchers never locked, get no file.
//
// Within one process the lock is shared: taking it again for the same folder (by any path that
// names it) gives another handle of the one lock, which is let go when its last handle goes (a
// take `With` the lock file adds the file's lock when the folder is held without it so far). So
// every State a process starts on a folder, one after another or side by side, holds it, while
// another process cannot take it meanwhile.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace utils {

inline constexpr std::string_view kFolderLockName = "launcher.lock";
// Set in the environment of the process a restart starts: the restarting process holds the lock
// until it has ended, so the new one waits for it (kRestartLockWait) instead of giving up.
inline constexpr std::string_view kRestartVariable = "TDX_RESTARTED";
inline constexpr std::chrono::seconds kRestartLockWait{90};

// Whether the lock is also taken on the folder's "launcher.lock" file (the launcher root's is).
enum class LockFile : bool { Without, With };

class FolderLock {
public:
    // The lock of `folder`, taken now: none when another process holds it. The folder (and,
    // `With` the lock file, that file) is created when missing; a start that finds the folder's
    // lock taken creates nothing. Io when the folder cannot be made, opened or locked, and at
    // once, naming what is there, when the lock file's name holds something else than a
    // regular file (a link, a folder, a FIFO, a socket, a device) or cannot be opened.
    static Result<std::optional<FolderLock>> try_take(const std::filesystem::path& folder,
                                                      LockFile lock_file = LockFile::With);
    // The same, trying again every 50 ms while another process holds it, for at most `wait`.
    static Result<std::optional<FolderLock>> take_waiting(const std::filesystem::path& folder,
                                                          std::chrono::milliseconds wait,
                                                          LockFile lock_file = LockFile::With);

private:
    struct Token;
    explicit FolderLock(std::shared_ptr<const Token> token) : token_(std::move(token)) {}
    std::shared_ptr<const Token> token_;
};

// What a start that finds the lock taken says: "Another launcher is using the folder <folder>".
std::string folder_in_use_text(const std::filesystem::path& folder);

}  // namespace utils
