// The CurseForge pack export on a whole launcher in a temporary root (real "app.db", real
// instance folders) against FakeCurseForge on 127.0.0.1, which knows fixture jars by the
// fingerprints our own code computes; archives are read back with libzip.
#include "minecraft/curseforge_export.hpp"

#include <zip.h>

#include <map>

#include <gtest/gtest.h>

#include "commands/launcher_fixture.hpp"
#include "fakes/archive_reader.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "utils/hash_utils.hpp"

namespace {
namespace cfexport {

namespace fs = std::filesystem;
namespace ce = minecraft::curseforge_export;
namespace ps = state::profile_state;
using Json = nlohmann::ordered_json;
using profile_test::Launcher;
using state_test::ScopedCapture;

// Name -> bytes of every entry of a zip, and the names in archive order.
struct ReadZip {
    // Kept beside the map because the map sorts by name and would lose the archive order, which
    // the tests compare.
    std::vector<std::string> names;
    std::map<std::string, std::string> bytes;
};

ReadZip read_zip(const fs::path& path) {
    ReadZip out;
    const auto entries = fakes::read_archive(path);
    // A non-fatal check, as gtest's ASSERT macros cannot be used in a function that returns a
    // value. An unreadable archive gives an empty result.
    EXPECT_FALSE(entries.empty()) << "cannot read " << path;
    for (const auto& e : entries) {
        out.names.push_back(e.name);
        out.bytes[e.name] = e.bytes;
    }
    return out;
}

// Carries a file name and no CurseForge ids, so such a mod can reach the manifest only through a
// fingerprint match.
ps::Mod local_mod(const std::string& file, std::optional<std::string> display = std::nullopt) {
    ps::Mod m;
    m.source.value = ps::ModSource::Local{file};
    m.display_name = std::move(display);
    return m;
}

// The ids are strings, as stored in the profile, which lets a test supply one that is not a
// number, such as "x1".
ps::Mod stored_mod(const std::string& project, const std::string& file_id, const std::string& file,
                   std::optional<std::string> display = std::nullopt) {
    ps::Mod m;
    m.source.value = ps::ModSource::CurseForge{project, file_id, file, "https://edge.example/" + file, {}, {}};
    m.display_name = std::move(display);
    return m;
}

// A test fills `profile.mods`, writes jars and registers matches, then calls store() before run(),
// because run() passes only the profile's id and the export reads the stored profile.
struct CfWorld {
    Launcher launcher;
    fakes::FakeCurseForge cf;
    ps::Profile profile;

