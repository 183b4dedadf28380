// Pack mod resolution against the Modrinth and CurseForge fakes: the choice of a version, the
// 24-hour cache on a manual clock, pins, fallbacks, the bound of 8 requests in flight, and the
// source check of what a platform answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/launcher_fixture.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "integrations/unified_version.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/resolution.hpp"
#include "utils/json_record.hpp"
#include "utils/runtime.hpp"

namespace {

namespace ps = state::profile_state;
namespace res = sync_packs::resolution;
namespace um = integrations::unified_mod;
namespace model = sync_packs::model;
using ps::ModLoader;
using ps::ModSource;

// Drives mod resolution from the bare choice of a version up to a whole pack. The plain tests call
// the choosing, applying and matrix functions on values made by hand, many of them by this
// builder. The fixture tests first give the Modrinth fake its versions or routes and the store a
// pack, may seed a cached row, and then resolve. They judge the outcome by the mods, the warnings,
// the requests the fake received and the rows left in the store, so a test can tell a cached
// answer from a fetched one.
um::UnifiedVersion candidate(std::string id, std::vector<std::string> games, std::vector<std::string> loaders,
                             std::string date, bool with_file = true) {
    um::UnifiedVersion v;
    v.id = std::move(id);
    v.project_id = "proj";
    v.version_number = "n-" + v.id;
    v.game_versions = std::move(games);
    v.loaders = std::move(loaders);
    v.date_published = std::move(date);
    // The file is named after the id, so "a" gives a.jar; without it the list of files stays
    // empty, which is what disqualifies a version.
    if (with_file) v.files.push_back(um::UnifiedVersionFile{v.id + ".jar", "https://cdn.example/" + v.id + ".jar", 5, {}, true, {}});
    return v;
}

// Each case differs from a plain match in one respect, so a failure points at one rule: date, list
// order, loader, game version or files.
TEST(PickBest, ChoosesTheNewestCompatibleVersion) {
    struct Case {
        const char* what;
        std::vector<um::UnifiedVersion> versions;
        const char* game;
        ModLoader loader;
        std::string want;  // "" for none
    };
    const std::vector<Case> cases = {
        {"same date: the later in the list",
         {candidate("a", {"1.20.1"}, {"fabric"}, "2024-01-01"), candidate("b", {"1.20.1"}, {"fabric"}, "2024-01-01")},
         "1.20.1", ModLoader::Fabric, "b"},
        {"newest date wins whatever the order",
         {candidate("new", {"1.20.1"}, {"fabric"}, "2024-03-01"), candidate("old", {"1.20.1"}, {"fabric"}, "2024-01-01")},
         "1.20.1", ModLoader::Fabric, "new"},
        {"no loaders fit every loader", {candidate("any", {"1.20.1"}, {}, "2024-01-01")}, "1.20.1", ModLoader::Quilt, "any"},
        {"loader letter case ignored", {candidate("cap", {"1.20.1"}, {"Fabric"}, "2024-01-01")}, "1.20.1", ModLoader::Fabric, "cap"},
        {"other loader", {candidate("forge", {"1.20.1"}, {"forge"}, "2024-01-01")}, "1.20.1", ModLoader::Fabric, ""},
        {"1.20 is not 1.20.1", {candidate("short", {"1.20"}, {"fabric"}, "2024-01-01")}, "1.20.1", ModLoader::Fabric, ""},
        {"no files never qualify",
         {candidate("files", {"1.20.1"}, {"fabric"}, "2024-01-01"), candidate("bare", {"1.20.1"}, {"fabric"}, "2025-01-01", false)},
         "1.20.1", ModLoader::Fabric, "files"},
    };
    // A null result is read as the empty string, so one comparison covers both a found version and
    // none. In the last case the bare version is a year newer and still loses to the one with a
    // file.
    for (const auto& c : cases) {
        const auto* best = res::pick_best(c.versions, c.game, c.loader);
        EXPECT_EQ(best ? best->id : std::string(), c.want) << c.what;
    }
    // Converting a version without files has to fail as well, since a resolved version needs a
    // file name and an address.
    auto bare = candidate("bare", {"1.20.1"}, {}, "x", false);
    auto r = res::from_unified(bare);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("Version bare carries no downloadable file"), std::string::npos);
}

