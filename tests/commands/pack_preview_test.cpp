// The pack preview on archives made by the test, with Modrinth and CurseForge faked on
// 127.0.0.1.
#include "commands/pack_preview.hpp"

#include <gtest/gtest.h>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "minecraft/forge/forge_test_support.hpp"
#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"

namespace {
namespace previewtest {

namespace fs = std::filesystem;
namespace pp = commands::pack_preview;
using Json = nlohmann::json;
using forge_test::ZipEntry;

std::string sha1(const std::string& s) { return utils::hash_utils::calculate_sha1_from_bytes(s); }

struct PreviewWorld {
    state_test::TempDir dir;
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge cf;

    fs::path write(const std::string& name, const std::string& zip) {
        const fs::path p = dir.path() / name;
        state_test::write_file(p, zip);
        return p;
    }
    Json preview(const fs::path& p, std::uint64_t budget = pp::kBundledJarBudget) {
        auto r = pp::preview_pack_at(p, budget);
        EXPECT_TRUE(r) << r.error().message();
        return r ? Json::parse(jr::to_text(*r)) : Json();
    }
};

std::string mrpack_zip(Json files, std::vector<ZipEntry> entries = {}) {
    const Json index = {{"formatVersion", 1},  {"game", "minecraft"}, {"versionId", "1"}, {"name", "MR"},
                        {"files", std::move(files)}, {"dependencies", {{"minecraft", "1.20.1"}, {"forge", "47.1"}, {"fabric-loader", "0.15"}}}};
    entries.insert(entries.begin(), ZipEntry{"modrinth.index.json", index.dump()});
    return forge_test::make_zip(entries);
}

Json own_profile(Json mods = Json::array()) {
    return {{"name", "Inside"}, {"path", "x"},        {"game_version", "1.20.1"}, {"loader", "quilt"},
            {"group", "G"},     {"mods", std::move(mods)}, {"selected_tandel_pack_id", "any"}};
}

Json cf_mod(int i, std::optional<std::uint64_t> print) {
    Json source = {{"type", "curse_forge"}, {"project_id", std::to_string(i)}, {"file_id", "1"},
                   {"file_name", fmt::format("m{}.jar", i)}, {"download_url", "https://edge.forgecdn.net/m.jar"}};
    if (print) source["file_fingerprint"] = *print;
    return {{"source", source}, {"enabled", true}};
}

TEST(PackPreview, EveryKindAnswersTheFifteenKeys) {
    PreviewWorld w;
    const std::vector<std::string> keys = {"filePath",     "fileName",     "fileSize",          "packType",
                                           "profileName",  "group",        "gameVersion",       "loader",
                                           "loaderVersion", "modCount",    "overrideFileCount", "security",
                                           "provenance",   "tandelPack",   "executableContent"};
    const Json manifest = {{"minecraft", {{"version", "1.19.2"}, {"modLoaders", Json::array({{{"id", "forge-43.2.0"}}, {{"id", "fabric-0.14"}, {"primary", true}}})}}},
                           {"manifestType", "minecraftModpack"}, {"manifestVersion", 1}, {"name", "CF Pack"},
                           {"files", Json::array({{{"projectID", 1}, {"fileID", 2}, {"required", true}}})},
                           {"overrides", "extra/"}};
    struct Case {
        std::string file;
        std::string zip;
        std::string type;
        std::string profile_name;
        std::string loader;
        bool preselected;
    };
    const std::vector<Case> cases = {
        {"pack.MRPACK", mrpack_zip(Json::array()), "mrpack", "MR", "fabric", false},
        {"cf.zip", forge_test::make_zip({{"manifest.json", manifest.dump()}, {"extra/a.txt", "a"}, {"overrides/b.txt", "b"}}),
         "curseforge", "CF Pack", "forge", false},
        {"File Stem.tandelpack", forge_test::make_zip({{"profile.json", own_profile().dump()}}), "tandelpack", "File Stem",
         "quilt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Json p = w.preview(w.write(c.file, c.zip));
        std::vector<std::string> got;
        for (auto it = p.begin(); it != p.end(); ++it) got.push_back(it.key());
        // nlohmann::json sorts keys: the order is checked on the text instead.
        EXPECT_EQ(got.size(), 15u);
        auto text = pp::preview_pack_at(w.dir.path() / c.file);
        ASSERT_TRUE(text);
        const std::string t = jr::to_text(*text);
        std::size_t last = 0;
        for (const auto& k : keys) {
            const auto at = t.find("\"" + k + "\":");
            ASSERT_NE(at, std::string::npos) << k;
            EXPECT_GT(at, last) << k;
            last = at;
        }
        EXPECT_EQ(p["packType"], c.type);
        EXPECT_EQ(p["profileName"], c.profile_name);
        EXPECT_EQ(p["loader"], c.loader);
        EXPECT_EQ(p["tandelPack"]["packId"], "tandel-prod");
        EXPECT_EQ(p["tandelPack"]["preselected"], c.preselected);
    }
    const Json cf = w.preview(w.dir.path() / "cf.zip");
    EXPECT_EQ(cf["overrideFileCount"], 1);
    EXPECT_EQ(cf["loaderVersion"], "43.2.0");
    for (const auto& [file, message] : std::vector<std::pair<std::string, std::string>>{
             {"a.tar", "Other error: Unsupported modpack extension: .tar"},
             {"noext", "Other error: Unsupported modpack extension: ."}}) {
        auto r = pp::preview_pack_at(w.write(file, "x"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), message);
    }
}

TEST(PackPreview, TheFourReasons) {
    PreviewWorld w;
    w.modrinth.add_version(fakes::FakeModrinth::version("v1", "p1", sha1("known")));
    const Json files = Json::array({
        {{"path", "mods/nohash.jar"}, {"hashes", Json::object()}, {"downloads", Json::array()}, {"fileSize", 1}},
        {{"path", "mods/known.jar"}, {"hashes", {{"sha1", sha1("known")}}}, {"downloads", Json::array()}, {"fileSize", 1}},
        {{"path", "mods/gone.jar"}, {"hashes", {{"sha1", sha1("gone")}}}, {"downloads", Json::array()}, {"fileSize", 1}},
        {{"path", "config/c.txt"}, {"hashes", Json::object()}, {"downloads", Json::array({"https://Other.Example/c.txt", "https://cdn.modrinth.com/x"})}, {"fileSize", 1}},
    });
    const Json p = w.preview(w.write("r.mrpack", mrpack_zip(files, {{"overrides/mods/bundled.jar", "bundled"}})));
    EXPECT_EQ(p["modCount"], 3);
    EXPECT_EQ(p["provenance"]["verifiedCount"], 1);
    EXPECT_EQ(p["provenance"]["unknown"], Json::parse(R"([{"name":"nohash.jar","reason":"no_hash"},)"
                                                      R"({"name":"gone.jar","reason":"not_on_platform"},)"
                                                      R"({"name":"bundled.jar","reason":"bundled_file"}])"));
    EXPECT_EQ(p["security"]["thirdPartyDownloadHosts"], Json::array({"other.example"}));

    const Json local = {{"source", {{"type", "local"}, {"file_name", "mine.jar"}}}, {"enabled", true}};
    const Json own = w.preview(w.write("o.tandelpack", forge_test::make_zip({{"profile.json", own_profile(Json::array({local})).dump()}})));
    EXPECT_EQ(own["provenance"]["unknown"], Json::parse(R"([{"name":"mine.jar","reason":"local_source"}])"));
}

TEST(PackPreview, FingerprintsInChunksAndFailedLookups) {
    PreviewWorld w;
    Json mods = Json::array();
    for (int i = 0; i < 201; ++i) mods.push_back(cf_mod(i, 1000 + i));
    mods.push_back(cf_mod(999, std::nullopt));
    w.cf.add_fingerprint_match(1000, fakes::curseforge::file_value(1, 7, 1000).dump());
    const fs::path pack = w.write("f.tandelpack", forge_test::make_zip({{"profile.json", own_profile(mods).dump()}}));
    const Json p = w.preview(pack);
    EXPECT_EQ(w.cf.requests_to("/v1/fingerprints").size(), 2u);
    EXPECT_EQ(p["provenance"]["verifiedCount"], 1);
    EXPECT_EQ(p["provenance"]["unknown"].size(), 201u);  // 200 not on the platform, one without fingerprint
    EXPECT_FALSE(p["provenance"]["incomplete"]);

    w.cf.answer("POST", "/v1/fingerprints", {fakes::Response::status_only(500), fakes::Response::json(R"({"data":{"isCacheBuilt":true,"exactMatches":[],"exactFingerprints":[1200],"partialMatches":[],"partialMatchFingerprints":{},"installedFingerprints":[]}})")});
    const Json failed = w.preview(pack);
    EXPECT_TRUE(failed["provenance"]["incomplete"]);
    // The first chunk is neither counted nor listed; the second still is.
    EXPECT_EQ(failed["provenance"]["verifiedCount"], 1);
    EXPECT_EQ(failed["provenance"]["unknown"].size(), 1u);
}

TEST(PackPreview, BundledJarBudget) {
    PreviewWorld w;
    const std::string jar(100, 'j');
    const fs::path pack = w.write("b.mrpack", mrpack_zip(Json::array(), {{"overrides/mods/a.jar", jar + "a"},
                                                                         {"overrides/mods/b.jar", jar + "b"},
                                                                         {"client-overrides/mods/c.JAR", jar + "c"}}));
    state_test::ScopedCapture log;
    const Json p = w.preview(pack, 250);
    EXPECT_TRUE(p["provenance"]["incomplete"]);
    EXPECT_EQ(p["provenance"]["unknown"].size(), 2u);
    const auto warnings = log->messages(tandel_logging::Level::Warn);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const auto& l) {
        return l.find("Bundled jar 'c.JAR' exceeds the decompression budget") != std::string::npos;
    }));
    const Json whole = w.preview(pack);
    EXPECT_FALSE(whole["provenance"]["incomplete"]);
    EXPECT_EQ(whole["provenance"]["unknown"].size(), 3u);
}

