// Backups of state files: real files in a temporary game-data folder, the test's own clock
// and file times set by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "config/config.hpp"
#include "utils/backup_utils.hpp"
#include "utils/runtime.hpp"
#include "base/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using namespace utils::backup_utils;
using namespace std::chrono;

// A time point in UTC, at noon unless an hour is given. at(2024, 3, 1) is 1709294400 in Unix
// seconds, the number NameAndRecordFormat expects in a backup's name.
sys_seconds at(int y, unsigned m, unsigned d, int hour = 12) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hour};
}

// Replaces the whole content and makes missing parent folders first. The stream is a temporary, so
// it is flushed and closed when the statement ends, and code that next reads the file's size,
// bytes or time sees the finished file.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file clock may count from another epoch than the system clock, so the time goes through
// from_sys before it is cut to the file clock's own tick.
void set_mtime(const fs::path& p, system_clock::time_point t) {
    fs::last_write_time(p, time_point_cast<fs::file_time_type::duration>(fs::file_time_type::clock::from_sys(t)));
}

class Backups : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh UUID gives each test its own folder, so parallel or aborted runs do not meet
        // each other's backups.
        root_ = fs::temp_directory_path() / ("tdx-backup-" + base::Uuid::new_v4().to_simple_string());
        // The override is held by the config module and outlives the fixture object, which is why
        // TearDown has to clear it.
        config::update_custom_game_dir(root_ / "gamedata");
        source_ = root_ / "launcher" / "profiles.json";
        // Three bytes long, which is where file_size=3 in the records comes from.
        write(source_, "[1]");
    }
    void TearDown() override {
        config::update_custom_game_dir(std::nullopt);
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }

    // A backup of `source` placed by hand, as create_backup names and records it.
    fs::path place(const fs::path& source, std::string_view category, system_clock::time_point t,
                   const std::string& content = "[1]") {
        const fs::path folder = root_ / "gamedata" / "backups" / std::string(category);
        // The name carries whole seconds, rounded down, so a time with a fraction still gives an
        // integer.
        const auto secs = floor<seconds>(t).time_since_epoch().count();
        const fs::path p = folder / (source.filename().string() + "." + std::to_string(secs) + "." +
                                     base::Uuid::new_v4().to_simple_string() + ".backup");
        write(p, content);
        // The record holds just the plain path line that ties the copy to its source. There is no
        // original_path_encoded line here, and AnyPathFindsItsSeries relies on that for its last
        // check.
        write(fs::path(p.string() + ".meta"), "original_path=" + source.string() + "\nbackup_time=x\nfile_size=3\n");
        // Must come after the content is written, since writing would set the time to the real
        // present. Name and file time now agree on t.
        set_mtime(p, t);
        return p;
    }
    // The paths of one source's backups as a set, so tests compare them without regard to order. A
    // listing that fails gives an empty set, so checks that expect a size above zero catch it.
    std::set<fs::path> series(const fs::path& source, std::string_view category) {
        std::set<fs::path> out;
        const auto list = list_backups(source, category);
        if (!list) return out;
        for (const auto& [p, t] : *list) out.insert(p);
        return out;
    }

    fs::path root_;
    fs::path source_;
    // Starts at noon on 2024-03-01 and moves when a test calls advance or set_now, so intervals
    // and ages do not depend on how long the test takes.
    utils::ManualClock clock_{at(2024, 3, 1)};
};

TEST_F(Backups, MinimumIntervalAndIdenticalBytes) {
    BackupPolicy policy;
    auto first = create_backup(source_, policy, "profiles", clock_);
    ASSERT_TRUE(first) << first.error().message();
    // The bytes must differ from the first copy here. Otherwise the skip at 59 s could come from
    // the identical-content rule and would prove nothing about the interval.
    write(source_, "[1,2]");
    clock_.advance(seconds(59));
    EXPECT_EQ(*create_backup(source_, policy, "profiles", clock_), *first) << "59 s: skipped";
    clock_.advance(seconds(1));
    auto second = create_backup(source_, policy, "profiles", clock_);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first) << "60 s: made";
    // Forty days rule out the minimum interval as the reason for the next skip. The source has not
    // changed since the second backup, so equal bytes are what is left.
    clock_.advance(hours(24 * 40));
    EXPECT_EQ(*create_backup(source_, policy, "profiles", clock_), *second) << "same bytes: skipped however old";
    EXPECT_EQ(series(source_, "profiles").size(), 2u);
}

