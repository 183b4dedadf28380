// The launcher's state files damaged or left half-written, each met by a start of the real
// State in a temporary launcher root: the start goes on (or names the file it cannot read),
// every damaged copy is kept, and nothing else changes. Also the reset of a database whose
// header was destroyed, and the clean-up of temporary files that killed writers left.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "state/db.hpp"
#include "state/content/profile_mods.hpp"
#include "state/state_manager.hpp"
#include "state_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using state::State;
using state_test::read_file;
using state_test::ScopedCapture;
using state_test::TempDir;
using state_test::write_file;

std::string profile_json(const std::string& name) {
    return R"({"id":")" + base::Uuid::new_v4().to_string() + R"(","name":")" + name + R"(","path":")" + name +
           R"(","game_version":"1.20.1","loader":"vanilla"})";
}

// One launcher installation in a temporary folder, started and stopped like the program.
class Launcher {
public:
    Launcher() { state::testing::reset_state(); }
    ~Launcher() {
        stop();
        config::update_custom_game_dir(std::nullopt);
    }

    Result<std::shared_ptr<State>> start() {
        stop();
        state::InitOptions options;
        options.root = root;
        // The game data (backups, snapshots, instances) stays in the test's folder too: the
        // settings read by the first step name no custom game directory.
        options.before_step = [this](std::string_view step) -> Result<void> {
            if (step == "Database") config::update_custom_game_dir(game);
            return {};
        };
        return State::init(nullptr, options);
    }

    // Lets the start-up's background work end, takes the snapshot a change waits for and
    // closes the database, as an exit does.
    void stop() {
        if (auto st = State::try_get()) {
            st->profile_manager->wait_for_cleanup();
            st->profile_manager->snapshot_pending_changes();
            if (auto pool = st->db->take()) pool->close();
        }
        state::testing::reset_state();
    }
    // The process ends unexpectedly: no exit step runs (a background snapshot that waits for
    // its time is dropped with the process).
    void crash() {
        if (auto st = State::try_get()) {
            st->profile_manager->wait_for_cleanup();
            if (auto pool = st->db->take()) pool->close();
        }
        state::testing::reset_state();
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> names_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& n : names())
            if (n.starts_with(prefix)) out.push_back(n);
        return out;
    }

    TempDir dir;
    fs::path root = dir / "root";
    fs::path game = dir / "game";
};

// A backup of profiles.json as the backups keep it, two hours old.
void place_profiles_backup(const Launcher& l, const std::string& content) {
    const auto t = std::chrono::system_clock::now() - std::chrono::hours(2);
    const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    const fs::path p = l.game / "backups" / "profiles" /
                       ("profiles.json." + std::to_string(secs) + "." + base::Uuid::new_v4().to_simple_string() + ".backup");
    write_file(p, content);
    write_file(fs::path(p.string() + ".meta"),
               "original_path=" + (l.root / "profiles.json").string() + "\nbackup_time=x\nfile_size=1\n");
    fs::last_write_time(p, std::chrono::time_point_cast<fs::file_time_type::duration>(
                               fs::file_time_type::clock::from_sys(t)));
}

