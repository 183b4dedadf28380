// The profile manager's start-up, the legacy import, the database snapshots and the store
// commands, with a real "app.db" in a temporary launcher root, a temporary game-data folder,
// the real trash, file times set by the test and a log capture.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/profile_store_command.hpp"
#include "config/config.hpp"
#include "state/db.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/state_test_support.hpp"
#include "utils/backup_utils.hpp"
#include "utils/folder_lock.hpp"
#include "utils/runtime.hpp"
#include "utils/sqlite.hpp"
#include "fakes/self_child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace state::profile_state;
using state::profile_store::ImportReport;
using state_test::read_file;
using state_test::Gate;
using state_test::ScopedCapture;
using state_test::TempDir;
using state_test::write_file;
using namespace std::chrono;

std::string profile_json(const std::string& id, const std::string& name, int mods = 0) {
    std::string mod_list;
    for (int i = 0; i < mods; ++i) {
        if (i) mod_list += ",";
        mod_list += R"({"source":{"type":"local","file_name":")" + name + std::to_string(i) +
                    R"(.jar"},"enabled":true})";
    }
    return R"({"id":")" + id + R"(","name":")" + name + R"(","path":")" + name +
           R"(","game_version":"1.20.1","loader":"fabric","mods":[)" + mod_list + "]}";
}

std::string new_id() { return base::Uuid::new_v4().to_string(); }

// The value of a command answer (records are answered with their keys in record order).
nlohmann::json answer_value(const nlohmann::json& answer) { return nlohmann::json::parse(commands::answer_text(answer)); }

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        config::update_custom_game_dir(dir_ / "gamedata");
        open_db();
        start_manager();
    }
    void TearDown() override {
        manager_.reset();
        close_db();
        config::update_custom_game_dir(std::nullopt);
    }
    void open_db() {
        auto r = state::db::open_or_reopen_at(*db_, dir_ / "root" / "meta" / "app.db");
        ASSERT_TRUE(r) << r.error().message();
    }
    void close_db() {
        if (auto pool = db_->take()) pool->close();
    }
    // A new manager, as a new start of the program makes one.
    void start_manager() {
        manager_.reset();
        manager_ = std::make_shared<ProfileManager>(profiles_json(), db_, db_);
        manager_->set_clock(clock_);
    }
    Result<void> ready() {
        auto r = manager_->on_state_ready(nullptr);
        manager_->wait_for_cleanup();
        return r;
    }

    fs::path profiles_json() const { return dir_ / "root" / "profiles.json"; }
    fs::path migrated() const { return dir_ / "root" / "profiles.json.migrated"; }
    fs::path backups(const std::string& category) const { return dir_ / "gamedata" / "backups" / category; }
    // The database's snapshots, beside it in the launcher root whatever the game folder.
    fs::path snapshot_dir() const { return dir_ / "root" / "meta" / "backups" / "db"; }

    std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> snapshots() { return names_in(snapshot_dir()); }
    bool has_snapshot(const std::string& label) {
        for (const auto& n : snapshots())
            if (n.ends_with("." + label)) return true;
        return false;
    }
    std::optional<std::string> meta(const std::string& key) { return *manager_->store().get_meta(key); }
    std::int64_t profile_rows() { return manager_->store().counts()->profiles; }
    std::size_t in_memory() {
        std::shared_lock lk(manager_->profiles()->mutex);
        return manager_->profiles()->map.size();
    }
    // A backup of profiles.json placed by hand with the given age.
    fs::path place_backup(const std::string& content, seconds age) {
        const auto t = clock_.now() - age;
        const fs::path p = backups("profiles") /
                           ("profiles.json." + std::to_string(floor<seconds>(t).time_since_epoch().count()) + "." +
                            base::Uuid::new_v4().to_simple_string() + ".backup");
        write_file(p, content);
        write_file(fs::path(p.string() + ".meta"),
                   "original_path=" + profiles_json().string() + "\nbackup_time=x\nfile_size=1\n");
        fs::last_write_time(p, time_point_cast<fs::file_time_type::duration>(fs::file_time_type::clock::from_sys(t)));
        return p;
    }

    // A profile "kept" created after the start, so that a "recent" snapshot holds it beside the
    // version snapshot: the recent one's name.
    std::string keep_a_profile() {
        Profile p;
        p.name = "kept";
        p.path = "kept";
        p.game_version = "1.20.1";
        EXPECT_TRUE(manager_->create_profile(p));
        EXPECT_EQ(snapshots().size(), 2u) << "the version snapshot and the recent one";
        for (const auto& name : snapshots())
            if (name.ends_with(".recent")) return name;
        ADD_FAILURE() << "no recent snapshot";
        return {};
    }
    // What the reset restores from the snapshots now: the snapshot's name and its profiles' names.
    std::pair<std::string, std::string> restored() {
        // A reset where no database is puts the newest usable snapshot in its place.
        const fs::path db = dir_ / ("restored-" + new_id()) / "app.db";
        fs::create_directories(db.parent_path());
        auto reset = state::db::reset_database_at(db, nullptr, snapshot_dir());
        if (!reset || !reset->restored_from) return {};
        auto conn = utils::sqlite::Connection::open(db, utils::sqlite::Connection::Mode::ReadOnly).value();
        return {reset->restored_from->filename().string(),
                conn.query_text("SELECT group_concat(name) FROM profiles").value().value_or("")};
    }

    ScopedCapture log_;
    TempDir dir_;
    utils::ManualClock clock_{time_point_cast<seconds>(system_clock::now())};
    std::shared_ptr<state::db::Db> db_ = std::make_shared<state::db::Db>();
    std::shared_ptr<ProfileManager> manager_;
};

const std::string kVersionLabel = std::string("v") + TDX_APP_VERSION;