TEST(ApplyResolution, ReplacesTheFileAndKeepsTheFingerprint) {
    // The mod starts with an override and a version text so that the checks below can tell what is
    // replaced, what is cleared and what is kept.
    model::Mod mod;
    mod.file_name_override = "x.jar";
    mod.version = "old";
    mod.source.value = ModSource::CurseForge{"7", "1", "a.jar", "https://x/a.jar", "aa", 999};
    // The second field, the version text, is absent; that is why the mod still reads "old"
    // afterwards although its version id goes from 1 to 2.
    const res::ResolvedVersion r{"2", std::nullopt, "b.jar", "https://x/b.jar", "bb", 9, 1};
    const auto out = res::apply_resolution(mod, r, "1.20.1", ModLoader::Quilt);
    const auto& cf = std::get<ModSource::CurseForge>(out.source.value);
    // Project 7 and the 999 come from the mod, while the version id and the file's name, address
    // and "bb" come from the resolution.
    EXPECT_EQ(cf, (ModSource::CurseForge{"7", "2", "b.jar", "https://x/b.jar", "bb", 999}));
    EXPECT_EQ(out.version, "old");
    EXPECT_EQ(out.game_versions, std::vector<std::string>{"1.20.1"});
    // The override x.jar has to go, or it would still stand over the new file's own name, b.jar.
    EXPECT_FALSE(out.file_name_override);
    EXPECT_EQ(out.associated_loader, ModLoader::Quilt);
}

// Holds the launcher whose store the tests write to, the Modrinth fake and the clock handed to the
// resolver. GoogleTest makes a new fixture for each test, so rows, routes and recorded requests do
// not carry over from one test to another.
class Resolving : public ::testing::Test {
protected:
    state::SyncPackManager& store() { return *launcher_.state().sync_pack_manager; }
    // Mods go in first and overrides second, because add_mods takes no overrides and each override
    // is set by its mod's id. The pack is read back at the end, so the caller gets the entries as
    // stored and not the arguments.
    model::SyncPack pack_with(const std::vector<model::SyncPackModEntry>& entries) {
        auto pack = store().create_pack("Pack", std::nullopt, std::nullopt).value();
        std::vector<model::Mod> mods;
        for (const auto& e : entries) mods.push_back(e.mod);
        EXPECT_TRUE(store().add_mods(pack.id, mods));
        for (const auto& e : entries)
            for (const auto& [game, o] : e.version_overrides)
                EXPECT_TRUE(store().set_mod_version_override(pack.id, e.mod.id, game, o));
        return store().require_pack(pack.id).value();
    }
    // The default version "old" is one that these tests never put on the fake, so any other id in
    // a result shows that the record was replaced.
    static model::SyncPackModEntry modrinth_entry(const std::string& project, const std::string& version = "old") {
        model::SyncPackModEntry e;
        e.mod.display_name = "Mod " + project;
        e.mod.source.value = ModSource::Modrinth{project, version, version + ".jar", "https://cdn.example/" + version + ".jar", std::nullopt};
        return e;
    }
    void add_version(const std::string& id, const std::string& project) {
        modrinth_.add_version(fakes::FakeModrinth::version(id, project, std::string(40, 'a')));
    }
    // Counts only the listing of this project's versions; requests to other paths do not show up
    // here.
    std::size_t version_requests(const std::string& project) {
        return modrinth_.server.requests_to("/v2/project/" + project + "/version").size();
    }

    profile_test::Launcher launcher_;
    fakes::FakeModrinth modrinth_;
    // The time is set by hand, so a cached row can be given an age exact to the millisecond.
    utils::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000))};
    // Read by the request handlers of the twenty-mod test. They are registered before the pack
    // exists, so the id is filled in once the pack is made and before anything is resolved.
    base::Uuid pack_id_;
};

