// The sync pack store's start-up step and background repair against a real "app.db", the real
// profile manager and the Modrinth and CurseForge fakes on 127.0.0.1; the pause points make a
// user's change land between the repair's read and its write. Also the profile manager's
// subscription write.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "state/db.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "state/app_db_fixture.hpp"
#include "state/state_test_support.hpp"
#include "utils/json_record.hpp"
#include "utils/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = sync_packs::model;
namespace ps = state::profile_state;
using state::SyncPackManager;
using state_test::Gate;
using state_test::ScopedCapture;
using state_test::TempDir;

// Runs the orphan sweep and the display name repair and checks that neither undoes a change made
// while it is running. The profile manager and the store share one database, so a test can compare
// the subscription list held by the manager with the rows on disk. Orphans come from raw SQL or
// from profiles subscribed to ids that were never created. To force a race, interleave() holds the
// repair at a named point on a second thread while the test's own thread edits packs or profiles.
// SyncNames adds the two fake services for repairs that look up project titles.
ps::Mod modrinth_mod(const std::string& project, std::optional<std::string> name, std::optional<std::string> version) {
    ps::Mod m;
    m.source.value = ps::ModSource::Modrinth{project, "v", project + ".jar", "https://x/" + project, {}};
    m.display_name = std::move(name);
    m.version = std::move(version);
    return m;
}

// The project id is passed on as text, so a test can also give one that is not a number. The
// version stays as a fresh Mod has it.
ps::Mod curseforge_mod(const std::string& project, std::optional<std::string> name) {
    ps::Mod m;
    m.source.value = ps::ModSource::CurseForge{project, "1", project + ".jar", "https://x/" + project, {}, {}};
    m.display_name = std::move(name);
    return m;
}

class SyncRepair : public state_test::AppDbTest {
protected:
    void SetUp() override {
        AppDbTest::SetUp();
        ASSERT_TRUE(profiles_->ensure_profiles_loaded());
        // Which profiles' subscription rows are written.
        exec("CREATE TABLE sub_writes (profile_id TEXT); "
             "CREATE TRIGGER sub_ins AFTER INSERT ON profile_sync_packs BEGIN INSERT INTO sub_writes VALUES (NEW.profile_id); END; "
             "CREATE TRIGGER sub_del AFTER DELETE ON profile_sync_packs BEGIN INSERT INTO sub_writes VALUES (OLD.profile_id); END;");
    }
    // The store goes before the manager it was given, and both go before the base fixture takes
    // down the database they were built on.
    void TearDown() override {
        store_.reset();
        profiles_.reset();
        AppDbTest::TearDown();
    }
    // Rows logged while the profile was created count too. A test that wants to see later writes
    // has to empty sub_writes first.
    std::int64_t sub_writes(const base::Uuid& profile) {
        return count("SELECT COUNT(*) FROM sub_writes WHERE profile_id = '" + profile.to_string() + "'");
    }
    // The pack ids are stored as given, without a pack having to exist, which is how tests make
    // orphaned subscriptions. The returned id is the one the Profile object got when it was
    // constructed.
    base::Uuid profile(const std::string& name, std::vector<base::Uuid> packs) {
        ps::Profile p;
        p.name = name;
        p.path = name;
        p.game_version = "1.20.1";
        p.loader = ps::ModLoader::Fabric;
        p.sync_pack_ids = std::move(packs);
        auto id = profiles_->create_profile(p);
        EXPECT_TRUE(id) << id.error().message();
        return p.id;
    }
    // Reads the table directly and not through the manager, so a test notices when memory and disk
    // disagree. The ordinal column carries the order of the list, and the loop ends at the first
    // step without a row.
    std::vector<base::Uuid> stored_subscriptions(const base::Uuid& profile) {
        std::vector<base::Uuid> out;
        auto conn = state::pool_of(*db_)->acquire();
        auto stmt = (*conn)->prepare("SELECT pack_id FROM profile_sync_packs WHERE profile_id = ?1 ORDER BY ordinal");
        EXPECT_TRUE(stmt);
        (void)stmt->bind(1, profile.to_string());
        while (auto row = stmt->step()) {
            if (!*row) break;
            out.push_back(*base::Uuid::parse(stmt->column_text(0)));
        }
        return out;
    }
    model::SyncPack pack(const std::string& name) {
        auto p = store_->create_pack(name, std::nullopt, std::nullopt);
        EXPECT_TRUE(p) << p.error().message();
        return *p;
    }
    // Runs `op` on another thread, stops it at the gate's point, runs `meanwhile`, lets it go on.
    template <class Op>
    auto interleave(const std::string& point, Op op, const std::function<void()>& meanwhile) {
        Gate gate(point);
        store_->set_pause_point([&gate](std::string_view point) { gate.hook(point); });
        // The other thread constructs the result in place, so the result type needs no default
        // constructor. The join below orders that write before the read in the return statement.
        std::optional<decltype(op())> result;
        std::thread t([&] { result.emplace(op()); });
        gate.wait_reached();
        // A failed ASSERT inside this callback returns from the callback alone, so the gate is
        // still released and the thread joined.
        meanwhile();
        gate.release();
        t.join();
        // The hook holds a reference to the local gate, so it is taken out before the gate goes
        // out of scope, and after the join, when op can no longer call it.
        store_->set_pause_point(nullptr);
        return std::move(*result);
    }