TEST(DamagedStateFiles, EachTakesItsOwnWayAndNothingElseChanges) {
    const std::string kSettings = "{}";
    const std::string kAccounts = R"({"accounts":[]})";
    struct Case {
        const char* name;
        std::string file;     // the damaged one
        std::string content;  // its bytes ("" with a folder in its place)
        bool folder;
        bool starts;
        std::string kept_prefix;  // the kept copy's name begins so
        std::size_t profiles;     // listed after the start
    };
    const std::vector<Case> cases = {
        {"settings with a 0xFF byte", "launcher_config.json", "{\"is_experimental\": \xff}", false, true,
         "launcher_config.json.corrupted", 0},
        {"accounts with a 0xFF byte", "accounts.json", "{\"accounts\": [\xff]}", false, true,
         "accounts.json.corrupted.", 0},
        {"profiles with a 0xFF byte", "profiles.json", "[\xff]", false, true, "profiles.corrupted.", 1},
        {"a folder named accounts.json", "accounts.json", "", true, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launcher l;
        ScopedCapture log;
        std::map<std::string, std::string> files = {{"launcher_config.json", kSettings}, {"accounts.json", kAccounts}};
        files.erase(c.file);
        for (const auto& [name, text] : files) write_file(l.root / name, text);
        if (c.folder) fs::create_directories(l.root / c.file / "inside");
        else write_file(l.root / c.file, c.content);
        if (c.file == "profiles.json") place_profiles_backup(l, "[" + profile_json("saved") + "]");

        auto started = l.start();
        if (!c.starts) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().message(),
                      "IO error: " + (l.root / c.file).string() + ": Is a directory (os error 21)");
            EXPECT_TRUE(fs::is_directory(l.root / c.file / "inside"));
            EXPECT_TRUE(l.names_starting(c.file + ".corrupted").empty());
        } else {
            ASSERT_TRUE(started) << started.error().message();
            const auto kept = l.names_starting(c.kept_prefix);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(read_file(l.root / kept[0]), c.content);
            auto listed = (*started)->profile_manager->list_profiles();
            ASSERT_TRUE(listed);
            EXPECT_EQ(listed->size(), c.profiles);
        }
        for (const auto& [name, text] : files) EXPECT_EQ(read_file(l.root / name), text) << name;
    }
}

// The first takeover of a legacy list with one bad byte (0xFF, NUL): a backup that reads brings
// every profile back; without one the damaged list is kept aside once, the start-up's words
// name where, and nothing damaged becomes a backup or "profiles.json.migrated".
TEST(DamagedStateFiles, TheFirstTakeoverNeverTakesDamageForAGoodList) {
    std::string good = "[";
    for (int i = 0; i < 40; ++i) good += (i ? "," : "") + profile_json("p" + std::to_string(i));
    good += "]";
    for (const char bad : {'\xff', '\0'}) {
        for (const bool backup : {true, false}) {
            SCOPED_TRACE(std::string(bad ? "0xFF" : "NUL") + (backup ? " with a good backup" : " without a backup"));
            Launcher l;
            std::string damaged = good;
            damaged[damaged.size() / 2] = bad;
            write_file(l.root / "profiles.json", damaged);
            if (backup) place_profiles_backup(l, good);

            auto started = l.start();
            ASSERT_TRUE(started) << started.error().message();
            const auto kept = l.names_starting("profiles.corrupted.");
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(read_file(l.root / kept[0]), damaged);
            EXPECT_FALSE(fs::exists(l.root / "profiles.json"));
            // No backup holds the damaged bytes.
            std::error_code ec;
            for (fs::directory_iterator it(l.game / "backups" / "profiles", ec), end; !ec && it != end; it.increment(ec))
                EXPECT_NE(read_file(it->path()), damaged) << it->path();
            const auto notice = (*started)->profile_manager->takeover_notice();
            const auto listed = (*started)->profile_manager->list_profiles();
            ASSERT_TRUE(listed);
            if (backup) {
                EXPECT_EQ(listed->size(), 40u);
                EXPECT_EQ(read_file(l.root / "profiles.json.migrated"), good);
                EXPECT_FALSE(notice);
            } else {
                EXPECT_TRUE(listed->empty());
                EXPECT_FALSE(fs::exists(l.root / "profiles.json.migrated"));
                ASSERT_TRUE(notice);
                EXPECT_NE(notice->find("Your old profile list could not be read"), std::string::npos) << *notice;
                EXPECT_NE(notice->find((l.root / kept[0]).string()), std::string::npos) << *notice;
            }
            // The next start has nothing more to say and changes nothing.
            l.stop();
            auto again = l.start();
            ASSERT_TRUE(again);
            EXPECT_FALSE((*again)->profile_manager->takeover_notice());
            EXPECT_EQ(l.names_starting("profiles.corrupted."), kept);
            EXPECT_EQ(fs::exists(l.root / "profiles.json.migrated"), backup);
        }
    }
}

