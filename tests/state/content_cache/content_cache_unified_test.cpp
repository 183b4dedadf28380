// Unified update checks and modpack version lists through the content cache, on a real
// "app.db", a manual clock, FakeModrinth and FakeCurseForge: keys, negative and stale rows, the
// background refresh, failed platforms and the per-key modpack lock.
#include <future>

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "integrations/unified_content.hpp"
#include "integrations/unified_updates.hpp"
#include "state/content_cache/content_cache_fixture.hpp"
#include "state/content_cache/content_cache_unified.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/state_test_support.hpp"

namespace {
namespace unicache {

namespace um = integrations::unified_mod;
using fakes::Response;
using fakes::curseforge::Json;
using state::CacheBehaviour;
using state::profile_state::ModPackSource;
using um::ModPlatform;
using namespace std::chrono_literals;
using Cache = state_test::ContentCacheOnDisk;

// Builds a sha1 request whose defaults end every cache key in ":1.20.1:fabric". The platform,
// fingerprint and installed-info maps stay unset, so an identifier counts as Modrinth's until a
// test fills `hash_platforms`.
um::UnifiedUpdateCheckRequest request(std::vector<std::string> hashes, std::vector<std::string> loaders = {"fabric"},
                                      std::vector<std::string> game_versions = {"1.20.1"}) {
    um::UnifiedUpdateCheckRequest r;
    r.hashes = std::move(hashes);
    r.algorithm = "sha1";
    r.loaders = std::move(loaders);
    r.game_versions = std::move(game_versions);
    return r;
}

// Gives one element per recorded bulk request, in order of arrival. The size therefore counts the
// round trips, and an element shows exactly which identifiers were sent in that one.
std::vector<Json> bulk_hashes(const fakes::FakeModrinth& modrinth) {
    std::vector<Json> out;
    for (const auto& r : modrinth.server.requests_to("/v2/version_files/update")) out.push_back(Json::parse(r.body)["hashes"]);
    return out;
}

TEST(UnifiedUpdateCache, Keys) {
    // Empty version and loader lists leave their fields blank, but the separators stay, so the key
    // keeps its four fields.
    EXPECT_EQ(state::update_cache_key(request({"abc"}, {}, {}), "abc"), "Modrinth:abc::");
    // Both lists are sorted before they are joined, versions first and loaders after them. Two
    // requests that differ only in filter order therefore share a row.
    EXPECT_EQ(state::update_cache_key(request({"abc"}, {"quilt", "fabric"}, {"1.21", "1.20.1"}), "abc"),
              "Modrinth:abc:1.20.1,1.21:fabric,quilt");
    auto r = request({"123", "x"});
    // The map names only "123". An identifier without an entry falls back to Modrinth, even when
    // the map is set.
    r.hash_platforms = std::map<std::string, ModPlatform>{{"123", ModPlatform::CurseForge}};
    EXPECT_EQ(state::update_cache_key(r, "123"), "CurseForge:123:1.20.1:fabric");
    EXPECT_EQ(state::update_cache_key(r, "x"), "Modrinth:x:1.20.1:fabric");
    EXPECT_EQ(state::modpack_cache_key(ModPackSource{ModPackSource::Modrinth{"AbC", "xyz"}}), "modrinth:AbC:xyz");
    EXPECT_EQ(state::modpack_cache_key(ModPackSource{ModPackSource::CurseForge{123, 456}}), "curseforge:123:456");

    r.hash_fingerprints = std::map<std::string, std::uint64_t>{{"123", 1}, {"x", 2}};
    // Narrowing filters the maps along with the hashes. A map that was set stays set even when
    // nothing is left in it, as `hash_platforms` does once "123" is gone, while one that was never
    // set stays unset.
    const auto narrowed = state::subset_request(r, {"x"});
    EXPECT_EQ(narrowed.hashes, std::vector<std::string>{"x"});
    EXPECT_EQ(narrowed.hash_platforms, (std::map<std::string, ModPlatform>{}));
    EXPECT_EQ(narrowed.hash_fingerprints, (std::map<std::string, std::uint64_t>{{"x", 2}}));
    EXPECT_FALSE(narrowed.hash_installed_info);
}

TEST(UnifiedUpdateCache, NegativeRowsAnswerAndSharedAcrossFilterOrder) {
    Cache db;
    fakes::FakeModrinth modrinth;
    // Only "aa" has an update. "bb" is unknown to the fake, so its lookup succeeds with nothing to
    // report, which is the case a negative row records.
    modrinth.set_update("aa", fakes::FakeModrinth::version("new", "proj", "cc"));
    auto first = state::check_mod_updates_unified(db.cache(), request({"aa", "bb"}, {"quilt", "fabric"}), CacheBehaviour::StaleWhileRevalidate);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->updates.size(), 1u);
    EXPECT_EQ(db.rows("data_type = 'unified_update'"), 2);
    // NULL data marks the negative row. Its id carries the sorted loaders "fabric,quilt" although
    // the request gave them as quilt, fabric.
    EXPECT_EQ(db.rows("data_type = 'unified_update' AND data IS NULL AND id = 'Modrinth:bb:1.20.1:fabric,quilt'"), 1);