    // Members are constructed in the order they are declared. The store takes both the clock and
    // the profile manager, so it has to stay last.
    utils::ManualClock clock_;
    std::shared_ptr<ps::ProfileManager> profiles_ = std::make_shared<ps::ProfileManager>(dir_ / "profiles.json", db_, db_);
    std::unique_ptr<SyncPackManager> store_ = std::make_unique<SyncPackManager>(db_, profiles_, clock_);
};

// A plain TEST, because the fixture would bring a working database. A default-constructed Db has
// none, and start-up must still report success.
TEST(SyncRepairNoDb, WarnsAndDoesNothingElse) {
    TempDir dir;
    config::update_custom_game_dir(dir / "game");
    ScopedCapture log;
    {
        SyncPackManager store(std::make_shared<state::db::Db>());
        ASSERT_TRUE(store.on_state_ready(nullptr));
        // Any background work has to end before the log is compared, or a late second warning
        // would go unnoticed.
        store.wait_for_repair();
    }
    // The whole list is compared, so a second warning fails the test as well as a missing one.
    EXPECT_EQ(log->messages(tandel_logging::Level::Warn),
              std::vector<std::string>{"Sync packs are disabled: the launcher database is not available"});
    EXPECT_FALSE(fs::exists(dir / "game" / "sync_packs"));
    // The override outlives this test's objects, while the folder it points to goes away with the
    // TempDir. It is reset so that later tests in the process do not inherit it.
    config::update_custom_game_dir(std::nullopt);
}

