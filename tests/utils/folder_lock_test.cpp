// The launcher folder's lock: shared within a process (every State of a test program on one
// folder holds it), exclusive between processes (another program's flock on the lock file
// included), let go by the kernel when the holder is killed (no stale lock), and never waiting
// on a FIFO in the lock file's place.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "utils/files_test_util.hpp"
#include "utils/folder_lock.hpp"

namespace {
namespace folder_lock_test {

namespace fs = std::filesystem;
using utils::FolderLock;

// Another program (the system's flock, in a process group of its own) that takes the lock of
// `folder` and holds it until it is killed; its process group once it holds the lock, or -1
// when it could not take it.
pid_t holder_process(const fs::path& folder) {
    const std::string file = (folder / std::string(utils::kFolderLockName)).string();
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(ready[1], STDOUT_FILENO);
        ::close(ready[0]);
        ::close(ready[1]);
        ::execlp("flock", "flock", "--nonblock", "--close", file.c_str(), "sh", "-c", "echo y; exec sleep 600",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(child, child);
    ::close(ready[1]);
    char answer = 0;
    const bool read = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    if (read && answer == 'y') return child;
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

TEST(FolderLock, SharedWithinTheProcessExclusiveBetweenProcesses) {
    files_test::TempDir dir;
    const fs::path folder = dir / "launcher";
    {
        auto first = FolderLock::try_take(folder);
        ASSERT_TRUE(first && *first) << (first ? "taken by another process" : first.error().message());
        // Again in this process, by another path to the same folder: the same lock.
        fs::create_symlink(folder, dir / "alias");
        auto second = FolderLock::try_take(dir / "alias");
        ASSERT_TRUE(second && *second);
        first->reset();
        // Still held through the second handle: another process cannot take it.
        EXPECT_EQ(holder_process(folder), -1);
    }
    // Every handle gone: let go.
    const pid_t holder = holder_process(folder);
    ASSERT_GT(holder, 0);
    auto meanwhile = FolderLock::try_take(folder);
    ASSERT_TRUE(meanwhile);
    EXPECT_FALSE(*meanwhile);
    // The holder killed: the kernel lets the lock go, the next start takes it.
    ::kill(-holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    auto after = FolderLock::take_waiting(folder, std::chrono::seconds(5));
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after);
    EXPECT_TRUE(fs::is_regular_file(folder / std::string(utils::kFolderLockName)));
}

TEST(FolderLock, AFifoInTheLockFilesPlaceIsAnErrorAtOnce) {
    files_test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / std::string(utils::kFolderLockName)).c_str(), 0600), 0);
    const auto began = std::chrono::steady_clock::now();
    auto taken = FolderLock::try_take(dir.path());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().message().find("launcher.lock: not a regular file"), std::string::npos)
        << taken.error().message();
}

}  // namespace folder_lock_test
}  // namespace