TEST_F(Startup, EmptyStartThenSecondStartDoesNothingMore) {
    ASSERT_TRUE(ready());
    EXPECT_TRUE(log_->has("No profiles.json to import; starting the database empty"));
    EXPECT_TRUE(log_->has("ProfileManager: profiles.json doesn't exist yet - no backup needed at this stage"));
    EXPECT_TRUE(log_->has("ProfileManager: serving 0 profiles and 0 mods from the database"));
    EXPECT_EQ(meta("profiles_source"), "sqlite");
    EXPECT_EQ(meta("app_version"), TDX_APP_VERSION);
    EXPECT_FALSE(has_snapshot("pre-profiles"));
    EXPECT_TRUE(has_snapshot(kVersionLabel));
    EXPECT_FALSE(fs::exists(migrated()));

    // Same version again: no snapshot, no takeover.
    const auto before = snapshots();
    log_->clear();
    clock_.advance(seconds(5));
    start_manager();
    ASSERT_TRUE(ready());
    EXPECT_EQ(snapshots(), before);
    EXPECT_FALSE(log_->has("No profiles.json to import"));
    auto status = commands::get_profile_store_status_with(*manager_);
    ASSERT_TRUE(status);
    // The keys in the record's order.
    EXPECT_EQ(commands::answer_text(*status), R"({"profileCount":0,"modCount":0,"legacyJsonAvailable":false})");
}

TEST_F(Startup, RowsWithoutMarkerAreAdopted) {
    Profile p;
    p.name = "kept";
    p.path = "kept";
    p.game_version = "1.20.1";
    ASSERT_TRUE(manager_->store().upsert_many({p}));
    write_file(profiles_json(), "[" + profile_json(new_id(), "other") + "]");
    ASSERT_TRUE(ready());
    EXPECT_TRUE(log_->has("The database already holds profiles but was never marked as migrated; adopting them "
                          "instead of importing over them"));
    EXPECT_EQ(meta("profiles_source"), "sqlite");
    EXPECT_TRUE(fs::exists(profiles_json()));
    EXPECT_FALSE(fs::exists(migrated()));
    EXPECT_EQ(profile_rows(), 1);
    EXPECT_EQ(in_memory(), 1u);
    EXPECT_FALSE(has_snapshot("pre-profiles"));
}

TEST_F(Startup, ValidListIsSnapshottedBackedUpImportedAndRetired) {
    const std::string list = "[" + profile_json(new_id(), "a", 2) + "," + profile_json(new_id(), "b", 1) + "]";
    write_file(profiles_json(), list);
    ASSERT_TRUE(ready());
    EXPECT_TRUE(has_snapshot("pre-profiles"));
    ASSERT_EQ(names_in(backups("profiles")).size(), 2u);  // one backup and its record
    EXPECT_FALSE(fs::exists(profiles_json()));
    EXPECT_EQ(read_file(migrated()), list);
    EXPECT_TRUE(log_->has("Imported 2 profiles and 3 mods into the database (0 quarantined)"));
    EXPECT_EQ(in_memory(), 2u);
    EXPECT_TRUE(answer_value(*commands::get_profile_store_status_with(*manager_)).at("legacyJsonAvailable").get<bool>());
}

TEST_F(Startup, OnlyTheRetiredListIsReimportedWithoutBackupOrMove) {
    write_file(migrated(), "[" + profile_json(new_id(), "a") + "]");
    ASSERT_TRUE(ready());
    EXPECT_TRUE(log_->has("The database is empty; re-importing from profiles.json.migrated"));
    EXPECT_TRUE(names_in(backups("profiles")).empty());
    EXPECT_TRUE(fs::exists(migrated()));
    EXPECT_FALSE(fs::exists(profiles_json()));
    EXPECT_EQ(profile_rows(), 1);
}

TEST_F(Startup, UnreadableListTable) {
    struct Case {
        const char* name;
        bool good_backup;
        bool backups_blocked;
        std::int64_t rows;
        std::vector<std::string> lines;
        std::string list = "{}";
        bool fifo = false;  // a FIFO in the list's place: read without waiting, kept aside
    };
    const Case cases[] = {
        {"object with a good backup", true, false, 1,
         {"is not a readable profile list, quarantining it", "ProfileManager: corrupted file saved as",
          "ProfileManager: restored profiles from backup", "Imported 1 profiles and 0 mods into the database (0 quarantined)"}},
        {"no backup but the damaged list", false, false, 0,
         {"ProfileManager: profiles.json does not read as a profile list; it is not backed up",
          "ProfileManager: no usable backup to restore:", "ProfileManager: importing an empty profile list",
          "Imported 0 profiles and 0 mods into the database (0 quarantined)"}},
        {"no backup folder at all", false, true, 0,
         {"ProfileManager: no usable backup to restore:", "ProfileManager: importing an empty profile list",
          "Imported 0 profiles and 0 mods into the database (0 quarantined)"}},
        {"only an empty or damaged backup", false, false, 0,
         {"ProfileManager: no usable backup to restore: Other error: No backup of '", "holds a readable profile list",
          "ProfileManager: importing an empty profile list"}},
        {"a byte that is not UTF-8, with a good backup", true, false, 1,
         {"is not a readable profile list, quarantining it", "ProfileManager: restored profiles from backup",
          "Imported 1 profiles and 0 mods into the database (0 quarantined)"},
         "[\xff]"},
        {"a FIFO in its place, with a good backup", true, false, 1,
         {"profiles.json is a FIFO, not a regular file", "ProfileManager: restored profiles from backup",
          "Imported 1 profiles and 0 mods into the database (0 quarantined)"},
         "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager_.reset();
        close_db();
        std::error_code ec;
        fs::remove_all(dir_ / "root", ec);
        fs::remove_all(dir_ / "gamedata", ec);
        open_db();
        start_manager();
        log_->clear();
        if (c.good_backup) place_backup("[" + profile_json(new_id(), "saved") + "]", hours(2));
        if (c.backups_blocked) write_file(backups("profiles"), "not a folder");
        if (std::string(c.name) == "only an empty or damaged backup") {
            place_backup("[]", hours(1));
            place_backup("[{\"id\": \xff}]", hours(2));
        }
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(profiles_json().c_str(), 0600), 0);
        } else {
            write_file(profiles_json(), c.list);
        }

        ASSERT_TRUE(ready());
        for (const auto& line : c.lines) EXPECT_TRUE(log_->has(line)) << line;
        EXPECT_EQ(profile_rows(), c.rows);
        EXPECT_EQ(meta("profiles_source"), "sqlite");
        // Only a list that read is retired; the damaged one is not.
        EXPECT_EQ(fs::exists(migrated()), c.rows > 0);
        EXPECT_FALSE(fs::exists(profiles_json()));
        // One kept copy of the damaged list.
        std::string kept;
        for (const auto& n : names_in(dir_ / "root"))
            if (n.starts_with("profiles.corrupted.")) {
                EXPECT_TRUE(kept.empty()) << n;
                kept = n;
                if (c.fifo) {
                    EXPECT_TRUE(fs::is_fifo(dir_ / "root" / n)) << n;
                } else {
                    EXPECT_EQ(read_file(dir_ / "root" / n), c.list) << n;
                }
            }
        ASSERT_FALSE(kept.empty());
        const auto notice = manager_->takeover_notice();
        EXPECT_EQ(notice.has_value(), c.rows == 0);
        if (notice) {
            EXPECT_NE(notice->find((dir_ / "root" / kept).string()), std::string::npos) << *notice;
        }
    }
}