TEST_F(Resolving, ACachedResolutionServesForJustUnderADay) {
    add_version("v2", "p1");
    const auto pack = pack_with({modrinth_entry("p1")});
    const auto now = res::now_millis(clock_);
    // A day is 24 * 60 * 60 * 1000 = 86'400'000 ms. One millisecond less is served from the cache,
    // and exactly a day already asks the platform. The stale case must come last: the check after
    // the loop expects the row that its answer wrote.
    for (const auto& [age, online] : std::vector<std::pair<std::int64_t, bool>>{{86'399'999, false}, {86'400'000, true}}) {
        // Without this the count of requests would run on from the previous age.
        modrinth_.server.clear_requests();
        // Both rounds write the same key of source, game version and loader, so this replaces the
        // row left by the round before.
        ASSERT_TRUE(store().set_mod_resolution(pack.id, "modrinth:p1", "1.20.1", "fabric",
                                               {"cached", "c", "cached.jar", "https://cdn.example/cached.jar",
                                                std::nullopt, std::nullopt, now - age}));
        auto [mods, warnings] = res::resolve_pack_mods(store(), pack, "1.20.1", ModLoader::Fabric, clock_);
        ASSERT_EQ(mods.size(), 1u) << age;
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(std::get<ModSource::Modrinth>(mods[0].source.value).version_id, online ? "v2" : "cached") << age;
        EXPECT_EQ(version_requests("p1"), online ? 1u : 0u) << age;
    }
    // The fresh answer replaced the stale row.
    EXPECT_EQ(store().get_mod_resolutions(pack.id).value().at({"modrinth:p1", "1.20.1", "fabric"}).version_id, "v2");
}

TEST_F(Resolving, APinMatchingTheCacheOrTheRecordSendsNothing) {
    // This pin names the version of the row stored below, so the cache can answer it.
    auto cached_pin = modrinth_entry("p1");
    cached_pin.version_overrides["1.20.1"] = model::VersionOverride{model::VersionOverride::Pin{"pc"}};
    // This pin names the version the mod already carries, so the mod's own record answers it and
    // no row is needed.
    auto own_pin = modrinth_entry("p2", "mine");
    own_pin.mod.version = "1.0-mine";
    own_pin.version_overrides["1.20.1"] = model::VersionOverride{model::VersionOverride::Pin{"mine"}};
    auto local = modrinth_entry("unused");
    local.mod.source.value = ModSource::Local{"local.jar"};
    local.version_overrides["1.20.1"] = model::VersionOverride{model::VersionOverride::Disabled{}};
    const auto pack = pack_with({cached_pin, own_pin, local});
    // Very old, yet it matches the pin.
    ASSERT_TRUE(store().set_mod_resolution(pack.id, "modrinth:p1", "1.20.1", "fabric",
                                           {"pc", "pinned", "pc.jar", "https://cdn.example/pc.jar", std::nullopt, std::nullopt, 0}));
    auto [mods, warnings] = res::resolve_pack_mods(store(), pack, "1.20.1", ModLoader::Fabric, clock_);
    ASSERT_EQ(mods.size(), 3u);
    EXPECT_TRUE(warnings.empty());
    // Finds a mod by id, so these checks do not depend on the order of the result.
    auto by_id = [&](const base::Uuid& id) {
        return *std::find_if(mods.begin(), mods.end(), [&](const model::Mod& m) { return m.id == id; });
    };
    EXPECT_EQ(std::get<ModSource::Modrinth>(by_id(cached_pin.mod.id).source.value).version_id, "pc");
    EXPECT_EQ(std::get<ModSource::Modrinth>(by_id(own_pin.mod.id).source.value).file_name, "mine.jar");
    EXPECT_EQ(by_id(own_pin.mod.id).version, "1.0-mine");
    EXPECT_EQ(by_id(local.mod.id).source, local.mod.source) << "a local mod is delivered even when an override disables it";
    // Counts every request to the fake, not just version listings, so fetching a pinned version by
    // its id would show too.
    EXPECT_EQ(modrinth_.server.request_count(), 0u);
    EXPECT_EQ(store().get_mod_resolutions(pack.id).value().size(), 1u) << "the record's own file is not stored";
}

