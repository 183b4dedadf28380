/*
 * Checks how free space is found for a path and how a download is judged against it. A lookup
 * first takes the mount table's longest leading mount point, then falls back to statvfs on the
 * path and its parents, and ends in an error if neither answers. The fixture swaps in a made-up
 * mount table and a logger that keeps the module's lines, so tests can see from the log which
 * route was taken. Both are process-wide settings, so they are removed after each fixture test.
 * The tests without the fixture cover formatting, mount table parsing and the real disk.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tandel_logging/log.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/files_test_util.hpp"

namespace ds = utils::disk_space_utils;
using ds::DiskSpace;
using ds::DiskSpaceUtils;
using ds::MountedDisk;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Keeps the module's log lines for the test.
class CaptureLogger : public tandel_logging::Logger {
public:
    // Accepts every level, so a low-level line about a fallback is not dropped before log() sees
    // it.
    bool enabled(tandel_logging::Level, std::string_view) const override { return true; }
    void log(const tandel_logging::Record& r) override {
        std::lock_guard lock(mu_);
        // Only the module under test is kept, and the message is copied into a string of its own,
        // so it outlives the record.
        if (r.target == "utils::disk_space_utils") lines_.emplace_back(r.message);
    }
    // Returns a copy made under the lock, so a test can search it while other threads go on
    // logging.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

// Installs a mount table and a log capture for one test, and takes both away after it.
class DiskSpaceTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the logger starts empty and a line from an
    // earlier test cannot satisfy a later check.
    void SetUp() override { tandel_logging::set_logger(logger_); }
    void TearDown() override {
        // An empty function takes the made-up table away. That is not the same as mounts({}),
        // which installs a lister that reports no disks.
        DiskSpaceUtils::set_mount_lister({});
        tandel_logging::set_logger(nullptr);
    }
    // The lambda keeps its own copy of the table, because it is called long after this parameter
    // is gone.
    void mounts(std::vector<MountedDisk> disks) {
        DiskSpaceUtils::set_mount_lister([disks] { return disks; });
    }
    // Matches whole lines only, so the exact wording and rounding of a log message are part of the
    // test.
    bool logged(const std::string& line) const {
        auto lines = logger_->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::shared_ptr<CaptureLogger> logger_ = std::make_shared<CaptureLogger>();
};

std::uint64_t statvfs_total(const fs::path& p) {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(p.c_str(), &st), 0);
    // Blocks are counted in f_frsize units, with f_bsize used where that is zero. The cast comes
    // before the multiplication so that the product is worked out in 64 bits.
    return static_cast<std::uint64_t>(st.f_frsize ? st.f_frsize : st.f_bsize) * st.f_blocks;
}

TEST(FormatBytes, Table) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1, "1 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {MiB, "1.0 MB"},
        {1536 * MiB, "1.5 GB"},
        {std::uint64_t{1} << 40, "1.0 TB"},
        {std::uint64_t{1} << 50, "1024.0 TB"},
        {~std::uint64_t{0}, "16777216.0 TB"},
    };
    // A unit changes exactly at 1024, so 1023 is still bytes. TB is the last unit, so 2^50 prints
    // as 1024.0 TB, and the largest 64-bit value, close to 2^64, gives 2^24 = 16777216.0 TB.
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ds::format_bytes(bytes), text) << bytes;
}

TEST(MountTable, ParsesEscapesAndKnowsPseudoFileSystems) {
    // Mount tables write special characters as octal escapes: \040 is a space and \011 a tab. The
    // line with a single word has too few fields to be an entry.
    const std::string table =
        "/dev/vda1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw,nosuid 0 0\n"
        "/dev/sdb1 /mnt/My\\040Disk\\011x ext4 rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "broken-line\n"
        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0";
    auto entries = ds::parse_mount_table(table);
    // Six lines give five entries. The broken one takes no slot, so cgroup2 is at index 4.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].mount_point, "/");
    EXPECT_EQ(entries[2].device, "/dev/sdb1");
    EXPECT_EQ(entries[2].mount_point, "/mnt/My Disk\tx");
    EXPECT_EQ(entries[3].fs_type, "tmpfs");
    EXPECT_TRUE(ds::is_pseudo_file_system(entries[1].fs_type));
    EXPECT_TRUE(ds::is_pseudo_file_system(entries[4].fs_type));
    EXPECT_FALSE(ds::is_pseudo_file_system("ext4"));
    EXPECT_FALSE(ds::is_pseudo_file_system("tmpfs"));  // /tmp may be one, and it holds files

    // The machine's own list has the root and no kernel file systems.
    auto disks = DiskSpaceUtils::list_mounted_disks();
    // No lister is installed here, so this reads the mounts of the machine running the test.
    EXPECT_TRUE(std::any_of(disks.begin(), disks.end(), [](const MountedDisk& d) { return d.mount_point == "/"; }));
    EXPECT_FALSE(std::any_of(disks.begin(), disks.end(), [](const MountedDisk& d) { return d.mount_point == "/proc"; }));
}

TEST_F(DiskSpaceTest, LongestLeadingMountPointWins) {
    // The numbers are total and then available. The expected DiskSpace values below put available
    // first, then total, then used.
    mounts({
        {"/", 1000, 400},
        {"/data", 5000, 2000},
        {"/data", 7000, 1000},  // same length, later: never chosen
        {"/dat", 9000, 9000},   // leads "/data" by bytes, not by component
        {"/data/games/saves", 3000, 3000},
    });
    struct Case {
        const char* path;
        DiskSpace expected;
    };
    // For /data the used part is 5000 - 2000 = 3000. /database begins with the same letters as
    // /data but is a different component, so it falls to the root mount.
    const std::vector<Case> cases = {
        {"/data/x/y", {2000, 5000, 3000}},
        {"/data", {2000, 5000, 3000}},
        {"/data/", {2000, 5000, 3000}},
        {"/data/games/x", {2000, 5000, 3000}},
        {"/data/games/saves/world", {3000, 3000, 0}},
        {"/database", {400, 1000, 600}},
        {"/home/me", {400, 1000, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto space = DiskSpaceUtils::get_disk_space(c.path);
        ASSERT_TRUE(space) << space.error().message();
        EXPECT_EQ(*space, c.expected);
    }
    // The amounts are divided by 1024 and rounded: 2000 bytes is 1.95 and prints as 2.0 KB, 5000
    // bytes is 4.88 and prints as 4.9 KB.
    EXPECT_TRUE(logged("sysinfo matched disk for \"/data/x/y\" via mount \"/data\": 2.0 KB available / 4.9 KB total"));
}

TEST_F(DiskSpaceTest, UnusableMountAnswerFallsToStatvfs) {
    files_test::TempDir dir;
    const std::uint64_t real_total = statvfs_total(dir.path());
    // Two answers count as unusable: a total of zero, and more available than the total, as in 101
    // of 100.
    for (auto [total, available] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {100, 101}}) {
        SCOPED_TRACE(total);
        // The root entry holds usable numbers and also leads this path. It is still not used: once
        // the longest match is unusable, the lookup goes straight to statvfs.
        mounts({{"/", 1000, 400}, {dir.path(), total, available}});
        auto space = DiskSpaceUtils::get_disk_space(dir.path());
        ASSERT_TRUE(space);
        EXPECT_EQ(space->total, real_total);
        // Free space can change between two calls, so only its upper bound is checked, while the
        // total is compared exactly.
        EXPECT_LE(space->available, space->total);
        EXPECT_TRUE(logged("sysinfo matched mount \"" + dir.path().string() + "\" for \"" + dir.path().string() +
                           "\" but reported total=" + std::to_string(total) + " available=" +
                           std::to_string(available) + "; deferring to statvfs"));
        EXPECT_TRUE(logged("sysinfo failed for \"" + dir.path().string() + "\", trying statvfs fallback"));
    }
}

TEST_F(DiskSpaceTest, MissingFoldersAreMeasuredAtTheirFirstExistingParent) {
    files_test::TempDir dir;
    // With no mounts listed, statvfs has to give the answer.
    mounts({});
    const fs::path deep = dir / "not" / "yet" / "there";
    auto space = DiskSpaceUtils::get_disk_space(deep);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->total, statvfs_total(dir.path()));
    // The walk goes up one folder at a time and logs a failure for each of the three missing ones
    // before it reaches the temporary folder.
    for (const fs::path& missing : {deep, dir / "not" / "yet", dir / "not"})
        EXPECT_TRUE(logged("statvfs failed for \"" + missing.string() + "\": No such file or directory (os error 2)"))
            << missing;
    auto lines = logger_->lines();
    const std::string success = "statvfs succeeded for \"" + dir.path().string() + "\": ";
    // rfind with position 0 tests for a prefix. The rest of the line holds sizes that depend on
    // the machine.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(success, 0) == 0; }));
}

TEST_F(DiskSpaceTest, UnknownPathIsAnError) {
    mounts({{"/", 1000, 400}});
    // A relative path that does not exist: no mount leads it and statvfs knows none of it.
    const fs::path nowhere = "tdx-no-such-folder-8c1f/below";
    auto space = DiskSpaceUtils::get_disk_space(nowhere);
    ASSERT_FALSE(space);
    EXPECT_EQ(space.error().kind(), ErrorKind::Other);
    EXPECT_EQ(space.error().message(), "Other error: No disk found for path: \"tdx-no-such-folder-8c1f/below\"");
    EXPECT_TRUE(logged("No disk found for path: \"tdx-no-such-folder-8c1f/below\""));
    // The space check passes the lookup's error on unchanged, so a failed lookup is not reported
    // as a full disk.
    auto refused = DiskSpaceUtils::ensure_space_for_download(nowhere, 1, 0.1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), space.error().message());
}

TEST_F(DiskSpaceTest, MarginDecidesTheRequiredRoom) {
    struct Case {
        std::uint64_t needed;
        double margin;
        std::uint64_t available;
        bool fits;
        std::uint64_t required_mb, available_mb, shortfall_mb;
    };
    // Required room is needed plus needed times margin, so 1000 MB at 0.1 needs 1100, and having
    // exactly that much is enough. In the last row the sum would pass the 64-bit limit and stays
    // at the largest value instead. The megabyte figures are cut down, not rounded: one byte short
    // of 1000 MB shows 999 available and a shortfall of 0.
    const std::vector<Case> cases = {
        {1000 * MiB, 0.1, 1100 * MiB, true, 0, 0, 0},
        {1000 * MiB, 0.1, 1099 * MiB, false, 1100, 1099, 1},
        {1000 * MiB, 0.0, 1000 * MiB, true, 0, 0, 0},
        {1000 * MiB, 0.0, 1000 * MiB - 1, false, 1000, 999, 0},
        {1000 * MiB, -0.5, 1000 * MiB, true, 0, 0, 0},          // a negative margin adds nothing
        {1000 * MiB, std::nan(""), 1000 * MiB, true, 0, 0, 0},  // nor does not-a-number
        {~std::uint64_t{0}, 1.0, 1000 * MiB, false, ~std::uint64_t{0} / MiB, 1000, ~std::uint64_t{0} / MiB - 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.needed << " " << c.margin << " " << c.available);
        // The total is larger than every available value in the cases, so the table's answer is
        // accepted and statvfs is not asked.
        mounts({{"/", 4000 * MiB, c.available}});
        auto r = DiskSpaceUtils::ensure_space_for_download("/games/pack", c.needed, c.margin);
        ASSERT_EQ(r.has_value(), c.fits);
        if (c.fits) continue;
        EXPECT_EQ(r.error().kind(), ErrorKind::InsufficientDiskSpace);
        const auto& d = std::get<error::DiskShortage>(r.error().payload());
        EXPECT_EQ(d.path, "/games/pack");
        EXPECT_EQ(d.required_mb, c.required_mb);
        EXPECT_EQ(d.available_mb, c.available_mb);
        EXPECT_EQ(d.shortfall_mb, c.shortfall_mb);
    }
    // The log line is worked out from bytes: 1100 MB and 1099 MB both print as 1.1 GB, and only
    // the shortfall shows the difference. In the next line it shows 1 B where the error's whole
    // megabytes say 0.
    EXPECT_TRUE(logged("Insufficient disk space on \"/games/pack\". Required: 1000.0 MB (+10% buffer = 1.1 GB), "
                       "Available: 1.1 GB, Shortfall: 1.0 MB"));
    EXPECT_TRUE(logged("Insufficient disk space on \"/games/pack\". Required: 1000.0 MB (+0% buffer = 1000.0 MB), "
                       "Available: 1000.0 MB, Shortfall: 1 B"));
}

// Runs without the fixture, so the real mount list and disk are used. The exact sizes are unknown,
// and only relations that hold on any working disk are checked.
TEST(DiskSpace, RealDiskOfATemporaryFolder) {
    files_test::TempDir dir;
    auto space = DiskSpaceUtils::get_disk_space(dir.path());
    ASSERT_TRUE(space) << space.error().message();
    EXPECT_GT(space->total, 0u);
    EXPECT_LE(space->available, space->total);
    EXPECT_TRUE(DiskSpaceUtils::ensure_space_for_download(dir.path(), 1, 0.1));
}

}  // namespace