TEST_F(Backups, NameAndRecordFormat) {
    // The half second tells two precisions apart: the name is cut to 1709294400, while the record
    // keeps .500.
    clock_.set_now(at(2024, 3, 1) + milliseconds(500));
    auto made = create_backup(source_, BackupPolicy{}, "profiles", clock_);
    ASSERT_TRUE(made);
    const std::string name = made->filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(profiles\.json\.1709294400\.[0-9a-f]{32}\.backup)"))) << name;
    std::string encoded;
    // Builds the expected encoding for the temporary path: a space becomes %20, a percent sign
    // %25, and other characters stay as they are.
    for (const char c : source_.native()) encoded += c == ' ' || c == '%' ? fmt::format("%{:02X}", c) : std::string(1, c);
    EXPECT_EQ(read(fs::path(made->string() + ".meta")),
              "original_path=" + source_.string() + "\noriginal_path_encoded=" + encoded +
                  "\nbackup_time=2024-03-01T12:00:00.500+00:00\nfile_size=3\n");
    // A name that is not valid UTF-8 and a path with no file name at all both fall back to the
    // same placeholder.
    EXPECT_EQ(backup_name(fs::path("/x/\xff\xfe")), "unknown");
    EXPECT_EQ(backup_name(fs::path("/")), "unknown");
    auto missing = create_backup(root_ / "nope.json", BackupPolicy{}, "profiles", clock_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Other error: Source file does not exist: " + (root_ / "nope.json").string());
}

TEST_F(Backups, CountModeKeepsTenThenDropsOlderThanMaxAge) {
    const auto now = clock_.now();
    std::vector<fs::path> made;
    // Index i is also the age in thousands of seconds: made[0] is the newest, made[11] is 11000 s
    // old.
    for (int i = 0; i < 12; ++i) made.push_back(place(source_, "sync", now - seconds(1000 * i)));
    BackupPolicy policy = sync_policy();
    // A limit that falls inside the ten copies kept by count, so both rules have something to
    // delete in one pass.
    policy.max_age_secs = 5000;
    ASSERT_TRUE(cleanup_old_backups("sync", source_, policy, clock_));
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(fs::exists(made[i]), i <= 5) << i;  // 10 and 11 by count, 6..9 by age; 5 is exactly 5000 s old
        // The record has to go together with its backup, so no .meta file is left without one.
        EXPECT_EQ(fs::exists(made[i].string() + ".meta"), i <= 5) << i;
    }
}

