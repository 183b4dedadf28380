// Modrinth pack and own-pack import against FakeModrinth and a CDN fake on 127.0.0.1: archives
// made entry by entry, a whole State with the real "app.db" in a temporary root, the events
// through a recording sink.
#include "commands/mrpack_import.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "commands/pack_import.hpp"
#include "commands/pack_world.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/recording_sink.hpp"
#include "fakes/scoped_env.hpp"
#include "minecraft/downloads/mod_downloader.hpp"
#include "minecraft/forge/forge_test_support.hpp"
#include "state/state_test_support.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/mod_cache.hpp"
#include "utils/sqlite.hpp"

namespace {
namespace mrimport {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace mi = commands::mrpack_import;
namespace pi = commands::pack_import;
using Json = nlohmann::json;
using forge_test::ZipEntry;
using Level = tandel_logging::Level;

using namespace pack_world;

// Gives null for a mod from any other kind of source, which is why the tests assert the pointer
// before they read through it.
const ps::ModSource::Modrinth* mr_source(const ps::Mod& m) { return std::get_if<ps::ModSource::Modrinth>(&m.source.value); }

// ---- the ".mrpack" import ----

TEST(MrpackImport, ImportsAPackWithOneHashLookup) {
    MrWorld w;
    // The index entry for this jar uses the returned URL. For v3 the result is not needed, because
    // its entry is written with a CDN URL built by hand.
    const std::string known_url = w.known("v1", "p1", "known bytes");
    w.known("v3", "p3", "off bytes");
    // A version whose primary file is another one than the pack's jar.
    auto mismatch = fakes::FakeModrinth::version("v2", "p2", sha1("other primary"));
    // The pack's hash belongs to a second, non-primary file of v2. The lookup thus finds the
    // version, but its primary file has other bytes than the index promises, and the entry must be
    // dropped.
    auto second = mismatch.files[0];
    second.primary = false;
    second.hashes.sha1 = sha1("mismatch bytes");
    mismatch.files.push_back(second);
    w.modrinth.add_version(mismatch);
    // The hash lookup knows neither this jar nor the CDN one; both have to be recognised by their
    // URLs.
    w.github.route("GET", "/me/gh.jar", fakes::Response::bytes("gh bytes"));
    w.cdn.route("GET", "/data/p9/versions/v9/cdn.jar", fakes::Response::bytes("cdn bytes"));
    w.cdn.route("GET", "/files/options.txt", fakes::Response::bytes("opts"));

    // Nine entries, each taking its own way: found by hash, found with the wrong primary file,
    // plain URL, CDN URL, foreign host, disabled jar, a jar not for the client, a config file, and
    // a shader pack not for the client.
    const Json files = Json::array({
        index_file("mods/known.jar", sha1("known bytes"), known_url),
        index_file("mods/mismatch.jar", sha1("mismatch bytes"), w.cdn_url("p2", "v2", "m.jar")),
        index_file("mods/gh.jar", sha1("gh bytes"), w.github.url("/me/gh.jar")),
        index_file("mods/cdn.jar", sha1("cdn bytes"), w.cdn_url("p9", "v9", "cdn.jar")),
        index_file("mods/else.jar", sha1("else bytes"), "https://evil.example/else.jar"),
        index_file("mods/off.jar.disabled", sha1("off bytes"), w.cdn_url("p3", "v3", "v3.jar")),
        index_file("mods/server.jar", sha1("server bytes"), w.cdn_url("p8", "v8", "s.jar"), "unsupported"),
        [&] {  // a file of the pack is checked against its declared size
            // The size has to be the true length of "opts", four bytes, for the file to be
            // accepted.
            auto f = index_file("config/options.txt", sha1("opts"), w.cdn.url("/files/options.txt"));
            f["fileSize"] = 4;
            return f;
        }(),
        index_file("shaderpacks/s.zip", sha1("s"), w.cdn.url("/files/s.zip"), "unsupported"),
    });
    // The capitals in the extension show that it is compared without regard to case. The overrides
    // hold a file present in both layers, a path with "..", a symbolic link and a file for servers
    // only.
    const fs::path pack = w.write_pack("pack.MRPACK", mrpack("My Modpack", files,
                                                            {{"overrides/config/a.txt", "base"},
                                                             {"client-overrides/config/a.txt", "client"},
                                                             {"overrides/config/b.txt", "b"},
                                                             {"overrides/../x", "escaped"},
                                                             {"overrides/link", "/etc/hostname", false, false, true},
                                                             {"server-overrides/s.txt", "server"}}));
    // Progress is sent under this id; other tests pass none and look at the result alone.
    const auto event = base::Uuid::new_v4();
    state_test::ScopedCapture log;
    auto id = pi::import_profile(pack, event, {});
    ASSERT_TRUE(id) << id.error().message();

    // All hashes go out in a single request, however many jars the pack lists.
    EXPECT_EQ(w.modrinth.server.requests_to("/v2/version_files").size(), 1u);
    auto profile = w.launcher.manager().get_profile(*id);
    ASSERT_TRUE(profile) << profile.error().message();
    EXPECT_EQ(profile->name, "My Modpack");
    EXPECT_EQ(profile->group, "MODPACKS");
    EXPECT_EQ(profile->loader, ps::ModLoader::Fabric);
    EXPECT_EQ(profile->loader_version, "0.15.11");
    // A pack opened from a local file has no known project or version behind it, so no origin is
    // recorded, in contrast to the download test below.
    EXPECT_FALSE(profile->modpack_info);

    // Identified first (known, off), then from manifest URLs (gh, cdn); mismatch, else and server dropped.
    ASSERT_EQ(profile->mods.size(), 4u);
    const auto& known = profile->mods[0];
    ASSERT_TRUE(mr_source(known));
    EXPECT_EQ(mr_source(known)->project_id, "p1");
    EXPECT_EQ(mr_source(known)->file_hash_sha1, sha1("known bytes"));
    // Mods identified by hash carry their project in the origin; those taken from the index alone
    // carry "manifest" in its place.
    EXPECT_EQ(known.modpack_origin, "modrinth:p1");
    EXPECT_TRUE(known.enabled);
    // The ".disabled" ending of the path in the index turns into a mod that is listed but switched
    // off.
    EXPECT_FALSE(profile->mods[1].enabled);
    EXPECT_EQ(mr_source(profile->mods[1])->project_id, "p3");
    const auto* gh = std::get_if<ps::ModSource::Url>(&profile->mods[2].source.value);
    ASSERT_TRUE(gh);
    EXPECT_EQ(gh->url, w.github.url("/me/gh.jar"));
    EXPECT_EQ(profile->mods[2].modpack_origin, "modrinth:manifest");
    // Project and version were never registered with the fake API. They are read from the CDN
    // path, /data/p9/versions/v9/cdn.jar.
    ASSERT_TRUE(mr_source(profile->mods[3]));
    EXPECT_EQ(mr_source(profile->mods[3])->project_id, "p9");
    EXPECT_EQ(mr_source(profile->mods[3])->version_id, "v9");
    // Dropped entries do not fail the import; each leaves a warning with its reason.
    EXPECT_TRUE(has_line(log->messages(Level::Warn), "SHA1 hash mismatch for file mods/mismatch.jar"));
    EXPECT_TRUE(has_line(log->messages(Level::Warn), "which is not a host Modrinth allows"));

    const fs::path game = w.profiles() / profile->path;
    // Both layers hold this file, and the one from "client-overrides" has to win.
    EXPECT_EQ(state_test::read_file(game / "config/a.txt"), "client");
    EXPECT_EQ(state_test::read_file(game / "config/b.txt"), "b");
    // The ".." is taken out of the path and the rest is kept, so the file lands inside the profile
    // folder and not beside it.
    EXPECT_EQ(state_test::read_file(game / "x"), "escaped");
    EXPECT_EQ(count_lines(log->messages(Level::Warn), "Parent directory component '..'"), 1u);
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "link")));
    EXPECT_TRUE(has_line(log->messages(Level::Warn), "Skipping symbolic link entry in pack: overrides/link"));
    // Files meant for servers are not unpacked, and the shader pack marked as unsupported does not
    // even leave its folder.
    EXPECT_FALSE(fs::exists(game / "s.txt"));
    EXPECT_EQ(state_test::read_file(game / "config/options.txt"), "opts");
    EXPECT_FALSE(fs::exists(game / "shaderpacks"));

    const auto events = w.progress();
    // The bound keeps the fixed indexes below within the list.
    ASSERT_GE(events.size(), 7u);
    // The nine counts every entry of the index, the config file and the shader pack included; the
    // four are the mods that remained.
    const std::vector<std::pair<double, std::string>> head = {{0.05, "Parsing modpack manifest..."},
                                                              {0.1, "Parsed manifest for 'My Modpack'"},
                                                              {0.15, "Resolving 9 mods..."},
                                                              {0.4, "Resolved 4 mods"},
                                                              {0.45, "Extracting files..."}};
    for (std::size_t i = 0; i < head.size(); ++i) {
        EXPECT_NEAR(events[i].first, head[i].first, 1e-9);
        EXPECT_EQ(events[i].second, head[i].second);
    }
    EXPECT_EQ(events[5].second, "Extracting files... (1/5)");
    // Extraction covers the stretch from 0.45 to 0.9 in equal steps, so the first of five files
    // brings it to 0.45 + 0.09 = 0.54.
    EXPECT_NEAR(events[5].first, 0.45 + 0.45 / 5, 1e-9);
    EXPECT_EQ(events[events.size() - 2].second, "Saving profile...");
    EXPECT_NEAR(events.back().first, 1.0, 1e-9);
}

