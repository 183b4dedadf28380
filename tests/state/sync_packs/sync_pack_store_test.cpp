// The sync pack store against a real migrated "app.db" and a real game-data folder: packs,
// targets, mods, overrides, resolutions, target state, exclusions, locks and removals.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "error/try.hpp"
#include "state/db.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "state/app_db_fixture.hpp"
#include "state/state_test_support.hpp"
#include "state/statement_trace.hpp"
#include "utils/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = sync_packs::model;
namespace ps = state::profile_state;
using state::SyncPackManager;
using state_test::ScopedCapture;
using state_test::TempDir;

// Checks what each store operation leaves in the tables, in the pack's `updated` time and on disk.
// The fixture's clock moves when a test advances it, so a test moves it, reads `updated` and then
// sees whether an operation touched the pack. Rows the store itself would not write, and triggers
// that refuse a write, go in by raw SQL; this shows how bad data is read and that a failed change
// is rolled back whole. Statement traces show how many queries a call makes, and the threaded
// tests cover edits of one mod and the per-pack mutex.
ps::Mod modrinth_mod(const std::string& project, std::optional<std::string> name = std::nullopt) {
    ps::Mod m;
    m.source.value = ps::ModSource::Modrinth{project, "v-" + project, project + ".jar", "https://x/" + project, {}};
    m.display_name = std::move(name);
    return m;
}

// Each call makes a new id, so two targets with the same path still count as different targets.
model::SyncTarget target(const std::string& path, model::SyncTargetKind kind = {model::SyncTargetKind::DirLink{}}) {
    return model::SyncTarget{base::Uuid::new_v4(), path, true, std::move(kind), std::nullopt};
}

// The stored times are whole milliseconds, so the rest of the nanoseconds is cut off: 2 s and
// 5,900,000 ns give 2005.
std::int64_t millis(const utils::Instant& i) { return i.seconds * 1000 + i.nanos / 1'000'000; }

// The store is built without a profile manager. A test that needs a profile row writes it by SQL.
class SyncStore : public state_test::AppDbTest {
protected:
    // Reads the column and not a returned pack, so it shows what was written. A touch without a
    // clock advance before it would store the same value again and stay unseen.
    std::int64_t updated(const base::Uuid& id) {
        return count("SELECT updated FROM sync_packs WHERE id = '" + id.to_string() + "'");
    }
    // On failure the test is marked as failed and goes on with a default pack, so there is no
    // error result to dereference.
    model::SyncPack create(const std::string& name) {
        auto p = store_.create_pack(name, std::nullopt, std::nullopt);
        EXPECT_TRUE(p) << p.error().message();
        return p ? *p : model::SyncPack{};
    }

    // The store is built with this clock, so the clock has to be declared before it.
    utils::ManualClock clock_;
    SyncPackManager store_{db_, nullptr, clock_};
};

TEST_F(SyncStore, SortOrdersAndGetPacksInTheOrderAsked) {
    auto listed = store_.list_packs();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    const auto a = create("A");
    clock_.advance(std::chrono::milliseconds(5));
    const auto b = create("B");
    // Each new pack goes to the end of the order: the first gets 0, the next 1.
    EXPECT_EQ(a.sort_order, 0);
    EXPECT_EQ(b.sort_order, 1);
    EXPECT_EQ(a.created, a.updated);
    // Creating a pack makes its folders too, not just its row.
    EXPECT_TRUE(fs::is_directory(sync_packs::paths::pack_master_dir(a.id)));
    EXPECT_TRUE(fs::is_directory(sync_packs::paths::pack_mods_dir(a.id)));

    state_test::StatementTrace trace(*db_);
    auto none = store_.get_packs({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(trace.all().empty()) << "an empty list reads nothing, not even a connection";

    // The answer follows the request and not the sort order. The unknown id is left out without an
    // error and the repeated one is answered twice, so four ids give three packs. A caller must
    // not match results to ids by position.
    auto got = store_.get_packs({b.id, a.id, base::Uuid::new_v4(), b.id});
    ASSERT_TRUE(got);
    std::vector<std::string> names;
    for (const auto& p : *got) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "A", "B"}));
    // The pool's own "SELECT 1" when it hands out a connection is not the store's.
    const auto traced = trace.all();
    // The number stays at three for several packs; reading targets and mods pack by pack would
    // raise it.
    const auto statements =
        std::count_if(traced.begin(), traced.end(), [](const std::string& sql) { return sql != "SELECT 1"; });
    EXPECT_EQ(statements, 3) << "one pack, one target and one mod statement";

    // An existing id fails with a Database error and leaves the pack as it was.
    auto again = store_.create_pack_with_id(a.id, "other", std::nullopt, std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), error::ErrorKind::Database);
    EXPECT_EQ(store_.require_pack(a.id)->name, "A");
}