TEST_F(Startup, ProfilesJsonAFolderFailsWithIo) {
    fs::create_directories(profiles_json());
    auto r = ready();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

// ---------------------------------------------------------------------------------------
// Import

class Import : public Startup {
protected:
    std::string legacy_row(const std::string& id, const std::string& column) {
        auto conn = state::pool_of(*db_)->acquire();
        auto r = (*conn)->query_text("SELECT " + column + " FROM profiles_legacy_import WHERE id = '" + id + "'");
        return r && *r ? **r : std::string("<none>");
    }
};

TEST_F(Import, Table) {
    const std::string a = new_id(), b = new_id();
    auto& store = manager_->store();

    auto empty = store.import_from_json("[]");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (ImportReport{0, 0, 0}));
    EXPECT_EQ(meta("profiles_source"), "sqlite");

    ASSERT_TRUE(store.import_from_json("[" + profile_json(a, "A") + "]"));
    auto object = store.import_from_json("{}");
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().kind(), ErrorKind::Json);
    EXPECT_EQ(profile_rows(), 1) << "nothing changed";

    auto mixed = store.import_from_json("[" + profile_json(a, "A", 2) + ",42," + profile_json(b, "B") + "]");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(*mixed, (ImportReport{2, 1, 2}));
    EXPECT_EQ(legacy_row(a, "ordinal"), "0");
    EXPECT_EQ(legacy_row("unparsed-1", "raw"), "42");
    EXPECT_EQ(legacy_row("unparsed-1", "parsed"), "0");
    EXPECT_NE(legacy_row("unparsed-1", "parse_error").find("Profile"), std::string::npos);
    EXPECT_EQ(legacy_row(b, "parsed"), "1");

    auto dup = store.import_from_json("[" + profile_json(a, "A") + "," + profile_json(b, "B") + ",7," +
                                      profile_json(a, "A again") + "]");
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->quarantined, 2u);
    EXPECT_EQ(legacy_row("duplicate-3", "parse_error"), "duplicate profile id " + a);

    // raw keeps the element with its keys sorted.
    const std::string c = new_id();
    ASSERT_TRUE(store.import_from_json(R"([{"name":"n","path":"p","game_version":"1","loader":"forge","id":")" + c +
                                       R"("}])"));
    EXPECT_EQ(legacy_row(c, "raw"),
              R"({"game_version":"1","id":")" + c + R"(","loader":"forge","name":"n","path":"p"})");

    // The same list twice leaves the same profiles.
    const std::string list = "[" + profile_json(a, "A", 1) + "," + profile_json(b, "B", 3) + "]";
    ASSERT_TRUE(store.import_from_json(list));
    const std::string first_raw = legacy_row(b, "raw");
    ASSERT_TRUE(store.import_from_json(list));
    auto second = *store.load_all();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second.at(*base::Uuid::parse(a)).mods.size(), 1u);
    EXPECT_EQ(second.at(*base::Uuid::parse(b)).mods.size(), 3u);
    EXPECT_EQ(legacy_row(b, "raw"), first_raw);
}