TEST(MrpackImport, FailuresStoreNoProfile) {
    // The archive is built by a function because some cases first have to add a route to the world
    // they run in.
    struct Case {
        const char* name;
        std::function<std::string(MrWorld&)> zip;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"wrong content hash",
         [](MrWorld& w) {
             // The served bytes do not have the hash the index gives. The expected text of this
             // case is empty, which is found in any message, so only the failure itself is
             // checked.
             w.cdn.route("GET", "/files/o.txt", fakes::Response::bytes("opts"));
             return mrpack("P", Json::array({index_file("config/o.txt", sha1("other"), w.cdn.url("/files/o.txt"))}));
         },
         ""},
        {"no game version", [](MrWorld&) { return mrpack("P", Json::array(), {}, Json::object()); },
         "Missing Minecraft dependency in manifest"},
        {"unsafe game version", [](MrWorld&) { return mrpack("P", Json::array(), {}, Json{{"minecraft", "../x"}}); },
         "Pack declares an unsafe version: '../x'"},
        {"unsafe loader version",
         [](MrWorld&) { return mrpack("P", Json::array(), {}, Json{{"minecraft", "1.20.1"}, {"forge", "1;x"}}); },
         "Pack declares an unsafe version: '1;x'"},
        {"index in a folder",
         [](MrWorld&) { return forge_test::make_zip({{"sub/modrinth.index.json", "{}"}}); },
         "modrinth.index.json not found in archive"},
        {"failed extraction",
         [](MrWorld&) {
             // The entry holds 4096 bytes but declares 10, so unpacking breaks off after the
             // profile folder has been claimed.
             std::string zip = mrpack("P", Json::array(), {{"overrides/a.bin", std::string(4096, 'a')}});
             patch_declared_size(zip, "overrides/a.bin", 10);
             return zip;
         },
         "Entry overrides/a.bin is larger than it declares"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, so the checks for leftovers below speak of this import only.
        MrWorld w;
        auto r = pi::import_profile(w.write_pack("p.mrpack", c.zip(w)), std::nullopt, {});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
        EXPECT_TRUE(w.profiles_list().empty());
        // No half-made folder among the profiles: a claimed one went to the trash.
        EXPECT_TRUE(names_in(w.profiles()).empty()) << ::testing::PrintToString(names_in(w.profiles()));
    }
}

