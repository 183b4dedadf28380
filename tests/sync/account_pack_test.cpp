// The account pack against a real "app.db" and game-data folder: made once, never made again
// after the user deleted it, its state file, the launch accounts under concurrency and the
// seeding of a new account's folder from the most recently used one.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "state/db.hpp"
#include "state/app_db_fixture.hpp"
#include "state/state_test_support.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/account_pack.hpp"
#include "utils/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace ap = sync_packs::account_pack;
namespace model = sync_packs::model;
using state_test::TempDir;

// Sets the modification time of `path` (a link's own time is not meant here).
void set_mtime(const fs::path& path, std::int64_t seconds) {
    // Index 0 is the access time and index 1 the modification time; both get whole seconds, so a
    // value read back compares exactly. A failed ASSERT here only leaves this helper, and the
    // calling test goes on.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Nanoseconds since the epoch: 1'000'000 s reads back as 1'000'000'000'000'000. A path that cannot
// be read gives -1, a value no time set by this file's tests has.
std::int64_t mtime_ns(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

class AccountPack : public state_test::AppDbTest {
protected:
    // The account pack's targets as (path, kind as JSON text) pairs, so that one comparison covers
    // paths, link kinds and their options. A failed lookup and a missing pack both give an empty
    // list, which then differs from the expected one.
    std::vector<std::pair<std::string, std::string>> targets() {
        std::vector<std::pair<std::string, std::string>> out;
        auto pack = store_.get_pack(ap::ACCOUNT_PACK_ID);
        if (!pack || !*pack) return out;
        for (const auto& t : (*pack)->targets) out.emplace_back(t.path, jr::to_text(t.kind));
        return out;
    }

    // Built while the fixture is constructed, after the base class and before SetUp. It works on
    // the same database the tests query directly through `db_`.
    state::SyncPackManager store_{db_};
};

TEST_F(AccountPack, EnsureCreatesItOnceAndADeletedPackStaysDeleted) {
    // The capture has to exist before `ensure` runs, since the creation message is checked at the
    // end of this step.
    state_test::ScopedCapture log;
    ASSERT_TRUE(ap::ensure(store_));
    const auto pack = store_.require_pack(ap::ACCOUNT_PACK_ID);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->name, "Konto-Einstellungen");
    EXPECT_EQ(pack->icon, std::nullopt);
    // In path order, as the store lists them. This happens to be the insertion order too, so this
    // comparison alone cannot tell the two apart; the rowid query below does.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"config", R"({"type":"dir_link","adopt":"backup_local"})"},
        {"options.txt",
         R"({"type":"file_merge","format":"minecraft_options","local_keys":["resourcePacks","incompatibleResourcePacks"]})"},
        {"servers.dat", R"({"type":"file_copy"})"},
    };
    EXPECT_EQ(targets(), want);
    // Stored in that order (the listing sorts by path): the rowids tell.
    auto conn = state::pool_of(*db_)->acquire();
    auto stmt = (*conn)->prepare("SELECT path FROM sync_pack_targets ORDER BY rowid");
    std::vector<std::string> inserted;
    // An error ends the loop at its condition, the end of the rows at the break. Either way a
    // short read shows up as a shorter list in the comparison.
    while (auto row = stmt->step()) {
        if (!*row) break;
        inserted.push_back(stmt->column_text(0));
    }
    EXPECT_EQ(inserted, (std::vector<std::string>{"config", "options.txt", "servers.dat"}));
    // The exact text matters here: the flag is on disk as soon as the pack exists, with an empty
    // `launches` object before any launch.
    EXPECT_EQ(state_test::read_file(ap::state_path()), "{\n  \"created\": true,\n  \"launches\": {}\n}");
    EXPECT_TRUE(log->has("Created the built-in sync pack 'Konto-Einstellungen' (6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11)"));

    // Again: nothing new.
    set_mtime(ap::state_path(), 1'000'000);
    // The file was just dated back to 1970, so any rewrite would give it the present time. Equal
    // times therefore prove that nothing was written, without a sleep.
    const auto before = mtime_ns(ap::state_path());
    ASSERT_TRUE(ap::ensure(store_));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_targets"), 3);
    EXPECT_EQ(mtime_ns(ap::state_path()), before);

    // Deleted by the user: stays deleted.
    ASSERT_TRUE(store_.delete_pack(ap::ACCOUNT_PACK_ID));
    // `ensure` succeeds without making anything: the `created` flag in the state file outlives the
    // pack, and that is what keeps the deletion in force.
    ASSERT_TRUE(ap::ensure(store_));
    EXPECT_FALSE(*store_.get_pack(ap::ACCOUNT_PACK_ID));

    // The state file lost: made anew, with new target ids.
    fs::remove(ap::state_path());
    // With neither pack nor flag left, `ensure` cannot tell this from a first start. The pack
    // keeps its fixed id, while its targets get fresh ones; index 0 is "config" in both listings.
    ASSERT_TRUE(ap::ensure(store_));
    const auto again = store_.require_pack(ap::ACCOUNT_PACK_ID);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->targets.size(), 3u);
    EXPECT_NE(again->targets[0].id, pack->targets[0].id);
}

