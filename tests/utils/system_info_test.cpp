/*
 * Checks the figure for total memory in whole MiB, first as parsed from meminfo text, then as read
 * from a file and cached. The parser takes a string, so odd inputs need no files, while the cache
 * is given its reader as a callable, so the test can count the reads.
 */
#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include <atomic>
#include <thread>
#include <vector>

#include "utils/fs_fixture.hpp"

#include "utils/system_info.hpp"
#include "test_paths.hpp"

namespace {

using utils::system_info::meminfo_total_mb;
using utils::system_info::total_ram_mb;

TEST(SystemInfo, MeminfoTotalTable) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> mb;
    };
    // The kB figure is divided by 1024 and the fraction dropped: 16778239 / 1024 is just under
    // 16385 and gives 16384. The line may stand second, but a number and the kB unit are required.
    const Case cases[] = {
        {"MemTotal:       16777216 kB\nMemFree:  1 kB\n", 16384},
        {"MemFree:  1 kB\nMemTotal: 16778239 kB\n", 16384},  // rounded down
        {"MemTotal: 1023 kB\n", 0},
        {"MemTotal: 7340032 kB", 7168},
        {"MemFree: 1 kB\n", std::nullopt},
        {"MemTotal: lots kB\n", std::nullopt},
        {"MemTotal: 1024 MB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(meminfo_total_mb(c.text), c.mb) << c.text;
}

TEST(SystemInfo, TotalRamMatchesTheKernelAndIsStable) {
    struct sysinfo info {};
    ASSERT_EQ(sysinfo(&info), 0);
    // totalram counts units of mem_unit bytes; the shift by 20 turns the bytes into MiB.
    const std::uint64_t expected = (static_cast<std::uint64_t>(info.totalram) * info.mem_unit) >> 20;

    std::vector<std::uint64_t> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed, and the slots are read after the
    // joins.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = total_ram_mb(); });
    for (auto& t : threads) t.join();
    for (auto v : seen) EXPECT_EQ(v, seen.front());
    EXPECT_EQ(total_ram_mb(), seen.front());
    EXPECT_EQ(seen.front(), expected);
}

TEST(SystemInfo, TotalRamIsReadOnceFromTheMeminfoFile) {
    const std::filesystem::path fixture = std::filesystem::path(TDX_TEST_FIXTURES) / "system" / "meminfo_16g.txt";
    EXPECT_EQ(utils::system_info::read_total_ram_mb(fixture), 16384u);

    // The cache reads its own copy, which then "grows" as hot-plugged memory would.
    fs_fixture::TempDir tmp;
    const auto meminfo = tmp / "meminfo";
    std::filesystem::copy_file(fixture, meminfo);
    std::atomic<int> reads{0};
    utils::system_info::OnceFigure cache([&] {
        ++reads;
        return utils::system_info::read_total_ram_mb(meminfo);
    });
    std::vector<std::uint64_t> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot, &cache] { slot = cache.get(); });
    for (auto& t : threads) t.join();
    for (auto v : seen) EXPECT_EQ(v, 16384u);
    // Read afresh this would give 32768, so the 16384 below can only be the cached figure.
    fs_fixture::write_file(meminfo, "MemTotal:       33554432 kB\n");
    EXPECT_EQ(cache.get(), 16384u);
    EXPECT_EQ(reads.load(), 1);
}

}  // namespace