// Profiles the tables cannot hold as read are normalised first, so they import.
TEST_F(Import, UnstorableProfilesNowImport) {
    const std::string mod_id = new_id(), pack = new_id();
    const std::string twice_mod = R"([{"id":")" + new_id() + R"(","name":"m","path":"m","game_version":"1","loader":"forge",)"
                                  R"("mods":[{"id":")" + mod_id + R"(","source":{"type":"local","file_name":"a.jar"},"enabled":true},)"
                                  R"({"id":")" + mod_id + R"(","source":{"type":"local","file_name":"b.jar"},"enabled":true}]}])";
    const std::string twice_pack = R"([{"id":")" + new_id() + R"(","name":"s","path":"s","game_version":"1","loader":"forge",)"
                                   R"("sync_pack_ids":[")" + pack + R"(",")" + pack + R"("]}])";
    const std::string far_time = R"([{"id":")" + new_id() + R"(","name":"t","path":"t","game_version":"1","loader":"forge",)"
                                 R"("created":"2300-01-01T00:00:00Z","last_played":"1600-01-01T00:00:00Z"}])";
    const std::string big_play = R"([{"id":")" + new_id() + R"(","name":"p","path":"p","game_version":"1","loader":"forge",)"
                                 R"("playtime_seconds":18446744073709551615}])";
    for (const auto& text : {twice_mod, twice_pack, far_time, big_play}) {
        auto r = manager_->store().import_from_json(text);
        ASSERT_TRUE(r) << text << ": " << r.error().message();
        EXPECT_EQ(r->profiles, 1u);
    }
    auto loaded = *manager_->store().load_all();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.begin()->second.playtime_seconds, 9223372036854775807ULL);
}

TEST_F(Import, TriggerFailureRollsBack) {
    ASSERT_TRUE(manager_->store().import_from_json("[" + profile_json(new_id(), "before") + "]"));
    {
        auto conn = state::pool_of(*db_)->acquire();
        ASSERT_TRUE((*conn)->exec("CREATE TRIGGER no_b BEFORE INSERT ON profiles WHEN NEW.name = 'B' "
                                  "BEGIN SELECT RAISE(ABORT, 'no B'); END;"));
    }
    auto r = manager_->store().import_from_json("[" + profile_json(new_id(), "A") + "," + profile_json(new_id(), "B") + "]");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Database);
    auto loaded = *manager_->store().load_all();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.begin()->second.name, "before");
}

// ---------------------------------------------------------------------------------------
// Snapshots

TEST_F(Startup, SnapshotNamesAndOneFilePerLabelAndSecond) {
    manager_->snapshot_database("pre-restore");
    clock_.advance(milliseconds(300));
    manager_->snapshot_database("pre-restore");
    const auto secs = floor<seconds>(clock_.now()).time_since_epoch().count();
    EXPECT_EQ(snapshots(), std::vector<std::string>{"app.db." + std::to_string(secs) + ".pre-restore"});

    close_db();
    log_->clear();
    manager_->snapshot_database("pre-reimport");
    EXPECT_EQ(log_->messages(tandel_logging::Level::Warn),
              std::vector<std::string>{"Could not snapshot the database before pre-reimport: Other error: Cannot "
                                       "snapshot the database: it is not backed by a file"});
    EXPECT_EQ(snapshots().size(), 1u);
    open_db();
}

TEST_F(Startup, SnapshotPruningTable) {
    const auto now = system_clock::now();
    auto place = [&](const std::string& name, int age_minutes) {
        const fs::path p = snapshot_dir() / name;
        write_file(p, "x");
        fs::last_write_time(p, time_point_cast<fs::file_time_type::duration>(
                                   fs::file_time_type::clock::from_sys(now - minutes(age_minutes))));
        return p;
    };
    // 10 snapshots and one "pre-profiles": nothing goes.
    for (int i = 0; i < 10; ++i) place("app.db." + std::to_string(i) + ".v1", i);
    place("app.db.100.pre-profiles", 1000);
    manager_->prune_database_snapshots();
    EXPECT_EQ(snapshots().size(), 11u);

    // 12 and two "pre-profiles": the earlier one stays, the 3 oldest candidates go. Files the
    // launcher did not name are no candidates, however old.
    fs::remove_all(snapshot_dir());
    std::vector<fs::path> regular;
    for (int i = 0; i < 12; ++i) regular.push_back(place("app.db." + std::to_string(i) + ".v1", i));
    const auto early = place("app.db.1.pre-profiles", 5000);
    const auto late = place("app.db.2.pre-profiles", 5);  // a candidate, newer than several
    const auto foreign = {place("my copy.db", 9000), place("app.db.01.v1", 9000), place("app.db.x.v1", 9000)};
    manager_->prune_database_snapshots();
    EXPECT_TRUE(fs::exists(early));
    EXPECT_TRUE(fs::exists(late));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(fs::exists(regular[i]), i < 9) << i;
    for (const auto& f : foreign) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(snapshots().size(), 14u);
}

// The child of Startup.AFailedRecentSnapshotLeavesTheEarlierWholeOneAndNothingElse: a process
// whose files cannot grow past 128 KiB (a full file system for a larger database) takes a
// "recent" snapshot of the database in TDX_SNAPSHOT_CHILD_ROOT at TDX_SNAPSHOT_CHILD_SECONDS.
constexpr rlim_t kFullDiskLimit = 128 * 1024;