// A pack whose profile cannot be stored (a full disk): the import answers the error, and
// neither the profile nor its folder stays.
TEST(MrpackImport, AFailedSaveLeavesNoProfileAndNoFolder) {
    // Both kinds of pack are stored the same way in the end, so both must clean up after a failed
    // save.
    for (const char* file : {"p.mrpack", "p.tandelpack"}) {
        SCOPED_TRACE(file);
        MrWorld w;
        const std::string zip = std::string(file).ends_with(".mrpack")
                                    ? mrpack("P", Json::array(), {{"overrides/config/a.txt", "a"}})
                                    : forge_test::make_zip({{"profile.json", Json{{"name", "P"}, {"path", "p"},
                                                                                  {"game_version", "1.20.1"},
                                                                                  {"loader", "vanilla"}}.dump()},
                                                            {"overrides/config/a.txt", "a"}});
        const fs::path pack = w.write_pack(file, zip);
        utils::sqlite::testing::StatementSpy spy;
        // Only the insert of the profile fails, which comes late: by then the override file has a
        // folder to be removed with.
        spy.fail_when("INSERT INTO profiles", "database or disk is full");
        auto r = pi::import_profile(pack, std::nullopt, {});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("database or disk is full"), std::string::npos) << r.error().message();
        EXPECT_TRUE(w.profiles_list().empty());
        EXPECT_TRUE(names_in(w.profiles()).empty()) << ::testing::PrintToString(names_in(w.profiles()));
        // The folder is moved to the trash rather than deleted, and exactly one is expected there.
        EXPECT_EQ(w.launcher.trashed("profiles"), 1u);
    }
}