    CfWorld() {
        profile.name = "CF Pack";
        // Must stay the same as the folder name in instance(), where jar() puts its files.
        profile.path = "cf-pack";
        profile.game_version = "1.20.1";
        profile.loader = ps::ModLoader::Fabric;
        profile.loader_version = "0.15.11";
    }
    fs::path instance() const { return launcher.profiles() / "cf-pack"; }
    fs::path output() const { return launcher.root() / "exports" / "pack.zip"; }
    // A jar in the instance's "mods" folder; answers its fingerprint.
    std::uint64_t jar(const std::string& name, const std::string& content) {
        // Written first, since the fingerprint is calculated from the file on disk. The result is
        // dereferenced unchecked.
        state_test::write_file(instance() / "mods" / name, content);
        return *utils::hash_utils::calculate_curseforge_fingerprint(instance() / "mods" / name);
    }
    void match(std::uint64_t print, std::uint32_t project, std::uint32_t file) {
        // The fixture takes the file id before the project id, the reverse of this helper's own
        // parameters.
        cf.add_fingerprint_match(print, fakes::curseforge::file_json(file, project, print));
    }
    void store() { ASSERT_TRUE(launcher.manager().create_profile(profile)); }
    Result<fs::path> run(std::optional<std::vector<fs::path>> include = std::nullopt) {
        return ce::export_profile_to_curseforge(launcher.state(), profile.id, output(), include);
    }
    // The number of fingerprints of each lookup request, in order.
    std::vector<std::size_t> lookups() const {
        // One number for each request, so {200, 1} means two requests and an empty list means that
        // no lookup was made.
        std::vector<std::size_t> out;
        for (const auto& r : cf.requests_to("/v1/fingerprints"))
            out.push_back(nlohmann::json::parse(r.body)["fingerprints"].size());
        return out;
    }
};

// The four ways around a lookup in one pack: numeric stored ids go to the manifest, unparseable
// ids are bundled, and disabled and embedded mods appear in neither place.
TEST(CurseForgeExport, StoredIdsNeedNoLookupAndTheManifestIsAsWritten) {
    CfWorld w;
    w.profile.mods = {stored_mod("100", "1000", "stored-a.jar", "Alpha"), stored_mod("200", "2000", "stored-b.jar"),
                      stored_mod("x1", "2", "bad-ids.jar"), local_mod("off.jar")};
    // back() is still "off.jar" here; adding the embedded mod before this line would disable the
    // wrong one.
    w.profile.mods.back().enabled = false;
    ps::Mod embedded;
    embedded.source.value = ps::ModSource::Embedded{"inside"};
    w.profile.mods.push_back(embedded);
    w.store();
    // No jars are written for the two mods with good ids, so the export must list them without
    // needing their files.
    w.jar("bad-ids.jar", "bundled");
    w.jar("off.jar", "disabled");

    ScopedCapture log;
    auto r = w.run();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(w.cf.requests_to("/v1/fingerprints").empty());
    EXPECT_TRUE(log->has("CurseForge mod 'bad-ids.jar' has unparseable ids, bundling it instead"));
    EXPECT_TRUE(log->has("CurseForge export: 2 mods in the manifest, 1 bundled as overrides"));

    const auto zip = read_zip(w.output());
    // Two entries are for the pack itself, which leaves one override: "off.jar" lies in the folder
    // but must not be packed.
    ASSERT_EQ(zip.names.size(), 3u);
    EXPECT_EQ(zip.names[0], "overrides/mods/bad-ids.jar");
    EXPECT_EQ(zip.names[1], "manifest.json");
    EXPECT_EQ(zip.names[2], "modlist.html");
    EXPECT_EQ(zip.bytes.at("overrides/mods/bad-ids.jar"), "bundled");

    const Json want = Json::parse(R"({
        "minecraft": {"version": "1.20.1", "modLoaders": [{"id": "fabric-0.15.11", "primary": true}]},
        "manifestType": "minecraftModpack", "manifestVersion": 1, "name": "CF Pack", "version": "1.0.0",
        "files": [{"projectID": 100, "fileID": 1000, "required": true}, {"projectID": 200, "fileID": 2000, "required": true}],
        "overrides": "overrides"})");
    // Compares the text and not the parsed value: ordered_json keeps keys as written above, so key
    // order and the two-space indentation count as well.
    EXPECT_EQ(zip.bytes.at("manifest.json"), want.dump(2));
    // The link text is the display name, or the file name when there is none, as for
    // "stored-b.jar".
    EXPECT_EQ(zip.bytes.at("modlist.html"),
              "<ul>\n<li><a href=\"https://www.curseforge.com/projects/100\">Alpha</a></li>\n"
              "<li><a href=\"https://www.curseforge.com/projects/200\">stored-b.jar</a></li>\n</ul>\n");

    // A description is written after "version"; "author" never is.
    w.profile.description = "About";
    ASSERT_TRUE(w.launcher.manager().update_profile(w.profile.id, w.profile));
    // Exports to the same path again, so the archive read next must have replaced the first one.
    ASSERT_TRUE(w.run());
    const Json again = Json::parse(read_zip(w.output()).bytes.at("manifest.json"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : again.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"minecraft", "manifestType", "manifestVersion", "name", "version",
                                              "description", "files", "overrides"}));
    EXPECT_EQ(again["description"], "About");
}