TEST_F(Backups, GenerationalTable) {
    // survive[i] is the expected fate of the backup placed at times[i], so both lists need the
    // same order and length.
    struct Case {
        const char* name;
        GfsRetention gfs;
        std::vector<sys_seconds> times;
        std::vector<bool> survive;
    };
    const auto now = at(2024, 3, 1);
    std::vector<sys_seconds> ten_old;
    // All are more than a year old, 400 to 409 days, yet the default retention leaves them because
    // there are just ten.
    for (int i = 0; i < 10; ++i) ten_old.push_back(now - days(400 + i));
    std::vector<sys_seconds> recent_and_three = {};
    // Ten copies from 1 to 10 minutes old come first, so the three older ones that follow are
    // beyond the ten newest and have to be judged by their day.
    for (int i = 0; i < 10; ++i) recent_and_three.push_back(now - minutes(i + 1));
    // Midnight of 2024-02-10. The hours added below stay inside that one UTC day, and the 12:00
    // copy, the newest of the three, is the one expected to survive.
    const auto day20 = floor<days>(now - days(20));
    for (int h : {12, 11, 10}) recent_and_three.push_back(time_point_cast<seconds>(day20 + hours(h)));
    std::vector<bool> ten_true(10, true);
    std::vector<bool> recent_expect(10, true);
    recent_expect.insert(recent_expect.end(), {true, false, false});

    // The last two cases set a single non-zero field, so one kind of period decides alone. With
    // weeks, Sunday 09:00 loses to Sunday 18:00, while Saturday survives because a week starts on
    // Sunday. With months, February 1 loses to February 15, while January 31, a day earlier,
    // survives.
    const Case cases[] = {
        {"ten or fewer untouched", GfsRetention{}, ten_old, ten_true},
        {"three of one day 20 days ago", GfsRetention{}, recent_and_three, recent_expect},
        // 2024-01-06 is a Saturday, the 7th a Sunday: different weeks.
        {"saturday and sunday", GfsRetention{0, 0, 100, 0},
         {at(2024, 1, 7, 18), at(2024, 1, 7, 9), at(2024, 1, 6, 20)},
         {true, false, true}},
        {"months", GfsRetention{0, 0, 0, 12},
         {at(2024, 2, 15), at(2024, 2, 1), at(2024, 1, 31)},
         {true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Every case uses the same source and category, so copies left by the previous case would
        // join this one's series and change the counts.
        fs::remove_all(root_ / "gamedata" / "backups", ec);
        std::vector<fs::path> made;
        for (auto t : c.times) made.push_back(place(source_, "profiles", t));
        clock_.set_now(now);
        ASSERT_TRUE(cleanup_old_backups_generational(source_, c.gfs, "profiles", clock_));
        for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(fs::exists(made[i]), c.survive[i]) << i;
    }
}

TEST_F(Backups, RestorePrefersNewestNonEmptyArrayAndKeepsTheDamagedFile) {
    const auto now = clock_.now();
    // The newest copy parses but is an empty list, so the search has to go on to the next older
    // one. The copy three hours old is usable too and must not be reached.
    place(source_, "profiles", now - hours(1), "[]");
    const auto good = place(source_, "profiles", now - hours(2), "[{\"a\":1}]");
    place(source_, "profiles", now - hours(3), "[{\"b\":2}]");
    write(source_, "{damaged");
    auto restored = restore_from_backup(source_, "profiles", clock_);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored, good);
    EXPECT_EQ(read(source_), "[{\"a\":1}]");
    // The unreadable target is moved aside under its stem plus the clock's time, here noon on
    // 2024-03-01, so its bytes are not lost.
    EXPECT_EQ(read(source_.parent_path() / "profiles.corrupted.20240301_120000"), "{damaged");

    // No backup holds a list that reads: nothing is restored, the target stays as it is.
    fs::remove_all(root_ / "gamedata" / "backups");
    // Three ways to be unusable: broken JSON, an empty list, and a byte that is not UTF-8.
    place(source_, "profiles", now - hours(1), "{x");
    place(source_, "profiles", now - hours(2), "[]");
    place(source_, "profiles", now - hours(3), "[\xff]");
    write(source_, "{damaged again");
    auto unreadable = restore_from_backup(source_, "profiles", clock_);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(),
              "Other error: No backup of '" + source_.string() + "' holds a readable profile list");
    EXPECT_EQ(read(source_), "{damaged again");
    // Another category takes the newest whatever it holds; no target: nothing kept aside.
    const auto newest = place(source_, "sync", now - hours(1), "{x");
    fs::remove(source_);
    EXPECT_EQ(*restore_from_backup(source_, "sync", clock_), newest);
    EXPECT_EQ(read(source_), "{x");

    // A source without any backup gets a different message from one whose backups are all
    // unusable.
    auto none = restore_from_backup(root_ / "other.json", "profiles", clock_);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Other error: No backup found for '" + (root_ / "other.json").string() + "'");
}

// One series per source path: two "options.txt" in one category never skip or prune each
// other, and "profiles.json.migrated" is not part of the series of "profiles.json".
TEST_F(Backups, SeriesBelongToOneSourcePath) {
    const fs::path a = root_ / "instances" / "a" / "options.txt";
    const fs::path b = root_ / "instances" / "b" / "options.txt";
    // Same file name, same bytes and the same category: the folder is the one thing that tells the
    // two sources apart.
    write(a, "fov:1");
    write(b, "fov:1");
    const BackupPolicy policy = sync_policy();
    auto from_a = create_backup(a, policy, "sync", clock_);
    clock_.advance(seconds(10));
    auto from_b = create_backup(b, policy, "sync", clock_);
    ASSERT_TRUE(from_a && from_b);
    EXPECT_NE(*from_a, *from_b) << "b is backed up although a was 10 s earlier with the same bytes";
    EXPECT_EQ(series(a, "sync"), std::set<fs::path>{*from_a});
    EXPECT_EQ(series(b, "sync"), std::set<fs::path>{*from_b});

    // Twelve more of b prune only b's series.
    for (int i = 0; i < 12; ++i) {
        // A minute's wait and new text each round get past both skip rules, so each call makes a
        // copy. With the first one b reaches 13, and pruning brings it to ten.
        clock_.advance(seconds(60));
        write(b, "fov:" + std::to_string(i + 2));
        ASSERT_TRUE(create_backup(b, policy, "sync", clock_));
    }
    EXPECT_EQ(series(b, "sync").size(), 10u);
    // The copy of a is the oldest in the shared folder, so it would be the first to go if pruning
    // counted both sources together.
    EXPECT_TRUE(fs::exists(*from_a));

    // Its backups start with "profiles.json." as well, so matching by that prefix alone would put
    // them in the wrong series.
    const fs::path migrated = source_.parent_path() / "profiles.json.migrated";
    write(migrated, "[2]");
    ASSERT_TRUE(create_backup(source_, BackupPolicy{}, "profiles", clock_));
    ASSERT_TRUE(create_backup(migrated, BackupPolicy{}, "profiles", clock_));
    EXPECT_EQ(series(source_, "profiles").size(), 1u);
    EXPECT_EQ(series(migrated, "profiles").size(), 1u);
}