// Jar-shaped bytes (the mod download checks a ".jar" for its end record).
std::string mrjar(const std::string& id) { return "PK\x03\x04" + id + std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

TEST(MrpackImport, AModUnknownToModrinthKeepsTheIndexHashesAndItsDownloadIsChecked) {
    MrWorld w;
    // 246 letters and ".jar" make 250 bytes. Common file systems allow 255 for a name, so a
    // temporary name made by adding a longer ending would fail.
    const std::string long_name = std::string(246, 'n') + ".jar";  // 250 bytes
    w.github.route("GET", "/me/real.jar", fakes::Response::bytes(mrjar("real")));
    // The server delivers other bytes than those hashed in the index, where the entry for this jar
    // names the hash of "expected".
    w.github.route("GET", "/me/tampered.jar", fakes::Response::bytes(mrjar("tampered")));
    w.github.route("GET", "/me/long.jar", fakes::Response::bytes(mrjar("long")));
    // The leading slash is deliberate: the path still has to be read as lying below "mods".
    Json real = index_file("/mods/real.jar", sha1(mrjar("real")), w.github.url("/me/real.jar"));
    real["hashes"]["sha512"] = sha512(mrjar("real"));
    const Json files = Json::array({
        real,
        index_file("mods/tampered.jar", sha1(mrjar("expected")), w.github.url("/me/tampered.jar")),
        index_file("mods/" + long_name, sha1(mrjar("long")), w.github.url("/me/long.jar")),
        index_file("./../mods/escape.jar", sha1(mrjar("escape")), w.github.url("/me/real.jar")),
    });
    state_test::ScopedCapture log;
    // The import succeeds although one jar will not match, because jars are only listed here and
    // fetched at install time.
    auto id = pi::import_profile(w.write_pack("h.mrpack", mrpack("Hashes", files)), std::nullopt, {});
    ASSERT_TRUE(id) << id.error().message();
    auto profile = w.launcher.manager().get_profile(*id);
    ASSERT_TRUE(profile);
    // "/mods/real.jar" is a mod like any other; a path that climbs out is no file of the pack.
    ASSERT_EQ(profile->mods.size(), 3u);
    // Keyed by file name, so the checks do not depend on the order of the mods.
    std::map<std::string, ps::ModSource::Url> by_name;
    for (const auto& m : profile->mods) {
        const auto* url = std::get_if<ps::ModSource::Url>(&m.source.value);
        // With no version known to Modrinth, every jar stays a plain URL source, and the hashes
        // from the index are all there is to check it by.
        ASSERT_NE(url, nullptr);
        by_name.emplace(url->file_name.value_or(""), *url);
    }
    EXPECT_EQ(by_name.at("real.jar").file_hash_sha1, sha1(mrjar("real")));
    // The second hash was given for this jar only and has to be kept next to the first.
    EXPECT_EQ(by_name.at("real.jar").file_hash_sha512, sha512(mrjar("real")));
    EXPECT_EQ(by_name.at("tampered.jar").file_hash_sha1, sha1(mrjar("expected")));
    EXPECT_EQ(by_name.at(long_name).file_hash_sha1, sha1(mrjar("long")));
    // Here ".." is not removed as it is for overrides; the entry is skipped with a warning, which
    // is why three of the four remain.
    EXPECT_TRUE(log->has("Skipping manifest content file with unsafe/empty path: ./../mods/escape.jar"));
    const fs::path game = *ps::ProfileManager::calculate_instance_path_for_profile(*profile);
    // Nothing has been put into the game's "mods" folder by the import itself.
    EXPECT_TRUE(names_in(game / "mods").empty());

    // The install checks each jar against the hash the index gave.
    minecraft::downloads::mod_downloader::ModDownloadService service;
    // The cache lies in the temporary root, so the test neither reads nor fills a real one.
    service.mod_cache = w.launcher.root() / "mod_cache";
    service.concurrent_downloads = 2;
    auto installed = service.download_mod_list_to_cache(profile->mods);
    // One bad jar makes the whole call fail, and the message has to name it.
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find("tampered.jar"), std::string::npos) << installed.error().message();
    // The two jars whose bytes matched lie at their keys; the tampered one is nowhere.
    ASSERT_TRUE(utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(60)));
    std::vector<std::string> cached;
    // The cache also keeps a record of sizes, which is no jar and is left out of the list.
    for (const auto& e : fs::recursive_directory_iterator(service.mod_cache))
        if (e.is_regular_file() && e.path().filename() != utils::mod_cache::kSizeRecord)
            cached.push_back(e.path().filename().string());
    // Directory order is unspecified. Once sorted, the long name comes first, since "n" precedes
    // "r".
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ(cached, (std::vector<std::string>{long_name, "real.jar"}));
    // Asks for each jar by the key derived from its source, as a later reader of the cache would,
    // and expects a file for all but the tampered one.
    for (const auto& m : profile->mods) {
        auto key = ps::get_profile_mod_cache_key(m.source);
        ASSERT_TRUE(key) << key.error().message();
        auto at = utils::mod_cache::cache_path(service.mod_cache, *key);
        ASSERT_TRUE(at) << at.error().message();
        EXPECT_EQ(fs::is_regular_file(*at), key->file_name != "tampered.jar") << key->file_name;
    }
}

TEST(MrpackImport, Bombs) {
    {
        SCOPED_TRACE("1 KiB declared, 100 MiB inflated");
        MrWorld w;
        // 100 MiB of zeros compress to very little, so a small archive unpacks to 104857600 bytes.
        std::string zip = mrpack("P", Json::array(), {{"overrides/bomb.bin", std::string(100u << 20, '\0')}});
        patch_declared_size(zip, "overrides/bomb.bin", 1024);
        auto r = pi::import_profile(w.write_pack("b.mrpack", zip), std::nullopt, {});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("Entry overrides/bomb.bin is larger than it declares"), std::string::npos);
        // Adds up what reached the disk. Unpacking has to stop at the declared 1024 bytes, not
        // notice the excess once everything is written.
        std::uintmax_t written = 0;
        for (auto& e : fs::recursive_directory_iterator(w.profiles())) written += e.is_regular_file() ? e.file_size() : 0;
        EXPECT_LE(written, 1024u);
    }
    {
        SCOPED_TRACE("1 TiB declared");
        MrWorld w;
        std::vector<ZipEntry> entries;
        for (int i = 0; i < 256; ++i) entries.push_back({fmt::format("overrides/big{:03}.bin", i), "x", true});
        std::string zip = mrpack("P", Json::array(), entries);
        // 0xFFFFFFFE is the largest size an entry can state without the ZIP64 extension, for which
        // 0xFFFFFFFF is reserved. 256 times 4294967294 is 1099511627264 bytes, 512 short of 1 TiB.
        for (int i = 0; i < 256; ++i) patch_declared_size(zip, fmt::format("overrides/big{:03}.bin", i), 0xFFFFFFFEu);
        auto r = pi::import_profile(w.write_pack("t.mrpack", zip), std::nullopt, {});
        ASSERT_FALSE(r);
        // The declared sizes are added up and compared with the free space before anything is
        // unpacked. Each entry really holds one byte, so only the sum can cause this error.
        EXPECT_EQ(r.error().kind(), ErrorKind::InsufficientDiskSpace) << r.error().message();
        // A folder may already have been claimed, but no file may be in it.
        for (const auto& folder : names_in(w.profiles())) EXPECT_TRUE(names_in(w.profiles() / folder).empty());
    }
    {
        SCOPED_TRACE("a 9 MiB descriptor");
        MrWorld w;
        // The summary alone has 9437184 bytes, more than the limit of 8388608, while the rest of
        // the descriptor is valid.
        Json index = {{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"name", "P"},
                      {"summary", std::string(9u << 20, 's')}, {"files", Json::array()},
                      {"dependencies", {{"minecraft", "1.20.1"}}}};
        auto r = pi::import_profile(w.write_pack("d.mrpack", forge_test::make_zip({{"modrinth.index.json", index.dump()}})),
                                    std::nullopt, {});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("larger than 8 MiB"), std::string::npos) << r.error().message();
    }
}