TEST(PackPreview, ExecutableScan) {
    std::vector<std::string> names;
    for (int i = 0; i < 41; ++i) names.push_back(fmt::format("overrides/scripts/s{:02}.js", i));
    names.insert(names.end(), {"overrides/mods/a.jar", "overrides/mods/deep/b.JAR", "overrides/lib/c.jar",
                               "overrides/x.ZS", "overrides/run.sh", "overrides/dir.js/", "other/y.exe",
                               "Overrides/z.exe", "overrides/noext"});
    const auto report = pp::scan_executable_content(names, {"overrides/"});
    EXPECT_EQ(report.script_count, 42u);
    EXPECT_EQ(report.scripts.size(), 40u);
    EXPECT_TRUE(report.truncated);
    EXPECT_EQ(report.native_count, 3u);
    EXPECT_EQ(report.natives, (std::vector<std::string>{"Overrides/z.exe", "overrides/lib/c.jar", "overrides/run.sh"}));
    EXPECT_EQ(report.scripts.front(), "overrides/scripts/s00.js");
    const auto all = pp::scan_executable_content({"overrides/x.ZS"}, {"overrides/"});
    EXPECT_EQ(all.scripts, std::vector<std::string>{"overrides/x.ZS"});
    EXPECT_EQ(pp::count_entries_under(names, {"overrides/"}), 47u);
}

}  // namespace previewtest
}  // namespace
