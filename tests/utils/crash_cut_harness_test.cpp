// The crash-cut harness itself (support/crash_cut.hpp): it counts a folder made and a file
// renamed below the launcher's folders, an open only when it creates or truncates a file, and
// where it cannot find out a call's target (the child's memory unreadable, as where ptrace is
// restricted) the run fails naming why, instead of counting fewer writes and passing.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/crash_cut.hpp"

namespace {
namespace harness_test {

namespace fs = std::filesystem;

// A player's file moved into a new folder: one mkdir and one rename, both below "launcher".
crash_cut::Operation moving_operation() {
    crash_cut::Operation op;
    op.name = "harness-move";
    op.prepare = [](const fs::path& root) {
        fs::create_directories(root / "launcher");
        std::ofstream(root / "launcher" / "a.txt") << "the player's";
    };
    op.start = [](const fs::path& root) {
        crash_cut::Started started;
        started.run = [root]() -> std::optional<std::string> {
            const fs::path from = root / "launcher" / "a.txt";
            const fs::path to = root / "launcher" / "moved" / "a.txt";
            std::error_code ec;
            if (fs::exists(to)) return std::nullopt;
            fs::create_directory(to.parent_path(), ec);
            if (!ec) fs::rename(from, to, ec);
            if (ec) return ec.message();
            return std::nullopt;
        };
        started.stop = [] {};
        return started;
    };
    op.player_files = {"launcher"};
    op.launcher_folders = {"launcher"};
    op.outcome = [](const fs::path& root) {
        return std::string(fs::exists(root / "launcher" / "moved" / "a.txt") ? "moved" : "not moved");
    };
    return op;
}

TEST(CrashCutHarness, Child) {
    if (!crash_cut::child_main(moving_operation())) GTEST_SKIP() << "a child of the CrashCutHarness tests";
}

TEST(CrashCutHarness, CountsTheFolderAndTheRename) {
    const auto report = crash_cut::run_cuts(moving_operation(), {.child_test = "CrashCutHarness.Child", .cuts = 2});
    EXPECT_EQ(report.writes, 2u);
    EXPECT_EQ(report.faults(), 0u);
}

// ---- which opens count ----

// What lies at the opened path before the open.
enum class There { Nothing, AFile, ALinkLeadingNowhere };

struct OpenCase {
    const char* name;
    There there;
    int flags;  // -1: creat()
    bool counted;
};

// Opens for writing: only those that create or truncate a file change the disk. Opening a file
// that is there (as SQLite does for each new connection) changes nothing.
const OpenCase kOpenCases[] = {
    {"a file there, opened to write", There::AFile, O_WRONLY, false},
    {"a file there, opened to read and write, create if missing", There::AFile, O_RDWR | O_CREAT, false},
    {"a file there, opened to create it only if missing (fails)", There::AFile, O_WRONLY | O_CREAT | O_EXCL, false},
    {"a file there, truncated", There::AFile, O_WRONLY | O_TRUNC, true},
    {"a file there, creat()", There::AFile, -1, true},
    {"nothing there, created", There::Nothing, O_WRONLY | O_CREAT, true},
    {"nothing there, created only if missing", There::Nothing, O_WRONLY | O_CREAT | O_EXCL, true},
    {"a link leading nowhere, followed and its target created", There::ALinkLeadingNowhere, O_WRONLY | O_CREAT, true},
};

constexpr const char* kOpenCaseVariable = "TDX_HARNESS_OPEN_CASE";

// One open of "launcher/f" as the case says, then a folder made (so every run counts a write).
crash_cut::Operation opening_operation(const OpenCase& c) {
    crash_cut::Operation op;
    op.name = "harness-open";
    op.prepare = [c](const fs::path& root) {
        fs::create_directories(root / "launcher");
        if (c.there == There::AFile) std::ofstream(root / "launcher" / "f") << "there";
        if (c.there == There::ALinkLeadingNowhere) fs::create_symlink("g", root / "launcher" / "f");
    };
    op.start = [c](const fs::path& root) {
        crash_cut::Started started;
        started.run = [c, root]() -> std::optional<std::string> {
            const fs::path f = root / "launcher" / "f";
            // Whether the open succeeds does not matter: it is counted or not before it runs.
            const int fd = c.flags < 0 ? ::creat(f.c_str(), 0644) : ::open(f.c_str(), c.flags | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
            std::error_code ec;
            fs::create_directory(root / "launcher" / "made", ec);
            return std::nullopt;
        };
        started.stop = [] {};
        return started;
    };
    op.launcher_folders = {"launcher"};
    op.outcome = [](const fs::path& root) { return std::string(fs::exists(root / "launcher" / "made") ? "made" : "not made"); };
    return op;
}

TEST(CrashCutHarness, OpenChild) {
    const char* index = std::getenv(kOpenCaseVariable);
    if (!index || !crash_cut::child_main(opening_operation(kOpenCases[std::atoi(index)])))
        GTEST_SKIP() << "a child of CrashCutHarness.CountsAnOpenOnlyWhenItCreatesOrTruncates";
}

TEST(CrashCutHarness, CountsAnOpenOnlyWhenItCreatesOrTruncates) {
    for (std::size_t i = 0; i < std::size(kOpenCases); ++i) {
        const OpenCase& c = kOpenCases[i];
        SCOPED_TRACE(c.name);
        ::setenv(kOpenCaseVariable, std::to_string(i).c_str(), 1);
        const auto report = crash_cut::run_cuts(opening_operation(c), {.child_test = "CrashCutHarness.OpenChild", .cuts = 1});
        EXPECT_EQ(report.writes, c.counted ? 2u : 1u);
        EXPECT_EQ(report.faults(), 0u);
    }
    ::unsetenv(kOpenCaseVariable);
}

TEST(CrashCutHarness, FailsNamingWhyWhereItCannotReadTheChildsMemory) {
    crash_cut::testing::make_memory_unreadable(EPERM);
    ::testing::TestPartResultArray failures;
    crash_cut::Report report;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        report = crash_cut::run_cuts(moving_operation(), {.child_test = "CrashCutHarness.Child", .cuts = 2});
    }
    crash_cut::testing::make_memory_unreadable(0);
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find("uncut run: the write counter cannot count every kind of write: "), std::string::npos)
        << message;
    EXPECT_NE(message.find("/mem cannot be opened (Operation not permitted)"), std::string::npos) << message;
    // No cut is tried on a count that cannot be trusted.
    EXPECT_EQ(report.runs.size(), 1u);
    EXPECT_EQ(report.faults(), 1u);
}

}  // namespace harness_test
}  // namespace