// A state file replaced by a FIFO, by a link to /dev/zero or by a 4.2 GB (sparse) file: the
// start goes on within seconds and in bounded memory, the thing is kept aside as it is under
// the damaged name, and the file is started empty.
TEST(DamagedStateFiles, AStateFileThatIsNoRegularFileOrTooLargeIsKeptAsideAndTheStartGoesOn) {
    struct Case {
        const char* name;
        std::string file;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> kept_as_made;
    };
    const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    const auto is_fifo = [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); };
    const auto zero_link = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
    const auto is_zero_link = [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/zero"; };
    const auto huge = [](const fs::path& p) {
        std::ofstream(p) << "{";
        fs::resize_file(p, 4'200'000'000ull);
    };
    const auto is_huge = [](const fs::path& p) { return fs::is_regular_file(fs::symlink_status(p)) && fs::file_size(p) == 4'200'000'000ull; };
    const std::vector<Case> cases = {
        {"links record as a FIFO", "linked_folders.json", fifo, is_fifo},
        {"links record as a link to /dev/zero", "linked_folders.json", zero_link, is_zero_link},
        {"links record of 4.2 GB", "linked_folders.json", huge, is_huge},
        {"skin library as a FIFO", "minecraft_skins.json", fifo, is_fifo},
        {"settings as a FIFO", "launcher_config.json", fifo, is_fifo},
        {"accounts as a link to /dev/zero", "accounts.json", zero_link, is_zero_link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launcher l;
        fs::create_directories(l.root);
        c.make(l.root / c.file);
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        const auto began = std::chrono::steady_clock::now();
        // In a thread of its own, so a start that blocks cannot hang the test: a blocked
        // reader of the FIFO is let go by opening and closing its other end.
        auto started = std::make_shared<std::promise<bool>>();
        auto done = started->get_future();
        std::thread starter([&l, started] {
            auto st = l.start();
            started->set_value(st && (*st)->linked_folders->targets().empty());
        });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the start still runs after 20 s";
            const int unblock = ::open((l.root / c.file).c_str(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0) ::close(unblock);
        }
        starter.join();
        EXPECT_TRUE(done.get());
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KiB more at the peak";
        const auto kept = l.names_starting(c.file + ".corrupted");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(c.kept_as_made(l.root / kept[0]));
        EXPECT_FALSE(c.kept_as_made(l.root / c.file));
    }
    // The link was kept as a link: /dev/zero is as it was.
    struct stat zero {};
    ASSERT_EQ(::stat("/dev/zero", &zero), 0);
    EXPECT_EQ(zero.st_mode & 0777, 0666u);
}

// A second damaged settings file never replaces the copy kept of the first.
TEST(DamagedStateFiles, TwoDamagedSettingsFilesInARowAreBothKept) {
    Launcher l;
    const std::string first = "{\xff first";
    const std::string second = "{\xff second";
    write_file(l.root / "launcher_config.json", first);
    ASSERT_TRUE(l.start());
    l.stop();
    write_file(l.root / "launcher_config.json", second);
    ASSERT_TRUE(l.start());
    const auto kept = l.names_starting("launcher_config.json.corrupted");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], "launcher_config.json.corrupted");
    EXPECT_EQ(read_file(l.root / kept[0]), first);
    EXPECT_EQ(read_file(l.root / kept[1]), second);
}

TEST(DamagedStateFiles, LeftOverTemporaryFilesAreGoneAfterAStartOthersStay) {
    Launcher l;
    ScopedCapture log;
    // ".tmpAb3dE9" is how earlier versions named every temporary file.
    // "..launcher_id.tmp..." is what a write of the launcher folder's identity leaves.
    const std::vector<std::string> leftovers = {".launcher_config.json.tmpAb3dE9", ".accounts.json.tmpZ0z0z0", ".tmpAb3dE9",
                                                "..launcher_id.tmpQ1w2E3"};
    const std::vector<std::string> others = {"notes.txt", "accounts.json.tmpAb3dE9", ".tmpAb3dE"};
    for (const auto& n : leftovers) write_file(l.root / n, R"({"accounts":[{"access_token":"old"}]})");
    for (const auto& n : others) write_file(l.root / n, "mine");
    ASSERT_TRUE(l.start());
    for (const auto& n : leftovers) EXPECT_FALSE(fs::exists(l.root / n)) << n;
    for (const auto& n : others) EXPECT_EQ(read_file(l.root / n), "mine") << n;
    EXPECT_TRUE(log->has("Removed 4 left-over temporary file(s) of interrupted writes in "));
}

// Makes `count` profiles "<prefix>0", "<prefix>1", ... through the started launcher.
void create_profiles(State& st, const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        state::profile_state::Profile p;
        p.name = prefix + std::to_string(i);
        p.path = p.name;
        p.game_version = "1.20.1";
        ASSERT_TRUE(st.profile_manager->create_profile(p)) << p.name;
    }
}