TEST_F(Resolving, AFailingPlatformFallsBackToTheStaleCacheWithoutWarning) {
    const auto pack = pack_with({modrinth_entry("p1"), modrinth_entry("p2")});
    // Both projects fail alike; the only difference is the row stored for p1, so the different
    // outcomes come from the cache alone.
    modrinth_.server.route("GET", "/v2/project/p1/version", fakes::Response::status_only(503));
    modrinth_.server.route("GET", "/v2/project/p2/version", fakes::Response::status_only(503));
    ASSERT_TRUE(store().set_mod_resolution(pack.id, "modrinth:p1", "1.20.1", "fabric",
                                           {"stale", "s", "stale.jar", "https://cdn.example/stale.jar", std::nullopt, std::nullopt, 0}));
    auto [mods, warnings] = res::resolve_pack_mods(store(), pack, "1.20.1", ModLoader::Fabric, clock_);
    // The mod without a row is left out of the result and named in a warning; it is not delivered
    // at its recorded version "old".
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(std::get<ModSource::Modrinth>(mods[0].source.value).version_id, "stale");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("'Mod p2' could not be resolved for 1.20.1: ")) << warnings[0];
}

TEST_F(Resolving, AnHttpFileOnARemoteHostIsAFailedResolution) {
    auto v = fakes::FakeModrinth::version("v1", "p1", std::string(40, 'a'));
    // The rest of the version is left as the fake makes it, so the address is the only reason for
    // the failure.
    v.files.front().url = "http://cdn.example/v1.jar";
    modrinth_.add_version(v);
    const auto pack = pack_with({modrinth_entry("p1")});
    auto [mods, warnings] = res::resolve_pack_mods(store(), pack, "1.20.1", ModLoader::Fabric, clock_);
    EXPECT_TRUE(mods.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("http://cdn.example/v1.jar"), std::string::npos) << warnings[0];
    // A refused answer must not be stored, or the next resolution would be served the same address
    // from the cache.
    EXPECT_TRUE(store().get_mod_resolutions(pack.id).value().empty());
}