    // With the loaders swapped the keys are the same. The rows are still fresh, so even
    // MustRevalidate is answered from them, and the NULL row for "bb" counts as an answer too: the
    // number of bulk requests stays at one.
    auto second = state::check_mod_updates_unified(db.cache(), request({"aa", "bb"}, {"fabric", "quilt"}), CacheBehaviour::MustRevalidate);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->updates.at("aa").id, "new");
    EXPECT_TRUE(second->failed_platforms.empty());
    EXPECT_EQ(bulk_hashes(modrinth).size(), 1u);

    // With no identifiers there is nothing to look up, so even Bypass sends no request and both
    // parts of the answer are empty.
    auto empty = state::check_mod_updates_unified(db.cache(), request({}), CacheBehaviour::Bypass);
    EXPECT_EQ(jr::to_text(empty.value()), R"({"updates":{},"failed_platforms":[]})");
    EXPECT_EQ(bulk_hashes(modrinth).size(), 1u);
}

TEST(UnifiedUpdateCache, StaleRowServedAndRefreshAsksOnlyStaleIdentifiers) {
    Cache db;
    fakes::FakeModrinth modrinth;
    modrinth.set_update("aa", fakes::FakeModrinth::version("new", "proj", "cc"));
    ASSERT_TRUE(state::check_mod_updates_unified(db.cache(), request({"aa"}), CacheBehaviour::StaleWhileRevalidate));
    // The two rows get different ages: "aa" is written at minute 0 and "bb" at minute 20. At
    // minute 35 they are 35 and 15 minutes old, so the test needs a row lifetime between those two
    // values.
    db.clock().advance(20min);
    ASSERT_TRUE(state::check_mod_updates_unified(db.cache(), request({"bb"}), CacheBehaviour::StaleWhileRevalidate));
    db.clock().advance(15min);  // aa is stale, bb fresh

    // The stale "aa" row still answers this call; the new lookup for it happens in the background.
    auto served = state::check_mod_updates_unified(db.cache(), request({"aa", "bb"}), CacheBehaviour::StaleWhileRevalidate);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->updates.at("aa").id, "new");
    // The refresh runs apart from the call that started it, so the requests may be counted only
    // after the cache is idle.
    db.idle();
    const auto asked = bulk_hashes(modrinth);
    ASSERT_EQ(asked.size(), 3u);
    // The first two requests filled the rows. The third is the refresh, and it leaves out "bb",
    // whose row needs none.
    EXPECT_EQ(asked[2], Json::array({"aa"}));
    // The refresh wrote a fresh row: nothing more is asked now.
    ASSERT_TRUE(state::check_mod_updates_unified(db.cache(), request({"aa", "bb"}), CacheBehaviour::MustRevalidate));
    EXPECT_EQ(bulk_hashes(modrinth).size(), 3u);
}

TEST(UnifiedUpdateCache, FailedPlatformGetsNoRowsAndCurseForgeIdentifierRowHoldsItsUpdate) {
    Cache db;
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    // Fingerprint 123 resolves to file 20 of mod 7, while the mod's index also lists file 30 for
    // the same game version and loader. File 30 is thus the update expected for "cf-a".
    // Fingerprint 456 is registered nowhere, so "cf-b" has no match.
    Json mod = fakes::curseforge::mod_value(7);
    mod["latestFilesIndexes"] = Json::array(
        {Json{{"gameVersion", "1.20.1"}, {"fileId", 30}, {"filename", "f.jar"}, {"releaseType", 1}, {"modLoader", 4}},
         Json{{"gameVersion", "1.20.1"}, {"fileId", 20}, {"filename", "f.jar"}, {"releaseType", 1}, {"modLoader", 4}}});
    curseforge.add_mod(mod.dump());
    curseforge.add_fingerprint_match(123, fakes::curseforge::file_json(20, 7, 123));
    curseforge.add_file(fakes::curseforge::file_json(30, 7, 3030));

    auto r = request({"aa", "cf-a", "cf-b"});
    // "aa" is left out on purpose and goes to Modrinth, so one request spans a platform that
    // answers and one that fails.
    r.hash_platforms = std::map<std::string, ModPlatform>{{"cf-a", ModPlatform::CurseForge}, {"cf-b", ModPlatform::CurseForge}};
    r.hash_fingerprints = std::map<std::string, std::uint64_t>{{"cf-a", 123}, {"cf-b", 456}};

    curseforge.answer("POST", "/v1/fingerprints", {Response::status_only(500), Response::json("")});
    {
        state_test::ScopedCapture log;
        auto answer = state::check_mod_updates_unified(db.cache(), r, CacheBehaviour::StaleWhileRevalidate);
        ASSERT_TRUE(answer);
        // A failed platform does not fail the call: it is reported beside whatever the other
        // platform gave.
        EXPECT_EQ(answer->failed_platforms, std::vector<ModPlatform>{ModPlatform::CurseForge});
        EXPECT_TRUE(log->has("Skipping negative-cache write for 2 identifiers on failed platforms [CurseForge]"));
    }
    // The single row belongs to "aa", whose platform did answer. A negative row for "cf-a" or
    // "cf-b" would turn an outage into "no update" for as long as the row lived.
    EXPECT_EQ(db.rows("data_type = 'unified_update'"), 1);
    EXPECT_EQ(db.rows("data_type = 'unified_update' AND id LIKE 'CurseForge:%'"), 0);

    // An empty list takes the prepared answers away, and the fake goes back to answering from the
    // fingerprints registered above.
    curseforge.answer("POST", "/v1/fingerprints", {});
    auto answer = state::check_mod_updates_unified(db.cache(), r, CacheBehaviour::StaleWhileRevalidate);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->failed_platforms.empty());
    EXPECT_EQ(answer->updates.at("cf-a").id, "30");
    // The row is filed under the identifier that was asked for, not under the id of the update it
    // holds. A later lookup knows only the identifier.
    EXPECT_EQ(db.query_text("SELECT json_extract(data, '$.id') FROM cache WHERE id = 'CurseForge:cf-a:1.20.1:fabric'"), "30");
    // This time the platform answered and simply had no match for "cf-b", so the negative row is
    // written.
    EXPECT_EQ(db.rows("id = 'CurseForge:cf-b:1.20.1:fabric' AND data IS NULL"), 1);
    // Both identifiers now have a row, one with data and one NULL, so the repeat must leave this
    // count unchanged.
    const auto requests = curseforge.request_count();
    auto again = state::check_mod_updates_unified(db.cache(), r, CacheBehaviour::StaleWhileRevalidate);
    EXPECT_EQ(again->updates.at("cf-a").id, "30");
    EXPECT_EQ(curseforge.request_count(), requests);
}

