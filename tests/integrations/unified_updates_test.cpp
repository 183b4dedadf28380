// The unified update check against FakeModrinth and FakeCurseForge: grouping by platform, a
// failing half, identifiers keyed by their fingerprint, and both halves in flight at once.
#include "integrations/unified_updates.hpp"

#include <future>

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"

namespace {
namespace uupdates {

namespace um = integrations::unified_mod;
using fakes::Response;
using fakes::curseforge::Json;
using um::ModPlatform;

// Builds one entry of a mod's file index. The entries differ in file id alone, and the game
// version is the one request() asks for, so both files made with it are candidates for 1.20.1.
Json index_entry(std::uint32_t file_id) {
    return Json{{"gameVersion", "1.20.1"}, {"fileId", file_id}, {"filename", "f.jar"}, {"releaseType", 1},
                {"gameVersionTypeId", nullptr}, {"modLoader", 4}};
}

// CurseForge: the file with fingerprint 123 (mod 7, file 20) has file 30 as update.
void curseforge_update(fakes::FakeCurseForge& server) {
    // Three records must agree for an update to be found: the match leads from fingerprint 123 to
    // file 20 of mod 7, the index of mod 7 names file 30, and file 30 itself supplies the answer.
    Json mod = fakes::curseforge::mod_value(7);
    mod["latestFilesIndexes"] = Json::array({index_entry(30), index_entry(20)});
    server.add_mod(mod.dump());
    server.add_fingerprint_match(123, fakes::curseforge::file_json(20, 7, 123));
    Json file30 = fakes::curseforge::file_value(30, 7, 3030);
    // The index entry for file 30 says releaseType 1 and the file says 3, so a test can tell which
    // of the two records the answer was taken from.
    file30["releaseType"] = 3;
    file30["dependencies"] = Json::array({{{"modId", 9}, {"relationType", 6}}});
    server.add_file(file30.dump());
}

// Leaves hash_platforms and hash_fingerprints unset. A test that needs routing fills them in, and
// one that does not exercises the default.
um::UnifiedUpdateCheckRequest request(std::vector<std::string> hashes) {
    um::UnifiedUpdateCheckRequest r;
    r.hashes = std::move(hashes);
    r.algorithm = "sha1";
    r.loaders = {"fabric"};
    r.game_versions = {"1.20.1"};
    return r;
}

TEST(UnifiedUpdateCheck, EmptyRequestAsksNothing) {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    const auto answer = um::check_mod_updates_unified(request({}));
    // Compared as text, so the order of the two fields is checked too, and that an empty answer
    // still writes both.
    EXPECT_EQ(jr::to_text(answer), R"({"updates":{},"failed_platforms":[]})");
    // Loaders and game versions are filled in here, so it is the empty hash list alone that keeps
    // both servers from being asked.
    EXPECT_EQ(modrinth.server.request_count(), 0u);
    EXPECT_EQ(curseforge.request_count(), 0u);
}

TEST(UnifiedUpdateCheck, WithoutPlatformsEverythingGoesToModrinth) {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    modrinth.set_update("aa", fakes::FakeModrinth::version("new", "proj", "cc"));
    auto r = request({"aa", "123"});
    // A fingerprint by itself does not route an identifier to CurseForge; without hash_platforms
    // "123" still goes to Modrinth.
    r.hash_fingerprints = std::map<std::string, std::uint64_t>{{"123", 123}};
    const auto answer = um::check_mod_updates_unified(r);
    EXPECT_TRUE(answer.failed_platforms.empty());
    // The fake knows an update for "aa" alone. "123" was asked for as well and is simply absent,
    // with no platform counted as failed.
    ASSERT_EQ(answer.updates.size(), 1u);
    EXPECT_EQ(answer.updates.at("aa").id, "new");
    const auto sent = modrinth.server.requests_to("/v2/version_files/update");
    // One request carries the whole group, with the identifiers in the order of the request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body)["hashes"], Json::array({"aa", "123"}));
    EXPECT_EQ(curseforge.request_count(), 0u);
}

TEST(UnifiedUpdateCheck, ModrinthDownKeepsCurseForgeUpdatesUnderTheirIdentifiers) {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    curseforge_update(curseforge);
    modrinth.server.route("POST", "/v2/version_files/update", Response::text("down", 502));
    auto r = request({"aa", "123", "cf-a", "no-print"});
    r.hash_platforms = std::map<std::string, ModPlatform>{
        {"aa", ModPlatform::Modrinth}, {"123", ModPlatform::CurseForge}, {"cf-a", ModPlatform::CurseForge},
        {"no-print", ModPlatform::CurseForge}};
    // "cf-a" and "123" share one fingerprint, while "no-print" has a platform but no fingerprint
    // to look up.
    r.hash_fingerprints = std::map<std::string, std::uint64_t>{{"123", 123}, {"cf-a", 123}};
    const auto answer = um::check_mod_updates_unified(r);
    EXPECT_EQ(answer.failed_platforms, std::vector<ModPlatform>{ModPlatform::Modrinth});
    // Of four identifiers two remain: "aa" is lost with Modrinth, and "no-print" could not be
    // looked up. The one match for 123 is handed to both identifiers that carry it.
    ASSERT_EQ(answer.updates.size(), 2u);
    const auto& update = answer.updates.at("cf-a");
    EXPECT_EQ(answer.updates.at("123"), update);
    EXPECT_EQ(update.id, "30");
    EXPECT_EQ(update.project_id, "7");
    EXPECT_EQ(update.name, "mod-1.0.jar");
    // The numbers set in curseforge_update, releaseType 3 and relationType 6, come out here as
    // Beta and Required. UnifiedVersion::from is tested to give Alpha and Optional for them, so
    // one conversion cannot stand in for the other while both tests hold.
    EXPECT_EQ(update.release_type, um::UnifiedVersionType::Beta);
    EXPECT_EQ(update.downloads, 0u);
    ASSERT_EQ(update.dependencies.size(), 1u);
    EXPECT_EQ(update.dependencies[0].dependency_type, um::UnifiedDependencyType::Required);
    EXPECT_EQ(update.files[0].hashes, (std::map<std::string, std::string>{{"sha1", "a9993e36"}}));
    EXPECT_EQ(update.files[0].fingerprint, std::optional<std::uint64_t>(3030));
    // Only the fingerprints that exist are sent; the identifier without one is no failure.
    EXPECT_EQ(Json::parse(curseforge.requests_to("/v1/fingerprints")[0].body)["fingerprints"], Json::array({123, 123}));
}

TEST(UnifiedUpdateCheck, CurseForgeFailureIsReportedNotFatal) {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    modrinth.set_update("aa", fakes::FakeModrinth::version("new", "proj", "cc"));
    curseforge.answer("POST", "/v1/fingerprints", {Response::status_only(500)});
    auto r = request({"aa", "123"});
    // "aa" has no entry in this map and still goes to Modrinth, whose update must survive the
    // failure of the other half.
    r.hash_platforms = std::map<std::string, ModPlatform>{{"123", ModPlatform::CurseForge}};
    r.hash_fingerprints = std::map<std::string, std::uint64_t>{{"123", 123}};
    const auto answer = um::check_mod_updates_unified(r);
    EXPECT_EQ(answer.failed_platforms, std::vector<ModPlatform>{ModPlatform::CurseForge});
    EXPECT_EQ(answer.updates.size(), 1u);
}

TEST(UnifiedUpdateCheck, BothHalvesAreInFlightAtOnce) {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    curseforge_update(curseforge);
    auto gate = modrinth.server.gate();
    // Both gates have to be in place before the check starts, or a request could be answered
    // before the test looks. The body is empty, so the single update expected at the end is
    // CurseForge's.
    modrinth.server.route("POST", "/v2/version_files/update", Response::json("{}").held_by(gate));
    curseforge.close_gate("/v1/fingerprints");
    auto r = request({"aa", "123"});
    r.hash_platforms = std::map<std::string, ModPlatform>{{"123", ModPlatform::CurseForge}};
    r.hash_fingerprints = std::map<std::string, std::uint64_t>{{"123", 123}};
    // The launch policy matters: a deferred task would not start before get(), and the waits below
    // would wait for requests nobody sends.
    auto running = std::async(std::launch::async, [&] { return um::check_mod_updates_unified(r); });
    // Each half waits at its own gate: both requests have arrived before either is answered.
    EXPECT_TRUE(gate->wait_arrivals(1));
    // Had the halves run one after the other, the first would still be held at its gate and the
    // second request would not arrive.
    EXPECT_TRUE(curseforge.wait_arrivals("/v1/fingerprints", 1));
    // Both gates must open before get(), which otherwise waits for a check that cannot finish.
    gate->open();
    curseforge.open_gate("/v1/fingerprints");
    const auto answer = running.get();
    EXPECT_TRUE(answer.failed_platforms.empty());
    EXPECT_EQ(answer.updates.size(), 1u);
}

TEST(UnifiedUpdateCheck, RequestReading) {
    const auto good = jr::from_text<um::UnifiedUpdateCheckRequest>(
        R"({"hashes":["a"],"algorithm":"sha1","loaders":[],"game_versions":[],"hash_platforms":null,)"
        R"("hash_installed_info":{"a":{"project_id":1,"file_id":2,"file_date":"d"}}})");
    ASSERT_TRUE(good) << good.error().message();
    // A null map reads as unset, just like hash_fingerprints, which this text leaves out.
    EXPECT_FALSE(good->hash_platforms);
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> cases = {
        {R"({"algorithm":"sha1","loaders":[],"game_versions":[]})", "missing field `hashes`"},
        {R"({"hashes":[],"algorithm":"sha1","loaders":[],"game_versions":[],"hash_installed_info":{"a":{"project_id":1,"file_id":2}}})",
         "missing field `file_date`"},
        {R"({"hashes":[],"algorithm":"sha1","loaders":[],"game_versions":[],"hash_platforms":{"a":"modrinth"}})",
         "unknown variant `modrinth`"},
        {R"({"hashes":[],"algorithm":"sha1","loaders":[],"game_versions":[],"hash_fingerprints":[1]})", "invalid type"},
        {R"([1])", "invalid type"},
    };
    for (const auto& c : cases) {
        const auto read = jr::from_text<um::UnifiedUpdateCheckRequest>(c.text);
        ASSERT_FALSE(read) << c.text;
        // Compared as a part of the message, so the reader may add words around it, such as a
        // position.
        EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    }
}

}  // namespace uupdates
}  // namespace
