// The launcher folder's lock: shared within a process (every State of a test program on one
// folder holds it), exclusive between processes (a launcher of this version, and another
// program's flock on the lock file as launchers of the last version take it), kept whatever
// happens to the lock file while held, let go by the kernel when the holder is killed (no stale
// lock), and refusing at once a lock file's name that holds no regular file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "fakes/self_child.hpp"
#include "utils/files_test_util.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/folder_lock.hpp"

namespace {
namespace folder_lock_test {

namespace fs = std::filesystem;
using utils::FolderLock;
using utils::LockFile;

// The folder (and "with" or "without" the lock file) the child below locks; its pipes at 50, 51.
constexpr const char* kChildFolder = "TDX_TEST_FOLDER_LOCK_CHILD";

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

// Whether such a program could take the lock now (it lets it go again at once).
bool last_version_launcher_gets_in(const fs::path& folder) {
    const pid_t holder = holder_process(folder);
    if (holder <= 0) return false;
    ::kill(-holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    return true;
}

// Run only as the child of the test below: takes the lock as a launcher of this version does,
// says "y" once it holds it, and holds it until its parent closes the other pipe.
TEST(FolderLockChild, HoldsTheLockUntilItsParentLetsGo) {
    const char* what = std::getenv(kChildFolder);
    if (!what) GTEST_SKIP() << "runs only as the child of FolderLock.ALauncherHoldingTheFolder...";
    const std::string text = what;
    const auto bar = text.rfind('|');
    auto taken = FolderLock::try_take(text.substr(0, bar),
                                      text.substr(bar + 1) == "with" ? LockFile::With : LockFile::Without);
    const char answer = taken && *taken ? 'y' : 'n';
    ASSERT_EQ(::write(50, &answer, 1), 1);
    char ignored = 0;
    while (::read(51, &ignored, 1) < 0 && errno == EINTR) {
    }
}

// A launcher of this version in a process of its own, holding the lock of `folder` until the
// object goes.
class OtherLauncher {
public:
    OtherLauncher(const fs::path& folder, LockFile lock_file) {
        int report[2], wait[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0) return;
        const std::string what = folder.string() + (lock_file == LockFile::With ? "|with" : "|without");
        pid_ = self_child::spawn("FolderLockChild.*", {std::string(kChildFolder) + "=" + what},
                                 {{report[1], 50}, {wait[0], 51}});
        ::close(report[1]);
        ::close(wait[0]);
        wait_fd_ = wait[1];
        pollfd pfd{report[0], POLLIN, 0};
        char answer = 0;
        holding_ = pid_ > 0 && ::poll(&pfd, 1, 120'000) == 1 && ::read(report[0], &answer, 1) == 1 && answer == 'y';
        ::close(report[0]);
    }
    ~OtherLauncher() {
        ::close(wait_fd_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int wait_fd_ = -1;
    bool holding_ = false;
};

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
        EXPECT_FALSE(last_version_launcher_gets_in(folder));
    }
    // Every handle gone: let go. A launcher of the last version, which locks only the file,
    // keeps this one out too.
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

// A start takes the launcher folder's own lock first and its lock file last: the file is made
// and locked only when asked, and not when a launcher of the last version holds it.
TEST(FolderLock, TheLockFileIsAddedToAFolderHeldWithoutIt) {
    files_test::TempDir dir;
    const fs::path folder = dir / "launcher";
    const fs::path lock_file = folder / std::string(utils::kFolderLockName);
    {
        auto bare = FolderLock::try_take(folder, LockFile::Without);
        ASSERT_TRUE(bare && *bare);
        EXPECT_FALSE(fs::exists(lock_file));
        auto whole = FolderLock::try_take(folder, LockFile::With);
        ASSERT_TRUE(whole && *whole);
        EXPECT_TRUE(fs::is_regular_file(lock_file));
        EXPECT_FALSE(last_version_launcher_gets_in(folder));
    }
    const pid_t holder = holder_process(folder);
    ASSERT_GT(holder, 0);
    {
        auto bare = FolderLock::try_take(folder, LockFile::Without);
        ASSERT_TRUE(bare && *bare);  // launchers of the last version never lock the folder itself
        auto whole = FolderLock::try_take(folder, LockFile::With);
        ASSERT_TRUE(whole);
        EXPECT_FALSE(*whole);
    }
    ::kill(-holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// The lock is on the folder itself: a lock file deleted or replaced while another launcher runs
// lets no second one in, and the start that is kept out creates nothing. A game-data folder is
// locked without a lock file.
TEST(FolderLock, ALauncherHoldingTheFolderKeepsOthersOutWhateverHappensToTheLockFile) {
    struct Case {
        const char* name;
        LockFile held_with;
        std::function<void(const fs::path& lock_file)> change;
        bool lock_file_after;  // whether the lock file's name holds a file after the refused start
    };
    const std::vector<Case> cases = {
        {"left as it is", LockFile::With, [](const fs::path&) {}, true},
        {"deleted", LockFile::With, [](const fs::path& f) { fs::remove(f); }, false},
        {"replaced by another file",
         LockFile::With,
         [](const fs::path& f) {
             files_test::write_file(f.parent_path() / "restored", "");
             fs::rename(f.parent_path() / "restored", f);
         },
         true},
        {"a game-data folder, no lock file", LockFile::Without, [](const fs::path&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files_test::TempDir dir;
        const fs::path folder = dir / "root";
        const fs::path lock_file = folder / std::string(utils::kFolderLockName);
        OtherLauncher other(folder, c.held_with);
        ASSERT_TRUE(other.holding());
        EXPECT_EQ(fs::exists(lock_file), c.held_with == LockFile::With);
        c.change(lock_file);
        for (const LockFile asked : {LockFile::With, LockFile::Without}) {
            auto second = FolderLock::try_take(folder, asked);
            ASSERT_TRUE(second) << second.error().message();
            EXPECT_FALSE(*second);
        }
        EXPECT_EQ(fs::exists(lock_file), c.lock_file_after);
    }
}

TEST(FolderLock, ALockFileThatIsNoRegularFileIsRefusedAtOnceNamingWhatItIs) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock_file)> make;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "a FIFO"},
        {"a link to a file",
         [](const fs::path& f) {
             files_test::write_file(f.parent_path().parent_path() / "elsewhere", "keep");
             fs::create_symlink(f.parent_path().parent_path() / "elsewhere", f);
         },
         "a symbolic link"},
        {"a dangling link", [](const fs::path& f) { fs::create_symlink("/nonexistent/launcher.lock", f); },
         "a symbolic link"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "a folder"},
        {"a socket", [](const fs::path& f) { ASSERT_TRUE(fs_fixture::make_socket_at(f)); }, "a socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files_test::TempDir dir;
        const fs::path folder = dir / "root";
        fs::create_directory(folder);
        const fs::path lock_file = folder / std::string(utils::kFolderLockName);
        c.make(lock_file);
        const auto began = std::chrono::steady_clock::now();
        auto taken = FolderLock::try_take(folder);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
        ASSERT_FALSE(taken);
        EXPECT_NE(taken.error().message().find(lock_file.string() + ": not a regular file but " + c.said),
                  std::string::npos)
            << taken.error().message();
        // Nothing taken: the folder is free for the start after the mend.
        fs::remove(lock_file);
        auto mended = FolderLock::try_take(folder);
        ASSERT_TRUE(mended && *mended);
        if (fs::exists(dir / "elsewhere")) { EXPECT_EQ(files_test::read_file(dir / "elsewhere"), "keep"); }
    }
}

}  // namespace folder_lock_test
}  // namespace