TEST_F(SyncStore, GetPacksReadsOnlyTheRowsOfTheAskedPacks) {
    // Rows of other packs, readable or not, are not read: they cost nothing and warn of nothing.
    const auto a = create("A");
    const auto b = create("B");
    ASSERT_TRUE(store_.upsert_target(a.id, target("config")));
    ASSERT_TRUE(store_.add_mods(a.id, {modrinth_mod("p1", "Good")}));
    // Neither this row nor the bad target of pack B belongs to pack A. A query without a filter on
    // the pack would read them and log a warning.
    exec("INSERT INTO sync_packs (id, name, enabled, sort_order, created, updated) VALUES ('not-a-uuid', 'X', 1, 5, 0, 0)");
    exec("INSERT INTO sync_pack_targets (id, pack_id, path, enabled, kind) VALUES ('" + base::Uuid::new_v4().to_string() +
         "', '" + b.id.to_string() + "', 'bad', 1, '{\"type\":\"links\"}')");

    ScopedCapture log;
    // With the id given twice, both answers need their own targets and mods. If the rows were
    // moved into the first one, the second would come back empty.
    auto got = store_.get_packs({a.id, a.id});
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 2u);
    for (const auto& pack : *got) {
        EXPECT_EQ(pack.name, "A");
        ASSERT_EQ(pack.targets.size(), 1u);
        EXPECT_EQ(pack.targets[0].path, "config");
        ASSERT_EQ(pack.mods.size(), 1u);
        EXPECT_EQ(pack.mods[0].mod.display_name, "Good");
    }
    EXPECT_TRUE(log->messages(tandel_logging::Level::Warn).empty());

    // Now the bad target belongs to the pack asked for. The pack is still answered, just without
    // that target.
    auto other = store_.get_packs({b.id});
    ASSERT_TRUE(other);
    ASSERT_EQ(other->size(), 1u);
    EXPECT_TRUE(other->front().targets.empty());
    const auto warnings = log->messages(tandel_logging::Level::Warn);
    // The log was not cleared in between, so this single warning covers both calls.
    ASSERT_EQ(warnings.size(), 1u);
    // rfind with position 0 looks at the start of the text alone, so this is a prefix check; the
    // decoder's own words after it are left open.
    EXPECT_EQ(warnings[0].rfind("Dropping unreadable sync target row: ", 0), 0u) << warnings[0];
}

TEST_F(SyncStore, UnreadableRowsAreDroppedFromListingsWithTheirWarnings) {
    const auto a = create("A");
    ASSERT_TRUE(store_.upsert_target(a.id, target("config")));
    auto mod = modrinth_mod("p1", "Good");
    ASSERT_TRUE(store_.add_mods(a.id, {mod}));
    exec("INSERT INTO sync_packs (id, name, enabled, sort_order, created, updated) VALUES ('not-a-uuid', 'X', 1, 5, 0, 0)");
    const auto bad_target = base::Uuid::new_v4();
    // The JSON is well formed but its type is not one the store knows, so the row fails on
    // decoding the kind.
    exec("INSERT INTO sync_pack_targets (id, pack_id, path, enabled, kind) VALUES ('" + bad_target.to_string() +
         "', '" + a.id.to_string() + "', 'bad', 1, '{\"type\":\"links\"}')");
    // This record fails on its content: the id is a number where text is needed. The warning names
    // the row by its mod_id column, since the record itself cannot be read.
    exec("INSERT INTO sync_pack_mods (pack_id, mod_id, data) VALUES ('" + a.id.to_string() + "', 'm2', '{\"id\":5}')");
    // The mod's own record stays readable here. Just the override map is broken, and that must not
    // cost the pack its mod.
    exec("UPDATE sync_pack_mods SET version_overrides = 'garbage' WHERE data LIKE '%Good%'");

    ScopedCapture log;
    auto listed = store_.list_packs();
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u);
    const auto& pack = listed->front();
    ASSERT_EQ(pack.targets.size(), 1u);
    EXPECT_EQ(pack.targets[0].path, "config");
    ASSERT_EQ(pack.mods.size(), 1u);
    EXPECT_EQ(pack.mods[0].mod.display_name, "Good");
    EXPECT_TRUE(pack.mods[0].version_overrides.empty()) << "an unreadable override map reads as empty";

    const auto warnings = log->messages(tandel_logging::Level::Warn);
    // Four things are broken and three warnings come, for the pack, the target and the mod, in the
    // order they are read. The broken override map gives no warning at this level.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].rfind("Dropping unreadable sync pack row: Other error: Invalid sync pack id 'not-a-uuid': ", 0), 0u)
        << warnings[0];
    EXPECT_EQ(warnings[1].rfind("Dropping unreadable sync target row: Other error: Could not decode sync target kind "
                                "'{\"type\":\"links\"}': unknown variant `links`",
                                0),
              0u)
        << warnings[1];
    EXPECT_EQ(warnings[2].rfind("Dropping unreadable sync pack mod m2: ", 0), 0u) << warnings[2];

    // A single read answers the bad row as its error.
    auto single = store_.remove_target(a.id, bad_target);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().message().rfind("Other error: Could not decode sync target kind", 0), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_targets"), 2) << "nothing removed";
}

