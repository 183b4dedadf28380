// The four start-up background jobs on real folders: temp-profile reaping (with the process
// start and live working folders), skin-render pruning on a fake clock, the oversized
// game-log cleanup (plain and gzip markers) and the once-a-day mod-cache clean-up stamp.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>

#include "commands/skin_render_command.hpp"
#include "config/config.hpp"
#include "state/profiles/temp_profiles.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/log_archive.hpp"
#include "state/content/mod_cache_cleanup.hpp"
#include "utils/runtime.hpp"
#include "utils/trash_utils.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;
using fs_fixture::TempDir;
using fs_fixture::write_file;

// Most tests here lay out real files in a temporary game folder, run one job synchronously and
// judge it by what is left on disk and by the captured log lines. Ages come from modification
// times set by hand and from start times or clocks passed to the job, so nothing has to grow old
// for real. The order matters: files are written first, then dated, then the job runs, since a
// later write would make them look new again. The JobsTest fixture supplies the folder and the log
// capture, while the stamp parser is checked without either.
void set_mtime(const fs::path& p, system_clock::time_point t) { ASSERT_TRUE(fs_fixture::set_mtime(p, t)) << p; }

// Counts direct children only, so a folder with files inside is one entry. A missing folder gives
// 0, which lets a test compare counts without first checking that the folder was made.
std::size_t count_entries(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Both the custom game directory and the logger are process-wide, so the fixture points them at
// this test's own folder and capture and resets them afterwards. Without the reset a later test in
// the same process would inherit them.
class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before a test asks for a default path, because the expected defaults below all
        // lie under this folder.
        config::update_custom_game_dir(tmp / "game");
        log = fs_fixture::LogCapture::install();
    }
    void TearDown() override {
        // Detaches the capture before the fixture's members go, so that later log calls do not
        // land in a finished test's list.
        tandel_logging::set_logger(nullptr);
        config::update_custom_game_dir(std::nullopt);
    }
    TempDir tmp;
    std::shared_ptr<fs_fixture::LogCapture> log;
};

// ---- temp-profile reaping ----

TEST_F(JobsTest, ReapingWithoutTheTempFolderLogsNothing) {
    // The folder is deliberately not created: the test covers both the default location and the
    // first start, when nothing has been put there yet.
    auto options = state::temp_profiles::default_temp_reap_options();
    EXPECT_EQ(options.folder, tmp / "game" / "profiles" / "tandelclient" / "temp");
    utils::trash_utils::reap_temp_profiles(options);
    EXPECT_TRUE(log->matching("[temp-reap]").empty());
}