TEST(CurseForgeExport, FingerprintMatchesDuplicatesAndEscapes) {
    CfWorld w;
    w.profile.mods = {local_mod("one.jar", "A & \"B\" 'c' <d>"), local_mod("two.jar"), local_mod("three.jar")};
    w.store();
    // The two jars differ in content, and so in fingerprint, yet both resolve to project 300.
    // "three.jar" gets no match and must be bundled.
    w.match(w.jar("one.jar", "first"), 300, 3000);
    w.match(w.jar("two.jar", "second"), 300, 3001);
    w.jar("three.jar", "third");

    ScopedCapture log;
    auto r = w.run();
    ASSERT_TRUE(r) << r.error().message();
    // The three fingerprints go out in a single request.
    EXPECT_EQ(w.lookups(), std::vector<std::size_t>{3});
    EXPECT_TRUE(log->has("Dropping duplicate CurseForge project 300 (two.jar)"));

    const auto zip = read_zip(w.output());
    // The duplicate's jar is delivered by CurseForge with the first: not bundled.
    EXPECT_EQ(zip.names, (std::vector<std::string>{"overrides/mods/three.jar", "manifest.json", "modlist.html"}));
    const Json manifest = Json::parse(zip.bytes.at("manifest.json"));
    // The first mod in profile order keeps the entry, so file 3000 stays and 3001 is dropped.
    EXPECT_EQ(manifest["files"].dump(), R"([{"projectID":300,"fileID":3000,"required":true}])");
    // The display name contains all five characters that have to be escaped, and each must come
    // out as an entity.
    EXPECT_EQ(zip.bytes.at("modlist.html"),
              "<ul>\n<li><a href=\"https://www.curseforge.com/projects/300\">A &amp; &quot;B&quot; &#39;c&#39; "
              "&lt;d&gt;</a></li>\n</ul>\n");
}

TEST(CurseForgeExport, LookupsInChunksOfTwoHundredAndAtMostFiveHundred) {
    struct Case {
        std::size_t mods;
        std::vector<std::size_t> lookups;
        bool warns;
    };
    // 201 mods need a full chunk of 200 and one of 1. Of 501 only 500 are looked up, as 200 + 200
    // + 100, and the last one is bundled with a warning.
    for (const auto& c : {Case{201, {200, 1}, false}, Case{501, {200, 200, 100}, true}}) {
        SCOPED_TRACE(c.mods);
        CfWorld w;
        for (std::size_t i = 0; i < c.mods; ++i) {
            const std::string name = "m" + std::to_string(i) + ".jar";
            w.profile.mods.push_back(local_mod(name));
            // The number makes each jar's content different, so the jars do not share a
            // fingerprint.
            w.jar(name, "jar " + std::to_string(i));
        }
        w.store();
        ScopedCapture log;
        const auto index = ce::build_index_entries(w.launcher.state(), w.profile, w.instance());
        EXPECT_EQ(w.lookups(), c.lookups);
        EXPECT_EQ(log->has("Only fingerprinting the first 500 of 501 mods, the rest is bundled"), c.warns);
        // No matches were registered, so every jar ends up among the overrides, whether it was
        // looked up or not.
        ASSERT_EQ(index.overrides.size(), c.mods);
        // The candidate over the cap is bundled first, before any lookup.
        if (c.warns) {
            EXPECT_EQ(index.overrides.front(), "m500.jar");
        }
    }
}

TEST(CurseForgeExport, JarsAboveTwoHundredMebibytesAreNotRead) {
    CfWorld w;
    w.profile.mods = {local_mod("edge.jar"), local_mod("over.jar")};
    w.store();
    // The limit is inclusive: a jar of exactly that size is still read, one byte more is not.
    for (const auto& [name, size] : {std::pair{"edge.jar", ce::kMaxFingerprintBytes},
                                     std::pair{"over.jar", ce::kMaxFingerprintBytes + 1}}) {
        fs::create_directories(w.instance() / "mods");
        // resize_file needs an existing file, so an empty one is created first.
        state_test::write_file(w.instance() / "mods" / name, "");
        fs::resize_file(w.instance() / "mods" / name, size);  // sparse: no disk space taken
    }
    const auto print = *utils::hash_utils::calculate_curseforge_fingerprint(w.instance() / "mods" / "edge.jar");
    w.match(print, 400, 4000);

    // Compared again at the end: the permits taken while reading jars must all be given back, also
    // with a jar that is skipped.
    const std::size_t permits = w.launcher.state().io_semaphore->available_permits();
    const auto index = ce::build_index_entries(w.launcher.state(), w.profile, w.instance());
    // One request with one fingerprint shows that "over.jar" was left out before the lookup, not
    // merely unmatched.
    EXPECT_EQ(w.lookups(), std::vector<std::size_t>{1});
    ASSERT_EQ(index.entries.size(), 1u);
    EXPECT_EQ(index.entries[0], (ce::IndexEntry{"edge.jar", std::nullopt, 400, 4000}));
    EXPECT_EQ(index.overrides, std::vector<std::string>{"over.jar"});
    EXPECT_EQ(w.launcher.state().io_semaphore->available_permits(), permits);
}