// The cases build on each other: each update starts from what the one before it stored, which is
// why the name stays "B" after the second.
TEST_F(SyncStore, UpdatePackMetaOptions) {
    const auto a = store_.create_pack("A", std::string("desc"), std::string("icon.png"));
    ASSERT_TRUE(a);
    clock_.advance(std::chrono::seconds(1));
    struct Case {
        const char* what;
        state::PackMetaUpdate update;
        std::string name;
        std::optional<std::string> description, icon;
        bool enabled;
        std::int64_t sort_order;
    };
    const std::vector<Case> cases = {
        {"nothing given keeps all", {}, "A", "desc", "icon.png", true, 0},
        {"name and order", {.name = "B", .sort_order = 7}, "B", "desc", "icon.png", true, 7},
        {"description cleared, icon kept", {.description = std::optional<std::string>{}}, "B", std::nullopt, "icon.png",
         true, 7},
        {"icon set, disabled", {.icon = std::optional<std::string>("new.png"), .enabled = false}, "B", std::nullopt,
         "new.png", false, 7},
    };
    for (const auto& c : cases) {
        clock_.advance(std::chrono::seconds(1));
        auto after = store_.update_pack_meta(a->id, c.update);
        ASSERT_TRUE(after) << c.what << ": " << after.error().message();
        EXPECT_EQ(after->name, c.name) << c.what;
        EXPECT_EQ(after->description, c.description) << c.what;
        EXPECT_EQ(after->icon, c.icon) << c.what;
        EXPECT_EQ(after->enabled, c.enabled) << c.what;
        EXPECT_EQ(after->sort_order, c.sort_order) << c.what;
        // The returned pack must carry the time that was written to the row, not a second reading
        // of the clock.
        EXPECT_EQ(millis(after->updated), updated(a->id)) << c.what;
        EXPECT_GT(after->updated, a->created) << c.what;
    }
    const auto missing = base::Uuid::new_v4();
    // An update that changes nothing still needs the pack to exist.
    EXPECT_EQ(store_.update_pack_meta(missing, {}).error().message(),
              "Other error: Sync pack " + missing.to_string() + " does not exist");
}