TEST_F(Resolving, TwentyModsRunEightAtATimeAndAreWrittenOnce) {
    // Atomic because the handlers for different requests run at the same time.
    std::atomic<int> in_flight{0}, peak{0}, started{0};
    std::atomic<std::size_t> rows_seen_early{0};
    std::vector<model::SyncPackModEntry> entries;
    for (int i = 0; i < 20; ++i) {
        const std::string project = "p" + std::to_string(i);
        entries.push_back(modrinth_entry(project));
        const std::string body =
            "[" + jr::to_text(fakes::FakeModrinth::version("v" + std::to_string(i), project, std::string(40, 'a'))) + "]";
        // The body is captured by copy because the loop's string is gone when the request arrives;
        // the counters are captured by reference and outlive the calls.
        modrinth_.server.route("GET", "/v2/project/" + project + "/version", fakes::Handler([&, body](const fakes::Request&) {
            const int now = ++in_flight;
            int seen = peak.load();
            // Raises the peak to this request's count. A failed exchange loads the current peak
            // into seen: with now 5 and seen 3, if another thread has stored 6 meanwhile, seen
            // becomes 6 and the loop ends without lowering it.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            // Nothing is written while requests are still being made.
            rows_seen_early += launcher_.state().sync_pack_manager->get_mod_resolutions(pack_id_).value().size();
            // Each answer waits until eight are asked at once (or every one has been asked), so
            // that a busy machine, starting the requests late, still shows how many may run.
            ++started;
            // The limit keeps a resolver that runs fewer than eight at once from hanging here; it
            // then fails at the check of the peak.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // The last requests may never be eight together, so the wait also ends once all 20
            // have started.
            while (in_flight.load() < 8 && started.load() < 20 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Stays in flight a little longer, so that a ninth request, if one were let through,
            // has time to arrive and lift the peak to 9.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Counted down before the answer goes out. Otherwise the client could send its next
            // request while this one still counted, and the peak could read 9 with only eight
            // running.
            --in_flight;
            return fakes::Response::json(body);
        }));
    }
    const auto pack = pack_with(entries);
    pack_id_ = pack.id;
    auto [mods, warnings] = res::resolve_pack_mods(store(), pack, "1.20.1", ModLoader::Fabric, clock_);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(mods.size(), 20u);
    // Each slot holds its own entry's resolution, in the pack's entry order.
    for (std::size_t i = 0; i < 20; ++i) {
        // The expected id is taken from the stored pack, not from the loop's index: project "p7"
        // must have "v7" in the same slot.
        const auto& project = std::get<ModSource::Modrinth>(pack.mods[i].mod.source.value).project_id;
        EXPECT_EQ(std::get<ModSource::Modrinth>(mods[i].source.value).version_id, "v" + project.substr(1)) << i;
    }
    // Equality checks both sides: fewer would mean the slots are not used, more that the bound is
    // broken.
    EXPECT_EQ(peak.load(), 8);
    EXPECT_EQ(rows_seen_early.load(), 0u);
    EXPECT_EQ(store().get_mod_resolutions(pack.id).value().size(), 20u);
}

TEST_F(Resolving, RefreshFailsOnlyWhenEveryContextFails) {
    add_version("v1", "p1");
    auto entry = modrinth_entry("p1");
    // Turns the mod off for 1.19 only; the other game versions used below have no override.
    entry.version_overrides["1.19"] = model::VersionOverride{model::VersionOverride::Disabled{}};
    const auto pack = pack_with({entry});
    const auto& stored = pack.mods[0];
    // With no contexts nothing has failed, so the answer is an empty list and not an error.
    auto none = res::refresh_resolutions(store(), pack.id, stored, "modrinth:p1", {}, clock_);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // The one version on the fake fits neither context. Both errors are joined with "; " in the
    // order the contexts were given.
    const std::vector<sync_packs::subscribers::Context> failing = {{"1.18", ModLoader::Fabric}, {"1.17", ModLoader::Forge}};
    auto both = res::refresh_resolutions(store(), pack.id, stored, "modrinth:p1", failing, clock_);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().message(),
              "Other error: 1.18 / fabric: No Modrinth version of project p1 is compatible with 1.18 / fabric; "
              "1.17 / forge: No Modrinth version of project p1 is compatible with 1.17 / forge");
    // A disabled context counts but adds no error: the call succeeds with its rows.
    auto mixed = res::refresh_resolutions(store(), pack.id, stored, "modrinth:p1",
                                          {{"1.19", ModLoader::Fabric}, {"1.18", ModLoader::Fabric}}, clock_);
    ASSERT_TRUE(mixed) << mixed.error().message();
    ASSERT_EQ(mixed->size(), 2u);
    EXPECT_EQ((*mixed)[0].status, "disabled");
    EXPECT_EQ((*mixed)[1].status, "unresolved");
}

TEST(MatrixRow, PinWithoutMatchShowsThePinId) {
    model::SyncPackModEntry e;
    e.mod.source.value = ModSource::Modrinth{"p", "other", "o.jar", "https://x/o.jar", std::nullopt};
    // The pin differs from the mod's own version "other" and no resolution is passed, so nothing
    // supplies a version text. The row then shows "P" both as the id and as the text.
    e.version_overrides["1.20.1"] = model::VersionOverride{model::VersionOverride::Pin{"P"}};
    const auto row = res::matrix_row(e, "1.20.1", ModLoader::Fabric, nullptr);
    EXPECT_EQ(row, (res::SyncPackModMatrixRow{"1.20.1", "fabric", "override_pinned", "P", "P", std::nullopt}));
    // Resolved at time 0, which resolve_pack_mods would treat as stale; asked about 1.19, where no
    // pin applies, the row still counts as resolved.
    const res::ResolvedVersion old{"c", "cn", "c.jar", "https://x/c.jar", std::nullopt, std::nullopt, 0};
    EXPECT_EQ(res::matrix_row(e, "1.19", ModLoader::Fabric, &old).status, "auto_resolved") << "age plays no part";
}

}  // namespace