TEST_F(SyncRepair, OrphansOfFiveTablesAreSweptExclusionsKept) {
    const auto a = pack("A");
    const auto ghost = base::Uuid::new_v4();
    const auto p = profile("p", {});
    // Each table gets one row for the live pack and one for an id without a pack. A sweep that
    // deletes too little leaves the ghost at 1, and one that deletes too much takes the live pack
    // to 0.
    for (const auto& id : {a.id, ghost}) {
        const std::string pid = "'" + id.to_string() + "'";
        exec("INSERT INTO sync_pack_targets (id, pack_id, path, enabled, kind) VALUES ('" + base::Uuid::new_v4().to_string() +
             "', " + pid + ", 'config', 1, '{\"type\":\"file_copy\"}')");
        const auto named = modrinth_mod("x", "Named", std::nullopt);  // nothing for the name repair
        exec("INSERT INTO sync_pack_mods (pack_id, mod_id, data) VALUES (" + pid + ", '" + named.id.to_string() + "', '" +
             jr::to_text(named) + "')");
        exec("INSERT INTO sync_pack_mod_resolutions (pack_id, project_key, mc_version, loader, version_id, filename, "
             "download_url, resolved_at) VALUES (" + pid + ", 'modrinth:x', '1.20.1', 'fabric', 'v', 'f', 'u', 0)");
        exec("INSERT INTO sync_pack_target_state (pack_id, target_path) VALUES (" + pid + ", 'config')");
        exec("INSERT INTO sync_pack_adoptions VALUES (" + pid + ", 'config', '" + p.to_string() + "')");
        exec("INSERT INTO profile_sync_mod_exclusions VALUES ('" + p.to_string() + "', " + pid + ", 'm')");
    }
    // Removing the root folder shows that the start-up step makes it again.
    fs::remove_all(sync_packs::paths::sync_packs_root());
    ScopedCapture log;
    ASSERT_TRUE(store_->on_state_ready(nullptr));
    // The sweep runs in the background after on_state_ready returns, so the tables may be read
    // only after this wait.
    store_->wait_for_repair();
    EXPECT_TRUE(fs::is_directory(sync_packs::paths::sync_packs_root()));
    for (const char* table : {"sync_pack_targets", "sync_pack_mods", "sync_pack_mod_resolutions", "sync_pack_target_state",
                              "sync_pack_adoptions"}) {
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE pack_id = '" + ghost.to_string() + "'"), 0)
            << table;
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE pack_id = '" + a.id.to_string() + "'"), 1)
            << table;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM profile_sync_mod_exclusions"), 2) << "exclusions are not swept";
    EXPECT_TRUE(log->messages(tandel_logging::Level::Warn).empty());
}

TEST_F(SyncRepair, SubscriptionsToMissingPacksAreDroppedInOrder) {
    const auto a = pack("A");
    const auto b = pack("B");
    const auto x = base::Uuid::new_v4();
    // Of a, x and b only x has no pack. The list must become a, b with the order kept, and the log
    // must say that 1 subscription was dropped.
    const auto p1 = profile("one", {a.id, x, b.id});
    const auto p2 = profile("two", {});
    const auto p3 = profile("three", {b.id});
    // Creating the profiles has already logged their inserts; from here on the log shows what the
    // sweep writes.
    exec("DELETE FROM sub_writes");
    ScopedCapture log;
    ASSERT_TRUE(store_->reap_orphans());
    EXPECT_EQ(profiles_->get_profile(p1)->sync_pack_ids, (std::vector<base::Uuid>{a.id, b.id}));
    EXPECT_EQ(stored_subscriptions(p1), (std::vector<base::Uuid>{a.id, b.id}));
    EXPECT_TRUE(log->has("Dropping 1 orphaned sync pack subscription(s) from profile " + p1.to_string()));
    EXPECT_GT(sub_writes(p1), 0);
    EXPECT_EQ(sub_writes(p2), 0) << "a profile without subscriptions is not saved";
    EXPECT_EQ(sub_writes(p3), 0) << "an unchanged list is not saved";
}

TEST_F(SyncRepair, APackCreatedMidSweepKeepsItsTargetsAndSubscribers) {
    // This id has no pack when the sweep reads the pack ids. A sweep that deleted by that list
    // alone would take the new target for an orphan and unsubscribe the profile, so the pack's
    // existence has to count as it is at the time of the write.
    const auto late = base::Uuid::new_v4();
    const auto p = profile("p", {});
    auto reaped = interleave("reap:ids_read", [&] { return store_->reap_orphans(); }, [&] {
        // The account pack at a first launch: made after the sweep read the pack ids.
        ASSERT_TRUE(store_->create_pack_with_id(late, "late", std::nullopt, std::nullopt));
        ASSERT_TRUE(store_->upsert_target(late, model::SyncTarget{base::Uuid::new_v4(), "config", true,
                                                                  {model::SyncTargetKind::DirLink{}}, std::nullopt}));
        ASSERT_TRUE(profiles_->set_profile_sync_packs(p, {late}));
    });
    ASSERT_TRUE(reaped) << reaped.error().message();
    EXPECT_EQ(store_->require_pack(late)->targets.size(), 1u);
    EXPECT_EQ(profiles_->get_profile(p)->sync_pack_ids, std::vector<base::Uuid>{late});
    EXPECT_EQ(stored_subscriptions(p), std::vector<base::Uuid>{late});
}

TEST_F(SyncRepair, AProfileEditMidSweepSurvives) {
    const auto a = pack("A");
    const auto b = pack("B");
    const auto x = base::Uuid::new_v4();
    const auto p = profile("p", {a.id, x});
    // The sweep has already seen the list a, x when the edit turns it into x, b, a. Saving a
    // filtered copy of the old list would give a and bring back the old name. Filtering the
    // current list gives b, a and keeps the new name.
    auto reaped = interleave("reap:profiles_listed", [&] { return store_->reap_orphans(); }, [&] {
        ASSERT_TRUE(profiles_->modify_profile(p, [&](ps::Profile& pr) {
            pr.name = "renamed";
            pr.sync_pack_ids = {x, b.id, a.id};
        }));
    });
    ASSERT_TRUE(reaped) << reaped.error().message();
    const auto now = profiles_->get_profile(p);
    EXPECT_EQ(now->name, "renamed");
    EXPECT_EQ(now->sync_pack_ids, (std::vector<base::Uuid>{b.id, a.id}));
    EXPECT_EQ(stored_subscriptions(p), (std::vector<base::Uuid>{b.id, a.id}));
}

class SyncNames : public SyncRepair {
protected:
    // The fakes answer with the titles "Project one", "Project two" and "Some Mod", which the
    // table below expects.
    void SetUp() override {
        SyncRepair::SetUp();
        modrinth_.add_project(fakes::FakeModrinth::project("mr1", "one"));
        modrinth_.add_project(fakes::FakeModrinth::project("mr2", "two"));
        curseforge_.add_mod(fakes::curseforge::mod_json(12));
    }
    // A mod that cannot be read gives a marker text, so a lost mod is not mistaken for one without
    // a name.
    std::optional<std::string> name_of(const base::Uuid& pack, const base::Uuid& mod) {
        auto m = store_->require_mod(pack, mod);
        return m ? m->display_name : std::optional<std::string>("<missing>");
    }
    fakes::FakeModrinth modrinth_;
    fakes::FakeCurseForge curseforge_;
};

TEST_F(SyncNames, RepairTable) {
    struct Case {
        const char* what;
        ps::Mod mod;
        std::optional<std::string> want;
    };
    // A title is looked up when the name is absent or contains the mod's own version: "two 2.1.0"
    // with version 2.1.0 is replaced, "Own Name" with 1.0 is not. The empty version needs its own
    // case, since an empty string is contained in any name.
    const std::vector<Case> cases = {
        {"no name", modrinth_mod("mr1", std::nullopt, "1.0"), "Project one"},
        {"name with its version", modrinth_mod("mr2", "two 2.1.0", "2.1.0"), "Project two"},
        {"name without its version", modrinth_mod("mr1", "Own Name", "1.0"), "Own Name"},
        {"name and no version", modrinth_mod("mr1", "Kept 1.0", std::nullopt), "Kept 1.0"},
        {"name and an empty version", modrinth_mod("mr1", "Kept", ""), "Kept"},
        {"CurseForge id that is no number", curseforge_mod("abc", std::nullopt), std::nullopt},
        {"CurseForge", curseforge_mod("12", std::nullopt), "Some Mod"},
    };
    const auto a = pack("A");
    std::vector<ps::Mod> mods;
    for (const auto& c : cases) mods.push_back(c.mod);
    ASSERT_TRUE(store_->add_mods(a.id, mods));
    // A pack whose mods find no title is not written.
    const auto b = pack("B");
    const auto unknown = modrinth_mod("nobody", std::nullopt, "1");
    ASSERT_TRUE(store_->add_mods(b.id, {unknown}));
    // With the clock moved on, a needless write to pack B would show as a changed `updated`.
    clock_.advance(std::chrono::seconds(5));
    const auto b_updated = count("SELECT updated FROM sync_packs WHERE id = '" + b.id.to_string() + "'");

    ScopedCapture log;
    ASSERT_TRUE(store_->repair_display_names());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(name_of(a.id, mods[i].id), cases[i].want) << cases[i].what;
    // The three are the mod without a name, the one whose name held its version, and the
    // CurseForge mod 12. The id "abc" finds no title and is not counted.
    EXPECT_TRUE(log->has("Restoring 3 mod name(s) in sync pack 'A'"));
    EXPECT_FALSE(log->has("in sync pack 'B'"));
    EXPECT_EQ(name_of(b.id, unknown.id), std::nullopt);
    EXPECT_EQ(count("SELECT updated FROM sync_packs WHERE id = '" + b.id.to_string() + "'"), b_updated);
    // The CurseForge lookup asked only for the numeric id.
    const auto requests = curseforge_.requests_to("/v1/mods");
    // The id "abc" has to be dropped before the request is built, and 12 goes out as a JSON
    // number, not as text.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(requests[0].body).at("modIds"), nlohmann::json::array({12}));
}

TEST_F(SyncNames, AModRemovedOrRenamedMidRepairStaysSo) {
    const auto a = pack("A");
    const auto removed = modrinth_mod("mr1", std::nullopt, "1");
    const auto renamed = modrinth_mod("mr2", std::nullopt, "1");
    ASSERT_TRUE(store_->add_mods(a.id, {removed, renamed}));
    // Both mods had no name when the packs were listed. Writing those old records back would
    // restore the removed mod, and would give the other one the title "Project two" and its
    // enabled flag again.
    auto repaired = interleave("repair:packs_listed", [&] { return store_->repair_display_names(); }, [&] {
        ASSERT_TRUE(store_->remove_mod(a.id, removed.id));
        // The copy keeps the mod's id, so add_mods replaces the stored record and adds no second
        // one.
        auto m = renamed;
        m.display_name = "Chosen";
        m.enabled = false;
        ASSERT_TRUE(store_->add_mods(a.id, {m}));
    });
    ASSERT_TRUE(repaired) << repaired.error().message();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_mods WHERE mod_id = '" + removed.id.to_string() + "'"), 0);
    const auto now = store_->require_mod(a.id, renamed.id);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->display_name, "Chosen");
    EXPECT_FALSE(now->enabled);
}