// Any source path reads back from its record: one holding a line break (or a byte that is not
// UTF-8) finds its series, so a second call within the interval makes no new copy, pruning
// keeps the count, and listing and restoring find the copies. A record of an earlier version,
// with its "original_path=" line only, still names its source.
TEST_F(Backups, AnyPathFindsItsSeries) {
    const BackupPolicy policy = sync_policy();
    // A line break would split a record made of lines, 0xff is not valid UTF-8, and the last path
    // holds the two characters that the encoding itself escapes.
    for (const fs::path& source : {root_ / "inst\nances" / "a" / "options.txt", root_ / "inst\xff" / "options.txt",
                                   root_ / "100% sure" / "options.txt"}) {
        SCOPED_TRACE(source.native());
        write(source, "fov:1");
        auto first = create_backup(source, policy, "sync", clock_);
        ASSERT_TRUE(first) << first.error().message();
        clock_.advance(seconds(10));
        // New bytes, so that the skip below can come from the interval alone.
        write(source, "fov:2");
        EXPECT_EQ(*create_backup(source, policy, "sync", clock_), *first) << "10 s later: the newest copy stands";
        for (int i = 0; i < 12; ++i) {
            clock_.advance(seconds(60));
            write(source, "fov:" + std::to_string(i + 3));
            ASSERT_TRUE(create_backup(source, policy, "sync", clock_));
        }
        EXPECT_EQ(series(source, "sync").size(), 10u);
        write(source, "damaged");
        auto restored = restore_from_backup(source, "sync", clock_);
        ASSERT_TRUE(restored) << restored.error().message();
        // The last round had i = 11 and wrote "fov:14", so the newest copy is the one restored.
        EXPECT_EQ(read(source), "fov:14");
    }
    const fs::path old_source = root_ / "instances" / "old" / "options.txt";
    write(old_source, "fov:1");
    const fs::path earlier = place(old_source, "sync", clock_.now() - hours(1));
    EXPECT_EQ(series(old_source, "sync"), std::set<fs::path>{earlier});
}

TEST_F(Backups, ListingCreatesTheFolderAndSafeWriteBacksUpFirst) {
    // The folder does not exist yet: listing gives an empty result, not an error.
    EXPECT_TRUE(list_backups(source_, "profiles")->empty());
    EXPECT_TRUE(fs::is_directory(root_ / "gamedata" / "backups" / "profiles"));

    const fs::path file = root_ / "instances" / "a" / "options.txt";
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(safe_write_with_backup(file, "new", "sync", sync_policy(), clock_));  // no file: no backup
    EXPECT_TRUE(series(file, "sync").empty());
    // The clock has not moved, but the first call left no copy, so there is no earlier backup for
    // the interval to count from.
    ASSERT_TRUE(safe_write_with_backup(file, "newer", "sync", sync_policy(), clock_));
    EXPECT_EQ(read(file), "newer");
    ASSERT_EQ(series(file, "sync").size(), 1u);
    // The copy holds what was in the file before the second write.
    EXPECT_EQ(read(*series(file, "sync").begin()), "new");

    // A file where the category folder should be: the backup fails and nothing is written.
    write(root_ / "gamedata" / "backups" / "blocked", "x");
    auto r = safe_write_with_backup(file, "never", "blocked", sync_policy(), clock_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(read(file), "newer");
}

}  // namespace
