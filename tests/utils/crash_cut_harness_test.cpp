// The crash-cut harness itself (support/crash_cut.hpp): it counts a folder made and a file
// renamed below the launcher's folders, and where it cannot find out a call's target (the
// child's memory unreadable, as where ptrace is restricted) the run fails naming why, instead
// of counting fewer writes and passing.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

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