TEST_F(SyncStore, TargetsSamePathReplacementForeignIdAndRejectedPath) {
    const auto a = create("A");
    const auto b = create("B");
    const auto old = target("config");
    ASSERT_TRUE(store_.upsert_target(a.id, old));
    // The separators around the path are taken off before it is compared, so this is the same path
    // as "config" and the new target takes the older one's place.
    auto stored = store_.upsert_target(a.id, target("\\config\\"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path, "config");
    auto pack = store_.require_pack(a.id);
    ASSERT_EQ(pack->targets.size(), 1u);
    EXPECT_EQ(pack->targets[0].id, stored->id) << "the older target at the path was replaced";

    // Another pack's target id is refused in the same transaction: both packs stay as they were.
    const auto theirs = target("shared");
    ASSERT_TRUE(store_.upsert_target(b.id, theirs));
    // Moves the clock so that a touch of pack A by the refused call would show.
    clock_.advance(std::chrono::seconds(1));
    const auto before_a = updated(a.id);
    auto foreign = theirs;
    foreign.path = "config";
    auto refused = store_.upsert_target(a.id, foreign);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Other error: Sync target " + theirs.id.to_string() + " belongs to another pack");
    EXPECT_EQ(store_.require_pack(a.id)->targets, pack->targets);
    EXPECT_EQ(store_.require_pack(b.id)->targets, std::vector<model::SyncTarget>{theirs});
    EXPECT_EQ(updated(a.id), before_a);

    // A refused path stores nothing.
    auto bad = store_.upsert_target(a.id, target("mods"));
    ASSERT_FALSE(bad);
    // The two rows are A's "config" and B's "shared".
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_targets"), 2);

    // remove_target of another pack's target gives nothing and deletes nothing.
    auto none = store_.remove_target(a.id, theirs.id);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_targets"), 2);
    // Its profiles' states go with it ("config@<profile>"); another target's ("config2@...") stay.
    const auto profile = base::Uuid::new_v4();
    // The state key joins path and profile with "@". The second key starts with "config" as well,
    // so matching on the path without the "@" would delete the state of "config2" too.
    ASSERT_TRUE(store_.set_target_state(a.id, "config@" + profile.to_string(), {5, "aa", profile}));
    ASSERT_TRUE(store_.set_target_state(a.id, "config2@" + profile.to_string(), {5, "bb", profile}));
    auto removed = store_.remove_target(a.id, stored->id);
    ASSERT_TRUE(removed && removed->has_value());
    EXPECT_EQ((*removed)->path, "config");
    // Reading a state that is gone gives an empty state and no error, so the check is on the
    // missing hash.
    EXPECT_EQ(store_.get_target_state(a.id, "config@" + profile.to_string())->content_sha1, std::nullopt);
    EXPECT_EQ(store_.get_target_state(a.id, "config2@" + profile.to_string())->content_sha1, "bb");
}

TEST_F(SyncStore, ModsEnabledOverridesAndTheTriggerRollback) {
    const auto a = create("A");
    auto m1 = modrinth_mod("p1", "One");
    auto m2 = modrinth_mod("p2", "Two");
    ASSERT_TRUE(store_.add_mods(a.id, {m1, m2}));
    clock_.advance(std::chrono::seconds(1));
    const auto before = updated(a.id);

    // Every mod already has the flag: 0 and `updated` unchanged; a missing mod is skipped.
    ScopedCapture log;
    const auto ghost = base::Uuid::new_v4();
    // The result counts mods that really changed, not mods named. The unknown id is logged and
    // skipped, so one stale id does not fail the whole call.
    auto same = store_.set_mods_enabled(a.id, {m1.id, m2.id, ghost}, true);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, 0u);
    EXPECT_EQ(updated(a.id), before);
    EXPECT_TRUE(log->has("Skipping mod " + ghost.to_string() + " of pack " + a.id.to_string() + ": Other error: Mod " +
                         ghost.to_string() + " is not part of sync pack " + a.id.to_string()));
    // One mod changes, so the count is 1 and the pack is touched. The advance further up makes the
    // new time larger than `before`.
    auto changed = store_.set_mods_enabled(a.id, {m1.id}, false);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 1u);
    EXPECT_GT(updated(a.id), before);
    EXPECT_FALSE(store_.require_mod(a.id, m1.id)->enabled);

    // An override survives a later add_mods of the same record.
    ASSERT_TRUE(store_.set_mod_version_override(a.id, m2.id, "1.20.1", model::VersionOverride{model::VersionOverride::Disabled{}}));
    ASSERT_TRUE(store_.add_mods(a.id, {m2}));
    auto pack = store_.require_pack(a.id);
    for (const auto& e : pack->mods) {
        if (e.mod.id == m2.id) {
            EXPECT_TRUE(e.override_for("1.20.1").has_value());
        }
    }
    // Clearing an override that is not there still touches.
    clock_.advance(std::chrono::seconds(1));
    const auto t = updated(a.id);
    // The pack is touched without comparing old and new, so a newer `updated` does not prove that
    // an override changed.
    ASSERT_TRUE(store_.set_mod_version_override(a.id, m2.id, "1.19", std::nullopt));
    EXPECT_GT(updated(a.id), t);
    EXPECT_EQ(store_.set_mod_version_override(a.id, ghost, "1.19", std::nullopt).error().message(),
              "Other error: Mod " + ghost.to_string() + " is not part of sync pack " + a.id.to_string());

    // A trigger aborts the second insert: the whole list is rolled back, nothing touched.
    exec("CREATE TRIGGER no_third BEFORE INSERT ON sync_pack_mods WHEN NEW.data LIKE '%\"Third\"%' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    clock_.advance(std::chrono::seconds(1));
    const auto t2 = updated(a.id);
    // The accepted mod comes first on purpose. If each mod were saved by itself, "Fourth" would
    // stay behind and the count would be 3 instead of 2.
    auto rolled = store_.add_mods(a.id, {modrinth_mod("p4", "Fourth"), modrinth_mod("p3", "Third")});
    ASSERT_FALSE(rolled);
    EXPECT_EQ(rolled.error().kind(), error::ErrorKind::Database);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_mods"), 2);
    EXPECT_EQ(updated(a.id), t2);
}

