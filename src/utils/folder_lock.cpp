#include "utils/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "error/try.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace utils {

namespace fs = std::filesystem;
using file_utils::UniqueFd;

namespace {

using Key = std::pair<dev_t, ino_t>;

// The locks this process holds, by folder: the descriptors that hold it (the folder's, and the
// lock file's when taken with it) and how many handles share it. Closed (and so let go) when the
// last handle goes.
struct Held {
    UniqueFd folder;
    UniqueFd file;
    std::size_t handles = 0;
};

struct Registry {
    std::mutex mu;
    std::map<Key, Held> locks;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: handles may outlive static destruction
    return *r;
}

Key key_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

AppError not_a_lock_file(const fs::path& file, mode_t mode) {
    return AppError::io_message(fmt::format("{}: not a regular file but {}", path_text(file), file_utils::kind_text(mode)));
}

// The lock on the file "launcher.lock" of the folder open at `dir` (`file` names it in
// messages): none when another process holds it.
Result<std::optional<UniqueFd>> lock_the_file(int dir, const fs::path& file) {
    const std::string name(kFolderLockName);
    // A lock file replaced between the open and the lock is opened again: the lock must be on
    // the file that the name stands for, which is what launchers of the last version check.
    for (int attempt = 0; attempt < 10; ++attempt) {
        struct stat st {};
        // Looked at before it is opened, so that nothing else than a regular file is ever opened
        // (a device's open may act); the open below still refuses what replaced it since.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) return Err(not_a_lock_file(file, st.st_mode));
        } else if (errno != ENOENT) {
            return Err(AppError::io_errno(errno, file.string()));
        }
        // Non-blocking, so a FIFO put in its place meanwhile cannot hold the start up.
        UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (!fd) {
            const int err = errno;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
                return Err(not_a_lock_file(file, st.st_mode));
            return Err(AppError::io_errno(err, file.string()));
        }
        if (::fstat(fd.get(), &st) != 0) return Err(AppError::io_errno(errno, file.string()));
        if (!S_ISREG(st.st_mode)) return Err(not_a_lock_file(file, st.st_mode));
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
            return Err(AppError::io_errno(errno, file.string()));
        }
        struct stat now {};
        if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || key_of(now) != key_of(st)) continue;
        return std::optional<UniqueFd>(std::move(fd));
    }
    return Err(AppError::io_message(fmt::format("{}: the lock file keeps being replaced", path_text(file))));
}

}  // namespace

struct FolderLock::Token {
    Key key;
    ~Token() {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        auto it = r.locks.find(key);
        if (it == r.locks.end() || --it->second.handles > 0) return;
        r.locks.erase(it);
    }
};

Result<std::optional<FolderLock>> FolderLock::try_take(const fs::path& folder, LockFile lock_file) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err(AppError::io(ec, folder.string()));
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0) return Err(AppError::io_errno(errno, folder.string()));
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto shared = [&](Held& held) {
        ++held.handles;
        return FolderLock(std::shared_ptr<const Token>(new Token{key_of(st)}));
    };
    if (auto it = r.locks.find(key_of(st)); it != r.locks.end()) {
        // Held without the lock file so far: its lock is added now.
        if (lock_file == LockFile::With && !it->second.file) {
            auto file = TRY(lock_the_file(it->second.folder.get(), folder / kFolderLockName));
            if (!file) return std::optional<FolderLock>();  // a launcher of the last version holds it
            it->second.file = std::move(*file);
        }
        return shared(it->second);
    }
    // The folder's own lock first: a start that cannot take it touches nothing in the folder.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
        return Err(AppError::io_errno(errno, folder.string()));
    }
    Held held{std::move(dir), UniqueFd(), 0};
    if (lock_file == LockFile::With) {
        auto file = TRY(lock_the_file(held.folder.get(), folder / kFolderLockName));
        if (!file) return std::optional<FolderLock>();  // a launcher of the last version holds it
        held.file = std::move(*file);
    }
    return shared(r.locks.emplace(key_of(st), std::move(held)).first->second);
}

Result<std::optional<FolderLock>> FolderLock::take_waiting(const fs::path& folder, std::chrono::milliseconds wait,
                                                           LockFile lock_file) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto taken = TRY(try_take(folder, lock_file));
        if (taken || std::chrono::steady_clock::now() >= deadline) return taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string folder_in_use_text(const fs::path& folder) {
    return fmt::format("Another launcher is using the folder {}", path_text(folder));
}

}  // namespace utils