// ---- the download ----

struct DownloadWorld : MrWorld {
    // The order of the members matters: the constructor below takes hash and size from the
    // archive, and the URL needs the server of the base, which is built before both.
    std::string zip = mrpack("Downloaded", Json::array(), {{"overrides/a.txt", "a"}});
    std::string url = cdn.url("/packs/p.mrpack");

    DownloadWorld() {
        // Registers the archive as a file of version pv in project pk, with URL, both hashes and
        // size all agreeing. Each refusal test then breaks one of these.
        auto v = fakes::FakeModrinth::version("pv", "pk", sha1(zip));
        v.files[0].url = url;
        v.files[0].hashes.sha512 = sha512(zip);
        v.files[0].size = zip.size();
        modrinth.add_version(v);
        cdn.route("GET", "/packs/p.mrpack", fakes::Response::bytes(zip));
    }
    // Gives the arguments of a valid call; the extra keys are added or replace a default, so
    // {"projectId": "elsewhere"} takes the place of "pk".
    Json args(Json extra = Json::object()) const {
        Json a = {{"projectId", "pk"}, {"versionId", "pv"}, {"fileName", "Pack.MRPACK"}, {"downloadUrl", url}};
        a.update(extra);
        return a;
    }
};

TEST(MrpackDownload, InstallsWithEventsAndTheOriginRecorded) {
    DownloadWorld w;
    // The icon cannot be fetched. That must cost the profile its banner but not the installation.
    w.cdn.route("GET", "/icon.png", fakes::Response::status_only(404));
    const auto event = base::Uuid::new_v4().to_string();
    // The stated size of 10 is not the archive's real length, and the installation is still
    // expected to succeed.
    auto r = mi::download_and_install_modrinth_modpack_command(
        w.args({{"eventId", event}, {"iconUrl", w.cdn.url("/icon.png")}, {"fileSize", 10}}));
    ASSERT_TRUE(r) << r.error().message();
    // The command answers the id of the new profile as a JSON string.
    const auto id = base::Uuid::parse(r->get<std::string>());
    ASSERT_TRUE(id);
    auto profile = w.launcher.manager().get_profile(*id);
    ASSERT_TRUE(profile);
    ASSERT_TRUE(profile->modpack_info);
    // Project and version come from the call, since the archive itself does not name them.
    const auto& origin = std::get<ps::ModPackSource::Modrinth>(profile->modpack_info->source.value);
    EXPECT_EQ(origin.project_id, "pk");
    EXPECT_EQ(origin.version_id, "pv");
    EXPECT_FALSE(profile->banner);
    // The downloaded archive is only needed for the import and must be gone afterwards.
    EXPECT_FALSE(w.temp_left());

    const auto events = w.progress();
    // The download reports up to 0.2, and the import's own progress p then appears as 0.2 + 0.8 *
    // p: its 0.05 becomes 0.24 and its 0.45 becomes 0.56.
    const std::vector<double> head = {0.0, 0.1, 0.18, 0.2, 0.24, 0.28, 0.32, 0.52, 0.56};
    ASSERT_GE(events.size(), head.size() + 2);
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_NEAR(events[i].first, head[i], 1e-9) << events[i].second;
    // The same scaling for the step that saves the profile: 0.2 + 0.8 * 0.9 = 0.92.
    EXPECT_NEAR(events[events.size() - 2].first, 0.92, 1e-9);
    EXPECT_NEAR(events.back().first, 1.0, 1e-9);
}