// Twenty threads edit one mod at once. Each edit reads the stored record and writes it back, so
// without one write transaction per edit some would be lost or reported twice.
TEST_F(SyncStore, ConcurrentEditsOfOneModLoseNothing) {
    // Each case gives the edit and the state expected after twenty runs of it: the overrides left,
    // the final flag and the sum of the reported changes.
    struct Case {
        const char* name;
        std::function<Result<std::size_t>(SyncPackManager&, const base::Uuid& pack, const base::Uuid& mod, int i)> edit;
        std::size_t overrides;
        bool enabled;
        std::size_t changed;  // summed over the threads
    };
    const std::vector<Case> cases{
        {"an override per thread, every one kept",
         [](SyncPackManager& s, const base::Uuid& pack, const base::Uuid& mod, int i) -> Result<std::size_t> {
             // TRY hands an error back to the caller, so a failed edit is counted as a failure and
             // not as a change.
             TRY(s.set_mod_version_override(
                 pack, mod, "1.20." + std::to_string(i),
                 model::VersionOverride{model::VersionOverride::Pin{"v" + std::to_string(i)}}));
             return std::size_t{1};
         },
         20, true, 20},
        {"every thread disables it, one change reported",
         [](SyncPackManager& s, const base::Uuid& pack, const base::Uuid& mod, int) {
             // The first edit to commit finds the mod enabled and reports 1; the other nineteen
             // find it disabled and report 0. A sum above 1 means that two threads both read the
             // old flag.
             return s.set_mods_enabled(pack, {mod}, false);
         },
         0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pack for each case keeps the overrides of the first out of the second.
        const auto a = create(c.name);
        const auto m = modrinth_mod("p1", "One");
        ASSERT_TRUE(store_.add_mods(a.id, {m}));
        std::vector<std::thread> threads;
        // The threads just add to atomics; the checks run on the test's thread after the joins.
        std::atomic<int> failures{0};
        std::atomic<std::size_t> changed{0};
        // The index is captured by value because the loop changes it while the threads run.
        for (int i = 0; i < 20; ++i)
            threads.emplace_back([&, i] {
                auto r = c.edit(store_, a.id, m.id, i);
                if (r) changed += *r;
                else ++failures;
            });
        for (auto& t : threads) t.join();
        // An edit that gave up because another thread held the database would show here; the edits
        // have to wait their turn.
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(changed.load(), c.changed);
        auto pack = store_.require_pack(a.id);
        ASSERT_TRUE(pack);
        ASSERT_EQ(pack->mods.size(), 1u);
        EXPECT_EQ(pack->mods[0].version_overrides.size(), c.overrides);
        EXPECT_EQ(pack->mods[0].mod.enabled, c.enabled);
    }
}

TEST_F(SyncStore, NoDatabaseAnswersTheSameErrorEverywhere) {
    // A default-constructed Db stands for a launcher whose database could not be opened. The ids
    // exist nowhere, so the missing database has to be reported before a pack, mod or target is
    // looked up.
    SyncPackManager store(std::make_shared<state::db::Db>(), nullptr, clock_);
    const auto id = base::Uuid::new_v4();
    const std::string want = "Other error: The launcher database is not available, sync packs are disabled";
    EXPECT_FALSE(store.is_available());
    EXPECT_EQ(store.list_packs().error().message(), want);
    // One id is passed because an empty list is answered without opening a connection.
    EXPECT_EQ(store.get_packs({id}).error().message(), want);
    EXPECT_EQ(store.get_pack(id).error().message(), want);
    EXPECT_EQ(store.create_pack("A", std::nullopt, std::nullopt).error().message(), want);
    EXPECT_EQ(store.update_pack_meta(id, {}).error().message(), want);
    EXPECT_EQ(store.upsert_target(id, target("config")).error().message(), want);
    EXPECT_EQ(store.remove_target(id, id).error().message(), want);
    EXPECT_EQ(store.add_mods(id, {modrinth_mod("p")}).error().message(), want);
    EXPECT_EQ(store.require_mod(id, id).error().message(), want);
    EXPECT_EQ(store.set_mods_enabled(id, {id}, true).error().message(), want);
    EXPECT_EQ(store.set_mod_version_override(id, id, "1", std::nullopt).error().message(), want);
    EXPECT_EQ(store.get_mod_resolutions(id).error().message(), want);
    EXPECT_EQ(store.get_target_state(id, "k").error().message(), want);
    EXPECT_EQ(store.is_adopted(id, "k", id).error().message(), want);
    EXPECT_EQ(store.get_profile_exclusions(id).error().message(), want);
    EXPECT_EQ(store.set_profile_exclusions(id, {{id, "k"}}, true).error().message(), want);
    EXPECT_EQ(store.clear_exclusions(id, {"k"}).error().message(), want);
    EXPECT_EQ(store.remove_mods(id, {id}).error().message(), want);
    EXPECT_EQ(store.delete_pack(id).error().message(), want);
    EXPECT_EQ(store.reap_orphans().error().message(), want);
    EXPECT_EQ(store.repair_display_names().error().message(), want);
}

TEST_F(SyncStore, RemoveModsRunsBatchesOf900AndClearsWhatHangsOnThem) {
    const auto a = create("A");
    std::vector<ps::Mod> mods;
    std::vector<base::Uuid> ids;
    // 1801 ids make two full batches of 900 and a last one of a single id, so both the full and
    // the short statement are covered.
    for (int i = 0; i < 1801; ++i) {
        mods.push_back(modrinth_mod("p" + std::to_string(i)));
        ids.push_back(mods.back().id);
    }
    ASSERT_TRUE(store_.add_mods(a.id, mods));
    const auto keep = modrinth_mod("kept");
    ASSERT_TRUE(store_.add_mods(a.id, {keep}));
    // The same version is stored for a project that is removed and for one that stays. Resolutions
    // are keyed by project and not by mod id, so the removal has to work out the project key from
    // the mod.
    sync_packs::resolution::ResolvedVersion r{"v", std::nullopt, "f.jar", "u", std::nullopt, std::nullopt, 1};
    ASSERT_TRUE(store_.set_mod_resolution(a.id, "modrinth:p0", "1.20.1", "fabric", r));
    ASSERT_TRUE(store_.set_mod_resolution(a.id, "modrinth:kept", "1.20.1", "fabric", r));

    // Starts after the mods and resolutions are in place, so the trace holds the statements of the
    // removal alone.
    state_test::StatementTrace trace(*db_);
    auto removed = store_.remove_mods(a.id, ids);
    ASSERT_TRUE(removed) << removed.error().message();
    // The result is the sum over the batches: 900 + 900 + 1.
    EXPECT_EQ(*removed, 1801u);
    const auto deletes = trace.starting("DELETE FROM sync_pack_mods");
    ASSERT_EQ(deletes.size(), 3u);
    // One placeholder is the pack id, ?1, so it is taken off. The mod ids are numbered from ?2: a
    // full batch runs to ?901, and the last one has ?2 alone.
    auto params = [](const std::string& sql) { return std::count(sql.begin(), sql.end(), '?') - 1; };
    EXPECT_EQ(params(deletes[0]), 900);
    EXPECT_EQ(params(deletes[1]), 900);
    EXPECT_EQ(params(deletes[2]), 1);
    EXPECT_NE(deletes[2].find("mod_id IN (?2)"), std::string::npos) << deletes[2];
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_mods"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_mod_resolutions WHERE project_key = 'modrinth:p0'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_mod_resolutions WHERE project_key = 'modrinth:kept'"), 1);
}