// Destroys the stopped launcher's database header, sees the start fail with the reset offered,
// runs what the failure dialog's "Reset database and restart" runs, and starts again: the
// profiles listed then (none when a step failed).
std::vector<state::profile_state::Profile> profiles_after_a_reset(Launcher& l) {
    const fs::path db = l.root / "meta" / "app.db";
    state_test::destroy_header(db);
    auto failed = l.start();
    if (failed || !state::reset_can_help(failed.error())) {
        ADD_FAILURE() << "the damaged database started or offers no reset";
        return {};
    }
    auto moved = state::db::reset_database_at(db, State::try_get()->db.get(), state::db::snapshot_folder_of(db));
    if (!moved) {
        ADD_FAILURE() << moved.error().message();
        return {};
    }
    if (!moved->aside) {
        ADD_FAILURE() << "the damaged database was not moved aside";
        return {};
    }
    EXPECT_EQ(read_file(*moved->aside).substr(0, 100), std::string(100, 'Z'));
    l.stop();
    auto restarted = l.start();
    auto listed = restarted ? (*restarted)->profile_manager->list_profiles()
                            : Result<std::vector<state::profile_state::Profile>>(Err(restarted.error()));
    if (!listed) {
        ADD_FAILURE() << listed.error().message();
        return {};
    }
    return *listed;
}

std::multiset<std::string> names_after_a_reset(Launcher& l) {
    std::multiset<std::string> names;
    for (const auto& p : profiles_after_a_reset(l)) names.insert(p.name);
    return names;
}

// "Reset database and restart" after the database's header was destroyed brings back every
// profile: the ones of the first import and the ones made later.
TEST(DatabaseReset, RestoresTheNewestSnapshotThatHoldsProfiles) {
    Launcher l;
    write_file(l.root / "profiles.json",
               "[" + profile_json("imported0") + "," + profile_json("imported1") + "," + profile_json("imported2") + "]");
    {
        auto st = l.start();
        ASSERT_TRUE(st) << st.error().message();
        create_profiles(**st, "later", 5);
    }
    l.stop();
    ASSERT_TRUE(l.start());
    l.stop();
    EXPECT_EQ(names_after_a_reset(l), (std::multiset<std::string>{"imported0", "imported1", "imported2", "later0",
                                                                  "later1", "later2", "later3", "later4"}));
}