TEST_F(SyncRepair, SetProfileSyncPacks) {
    const auto a = pack("A");
    const auto b = pack("B");
    const auto p = profile("p", {a.id});
    exec("DELETE FROM sub_writes");
    ASSERT_TRUE(profiles_->set_profile_sync_packs(p, {a.id}));
    EXPECT_EQ(sub_writes(p), 0) << "an unchanged list writes nothing";
    // The same pack in a new place counts as a change: the order is part of the list.
    ASSERT_TRUE(profiles_->set_profile_sync_packs(p, {b.id, a.id}));
    EXPECT_EQ(profiles_->get_profile(p)->sync_pack_ids, (std::vector<base::Uuid>{b.id, a.id}));
    EXPECT_EQ(stored_subscriptions(p), (std::vector<base::Uuid>{b.id, a.id}));
    const auto missing = base::Uuid::new_v4();
    auto none = profiles_->set_profile_sync_packs(missing, {a.id});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), error::ErrorKind::ProfileNotFound);

    // A failing write is answered; the list stays changed in memory.
    exec("CREATE TRIGGER refuse_subs BEFORE INSERT ON profile_sync_packs BEGIN SELECT RAISE(ABORT, 'no'); END;");
    auto failed = profiles_->set_profile_sync_packs(p, {a.id});
    ASSERT_FALSE(failed);
    // After the failure the two sides differ: the manager answers a, the table still holds b, a. A
    // caller that gets the error cannot take the old list to be still in effect.
    EXPECT_EQ(profiles_->get_profile(p)->sync_pack_ids, std::vector<base::Uuid>{a.id});
    EXPECT_EQ(stored_subscriptions(p), (std::vector<base::Uuid>{b.id, a.id})) << "the rows are left as they were";
}

}  // namespace