TEST_F(SyncStore, DeletePackKeepsEverythingWhenItFailsAndTrashesTheFolderWhenItSucceeds) {
    const auto a = create("A");
    ASSERT_TRUE(store_.upsert_target(a.id, target("config")));
    ASSERT_TRUE(store_.add_mods(a.id, {modrinth_mod("p1")}));
    // Keeping this handle also keeps the mutex alive, so its address cannot be used again and the
    // comparison after the deletion means something.
    const auto lock = store_.lock_for(a.id);
    const fs::path folder = sync_packs::paths::pack_dir(a.id);

    // The trigger refuses the row in sync_packs itself. Target and mod rows deleted earlier in the
    // same call come back only through a rollback.
    exec("CREATE TRIGGER keep_packs BEFORE DELETE ON sync_packs BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    auto failed = store_.delete_pack(a.id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), error::ErrorKind::Database);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_targets"), 1) << "rolled back";
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_mods"), 1);
    EXPECT_EQ(store_.lock_for(a.id), lock) << "the lock entry stays";
    // The folder must still be in place: moving it before the rows are gone for good would leave a
    // pack without its files.
    EXPECT_TRUE(fs::is_directory(folder));

    exec("DROP TRIGGER keep_packs");
    ScopedCapture log;
    const auto deleted = store_.delete_pack(a.id);
    ASSERT_TRUE(deleted) << deleted.error().message();
    // An empty value means that no folder stayed behind. A value would carry the reason why it
    // did.
    EXPECT_FALSE(*deleted) << "the folder went";
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_packs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_pack_targets"), 0);
    EXPECT_NE(store_.lock_for(a.id), lock) << "a new mutex after the deletion";
    // The handle shares ownership of the mutex, so code that fetched it before the deletion can go
    // on using it although the store now gives out another one.
    EXPECT_TRUE(lock->try_lock()) << "the old handle still works";
    lock->unlock();
    EXPECT_FALSE(fs::exists(folder));
    const fs::path trash = dir_ / "gamedata" / "trash" / "sync_packs";
    ASSERT_TRUE(fs::is_directory(trash));
    // The folder is moved, not deleted: exactly one entry is in the trash.
    EXPECT_EQ(std::distance(fs::directory_iterator(trash), fs::directory_iterator()), 1);
    EXPECT_TRUE(log->has("Moved sync pack folder to trash: "));

    // A failed trash move is answered with the system's reason; the deletion still succeeds and
    // the folder stays whole.
    const auto b = create("B");
    state_test::write_file(sync_packs::paths::pack_dir(b.id) / "master" / "saves" / "level.dat", "a world");
    fs::remove_all(dir_ / "gamedata" / "trash");
    // A plain file at this path means that no folder can be made below it, which gives "Not a
    // directory" with any user rights.
    state_test::write_file(dir_ / "gamedata" / "trash", "a file where the trash folder goes");
    // The successful move above has been logged already; clearing leaves the messages of the next
    // deletion.
    log->clear();
    const auto stayed = store_.delete_pack(b.id);
    ASSERT_TRUE(stayed) << stayed.error().message();
    ASSERT_TRUE(*stayed) << "the answer says the folder stayed";
    EXPECT_EQ((*stayed)->why,
              (dir_ / "gamedata" / "trash" / "sync_packs").string() + ": Not a directory (os error 20)");
    // The rows are gone although the folder stayed, so a failed move does not bring the pack back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_packs"), 0);
    // The content is compared, not just the path, because a half-finished move could leave the
    // folder without its files.
    EXPECT_EQ(state_test::read_file(sync_packs::paths::pack_dir(b.id) / "master" / "saves" / "level.dat"), "a world");
    EXPECT_TRUE(log->has("Could not move sync pack folder \"" + sync_packs::paths::pack_dir(b.id).native() + "\" to trash: "));

    // A pack without a folder and an unknown id succeed.
    const auto c = create("C");
    fs::remove_all(sync_packs::paths::pack_dir(c.id));
    // Deleting is repeatable: neither a missing folder nor a missing row is an error, and both
    // answer that nothing stayed behind.
    for (const auto& id : {c.id, base::Uuid::new_v4()}) {
        const auto none = store_.delete_pack(id);
        ASSERT_TRUE(none) << none.error().message();
        EXPECT_FALSE(*none);
    }
}