TEST(SnapshotOnAFullDisk, Child) {
    const char* root = std::getenv("TDX_SNAPSHOT_CHILD_ROOT");
    const char* secs = std::getenv("TDX_SNAPSHOT_CHILD_SECONDS");
    if (!root || !secs) GTEST_SKIP() << "a child of Startup.AFailedRecentSnapshotLeavesTheEarlierWholeOneAndNothingElse";
    // A write past the limit fails with EFBIG instead of ending the process.
    ASSERT_NE(::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
    const struct rlimit limit{kFullDiskLimit, kFullDiskLimit};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    config::update_custom_game_dir(fs::path(root) / "gamedata");
    auto db = std::make_shared<state::db::Db>();
    ASSERT_TRUE(state::db::open_or_reopen_at(*db, fs::path(root) / "root" / "meta" / "app.db"));
    utils::ManualClock clock{system_clock::time_point(seconds(std::stoll(secs)))};
    ScopedCapture log;
    {
        ProfileManager manager(fs::path(root) / "root" / "profiles.json", db, db);
        manager.set_clock(clock);
        manager.snapshot_after_profile_change();
    }
    // The failure's warning, with its reason, for the parent to read.
    std::string said;
    for (const auto& w : log->messages(tandel_logging::Level::Warn))
        if (w.starts_with("Could not snapshot the database before recent: ")) said += w + "\n";
    write_file(fs::path(root) / "warned.txt", said);
    db->take()->close();
    config::update_custom_game_dir(std::nullopt);
}

// A "recent" snapshot that fails on a full file system, under the name of the earlier one (the
// same second) or under its own, leaves the earlier whole one as it was and nothing else; a
// reset then brings back what it holds.
TEST_F(Startup, AFailedRecentSnapshotLeavesTheEarlierWholeOneAndNothingElse) {
    ASSERT_TRUE(ready());
    const std::string recent = keep_a_profile();
    // Larger than the child's limit, so that no snapshot of it fits.
    ASSERT_TRUE(manager_->store().set_meta("padding", std::string(3 * kFullDiskLimit, 'x')));
    manager_->snapshot_after_profile_change();
    const auto earlier = snapshots();
    ASSERT_EQ(earlier.size(), 2u) << "the recent one replaced in the same second";
    const std::string bytes = read_file(snapshot_dir() / recent);
    ASSERT_GT(bytes.size(), 3 * kFullDiskLimit);
    const std::int64_t secs = state::db::parse_snapshot_name(recent)->seconds;
    manager_.reset();
    close_db();

    for (const std::int64_t at : {secs, secs + 100}) {
        const pid_t child = self_child::spawn("SnapshotOnAFullDisk.Child",
                                              {"TDX_SNAPSHOT_CHILD_ROOT=" + dir_.path().string(),
                                               "TDX_SNAPSHOT_CHILD_SECONDS=" + std::to_string(at)},
                                              {});
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed at " << at << ": " << status;
        const std::string warned = read_file(dir_ / "warned.txt");
        EXPECT_TRUE(warned.starts_with("Could not snapshot the database before recent: Database error: ") &&
                    std::count(warned.begin(), warned.end(), '\n') == 1)
            << warned;
        fs::remove(dir_ / "warned.txt");
        EXPECT_EQ(snapshots(), earlier) << "no partial or temporary file, at " << at;
        EXPECT_EQ(read_file(snapshot_dir() / recent), bytes) << at;
    }

    EXPECT_EQ(restored(), std::pair(recent, std::string("kept")));
    open_db();
}

// A snapshot cut short by a crash (its temporary file, whole or not) is never restored, and the
// next start removes it; the snapshots stay.
TEST_F(Startup, ASnapshotCutShortIsNeitherRestoredNorKept) {
    ASSERT_TRUE(ready());
    const std::string recent = keep_a_profile();
    const auto whole = snapshots();
    // A whole copy of another state under the temporary name, newer than every snapshot.
    const fs::path cut = snapshot_dir() / ("." + recent + ".tmpAb12Cd");
    fs::copy_file(snapshot_dir() / recent, cut);
    {
        auto conn = utils::sqlite::Connection::open(cut, utils::sqlite::Connection::Mode::ReadWrite).value();
        ASSERT_TRUE(conn.exec("UPDATE profiles SET name = 'cut short'"));
    }
    fs::last_write_time(cut, fs::last_write_time(snapshot_dir() / recent) + hours(1));

    EXPECT_EQ(restored(), std::pair(recent, std::string("kept")));

    // The next start, as the program makes it: the folder's lock, the clean-up, the store.
    auto lock = utils::FolderLock::try_take(dir_ / "root");
    ASSERT_TRUE(lock && lock->has_value());
    state::db::remove_snapshot_leftovers(**lock, snapshot_dir());
    start_manager();
    ASSERT_TRUE(ready());
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_EQ(snapshots(), whole);
}

// What a snapshot cut short leaves: its temporary file and the SQLite files beside it (its
// rollback journal, write-ahead log and that log's index), under this or an earlier version's
// temporary name. The start removes them all, and nothing else of the folder.
TEST_F(Startup, TheStartRemovesACutSnapshotWithItsSQLiteCompanionsAndNothingElse) {
    const std::string cut = ".app.db.1700000000.recent.tmpAb12Cd";
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {cut, true},
        {cut + "-journal", true},
        {cut + "-wal", true},
        {cut + "-shm", true},
        {".tmpQw34Er-journal", true},                   // an earlier version's temporary name
        {"app.db.1700000000.recent", false},            // a whole snapshot
        {"app.db.1700000000.recent-journal", false},    // beside a whole snapshot, not a temporary
        {"notes.db-wal", false},
        {cut + "-journal.bak", false},
        {cut + "-wal2", false},
    };
    for (const auto& c : cases) write_file(snapshot_dir() / c.name, "x");
    // Under such names, a folder and a link: neither is what a snapshot leaves.
    fs::create_directories(snapshot_dir() / ".app.db.1.recent.tmpZz99Yy-shm" / "inside");
    write_file(dir_ / "elsewhere.db", "the player's");
    fs::create_symlink(dir_ / "elsewhere.db", snapshot_dir() / ".app.db.2.recent.tmpLk12Lk-journal");
    auto lock = utils::FolderLock::try_take(dir_ / "root");
    ASSERT_TRUE(lock && lock->has_value());
    EXPECT_EQ(state::db::remove_snapshot_leftovers(**lock, snapshot_dir()), 5u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(snapshot_dir() / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(snapshot_dir() / ".app.db.1.recent.tmpZz99Yy-shm" / "inside"));
    EXPECT_TRUE(fs::is_symlink(snapshot_dir() / ".app.db.2.recent.tmpLk12Lk-journal"));
    EXPECT_EQ(read_file(dir_ / "elsewhere.db"), "the player's");
}

// ---------------------------------------------------------------------------------------
// Store commands

TEST_F(Startup, BackupListNewestFirstWithCounts) {
    auto empty = commands::list_profile_backups_with(*manager_);
    ASSERT_TRUE(empty);
    EXPECT_EQ(commands::answer_text(*empty), "[]");
    EXPECT_TRUE(fs::is_directory(backups("profiles")));

    const auto old = place_backup("[1,2,3]", hours(3));
    const auto object = place_backup("{\"a\":1}", hours(1));
    auto list = commands::list_profile_backups_with(*manager_);
    ASSERT_TRUE(list);
    // Newest first, each with its keys in the record's order.
    const auto secs = [&](hours age) { return floor<seconds>(clock_.now() - age).time_since_epoch().count(); };
    EXPECT_EQ(commands::answer_text(*list),
              fmt::format(R"([{{"path":"{}","backup_time":{},"file_size":7,"profile_count":0}},)"
                          R"({{"path":"{}","backup_time":{},"file_size":7,"profile_count":3}}])",
                          object.string(), secs(hours(1)), old.string(), secs(hours(3))));
}

TEST_F(Startup, RestoreTable) {
    write_file(profiles_json(), "[" + profile_json(new_id(), "a") + "," + profile_json(new_id(), "b") + "]");
    ASSERT_TRUE(ready());
    ASSERT_EQ(in_memory(), 2u);

    // An object: "JSON error: ...", nothing changed.
    const auto object = place_backup("{}", hours(1));
    auto bad = commands::restore_profile_backup_with(*manager_, {{"backupPath", object.string()}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("JSON error: ", 0), 0u) << bad.error().message();
    EXPECT_EQ(profile_rows(), 2);
    EXPECT_EQ(in_memory(), 2u);

    // "[]": everything goes, after a "pre-restore" snapshot.
    const auto empty = place_backup("[]", hours(2));
    auto ok = commands::restore_profile_backup_with(*manager_, {{"backupPath", empty.string()}});
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_TRUE(ok->is_null());
    EXPECT_TRUE(has_snapshot("pre-restore"));
    EXPECT_EQ(profile_rows(), 0);
    EXPECT_EQ(in_memory(), 0u);
    EXPECT_TRUE(log_->has("ProfileManager: restored 0 profiles and 0 mods from"));

    // Paths outside the backups folder, with "..", or through a link out are refused unread.
    const fs::path outside = dir_ / "elsewhere" / fs::path(empty).filename();
    write_file(outside, "[]");
    const fs::path dotted = backups("profiles") / ".." / ".." / ".." / "elsewhere" / fs::path(empty).filename();
    const fs::path link = backups("profiles") / ("profiles.json.1." + base::Uuid::new_v4().to_simple_string() + ".backup");
    fs::create_symlink(outside, link);
    const fs::path wrong_name = backups("profiles") / "options.txt.1.0123456789abcdef0123456789abcdef.backup";
    write_file(wrong_name, "[]");
    for (const auto& p : {outside, dotted, link, wrong_name, backups("profiles") / "missing.backup"}) {
        log_->clear();
        auto r = commands::restore_profile_backup_with(*manager_, {{"backupPath", p.string()}});
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind(), ErrorKind::Other);
        EXPECT_NE(r.error().message().find(p.string()), std::string::npos) << r.error().message();
        EXPECT_FALSE(log_->has("Wrote a database snapshot")) << p;
    }
    auto missing_arg = commands::restore_profile_backup_with(*manager_, nlohmann::json::object());
    ASSERT_FALSE(missing_arg);
}

TEST_F(Startup, ReimportTable) {
    ASSERT_TRUE(ready());
    auto none = commands::reimport_profiles_from_legacy_json_with(*manager_);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Other error: There is nothing to re-import: \"" + migrated().string() +
                                          "\" does not exist");
    EXPECT_FALSE(has_snapshot("pre-reimport"));

    std::string list = "[";
    for (int i = 0; i < 5; ++i) list += profile_json(new_id(), "p" + std::to_string(i)) + ",";
    list += "\"bad\"]";
    write_file(migrated(), list);
    auto five = commands::reimport_profiles_from_legacy_json_with(*manager_);
    ASSERT_TRUE(five) << five.error().message();
    EXPECT_EQ(*five, 5);
    EXPECT_TRUE(has_snapshot("pre-reimport"));
    EXPECT_EQ(in_memory(), 5u);
}

