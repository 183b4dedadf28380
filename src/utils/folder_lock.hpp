#pragma once
// One launcher per launcher folder: an advisory lock (flock) on the file "launcher.lock" in the
// folder, taken before anything is written there and held for the life of the process. The
// kernel lets it go when the process ends, however it ends, so a crash leaves no stale lock.
//
// Within one process the lock is shared: taking it again for the same folder (by any path that
// names the same lock file) gives another handle of the one lock, which is let go when its last
// handle goes. So every State a process starts on a folder, one after another or side by side,
// holds it, while another process cannot take it meanwhile. The lock file itself is never
// removed (a removed lock file would let two processes lock two files).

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

class FolderLock {
public:
    // The lock of `folder`, taken now: none when another process holds it. The folder and the
    // lock file are created when missing (when another process holds the lock, both exist, so a
    // start that loses writes nothing). Io when the folder or the file cannot be made or
    // opened, or something else than a regular file has the lock file's name.
    static Result<std::optional<FolderLock>> try_take(const std::filesystem::path& folder);
    // The same, trying again every 50 ms while another process holds it, for at most `wait`.
    static Result<std::optional<FolderLock>> take_waiting(const std::filesystem::path& folder,
                                                          std::chrono::milliseconds wait);

private:
    struct Token;
    explicit FolderLock(std::shared_ptr<const Token> token) : token_(std::move(token)) {}
    std::shared_ptr<const Token> token_;
};

// What a start that finds the lock taken says: "Another launcher is using the folder <folder>".
std::string folder_in_use_text(const std::filesystem::path& folder);

}  // namespace utils