TEST(CurseForgeExport, ALookupFailureBundlesTheJarsAndTheExportSucceeds) {
    CfWorld w;
    w.profile.mods = {local_mod("a.jar"), local_mod("b.jar")};
    w.store();
    // This jar would match, so finding it among the overrides shows that the failed lookup, not a
    // missing match, sent it there.
    w.match(w.jar("a.jar", "a"), 500, 5000);
    w.jar("b.jar", "b");
    w.cf.answer("POST", "/v1/fingerprints", {fakes::Response::status_only(500)});

    ScopedCapture log;
    // As the export command calls it: on the launcher's State.
    ASSERT_TRUE(ce::export_profile_to_curseforge(w.profile.id, w.output(), std::nullopt));
    EXPECT_TRUE(log->has("CurseForge fingerprint lookup failed ("));
    const auto zip = read_zip(w.output());
    EXPECT_EQ(zip.bytes.count("overrides/mods/a.jar"), 1u);
    EXPECT_EQ(zip.bytes.count("overrides/mods/b.jar"), 1u);
    // The manifest is still written with its "files" list, which is then empty.
    EXPECT_EQ(Json::parse(zip.bytes.at("manifest.json"))["files"].size(), 0u);
}

TEST(CurseForgeExport, LoaderEntries) {
    struct Case {
        ps::ModLoader loader;
        const char* game;
        const char* version;
        std::optional<std::string> id;  // none: an empty list
        bool warns;
    };
    // NeoForge ids include the game version for 1.20.1 but not for 1.21. Forge loses the game
    // version in front, so "1.20.1-47.2.0" becomes "forge-47.2.0". Quilt still gets an entry,
    // along with the warning.
    const Case cases[] = {
        {ps::ModLoader::Vanilla, "1.20.1", "", std::nullopt, false},
        {ps::ModLoader::NeoForge, "1.20.1", "47.1.3", "neoforge-1.20.1-47.1.3", false},
        {ps::ModLoader::NeoForge, "1.21", "21.0.1", "neoforge-21.0.1", false},
        {ps::ModLoader::Forge, "1.20.1", "1.20.1-47.2.0", "forge-47.2.0", false},
        {ps::ModLoader::Quilt, "1.20.1", "0.26.0", "quilt-0.26.0", true},
    };
    // One launcher serves all rows, because the profiles are only passed in and never stored.
    Launcher l;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ps::as_str(c.loader)) + " " + c.game);
        ps::Profile p;
        p.game_version = c.game;
        p.loader = c.loader;
        // An empty text leaves the loader version unset instead of storing an empty string, as in
        // the Vanilla row.
        if (*c.version) p.loader_version = c.version;
        // A new capture for each row, so a warning is counted only for the loader that caused it.
        ScopedCapture log;
        auto loaders = ce::build_mod_loaders(l.state(), p);
        ASSERT_TRUE(loaders) << loaders.error().message();
        if (!c.id) {
            EXPECT_TRUE(loaders->empty());
        } else {
            ASSERT_EQ(loaders->size(), 1u);
            EXPECT_EQ((*loaders)[0].id, *c.id);
            EXPECT_EQ((*loaders)[0].primary, true);
        }
        EXPECT_EQ(log->has("the CurseForge app cannot install Quilt"), c.warns);
    }
}

}  // namespace cfexport
}  // namespace