// A save that waits while a re-import replaces the profiles saves what the re-import left,
// so a profile the list no longer holds is not revived.
TEST_F(Startup, RaceWaitingSaveRevivesNothing) {
    const std::string kept = new_id();
    write_file(profiles_json(), "[" + profile_json(kept, "kept") + "," + profile_json(new_id(), "gone") + "]");
    ASSERT_TRUE(ready());
    base::Uuid gone_id;
    {
        std::shared_lock lk(manager_->profiles()->mutex);
        for (const auto& [id, p] : manager_->profiles()->map)
            if (p.name == "gone") gone_id = id;
    }
    write_file(migrated(), "[" + profile_json(kept, "kept") + "]");
    Gate gate("import:committed");
    manager_->set_pause_point([&](std::string_view point) { gate.hook(point); });
    auto reimport = std::async(std::launch::async, [&] { return manager_->reimport_from_legacy_json(); });
    gate.wait_reached();
    manager_->forget_persisted(gone_id);
    auto save = std::async(std::launch::async, [&] { return manager_->save_profile(gone_id); });
    EXPECT_EQ(save.wait_for(milliseconds(100)), std::future_status::timeout);
    gate.release();
    ASSERT_TRUE(reimport.get());
    ASSERT_TRUE(save.get());
    EXPECT_EQ(profile_rows(), 1);
    EXPECT_EQ(in_memory(), 1u);
}