// The profiles made since the last start are in the reset's snapshot too: 138 taken over at a
// first start, 10 made after the next start, the header destroyed, the reset: all 148.
TEST(DatabaseReset, BringsBackTheProfilesMadeSinceTheLastStart) {
    Launcher l;
    std::string list = "[";
    for (int i = 0; i < 138; ++i) list += (i ? "," : "") + profile_json("old" + std::to_string(i));
    write_file(l.root / "profiles.json", list + "]");
    ASSERT_TRUE(l.start());
    l.stop();
    {
        auto st = l.start();
        ASSERT_TRUE(st) << st.error().message();
        create_profiles(**st, "new", 10);
    }
    l.stop();
    const auto names = names_after_a_reset(l);
    EXPECT_EQ(names.size(), 148u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(names.count("new" + std::to_string(i)), 1u) << i;
}

// Edits after the newest create (30 mods added one by one, a rename) are in the reset's
// snapshot: the one the exit takes.
TEST(DatabaseReset, KeepsTheEditsMadeAfterTheNewestCreate) {
    Launcher l;
    base::Uuid id;
    {
        auto st = l.start();
        ASSERT_TRUE(st) << st.error().message();
        create_profiles(**st, "made", 1);
        id = (*st)->profile_manager->list_profiles()->front().id;
        for (int i = 0; i < 30; ++i) {
            const std::string n = std::to_string(i);
            const state::profile_mods::ModrinthModSpec spec{"P" + n, "V" + n, "mod" + n + ".jar",
                                                            "https://cdn.modrinth.com/data/P" + n + "/mod" + n + ".jar",
                                                            std::nullopt, "Mod " + n, "1.0", std::nullopt, std::nullopt};
            ASSERT_TRUE(state::profile_mods::add_modrinth_mod(*(*st)->profile_manager, id, spec, false)) << i;
        }
        ASSERT_TRUE((*st)->profile_manager->modify_profile(id, [](state::profile_state::Profile& p) { p.name = "renamed"; }));
    }
    l.stop();
    const auto profiles = profiles_after_a_reset(l);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].id, id);
    EXPECT_EQ(profiles[0].name, "renamed");
    ASSERT_EQ(profiles[0].mods.size(), 30u);
    EXPECT_EQ(profiles[0].mods[29].display_name, "Mod 29");
}

// Without an exit (the process ended unexpectedly), the reset brings back what the snapshot
// taken once the pause was over holds: the rename within the pause before the end is the one
// change missing, as the dialog says.
TEST(DatabaseReset, AfterACrashOnlyTheChangesOfTheLastPauseAreMissing) {
    Launcher l;
    utils::ManualClock clock;
    {
        auto st = l.start();
        ASSERT_TRUE(st) << st.error().message();
        auto& manager = *(*st)->profile_manager;
        manager.set_clock(clock);
        create_profiles(**st, "made", 1);
        const auto id = manager.list_profiles()->front().id;
        const auto rename = [&](const char* name) {
            ASSERT_TRUE(manager.modify_profile(id, [name](state::profile_state::Profile& p) { p.name = name; }));
        };
        rename("kept");
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(state::profile_state::ProfileManager::kSnapshotPause);
        manager.wait_for_background_snapshots();
        clock.advance(std::chrono::seconds(5));
        rename("lost");
    }
    l.crash();
    EXPECT_EQ(names_after_a_reset(l), std::multiset<std::string>{"kept"});
}

// The newest state may hold no profile: after the last one was deleted, the reset restores
// none (neither the list taken over at the first start nor an older snapshot).
TEST(DatabaseReset, AfterTheLastProfileWasDeletedRestoresNone) {
    Launcher l;
    write_file(l.root / "profiles.json", "[" + profile_json("imported0") + "," + profile_json("imported1") + "]");
    {
        auto st = l.start();
        ASSERT_TRUE(st) << st.error().message();
        create_profiles(**st, "later", 2);
        const auto listed = (*st)->profile_manager->list_profiles();
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 4u);
        for (const auto& p : *listed) {
            auto deleted = (*st)->profile_manager->delete_profile(p.id);
            ASSERT_TRUE(deleted) << p.name << ": " << deleted.error().message();
        }
    }
    l.stop();
    EXPECT_EQ(names_after_a_reset(l), std::multiset<std::string>{});
}

}  // namespace