TEST_F(SyncStore, ThirtyTwoThreadsGetOneMutexThatWaitsWithADeadline) {
    const auto id = base::Uuid::new_v4();
    // The vector has its full size before the threads start, so each one writes its own slot and
    // none causes a reallocation.
    std::vector<std::shared_ptr<std::timed_mutex>> got(32);
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) threads.emplace_back([&, i] { got[i] = store_.lock_for(id); });
    for (auto& t : threads) t.join();
    // Two first calls at the same time must not each make a mutex, or two threads could both
    // believe they hold the pack.
    for (const auto& m : got) EXPECT_EQ(m, got[0]);
    EXPECT_NE(store_.lock_for(base::Uuid::new_v4()), got[0]);
    std::unique_lock held(*got[0]);
    // The attempt needs a thread of its own, since trying to lock a std::timed_mutex the same
    // thread already holds is undefined. It asks the store again and must get the held mutex, so
    // it gives up after 20 ms.
    std::thread other([&] { EXPECT_FALSE(store_.lock_for(id)->try_lock_for(std::chrono::milliseconds(20))); });
    other.join();
}

TEST_F(SyncStore, ResolutionsStateAndExclusions) {
    const auto a = create("A");
    using sync_packs::resolution::ResolvedVersion;
    ResolvedVersion fabric{"v1", "1.0", "a.jar", "https://a", "ab12", 10, 100};
    ResolvedVersion forge{"v2", std::nullopt, "b.jar", "https://b", std::nullopt, std::nullopt, 200};
    ResolvedVersion later{"v3", "3.0", "c.jar", "https://c", std::nullopt, 30, 300};

    auto empty = store_.get_mod_resolutions(a.id);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    clock_.advance(std::chrono::seconds(1));
    const auto t = updated(a.id);
    // Project, game version and loader form the key. The first and third entries share one and the
    // later entry replaces the earlier, so three entries leave two rows.
    ASSERT_TRUE(store_.set_mod_resolutions(a.id, {{"modrinth:p", "1.20.1", "fabric", fabric},
                                                   {"modrinth:p", "1.20.1", "forge", forge},
                                                   {"modrinth:p", "1.20.1", "fabric", later}}));
    auto got = store_.get_mod_resolutions(a.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 2u) << "two loaders, two rows";
    EXPECT_EQ(got->at({"modrinth:p", "1.20.1", "fabric"}), later) << "the same key twice keeps the second";
    EXPECT_EQ(got->at({"modrinth:p", "1.20.1", "forge"}), forge);
    EXPECT_EQ(updated(a.id), t) << "resolutions do not touch the pack";

    // Target state: absent when never written; a whole-row replace clears a field.
    auto none = store_.get_target_state(a.id, "options.txt@x");
    ASSERT_TRUE(none);
    // A key that was never written reads as a default state, so a caller cannot tell it from a
    // stored state with nothing in it.
    EXPECT_EQ(*none, state::SyncTargetState{});
    const auto source = base::Uuid::new_v4();
    ASSERT_TRUE(store_.set_target_state(a.id, "k", {5, "aa", source}));
    EXPECT_EQ(*store_.get_target_state(a.id, "k"), (state::SyncTargetState{5, "aa", source}));
    // Leaving out the hash and the source profile clears them. A caller that wants to keep a field
    // has to pass it again.
    ASSERT_TRUE(store_.set_target_state(a.id, "k", {6, std::nullopt, std::nullopt}));
    EXPECT_EQ(*store_.get_target_state(a.id, "k"), (state::SyncTargetState{6, std::nullopt, std::nullopt}));
    exec("UPDATE sync_pack_target_state SET last_source_profile = 'nope'");
    // An unreadable profile id reads as none and does not make the whole state fail.
    EXPECT_EQ(store_.get_target_state(a.id, "k")->last_source_profile, std::nullopt);

    // Adoptions.
    const auto profile = base::Uuid::new_v4();
    // The row is written by SQL, so the check depends on the table and not on another store call.
    exec("INSERT INTO sync_pack_adoptions VALUES ('" + a.id.to_string() + "', 'config', '" + profile.to_string() + "')");
    EXPECT_TRUE(*store_.is_adopted(a.id, "config", profile));
    exec("DELETE FROM sync_pack_adoptions WHERE profile_id = '" + profile.to_string() + "'");
    EXPECT_FALSE(*store_.is_adopted(a.id, "config", profile));

    // Exclusions: twice is one row, removing a missing one succeeds, a bad pack id is skipped.
    exec("INSERT INTO profiles (id, name, path, game_version, loader, created) VALUES ('" + profile.to_string() +
         "', 'p', 'p', '1.20.1', 'vanilla', 0)");
    // Three entries with two different keys leave two rows, so excluding something again does no
    // harm.
    ASSERT_TRUE(store_.set_profile_exclusions(profile, {{a.id, "m1"}, {a.id, "m1"}, {a.id, "jar:X.JAR"}}, true));
    EXPECT_EQ(count("SELECT COUNT(*) FROM profile_sync_mod_exclusions"), 2);
    ASSERT_TRUE(store_.set_profile_exclusions(profile, {{a.id, "absent"}}, false));
    // The profile is valid and the pack id is not. The store has to leave this row out of the
    // result, with a log message, and still answer the others.
    exec("INSERT INTO profile_sync_mod_exclusions VALUES ('" + profile.to_string() + "', 'bad-pack', 'm9')");
    ScopedCapture log;
    auto exclusions = store_.get_profile_exclusions(profile);
    ASSERT_TRUE(exclusions);
    // The keys come back as they were stored, with the upper case of "jar:X.JAR" unchanged.
    EXPECT_EQ(*exclusions, (std::map<base::Uuid, std::set<std::string>>{{a.id, {"jar:X.JAR", "m1"}}}));
    EXPECT_TRUE(log->has("Ignoring sync exclusion with invalid pack id 'bad-pack': "));
    // The call names a pack and keys but no profile, so the count after it is not limited to one
    // profile either.
    ASSERT_TRUE(store_.clear_exclusions(a.id, {"m1"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM profile_sync_mod_exclusions WHERE mod_key = 'm1'"), 0);
    EXPECT_EQ(updated(a.id), t) << "state, adoptions and exclusions do not touch the pack";
}

}  // namespace