TEST_F(AccountPack, AnExistingPackOnlySetsTheFlag) {
    ASSERT_TRUE(ap::ensure(store_));
    const auto pack = store_.require_pack(ap::ACCOUNT_PACK_ID);
    ASSERT_TRUE(store_.remove_target(ap::ACCOUNT_PACK_ID, pack->targets[0].id));
    // Pack present but flag unset: `ensure` must go by the stored pack, set the flag and leave the
    // targets alone, so 3 less the removed one stays 2.
    ASSERT_TRUE(ap::save_state({false, {}}));
    ASSERT_TRUE(ap::ensure(store_));
    EXPECT_TRUE(ap::load_state().created);
    EXPECT_EQ(store_.require_pack(ap::ACCOUNT_PACK_ID)->targets.size(), 2u) << "a removed target is not restored";
}

TEST_F(AccountPack, StateReaderTable) {
    const auto id = *base::Uuid::parse("11111111-2222-4333-8444-555555555555");
    struct Case {
        const char* text;
        ap::PackState want;
    };
    // Unreadable text or a wrongly typed flag gives the default state, and unknown members are
    // ignored. A bad account key costs only its own entry: the "../../../.ssh" case still reads
    // `created` as true.
    const std::vector<Case> cases = {
        {R"({"created":true})", {true, {}}},
        {R"({"launches":{"11111111-2222-4333-8444-555555555555":"offline"},"other":1})", {false, {{id, "offline"}}}},
        {R"({"created":true,"launches":{}})", {true, {}}},
        {"{not json", {}},
        {R"({"created":"yes"})", {}},
        {R"({"launches":{"not-a-uuid":"offline"}})", {}},
        // An account key becomes a folder name: only 32 lower-case hex digits or "offline".
        {R"({"created":true,"launches":{"11111111-2222-4333-8444-555555555555":"../../../.ssh"}})", {true, {}}},
        {R"({"launches":{"11111111-2222-4333-8444-555555555555":"/etc"}})", {}},
        {R"({"launches":{"11111111-2222-4333-8444-555555555555":"OFFLINE"}})", {}},
        {R"({"launches":{"11111111-2222-4333-8444-555555555555":"0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D"}})", {}},
        {R"({"launches":{"11111111-2222-4333-8444-555555555555":"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4"}})", {}},
        {R"({"launches":{"11111111-2222-4333-8444-555555555555":"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d"}})",
         {false, {{id, "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d"}}}},
        {"[]", {}},
        {"", {}},
    };
    state_test::ScopedCapture log;
    for (const auto& c : cases) {
        state_test::write_file(ap::state_path(), c.text);
        EXPECT_EQ(ap::load_state(), c.want) << c.text;
    }
    // The five are the "../../../.ssh" path, "/etc", "OFFLINE", the upper-case hex key and the one
    // with 31 digits. "not-a-uuid" is not among them, because its account value "offline" is
    // valid.
    EXPECT_EQ(log->count("is not an account key"), 5) << "each dropped key is named in a warning";
    fs::remove(ap::state_path());
    EXPECT_EQ(ap::load_state(), ap::PackState{});
}

TEST_F(AccountPack, RememberLaunch) {
    const auto profile = base::Uuid::new_v4();
    const auto account = *base::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    // The key is the UUID's text without its dashes, 36 characters becoming 32; no account at all
    // maps to "offline".
    EXPECT_EQ(ap::account_key(account), "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d");
    EXPECT_EQ(ap::account_key(std::nullopt), "offline");
    EXPECT_EQ(ap::launch_account(profile), std::nullopt);
    ASSERT_TRUE(ap::remember_launch(profile, std::nullopt));
    EXPECT_EQ(ap::launch_account(profile), "offline");
    // A later launch replaces the profile's entry, so `launch_account` answers the latest account.
    ASSERT_TRUE(ap::remember_launch(profile, account));
    EXPECT_EQ(ap::launch_account(profile), "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d");

    // The same key again does not rewrite the file.
    set_mtime(ap::state_path(), 1'000'000);
    const auto before = mtime_ns(ap::state_path());
    ASSERT_TRUE(ap::remember_launch(profile, account));
    EXPECT_EQ(mtime_ns(ap::state_path()), before);
}

