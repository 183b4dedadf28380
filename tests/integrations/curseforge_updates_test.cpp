// Newer CurseForge files by file index: the selection table, and the bulk check against
// FakeCurseForge (requests counted, a failing file batch, fingerprints listed out of order).
#include "integrations/curseforge_updates.hpp"

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"

namespace {
namespace cfupdates {

namespace cf = integrations::curseforge;
using fakes::Response;
using fakes::curseforge::Json;
using V = std::vector<std::string>;

// The loader is the platform's number: in the table below 4 passes the filter "fabric", 6
// "neoforge" and 0 "unknown". Without a loader the key stays present as null.
Json index_entry(std::uint32_t file_id, const std::string& game_version, std::optional<std::uint32_t> loader) {
    Json e{{"gameVersion", game_version}, {"fileId", file_id}, {"filename", "f" + std::to_string(file_id) + ".jar"},
           {"releaseType", 1}, {"gameVersionTypeId", nullptr}, {"modLoader", nullptr}};
    if (loader) e["modLoader"] = *loader;
    return e;
}

// Replaces the fixture's own index list, so the entries given are the only candidates.
Json mod_with_indexes(std::uint32_t id, Json entries) {
    Json mod = fakes::curseforge::mod_value(id);
    mod["latestFilesIndexes"] = std::move(entries);
    return mod;
}

// The index list is read tolerantly, so a malformed entry would be dropped with just a warning,
// and a case that expects no update could then pass for the wrong reason.
cf::CurseForgeMod read_mod(const Json& mod) { return jr::from_text<cf::CurseForgeMod>(mod.dump()).value(); }
// The file belongs to mod 7, the same id the selection table gives its mods.
cf::CurseForgeFile installed_file(std::uint32_t id) {
    return jr::from_text<cf::CurseForgeFile>(fakes::curseforge::file_json(id, 7, 1)).value();
}

TEST(CurseForgeFileIndex, SelectionTable) {
    // Three entries that differ only in file id, listed from the highest to the lowest.
    const Json abc = Json::array({index_entry(30, "1.20.1", 4), index_entry(20, "1.20.1", 4), index_entry(10, "1.20.1", 4)});
    struct Case {
        const char* name;
        Json entries;
        std::uint32_t installed;
        V game_versions, loaders;
        std::optional<std::uint32_t> expected;
    };
    // Both filters compare whole strings, so neither "Fabric" nor "1.20" matches. An empty version
    // filter admits nothing, and an empty loader filter admits only entries without a loader. In
    // "first compatible wins", 40 fails on its version, 35 on its loader, and 33 is chosen. When
    // the chosen entry is the installed file there is no update, even though 20 and 10 follow it;
    // an installed file that is not listed does not prevent one.
    const std::vector<Case> cases = {
        {"installed 20 gives A", abc, 20, {"1.20.1"}, {"fabric"}, 30},
        {"installed first: nothing newer", abc, 30, {"1.20.1"}, {"fabric"}, std::nullopt},
        {"installed not listed gives A", abc, 99, {"1.20.1"}, {"fabric"}, 30},
        {"empty game-version filter", abc, 99, {}, {"fabric"}, std::nullopt},
        {"Fabric is not fabric", abc, 99, {"1.20.1"}, {"Fabric"}, std::nullopt},
        {"1.20 does not admit 1.20.1", abc, 99, {"1.20"}, {"fabric"}, std::nullopt},
        {"neoforge 6", Json::array({index_entry(5, "1.21", 6)}), 1, {"1.21"}, {"neoforge"}, 5},
        {"modLoader 0 without unknown", Json::array({index_entry(5, "1.21", 0)}), 1, {"1.21"}, {"forge"}, std::nullopt},
        {"modLoader 0 with unknown", Json::array({index_entry(5, "1.21", 0)}), 1, {"1.21"}, {"unknown"}, 5},
        {"no modLoader passes an empty loader filter", Json::array({index_entry(5, "1.21", std::nullopt)}), 1, {"1.21"}, {}, 5},
        {"a loader never passes an empty filter", Json::array({index_entry(5, "1.21", 4)}), 1, {"1.21"}, {}, std::nullopt},
        {"first compatible wins",
         Json::array({index_entry(40, "1.19", 4), index_entry(35, "1.20.1", 1), index_entry(33, "1.20.1", 4)}), 99,
         {"1.20.1"}, {"fabric"}, 33},
        {"empty index list", Json::array(), 1, {"1.21"}, {"fabric"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = cf::check_mod_update_by_file_index(read_mod(mod_with_indexes(7, c.entries)),
                                                               installed_file(c.installed), c.game_versions, c.loaders);
        // Fatal, so that expected is dereferenced below only when both sides hold a value.
        ASSERT_EQ(chosen.has_value(), c.expected.has_value());
        if (chosen) { EXPECT_EQ(chosen->fileId, *c.expected); }
    }
}

// Mod 7 at file 20 (fingerprint 111) with file 30 newer; mod 8 at file 50 (fingerprint 222)
// with file 60 newer.
void two_outdated_mods(fakes::FakeCurseForge& server) {
    // The three kinds of data serve the three steps of the bulk check: fingerprint matches tell
    // which file is installed, the mods' index lists name the newer file, and the added files
    // supply its details.
    server.add_mod(mod_with_indexes(7, Json::array({index_entry(30, "1.20.1", 4), index_entry(20, "1.20.1", 4)})).dump());
    server.add_mod(mod_with_indexes(8, Json::array({index_entry(60, "1.20.1", 4), index_entry(50, "1.20.1", 4)})).dump());
    server.add_fingerprint_match(111, fakes::curseforge::file_json(20, 7, 111));
    server.add_fingerprint_match(222, fakes::curseforge::file_json(50, 8, 222));
    // The newer files carry fingerprints of their own, 3030 and 6060, so a test can tell them from
    // the installed 111 and 222.
    server.add_file(fakes::curseforge::file_json(30, 7, 3030));
    server.add_file(fakes::curseforge::file_json(60, 8, 6060));
}

TEST(CurseForgeBulkUpdates, ThreeRequestsAndUpdatesByInstalledFingerprint) {
    fakes::FakeCurseForge server;
    two_outdated_mods(server);
    // 333 matches nothing on the server. It yields no update and does not fail the call.
    auto updates = cf::check_mod_updates_bulk({111, 222, 333}, {"1.20.1"}, {"fabric"});
    ASSERT_TRUE(updates) << updates.error().message();
    ASSERT_EQ(updates->size(), 2u);
    // An update is keyed by the fingerprint the caller passed in, while file_fingerprint belongs
    // to the new file.
    EXPECT_EQ((*updates)[0].fingerprint, 111u);
    EXPECT_EQ((*updates)[0].file_id, 30u);
    EXPECT_EQ((*updates)[0].file_fingerprint, 3030u);
    EXPECT_EQ((*updates)[0].sha1, "a9993e36");
    EXPECT_EQ((*updates)[1].fingerprint, 222u);
    EXPECT_EQ((*updates)[1].project_id, 8u);
    // One request each for fingerprints, mods and files: both mods share a batch instead of
    // costing a request apiece.
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(Json::parse(server.requests_to("/v1/mods")[0].body)["modIds"], Json::array({7, 8}));
    // Only the newer files are asked for; the installed ones, 20 and 50, are already known from
    // the matches.
    EXPECT_EQ(Json::parse(server.requests_to("/v1/mods/files")[0].body)["fileIds"], Json::array({30, 60}));

    // Without fingerprints the answer is an empty list and no request goes out, so the count stays
    // at 3.
    EXPECT_TRUE(cf::check_mod_updates_bulk({}, {"1.20.1"}, {"fabric"}).value().empty());
    EXPECT_EQ(server.request_count(), 3u);
}

TEST(CurseForgeBulkUpdates, FailingFileBatchFails) {
    fakes::FakeCurseForge server;
    two_outdated_mods(server);
    // Fingerprints and mods still answer normally here, so the failure comes in the last step. The
    // whole call must fail then, not return an empty or partial list that would look like "nothing
    // to update".
    server.answer("POST", "/v1/mods/files", {Response::status_only(500)});
    auto updates = cf::check_mod_updates_bulk({111, 222}, {"1.20.1"}, {"fabric"});
    ASSERT_FALSE(updates);
    EXPECT_NE(updates.error().message().find("500"), std::string::npos) << updates.error().message();
}

TEST(CurseForgeBulkUpdates, FingerprintFailureTexts) {
    fakes::FakeCurseForge server;
    server.answer("POST", "/v1/fingerprints", {Response::text("nope", 503)});
    auto updates = cf::check_mod_updates_bulk({111}, {"1.20.1"}, {"fabric"});
    ASSERT_FALSE(updates);
    // The text has to name the API that failed as well as the status.
    EXPECT_NE(updates.error().message().find("CurseForge fingerprint API returned HTTP error 503"), std::string::npos)
        << updates.error().message();
}

TEST(CurseForgeBulkUpdates, ReorderedExactFingerprintsStillKeyByTheMatchedFile) {
    fakes::FakeCurseForge server;
    two_outdated_mods(server);
    const Json file20 = Json::parse(fakes::curseforge::file_json(20, 7, 111));
    const Json file50 = Json::parse(fakes::curseforge::file_json(50, 8, 222));
    // The matches come as file 20, then file 50, while exactFingerprints lists 222 before 111.
    // Pairing the two lists by position would give file 20 the fingerprint 222, so the key has to
    // come from the matched file itself.
    const Json data{{"isCacheBuilt", true},
                    {"exactMatches", Json::array({{{"id", 7}, {"file", file20}, {"latestFiles", Json::array()}},
                                                  {{"id", 8}, {"file", file50}, {"latestFiles", Json::array()}}})},
                    {"exactFingerprints", Json::array({222, 111})},
                    {"partialMatches", Json::array()},
                    {"partialMatchFingerprints", Json::object()},
                    {"installedFingerprints", Json::array({111, 222})},
                    {"unmatchedFingerprints", Json::array()}};
    server.answer("POST", "/v1/fingerprints", {Response::json(Json{{"data", data}}.dump())});
    auto updates = cf::check_mod_updates_bulk({111, 222}, {"1.20.1"}, {"fabric"});
    ASSERT_TRUE(updates) << updates.error().message();
    ASSERT_EQ(updates->size(), 2u);
    // File 30 replaces file 20, whose fingerprint is 111; a swap of the keys would show 222 here.
    EXPECT_EQ((*updates)[0].file_id, 30u);
    EXPECT_EQ((*updates)[0].fingerprint, 111u);
    EXPECT_EQ((*updates)[1].file_id, 60u);
    EXPECT_EQ((*updates)[1].fingerprint, 222u);
}

}  // namespace cfupdates
}  // namespace