TEST(MrpackDownload, RefusalsLeaveNothing) {
    struct Case {
        const char* name;
        Json extra;
        std::function<void(DownloadWorld&)> setup;
        std::string error;
    };
    // The first two cases and the file name are refused from the arguments and the version's
    // record; the other two need an answer from the download server. The wrong bytes have the
    // right length, so the hash has to catch them.
    const std::vector<Case> cases = {
        {"a foreign URL", {{"downloadUrl", "http://127.0.0.1:1/other.mrpack"}}, nullptr, "is not a file of version pv"},
        {"another project", {{"projectId", "elsewhere"}}, nullptr, "does not belong to project elsewhere"},
        {"hash mismatch", Json::object(),
         [](DownloadWorld& w) { w.cdn.route("GET", "/packs/p.mrpack", fakes::Response::bytes(std::string(w.zip.size(), 'x'))); },
         "Failed to download modpack: hash mismatch"},
        {"a path as file name", {{"fileName", "../x.mrpack"}}, nullptr, "Unsafe file name '../x.mrpack'"},
        {"not found", Json::object(),
         [](DownloadWorld& w) { w.cdn.route("GET", "/packs/p.mrpack", fakes::Response::status_only(404)); },
         "HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadWorld w;
        // Cases that differ only in their arguments have no setup.
        if (c.setup) c.setup(w);
        // The icon can be fetched here, so the absence of a request at the end shows that the
        // command had stopped before it asked.
        w.cdn.route("GET", "/icon.png", fakes::Response::bytes("png"));
        Json extra = c.extra;
        extra["iconUrl"] = w.cdn.url("/icon.png");
        auto r = mi::download_and_install_modrinth_modpack_command(w.args(extra));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
        // For this case the text must also end with the status, with nothing added after it.
        if (std::string(c.name) == "not found") {
            EXPECT_TRUE(r.error().message().ends_with("HTTP 404 Not Found"));
        }
        EXPECT_TRUE(w.profiles_list().empty());
        EXPECT_TRUE(names_in(w.profiles()).empty());
        EXPECT_FALSE(w.temp_left());
        EXPECT_TRUE(w.cdn.requests_to("/icon.png").empty());
    }
}

// ---- the own pack ----

std::string tandelpack(const Json& profile, std::vector<ZipEntry> entries = {}) {
    // Puts the descriptor at the front of the archive, before the entries a test adds.
    entries.insert(entries.begin(), ZipEntry{"profile.json", profile.dump()});
    return forge_test::make_zip(entries);
}

// Name and path differ from the archive names used in the tests, which shows where the imported
// values come from. The Java arguments are there to be removed, the group and the pack id to be
// kept.
Json own_profile() {
    return {{"name", "Inside Name"},
            {"path", "inside"},
            {"game_version", "1.20.1"},
            {"loader", "fabric"},
            {"selected_tandel_pack_id", "pack-a"},
            {"group", "Mine"},
            {"settings", {{"memory", {{"min", 1024}, {"max", 2048}}}, {"custom_jvm_args", "-javaagent:x.jar"}}}};
}

TEST(OwnPackImport, ImportsUnderTheFileNameWithScreeningAndEvents) {
    MrWorld w;
    // One entry below "overrides" has a "..", one is a symbolic link, and one lies outside that
    // folder and is not to be unpacked.
    const fs::path pack = w.write_pack("My Pack.tandelpack",
                                       tandelpack(own_profile(), {{"overrides/../x", "escaped"},
                                                                  {"overrides/config/a.txt", "a"},
                                                                  {"overrides/link", "/etc/hostname", false, false, true},
                                                                  {"other/b.txt", "b"}}));
    const auto event = base::Uuid::new_v4();
    state_test::ScopedCapture log;
    auto id = pi::import_profile(pack, event, {});
    ASSERT_TRUE(id) << id.error().message();
    auto profile = w.launcher.manager().get_profile(*id);
    ASSERT_TRUE(profile);
    // Name and folder come from the file name without its ending, not from the "Inside Name" and
    // "inside" of the descriptor.
    EXPECT_EQ(profile->name, "My Pack");
    EXPECT_EQ(profile->path, "My Pack");
    EXPECT_EQ(profile->group, "Mine");
    // Arguments for the Java process could load code, as "-javaagent:x.jar" would, so they are not
    // taken over from a pack; the log says so once.
    EXPECT_FALSE(profile->settings.custom_jvm_args);
    EXPECT_EQ(count_lines(log->messages(Level::Warn), "Sanitized untrusted tandelpack"), 1u);
    const fs::path game = w.profiles() / "My Pack";
    // The same treatment as in the other kind of pack: the ".." is dropped and the file stays
    // within the profile.
    EXPECT_EQ(state_test::read_file(game / "x"), "escaped");
    EXPECT_EQ(state_test::read_file(game / "config/a.txt"), "a");
    EXPECT_EQ(count_lines(log->messages(Level::Warn), "Parent directory component '..' found and removed in tandelpack"), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "link")));
    EXPECT_FALSE(fs::exists(game / "b.txt"));

    const auto events = w.progress();
    ASSERT_GE(events.size(), 6u);
    EXPECT_NEAR(events[0].first, 0.05, 1e-9);
    EXPECT_EQ(events[1].second, "Parsed profile 'My Pack'");
    EXPECT_NEAR(events[1].first, 0.15, 1e-9);
    EXPECT_NEAR(events[2].first, 0.25, 1e-9);
    EXPECT_EQ(events[3].second, "Extracting files... (1/3)");
    // Extraction runs from 0.25 to 0.9 here. One of three entries gives 0.25 + 0.65 / 3, about
    // 0.467.
    EXPECT_NEAR(events[3].first, 0.25 + 0.65 / 3, 1e-9);
    EXPECT_NEAR(events[events.size() - 2].first, 0.9, 1e-9);
    EXPECT_NEAR(events.back().first, 1.0, 1e-9);

    // A second import of the same archive: another id and folder.
    auto again = pi::import_profile(pack, std::nullopt, {});
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *id);
    // The folder name is taken by the first import, so the second has to get another one instead
    // of writing into it.
    EXPECT_NE(w.launcher.manager().get_profile(*again)->path, "My Pack");
    EXPECT_EQ(w.profiles_list().size(), 2u);
}