// When the reload after a committed restore fails, no save writes the old profiles over the
// restored rows until a load has adopted them.
TEST_F(Startup, RaceNoSaveOverwritesRestoredRowsAfterAFailedReload) {
    const std::string id = new_id();
    write_file(profiles_json(), "[" + profile_json(id, "old name") + "]");
    ASSERT_TRUE(ready());
    const auto backup = place_backup("[" + profile_json(id, "restored name") + "]", hours(1));
    auto uuid = *base::Uuid::parse(id);

    Gate gate("import:committed");
    manager_->set_pause_point([&](std::string_view point) {
        if (point == "import:committed") {
            auto conn = state::pool_of(*db_)->acquire();
            ASSERT_TRUE((*conn)->exec("ALTER TABLE profile_disabled_tandel_mods RENAME TO hidden"));
        }
        gate.hook(point);
    });
    gate.release();
    auto r = manager_->restore_profile_backup(backup);
    ASSERT_FALSE(r);
    manager_->set_pause_point(nullptr);

    auto saved = manager_->save_profile(uuid);
    EXPECT_FALSE(saved);
    EXPECT_EQ(manager_->store().counts()->profiles, 1);
    {
        auto conn = state::pool_of(*db_)->acquire();
        EXPECT_EQ(**(*conn)->query_text("SELECT name FROM profiles"), "restored name");
        ASSERT_TRUE((*conn)->exec("ALTER TABLE hidden RENAME TO profile_disabled_tandel_mods"));
    }
    ASSERT_TRUE(manager_->ensure_profiles_loaded());
    {
        std::shared_lock lk(manager_->profiles()->mutex);
        EXPECT_EQ(manager_->profiles()->map.at(uuid).name, "restored name");
    }
    EXPECT_TRUE(manager_->save_profile(uuid));
}

// ---------------------------------------------------------------------------------------
// Crashes and damage

// A start that ends between the import's commit and the rename of profiles.json (as a killed
// process would) is finished by the next start, which renames and imports nothing.
TEST_F(Startup, AStartEndedBetweenImportAndRenameIsFinishedByTheNextStart) {
    const std::string list = "[" + profile_json(new_id(), "a") + "]";
    write_file(profiles_json(), list);
    struct Killed {};
    manager_->set_pause_point([](std::string_view point) {
        if (point == "takeover:imported") throw Killed{};
    });
    EXPECT_THROW((void)manager_->on_state_ready(nullptr), Killed);
    EXPECT_EQ(meta("profiles_source"), "sqlite");
    EXPECT_TRUE(fs::exists(profiles_json()));
    EXPECT_FALSE(fs::exists(migrated()));

    log_->clear();
    start_manager();
    ASSERT_TRUE(ready());
    EXPECT_FALSE(fs::exists(profiles_json()));
    EXPECT_EQ(read_file(migrated()), list);
    EXPECT_TRUE(log_->has("Renamed profiles.json to profiles.json.migrated: the import had ended before the rename"));
    EXPECT_FALSE(log_->has("Imported "));
    EXPECT_EQ(profile_rows(), 1);

    // A retired list with other bytes is never replaced: both stay.
    write_file(profiles_json(), "[]");
    log_->clear();
    start_manager();
    ASSERT_TRUE(ready());
    EXPECT_EQ(read_file(profiles_json()), "[]");
    EXPECT_EQ(read_file(migrated()), list);
    EXPECT_TRUE(log_->has("holds another list; both are kept"));
}

// After a restore or re-import whose reload failed refused saves, a later successful one
// allows them again.
TEST_F(Startup, ASuccessfulRestoreOrReimportAfterAFailedReloadAllowsSavesAgain) {
    for (const bool reimport : {false, true}) {
        SCOPED_TRACE(reimport ? "re-import" : "restore");
        const std::string id = new_id();
        const auto uuid = *base::Uuid::parse(id);
        const std::string list = "[" + profile_json(id, "restored") + "]";
        write_file(migrated(), list);
        const auto backup = place_backup(list, hours(1));
        auto run = [&]() -> bool {
            return reimport ? manager_->reimport_from_legacy_json().has_value()
                            : manager_->restore_profile_backup(backup).has_value();
        };
        if (!reimport) {
            ASSERT_TRUE(ready());
        }

        manager_->set_pause_point([&](std::string_view point) {
            if (point != "import:committed") return;
            auto conn = state::pool_of(*db_)->acquire();
            ASSERT_TRUE((*conn)->exec("ALTER TABLE profile_disabled_tandel_mods RENAME TO hidden"));
        });
        ASSERT_FALSE(run());
        manager_->set_pause_point(nullptr);
        {
            auto conn = state::pool_of(*db_)->acquire();
            ASSERT_TRUE((*conn)->exec("ALTER TABLE hidden RENAME TO profile_disabled_tandel_mods"));
        }
        EXPECT_FALSE(manager_->save_profile(uuid));

        ASSERT_TRUE(run());
        {
            std::unique_lock lk(manager_->profiles()->mutex);
            manager_->profiles()->map.at(uuid).name = "saved again";
        }
        auto saved = manager_->save_profile(uuid);
        ASSERT_TRUE(saved) << saved.error().message();
        EXPECT_EQ(manager_->store().load_all()->at(uuid).name, "saved again");
    }
}