TEST_F(AccountPack, TwentyConcurrentLaunchesKeepTwentyEntries) {
    std::vector<base::Uuid> profiles(20);
    for (auto& p : profiles) p = base::Uuid::new_v4();
    std::vector<std::thread> threads;
    // Every call adds its entry to the same file, so calls that overlapped unguarded could
    // overwrite each other's entries. Each profile id doubles as its account, which gives every
    // entry its own expected value and would expose mixed-up ones.
    for (const auto& p : profiles) threads.emplace_back([&, p] { EXPECT_TRUE(ap::remember_launch(p, p)); });
    for (auto& t : threads) t.join();
    const auto state = ap::load_state();
    EXPECT_EQ(state.launches.size(), 20u);
    for (const auto& p : profiles) EXPECT_EQ(ap::launch_account(p), ap::account_key(p));
}

TEST_F(AccountPack, SeedCopiesTheNewestOtherAccount) {
    utils::Semaphore io(4);
    // No other account: an empty folder.
    ASSERT_TRUE(ap::seed("aaaa", ap::account_dir("aaaa"), io));
    EXPECT_TRUE(fs::is_directory(ap::account_dir("aaaa")));
    EXPECT_TRUE(fs::is_empty(ap::account_dir("aaaa")));

    // Three others: the one whose settings changed last wins, whatever else changed.
    for (const char* key : {"old", "new", "mid"}) {
        state_test::write_file(ap::account_dir(key) / "options.txt", std::string("from ") + key);
        state_test::write_file(ap::account_dir(key) / "config" / "a.cfg", key);
    }
    state_test::write_file(ap::accounts_dir() / "stray-file", "not a folder");
    // An account counts by its latest time: old 2'000, mid 5'000, new 9'000. "old" and "new" share
    // the time of "options.txt", so only "config" puts "new" ahead.
    set_mtime(ap::account_dir("old") / "options.txt", 1'000);
    set_mtime(ap::account_dir("old") / "config", 2'000);
    set_mtime(ap::account_dir("new") / "options.txt", 1'000);
    set_mtime(ap::account_dir("new") / "config", 9'000);
    set_mtime(ap::account_dir("mid") / "options.txt", 5'000);
    set_mtime(ap::account_dir("mid") / "config", 5'000);
    set_mtime(ap::account_dir("aaaa"), 99'999);  // its own folder's time does not count
    // "zzzz" has no folder, so no candidate is left out; the stray file beside the folders must
    // not be taken for an account.
    EXPECT_EQ(ap::newest_other_account("zzzz"), ap::account_dir("new"));
    // 9'000 s times 1'000'000'000 ns.
    EXPECT_EQ(ap::newest_mtime(ap::account_dir("new")), 9'000'000'000'000);
    EXPECT_EQ(ap::newest_mtime(ap::account_dir("aaaa")), 0) << "none of the three: the epoch";

    state_test::ScopedCapture log;
    ASSERT_TRUE(ap::seed("fresh", ap::account_dir("fresh"), io));
    EXPECT_EQ(state_test::read_file(ap::account_dir("fresh") / "options.txt"), "from new");
    EXPECT_EQ(state_test::read_file(ap::account_dir("fresh") / "config" / "a.cfg"), "new");
    EXPECT_TRUE(log->has("Account settings: starting 'fresh' with a copy of 'new'"));

    // A tie: the first listed wins.
    fs::remove_all(ap::account_dir("aaaa"));
    for (const char* key : {"old", "new", "mid", "fresh"}) {
        set_mtime(ap::account_dir(key) / "options.txt", 7'000);
        set_mtime(ap::account_dir(key) / "config", 7'000);
    }
    // Directory order is not specified, so the expected folder comes from a listing of its own.
    // "mid" is skipped as the account asked about, the stray file by `is_directory`.
    std::optional<fs::path> first;
    for (const auto& entry : fs::directory_iterator(ap::accounts_dir()))
        if (!first && entry.is_directory() && entry.path().filename() != "mid") first = entry.path();
    EXPECT_EQ(ap::newest_other_account("mid"), first);
}

}  // namespace