TEST(OwnPackImport, OverridesLogTheirOwnImportsTexts) {
    // The same overrides in both kinds of pack: a file written, then a file larger than it
    // declares; each import logs both under its own texts and none of the other's.
    struct Case {
        // The last field holds the beginning of the other import's messages, which must not turn
        // up in this one's log.
        const char* file;
        std::function<std::string(std::vector<ZipEntry>)> pack;
        std::string streamed, queued, failed, foreign;
    };
    const std::vector<Case> cases = {
        {"p.mrpack", [](std::vector<ZipEntry> e) { return mrpack("P", Json::array(), std::move(e)); },
         "Task: Successfully streamed 1 bytes for override: overrides/config/a.txt",
         "Queueing override file: 'overrides/config/a.txt'",
         "Task: Failed to stream content for 'overrides/big.bin' to ", "Overrides Task:"},
        {"p.tandelpack", [](std::vector<ZipEntry> e) { return tandelpack(own_profile(), std::move(e)); },
         "Overrides Task: Streamed 1 bytes for: overrides/config/a.txt",
         "Overrides Task: Queueing concurrent streaming for 'overrides/config/a.txt'",
         "Overrides Task: Failed to stream for 'overrides/big.bin' to ", "Task: Success"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        MrWorld w;
        // One capture spans the good and the bad import of a round, so each count below covers
        // both.
        state_test::ScopedCapture log;
        ASSERT_TRUE(pi::import_profile(w.write_pack(c.file, c.pack({{"overrides/config/a.txt", "a"}})), std::nullopt, {}));
        // Each entry at trace level, not at the default level.
        EXPECT_EQ(count_lines(log->messages(Level::Trace), c.streamed), 1u);
        EXPECT_EQ(count_lines(log->messages(Level::Trace), c.queued), 1u);

        // 4096 bytes under a declared size of 10 make the second import fail while it is
        // unpacking.
        std::string bad = c.pack({{"overrides/big.bin", std::string(4096, 'b')}});
        patch_declared_size(bad, "overrides/big.bin", 10);
        auto r = pi::import_profile(w.write_pack(std::string("bad-") + c.file, bad), std::nullopt, {});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("Entry overrides/big.bin is larger than it declares"), std::string::npos);
        EXPECT_EQ(count_lines(log->messages(Level::Error), c.failed), 1u);
        // Goes through every level, because a message with the wrong text might have been logged
        // at another one.
        for (const auto level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
            EXPECT_EQ(count_lines(log->messages(level), c.foreign), 0u);
    }
}

// The jars a pack ships in "overrides/mods/" live with the profile's own jars and are listed
// there; on Quilt, whose launch keeps "mods" for its own copies, the launch's mod steps load
// them and trash nothing. A ".mrpack" and an own pack, each for Quilt and for Fabric.
TEST(PackImport, APacksOwnJarsSurviveTheLaunchOnEveryLoader) {
    // The two jars have different contents, so reading one back shows that it was not mixed up
    // with the other.
    const std::string jar = shipped_jar("shipped by the pack"), off = shipped_jar("switched off by the pack");
    const std::vector<ZipEntry> overrides = {{"overrides/mods/shipped.jar", jar},
                                             {"overrides/mods/spare.jar.disabled", off},
                                             {"overrides/mods/readme.txt", "not a jar"},
                                             {"overrides/config/c.txt", "c"}};
    struct Case {
        const char* file;
        std::string loader;
    };
    for (const Case& c : {Case{"quilt.mrpack", "quilt"}, Case{"fabric.mrpack", "fabric"}, Case{"quilt.tandelpack", "quilt"},
                         Case{"fabric.tandelpack", "fabric"}}) {
        SCOPED_TRACE(c.file);
        MrWorld w;
        const std::string file(c.file);
        std::string zip;
        if (file.ends_with(".mrpack")) {
            // The index names the loader by a dependency key made from its name: "quilt" gives
            // "quilt-loader".
            zip = mrpack("Shipping", Json::array(), overrides, Json{{"minecraft", "1.20.1"}, {c.loader + "-loader", "0.23.1"}});
        } else {
            Json profile = own_profile();
            profile["loader"] = c.loader;
            // Without the selected pack the profile brings no further mods, and the jars from the
            // overrides are the only ones to be found.
            profile.erase("selected_tandel_pack_id");
            zip = tandelpack(profile, overrides);
        }
        auto id = pi::import_profile(w.write_pack(c.file, zip), std::nullopt, {});
        ASSERT_TRUE(id) << id.error().message();
        const auto profile = w.launcher.manager().get_profile(*id);
        ASSERT_TRUE(profile);
        EXPECT_EQ(ps::as_str(profile->loader), c.loader);
        const fs::path game = *ps::ProfileManager::calculate_instance_path_for_profile(*profile);
        // Jars from "overrides/mods" are moved over to "custom_mods", the switched-off one with
        // its ending. The text file is no jar and stays where the pack put it.
        EXPECT_EQ(names_in(game / "custom_mods"), (std::vector<std::string>{"shipped.jar", "spare.jar.disabled"}));
        EXPECT_EQ(names_in(game / "mods"), std::vector<std::string>{"readme.txt"});
        const auto listed = state::profile_mods::list_custom_mods(w.launcher.manager(), *profile);
        ASSERT_TRUE(listed);
        // The listing gives the name without ".disabled" and tells the state in the flag, so the
        // spare jar appears as "spare.jar" and false.
        std::vector<std::pair<std::string, bool>> own;
        for (const auto& m : *listed) own.emplace_back(m.filename, m.is_enabled);
        std::sort(own.begin(), own.end());
        EXPECT_EQ(own, (std::vector<std::pair<std::string, bool>>{{"shipped.jar", true}, {"spare.jar", false}}));

        // Runs the steps of a launch that deal with mods and returns the names then found in the
        // game.
        const auto in_game = launch_mod_steps(w, *id);
        // On Quilt the enabled jar is copied into "mods" next to the text file, and the disabled
        // one stays out.
        if (c.loader == "quilt") {
            EXPECT_EQ(in_game, (std::vector<std::string>{"readme.txt", "shipped.jar"}));
            EXPECT_EQ(state_test::read_file(game / "mods" / "shipped.jar"), jar);
        }
        // On both loaders the profile's own jar must still be there unchanged after the launch,
        // and nothing may have gone to the trash for managed mods.
        EXPECT_EQ(state_test::read_file(game / "custom_mods" / "shipped.jar"), jar);
        EXPECT_FALSE(fs::exists(w.launcher.trash() / "managed_mods"));
    }
}

TEST(OwnPackImport, DialogChoices) {
    // The overrides hold, in order, a name, a group, a pack id and the flag that clears the pack
    // id; the remaining fields are what the profile should have afterwards.
    struct Case {
        const char* name;
        pi::ImportOverrides overrides;
        std::string profile_name;
        std::optional<std::string> group;
        std::optional<std::string> pack;
    };
    // A blank name counts as not given, while a blank group removes the group from the descriptor.
    // The clear flag wins even when a pack id is given too.
    const std::vector<Case> cases = {
        {"none", {}, "My Pack", "Mine", "pack-a"},
        {"trimmed", {"  New Name  ", " Group B ", std::nullopt, false}, "New Name", "Group B", "pack-a"},
        {"blank name, blank group", {"   ", "  ", std::nullopt, false}, "My Pack", std::nullopt, "pack-a"},
        {"clear wins", {std::nullopt, std::nullopt, "pack-b", true}, "My Pack", "Mine", std::nullopt},
        {"pack id", {std::nullopt, std::nullopt, "pack-b", false}, "My Pack", "Mine", "pack-b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MrWorld w;
        auto id = pi::import_profile(w.write_pack("My Pack.tandelpack", tandelpack(own_profile())), std::nullopt, c.overrides);
        ASSERT_TRUE(id) << id.error().message();
        auto p = w.launcher.manager().get_profile(*id);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->name, c.profile_name);
        EXPECT_EQ(p->group, c.group);
        EXPECT_EQ(p->selected_tandel_pack_id, c.pack);
        // The folder follows the file name in every case, even when the user chose another name
        // for the profile.
        EXPECT_EQ(p->path, "My Pack");
    }
}

TEST(OwnPackImport, PathsAndExtensions) {
    MrWorld w;
    // The ending is unsupported as well, so the message shows that the file's existence is checked
    // first.
    auto missing = pi::import_profile(w.launcher.root() / "missing.rar", std::nullopt, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Other error: File not found at path: " + (w.launcher.root() / "missing.rar").string());
    // An unsupported ending and no ending at all get the same answer. The content is never a valid
    // archive, so the refusal has to come from the name.
    for (const char* name : {"pack.rar", "pack"}) {
        auto r = pi::import_profile(w.write_pack(name, "x"), std::nullopt, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "Other error: Invalid file type selected. Please select a .mrpack, .tandelpack, or .zip file.");
    }
    // The descriptor is only accepted at the top of the archive; one in a subfolder counts as
    // missing.
    auto nested = pi::import_profile(w.write_pack("n.tandelpack", forge_test::make_zip({{"sub/profile.json", "{}"}})),
                                     std::nullopt, {});
    ASSERT_FALSE(nested);
    EXPECT_NE(nested.error().message().find("profile.json not found in archive"), std::string::npos);
    // Covers all the attempts above at once, since they share one world.
    EXPECT_TRUE(w.profiles_list().empty());
}

}  // namespace mrimport
}  // namespace
