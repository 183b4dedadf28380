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

namespace {

using Key = std::pair<dev_t, ino_t>;

// The locks this process holds, by lock file: the descriptor that holds it and how many
// handles share it. Closed (and so let go) when the last handle goes.
struct Held {
    int fd = -1;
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

}  // namespace

struct FolderLock::Token {
    Key key;
    ~Token() {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        auto it = r.locks.find(key);
        if (it == r.locks.end() || --it->second.handles > 0) return;
        ::close(it->second.fd);
        r.locks.erase(it);
    }
};

Result<std::optional<FolderLock>> FolderLock::try_take(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err(AppError::io(ec, folder.string()));
    const fs::path file = folder / kFolderLockName;
    Registry& r = registry();
    // A lock file replaced between the open and the lock is opened again: the lock must be on
    // the file that the name stands for, or two processes could each lock a file of their own.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Non-blocking, so a FIFO in the lock file's place cannot hold the start up.
        file_utils::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) return Err(AppError::io_errno(errno, file.string()));
        if (!S_ISREG(st.st_mode))
            return Err(AppError::io_message(fmt::format("{}: not a regular file", path_text(file))));
        std::lock_guard lock(r.mu);
        if (auto it = r.locks.find(key_of(st)); it != r.locks.end()) {
            ++it->second.handles;
            return FolderLock(std::shared_ptr<const Token>(new Token{key_of(st)}));
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
            return Err(AppError::io_errno(errno, file.string()));
        }
        struct stat now {};
        if (::stat(file.c_str(), &now) != 0 || key_of(now) != key_of(st)) continue;
        r.locks.emplace(key_of(st), Held{fd.release(), 1});
        return FolderLock(std::shared_ptr<const Token>(new Token{key_of(st)}));
    }
    return Err(AppError::io_message(fmt::format("{}: the lock file keeps being replaced", path_text(file))));
}

Result<std::optional<FolderLock>> FolderLock::take_waiting(const fs::path& folder, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto taken = TRY(try_take(folder));
        if (taken || std::chrono::steady_clock::now() >= deadline) return taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string folder_in_use_text(const fs::path& folder) {
    return fmt::format("Another launcher is using the folder {}", path_text(folder));
}

}  // namespace utils