TEST_F(JobsTest, ReapingTrashesLeftoversButKeepsNewAndUsedInstances) {
    const fs::path temp = tmp / "game" / "profiles" / "tandelclient" / "temp";
    // Ten minutes in the past leaves room on both sides: start - 1h is clearly older and start +
    // 1s is newer, yet neither lies in the future.
    const auto start = system_clock::now() - 10min;
    for (const char* name : {"old-a", "old-b"}) write_file(temp / name / "options.txt", "x");
    write_file(temp / "old-file.json", "{}");
    write_file(temp / "fresh" / "options.txt", "x");
    write_file(temp / "running" / "logs" / "latest.log", "x");
    // The dates go on the top-level entries themselves, and only after their contents exist, since
    // creating a file inside a folder updates that folder's modification time. "running" is dated
    // as old as the leftovers, so only the process working in it can save it.
    for (const char* name : {"old-a", "old-b", "old-file.json", "running"}) set_mtime(temp / name, start - 1h);
    set_mtime(temp / "fresh", start + 1s);

    // A game of an earlier run still works in "running/logs".
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves with _exit on failure, so it never runs the parent's test code or exit
        // handlers.
        if (::chdir((temp / "running" / "logs").c_str()) != 0) ::_exit(127);
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The fork returns before the child has changed folder, so the reaping must wait until the
    // process is visible there. The wait is bounded at 200 rounds of 10 ms, about 2 seconds. The
    // child sits in "logs" while the query names its parent, so a working folder deeper down
    // counts as use too.
    for (int i = 0; i < 200 && !utils::trash_utils::used_by_live_process(temp / "running"); ++i)
        std::this_thread::sleep_for(10ms);

    auto options = state::temp_profiles::default_temp_reap_options();
    // Replaces the default start time with the one the dates above were built around.
    options.process_start = start;
    utils::trash_utils::reap_temp_profiles(options);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    EXPECT_FALSE(fs::exists(temp / "old-a"));
    EXPECT_FALSE(fs::exists(temp / "old-b"));
    EXPECT_FALSE(fs::exists(temp / "old-file.json"));
    EXPECT_TRUE(fs::exists(temp / "fresh" / "options.txt"));
    EXPECT_TRUE(fs::exists(temp / "running" / "logs" / "latest.log"));
    // Two folders and one loose file: reaped entries are moved into the trash, not deleted.
    EXPECT_EQ(count_entries(tmp / "game" / "trash" / "temp-profiles"), 3u);
    const auto swept = log->matching("[temp-reap] swept");
    // Stops the test here on any other count, as the lines below index the first element.
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_EQ(swept[0].message, "[temp-reap] swept 3 temp profile(s) into trash");
    EXPECT_EQ(swept[0].target, "utils::trash_utils");
    EXPECT_EQ(swept[0].level, tandel_logging::Level::Info);
}

TEST_F(JobsTest, ReapingGoesOnAfterAFailedEntry) {
    const fs::path temp = tmp / "temp";
    write_file(temp / "a" / "x", "x");
    write_file(temp / "b" / "x", "x");
    const auto start = system_clock::now();
    set_mtime(temp / "a", start - 1h);
    set_mtime(temp / "b", start - 1h);
    // The trash category is a file, so every move fails.
    write_file(tmp / "game" / "trash" / "temp-profiles", "not a folder");
    utils::trash_utils::TempReapOptions options{temp, start, {}};
    utils::trash_utils::reap_temp_profiles(options);
    // One message for each of the two folders shows that the first failure did not end the loop.
    EXPECT_EQ(log->matching("[temp-reap] failed to trash ").size(), 2u);
    // With nothing moved there is no summary line, not one that reports zero.
    EXPECT_TRUE(log->matching("[temp-reap] swept").empty());
}

// ---- skin-render pruning ----