// A play time added while a save of an older copy waits is not written back over by it.
TEST_F(Startup, PlaytimeAddedWhileASaveWaitsIsKept) {
    const std::string id = new_id();
    write_file(profiles_json(), "[" + profile_json(id, "played") + "]");
    ASSERT_TRUE(ready());
    const auto uuid = *base::Uuid::parse(id);
    {
        std::unique_lock lk(manager_->profiles()->mutex);
        manager_->profiles()->map.at(uuid).name = "renamed";
    }
    Gate gate("save_profile:copied");
    manager_->set_pause_point([&](std::string_view point) { gate.hook(point); });
    auto save = std::async(std::launch::async, [&] { return manager_->save_profile(uuid); });
    gate.wait_reached();  // the save holds a copy with no play time
    auto added = std::async(std::launch::async, [&] { return manager_->add_playtime(uuid, 120); });
    EXPECT_EQ(added.wait_for(milliseconds(100)), std::future_status::timeout);
    gate.release();
    ASSERT_TRUE(save.get());
    ASSERT_TRUE(added.get());
    const auto stored = manager_->store().load_all()->at(uuid);
    EXPECT_EQ(stored.playtime_seconds, 120u);
    EXPECT_EQ(stored.name, "renamed");
    std::shared_lock lk(manager_->profiles()->mutex);
    EXPECT_EQ(manager_->profiles()->map.at(uuid).playtime_seconds, 120u);
}

// Snapshots follow the profiles: after every create, copy or delete a "recent" one (the only
// one of its label), and before the first write of each UTC day a "daily" one, when the tables
// changed since the newest snapshot, holding the state the day started with.
TEST_F(Startup, SnapshotsFollowEveryProfileChangeAndTheStartOfEachDay) {
    auto with_label = [&](const std::string& label) {
        std::vector<std::string> out;
        for (const auto& n : snapshots())
            if (n.ends_with("." + label)) out.push_back(n);
        return out;
    };
    auto names_held = [&](const std::string& file) {
        auto conn = utils::sqlite::Connection::open(snapshot_dir() / file, utils::sqlite::Connection::Mode::ReadOnly);
        auto stmt = conn->prepare("SELECT name FROM profiles ORDER BY name").value();
        std::vector<std::string> names;
        while (*stmt.step()) names.push_back(stmt.column_text(0));
        return names;
    };
    auto made = [](const std::string& name) {
        Profile p;
        p.name = name;
        p.path = name;
        p.game_version = "1.20.1";
        return p;
    };
    using Names = std::vector<std::string>;

    // Noon (UTC), so that the steps below stay within one day.
    clock_.set_now(floor<days>(system_clock::now()) + hours(12));
    ASSERT_TRUE(ready());
    EXPECT_TRUE(with_label("recent").empty());

    const Profile a = made("a");
    ASSERT_TRUE(manager_->create_profile(a));
    ASSERT_EQ(with_label("recent").size(), 1u);
    EXPECT_EQ(names_held(with_label("recent")[0]), Names{"a"});
    EXPECT_TRUE(with_label("daily").empty()) << "the day started with nothing to keep";

    clock_.advance(seconds(10));
    const Profile b = made("b");
    ASSERT_TRUE(manager_->create_profile(b));
    ASSERT_EQ(with_label("recent").size(), 1u);
    EXPECT_EQ(names_held(with_label("recent")[0]), (Names{"a", "b"}));

    // An edit is kept too, once the pause since the last snapshot is over: then, in the
    // background, in one snapshot with every edit made meanwhile.
    clock_.advance(seconds(10));
    ASSERT_TRUE(manager_->modify_profile(a.id, [](Profile& p) { p.name = "a2"; }));
    ASSERT_TRUE(manager_->add_playtime(a.id, 5));
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    EXPECT_EQ(names_held(with_label("recent")[0]), (Names{"a", "b"})) << "within the pause";
    clock_.advance(seconds(20));
    manager_->wait_for_background_snapshots();
    ASSERT_EQ(with_label("recent").size(), 1u);
    EXPECT_EQ(names_held(with_label("recent")[0]), (Names{"a2", "b"}));

    // A delete is kept at once, pause or not.
    clock_.advance(seconds(10));
    ASSERT_TRUE(manager_->delete_profile(b.id));
    ASSERT_EQ(with_label("recent").size(), 1u);
    EXPECT_EQ(names_held(with_label("recent")[0]), Names{"a2"});
    EXPECT_TRUE(with_label("daily").empty());

    // An edit still waiting for its pause is taken by the exit step.
    ASSERT_TRUE(manager_->modify_profile(a.id, [](Profile& p) { p.name = "a3"; }));
    manager_->snapshot_pending_changes();
    EXPECT_EQ(names_held(with_label("recent")[0]), Names{"a3"});
    manager_->snapshot_pending_changes();
    EXPECT_EQ(with_label("recent").size(), 1u) << "nothing was waiting any more";

    // The next day, the first write keeps the state the day began with, before changing it;
    // the "recent" snapshot, replaced by the next change, does not count as kept.
    clock_.advance(hours(24));
    ASSERT_TRUE(manager_->modify_profile(a.id, [](Profile& p) { p.name = "a4"; }));
    ASSERT_EQ(with_label("daily").size(), 1u);
    EXPECT_EQ(names_held(with_label("daily")[0]), Names{"a3"});
    clock_.advance(seconds(10));
    ASSERT_TRUE(manager_->modify_profile(a.id, [](Profile& p) { p.name = "a5"; }));
    EXPECT_EQ(with_label("daily").size(), 1u) << "one a day";
    clock_.advance(hours(24));
    ASSERT_TRUE(manager_->add_playtime(a.id, 60));
    ASSERT_EQ(with_label("daily").size(), 2u);
    manager_->snapshot_pending_changes();
    clock_.advance(hours(24));
    ASSERT_TRUE(manager_->add_playtime(a.id, 60));
    EXPECT_EQ(with_label("daily").size(), 3u) << "a day whose writes changed rows since the newest daily one";
}

}  // namespace