TEST(UnifiedUpdateCache, UnreadableRowIsDroppedAndFetchedAgain) {
    Cache db;
    fakes::FakeModrinth modrinth;
    modrinth.set_update("aa", fakes::FakeModrinth::version("new", "proj", "cc"));
    // The expiry lies far ahead, so age cannot be the reason for the new fetch. The data is valid
    // JSON, but its id is a number where a version needs text, so the row does not read.
    db.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('Modrinth:aa:1.20.1:fabric', "
           "'unified_update', NULL, '{\"id\":1}', 9000000000000000000)");
    auto answer = state::check_mod_updates_unified(db.cache(), request({"aa"}), CacheBehaviour::StaleWhileRevalidate);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->updates.at("aa").id, "new");
    EXPECT_EQ(bulk_hashes(modrinth).size(), 1u);
    EXPECT_EQ(db.query_text("SELECT json_extract(data, '$.id') FROM cache WHERE id = 'Modrinth:aa:1.20.1:fabric'"), "new");
}

TEST(ModpackVersionsCache, FailureWritesNothingAndConcurrentLookupsFetchOnce) {
    Cache db;
    fakes::FakeModrinth modrinth;
    const ModPackSource source{ModPackSource::Modrinth{"pack", "v1"}};
    modrinth.server.route("GET", "/v2/project/pack/version", Response::text("down", 500));
    // A failed fetch returns the error and leaves no row, so the next lookup asks again instead of
    // repeating the failure.
    EXPECT_FALSE(state::get_modpack_versions(db.cache(), source, CacheBehaviour::StaleWhileRevalidate));
    EXPECT_EQ(db.rows("data_type = 'modpack_versions'"), 0);

    auto v1 = fakes::FakeModrinth::version("v1", "pack", "aa");
    // The gate holds the answer back so that the two lookups can overlap while no row exists yet.
    auto gate = modrinth.server.gate();
    modrinth.server.route("GET", "/v2/project/pack/version",
                          Response::json(jr::to_text(std::vector{v1})).held_by(gate));
    auto a = std::async(std::launch::async, [&] { return state::get_modpack_versions(db.cache(), source, CacheBehaviour::MustRevalidate); });
    auto b = std::async(std::launch::async, [&] { return state::get_modpack_versions(db.cache(), source, CacheBehaviour::MustRevalidate); });
    // Only one arrival is awaited. The other lookup waits for the lock of the key and never
    // reaches the server, so waiting for two would not end well. Should it start late, it finds
    // the row already written, and the request count is the same.
    ASSERT_TRUE(gate->wait_arrivals(1));
    gate->open();
    ASSERT_TRUE(a.get());
    const auto second = b.get();
    ASSERT_TRUE(second);
    // The installed version is the entry of the fetched list whose id matches the version in the
    // source, here "v1".
    EXPECT_EQ(second->installed_version->id, "v1");
    EXPECT_EQ(modrinth.server.requests_to("/v2/project/pack/version").size(), 2u);  // the failure, then one fetch
    EXPECT_EQ(db.rows("data_type = 'modpack_versions' AND id = 'modrinth:pack:v1'"), 1);

    // Bypass re-reads under the lock: the fresh row answers without a request.
    ASSERT_TRUE(state::get_modpack_versions(db.cache(), source, CacheBehaviour::Bypass));
    EXPECT_EQ(modrinth.server.requests_to("/v2/project/pack/version").size(), 2u);
}

}  // namespace unicache
}  // namespace