// The renders are the page's (named by a SHA-1 key); whatever else lies there is the player's:
// a custom game directory may have held a "render_cache" of their own.
TEST_F(JobsTest, SkinRendersOlderThanTheLimitGoAndOthersStay) {
    // Checks the default location only; the pruning below gets its own folder and clock as
    // arguments.
    EXPECT_EQ(commands::skin_render_command::cache_dir(), tmp / "game" / "render_cache");
    const fs::path dir = tmp / "renders";
    const auto now = system_clock::time_point(std::chrono::seconds(1'800'000'000));
    utils::ManualClock clock(now);
    const std::string key(40, 'a');
    struct Case {
        std::string name;
        system_clock::time_point modified;
        bool stays;
    };
    // The limit is 30 days of 86,400 s, or 2,592,000 s, and a file must be strictly older to go:
    // the first row sits on the limit and stays, the second is one second past it and goes. The
    // name must match as well: exactly 40 characters before a lower-case extension, so 39, 41,
    // capital letters, ".PNG" and a trailing ".bak" all keep a file of 400 days.
    const Case cases[] = {
        {std::string(40, '1') + ".png", now - 2'592'000s, true},   // exactly 30 days
        {std::string(40, '2') + ".png", now - 2'592'001s, false},  // one second older
        {std::string(40, '3') + ".webp", now - 40 * 24h, false},
        {std::string(40, '4') + ".png", now + 3600s, true},        // dated in the future
        {std::string(40, '5') + ".png", now - 1h, true},
        // The player's, however old: names the page never gives a render.
        {"wallpaper.png", now - 400 * 24h, true},
        {"wallpaper.webp", now - 400 * 24h, true},
        {std::string(40, 'A') + ".png", now - 400 * 24h, true},
        {std::string(39, '6') + ".png", now - 400 * 24h, true},
        {std::string(41, '7') + ".png", now - 400 * 24h, true},
        {std::string(40, '8') + ".PNG", now - 400 * 24h, true},
        {std::string(40, '9') + ".png.bak", now - 400 * 24h, true},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, "png");
        set_mtime(dir / c.name, c.modified);
    }
    // Name and age both qualify here, so only its being a folder protects it.
    fs::create_directories(dir / (key + ".png"));
    set_mtime(dir / (key + ".png"), now - 100 * 24h);  // a folder is never removed as a file

    auto removed = commands::skin_render_command::prune_skin_renders(30, dir, clock);
    ASSERT_TRUE(removed) << removed.error().message();
    // The rows starting with '2' and '3'; the folder and the differently named files are not
    // counted.
    EXPECT_EQ(*removed, 2u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
    EXPECT_TRUE(fs::exists(dir / (key + ".png")));
    EXPECT_EQ(log->matching("Pruned 2 skin renders older than 2592000s").size(), 1u);

    // Zero days counts as one: the two-day-old and the 30-day-old renders go, the recent one stays.
    const std::string two_days = std::string(40, 'b') + ".png";
    write_file(dir / two_days, "png");
    set_mtime(dir / two_days, now - 48h);
    // The cutoff is now 24 hours, so the two removed are the new 48-hour file and the first row,
    // which the 30-day limit had spared.
    EXPECT_EQ(*commands::skin_render_command::prune_skin_renders(0, dir, clock), 2u);
    // Index 4 is the one-hour-old render, so adding rows above it in the table means changing this
    // index.
    EXPECT_TRUE(fs::exists(dir / cases[4].name));
    EXPECT_FALSE(fs::exists(dir / two_days));
    EXPECT_TRUE(fs::exists(dir / "wallpaper.png"));
}

TEST_F(JobsTest, MissingRenderCacheIsQuiet) {
    utils::ManualClock clock;
    auto removed = commands::skin_render_command::prune_skin_renders(30, tmp / "nothing", clock);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 0u);
    // Checks the whole log, not one prefix: a cache that was never made is no reason for even a
    // debug line.
    EXPECT_TRUE(log->lines().empty());
}

// ---- oversized game logs ----

void make_sized(const fs::path& p, std::uint64_t size) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the byte is on file before the
    // resize.
    std::ofstream(p).put('x');
    fs::resize_file(p, size);  // sparse: no real disk space
}

// Failure to open or to read to the end comes back as a bracketed text, so a comparison with the
// expected marker fails and shows the reason.
std::string gunzip(const fs::path& p) {
    gzFile gz = ::gzopen(p.c_str(), "rb");
    if (!gz) return "<not gzip>";
    std::string out;
    char buf[4096];
    int n;
    while ((n = ::gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    // gzread returns 0 at the end of the data and a negative number on an error, and the loop
    // stops on both.
    const bool ok = n == 0;
    ::gzclose(gz);
    return ok ? out : "<gzip error>";
}

TEST_F(JobsTest, OversizedLogsArePurgedToTheMarker) {
    const fs::path root = tmp / "logs" / "game";
    const fs::path session = root / "2024-01-01_12-00-00_abcd";
    make_sized(session / "tdx-process.log", 600ull * 1'048'576);
    make_sized(session / "tdx-process.log.1.gz", 524'288'000);  // exactly the limit: left alone
    // One byte over 500 × 1,048,576 = 524,288,000. The marker expected for it says 500 MB, as the
    // size is cut down to whole megabytes.
    make_sized(session / "tdx-process.log.2.gz", 524'288'001);
    make_sized(root / "other" / "tdx-process.log", 10);
    make_sized(root / "stray-file.log", 600ull * 1'048'576);  // not a session folder

    utils::log_archive::cleanup_oversized_logs(root);

    const std::string marker600 =
        "[TDX] log was 600 MB on launcher start -- contents purged to recover disk space.\n"
        "A mod spammed stdout/stderr during a previous session. Check installed mods for log spam.\n";
    EXPECT_EQ(utils::log_archive::purge_marker(600), marker600);
    EXPECT_EQ(fs_fixture::read_file(session / "tdx-process.log"), marker600);
    EXPECT_EQ(fs::file_size(session / "tdx-process.log.1.gz"), 524'288'000u);
    // A ".gz" rotation stays a gzip file that holds the marker.
    EXPECT_EQ(gunzip(session / "tdx-process.log.2.gz"), utils::log_archive::purge_marker(500));
    EXPECT_EQ(fs::file_size(root / "other" / "tdx-process.log"), 10u);
    EXPECT_EQ(fs::file_size(root / "stray-file.log"), 600ull * 1'048'576);
    EXPECT_EQ(log->matching("[Log Archive] " + (session / "tdx-process.log").string() +
                            " is 600 MB on startup -- purging (runaway stdout/stderr spam, issue #130)")
                  .size(),
              1u);
    // The plain log and the second rotation; the file at the limit, the small one and the stray
    // one cause no purge line.
    EXPECT_EQ(log->matching("-- purging").size(), 2u);
}

// ---- shared mod-cache clean-up ----

TEST(ModCacheStamp, StampTextTable) {
    using state::mod_cache_cleanup::parse_stamp;
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // White space around the number is ignored but not inside it, one sign is allowed, and the
    // whole text must be digits after that. The largest 64-bit value still parses, while one more
    // gives no value instead of wrapping round.
    const Case cases[] = {
        {"1700000000000", 1'700'000'000'000}, {"  42 \n", 42},   {"+5", 5},
        {"-5", -5},                           {"+-5", std::nullopt}, {"", std::nullopt},
        {" \n", std::nullopt},                {"12ab", std::nullopt}, {"abc", std::nullopt},
        {"9223372036854775807", INT64_MAX},   {"9223372036854775808", std::nullopt}, {"1 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_stamp(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(JobsTest, CleanupRunsAtMostOncePerDayAndDefersOnAnEmptyKeepSet) {
    using namespace state::mod_cache_cleanup;
    EXPECT_EQ(last_cleanup_path(), tmp / "game" / "mod_cache_last_cleanup");
    // Times are in milliseconds, so an hour is 3,600 × 1,000 and a day 86,400,000.
    const std::int64_t now = 1'800'000'000'000;
    const std::int64_t hour = 3'600'000;
    struct Case {
        const char* name;
        std::optional<std::string> stamp;
        bool empty_keepset;
        // Whether the clean callback is called, not whether files went: the deferred row has it
        // true, because the empty keep-set is only reported by the clean-up's own result.
        bool cleans;
        std::optional<std::string> stamp_after;  // none: the stamp file is unchanged
        const char* line;
    };
    // The job is skipped when now minus the stamp is under 24 hours. A stamp 48 hours ahead gives
    // a negative difference and so skips too, while text that does not parse is treated like no
    // stamp and the clean-up runs.
    const Case cases[] = {
        {"23 hours ago", std::to_string(now - 23 * hour), false, false, std::nullopt,
         "[mod_cache] startup cleanup skipped (ran <24h ago)"},
        {"25 hours ago", std::to_string(now - 25 * hour), false, true, std::to_string(now),
         "[mod_cache] startup cleanup: deleted 2, failed 1, freed 4096 bytes"},
        {"padded digits", " " + std::to_string(now - hour) + " \n", false, false, std::nullopt,
         "[mod_cache] startup cleanup skipped (ran <24h ago)"},
        {"letters", "soon", false, true, std::to_string(now), "[mod_cache] startup cleanup: deleted 2"},
        {"future", std::to_string(now + 48 * hour), false, false, std::nullopt,
         "[mod_cache] startup cleanup skipped (ran <24h ago)"},
        {"no stamp, empty keep-set", std::nullopt, true, true, std::nullopt,
         "[mod_cache] startup cleanup deferred (empty keep-set)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per row keeps one row's stamp from deciding the next one's outcome.
        const fs::path stamp = tmp / c.name / "mod_cache_last_cleanup";
        if (c.stamp) write_file(stamp, *c.stamp);
        int cleaned = 0;
        CleanupEnv env;
        env.stamp_path = stamp;
        env.now_millis = [&] { return now; };
        // A successful result holding a null state is enough, since the fake clean-up below never
        // looks at it.
        env.get_state = []() -> Result<std::shared_ptr<state::State>> { return std::shared_ptr<state::State>(); };
        env.clean = [&](const std::shared_ptr<state::State>&) -> Result<ModCacheCleanupStats> {
            ++cleaned;
            ModCacheCleanupStats stats;
            // An empty keep-set must leave the stamp unwritten, so that the next start tries
            // again. The other result has one failed file beside two deleted, and the stamp is
            // still written: a partial failure counts as a run.
            if (c.empty_keepset) stats.skipped_empty_keepset = true;
            else stats = ModCacheCleanupStats{10, {"a.jar", "b.jar"}, 4096, {"c.jar"}, false};
            return stats;
        };
        // The capture is shared by all rows, so each row is measured from the count before it and
        // must add exactly one line.
        const auto before = log->lines().size();
        run_startup_cleanup(env);
        EXPECT_EQ(cleaned, c.cleans ? 1 : 0);
        const auto lines = log->lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_TRUE(lines.back().message.starts_with(c.line)) << lines.back().message;
        // Compares the exact text: a new stamp is bare digits, and a skipped run leaves even the
        // padding of the old one in place.
        if (c.stamp_after) EXPECT_EQ(fs_fixture::read_file(stamp), *c.stamp_after);
        else if (c.stamp) EXPECT_EQ(fs_fixture::read_file(stamp), *c.stamp);
        else EXPECT_FALSE(fs::exists(stamp));
    }
}

TEST_F(JobsTest, FailedCleanupLeavesTheStamp) {
    using namespace state::mod_cache_cleanup;
    state::mod_cache_cleanup::CleanupEnv env;
    env.stamp_path = tmp / "stamp";
    // Any fixed time will do, as the test only looks at whether a stamp appears.
    env.now_millis = [] { return std::int64_t{5}; };
    env.get_state = []() -> Result<std::shared_ptr<state::State>> { return std::shared_ptr<state::State>(); };
    env.clean = [](const std::shared_ptr<state::State>&) -> Result<ModCacheCleanupStats> {
        return Err(AppError::other("cache unreadable"));
    };
    run_startup_cleanup(env);
    EXPECT_EQ(log->matching("[mod_cache] startup cleanup failed: Other error: cache unreadable").size(), 1u);
    // No stamp means the next start is not held back for a day by a clean-up that failed.
    EXPECT_FALSE(fs::exists(tmp / "stamp"));

    // Without the state the job ends before any clean-up, the stamp unwritten.
    bool cleaned = false;
    // The same environment is used again with two callbacks replaced; as the first run left no
    // stamp, the job is still due and gets as far as asking for the state.
    env.get_state = []() -> Result<std::shared_ptr<state::State>> { return Err(AppError::other("not ready")); };
    env.clean = [&](const std::shared_ptr<state::State>&) -> Result<ModCacheCleanupStats> {
        cleaned = true;
        return ModCacheCleanupStats{};
    };
    run_startup_cleanup(env);
    EXPECT_FALSE(cleaned);
    EXPECT_EQ(log->matching("[mod_cache] startup cleanup: state unavailable: Other error: not ready").size(), 1u);
    EXPECT_FALSE(fs::exists(tmp / "stamp"));
}

}  // namespace
