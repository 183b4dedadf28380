// CurseForge modpack import against FakeCurseForge on 127.0.0.1, in the pack imports' world
// (pack_world.hpp).
#include "commands/curseforge_modpack.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "commands/curseforge_commands.hpp"
#include "commands/pack_world.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"

namespace {
namespace cfpack {

namespace fs = std::filesystem;
namespace mp = commands::curseforge_modpack;
namespace ps = state::profile_state;
using fakes::curseforge::Json;
using forge_test::ZipEntry;
using Level = tandel_logging::Level;
using pack_world::InjectedSpace;
using pack_world::sha1;

// The overrides key is written only when given. FullCommand leaves it out and still expects the
// files under overrides/ to be unpacked, so the import falls back to that folder name. The loader
// is fixed to Forge 47.2.0, and a test that needs another one replaces modLoaders afterwards.
Json manifest_json(const std::string& name, Json files, std::optional<std::string> overrides = std::nullopt,
                   const std::string& game_version = "1.20.1") {
    Json m = {{"minecraft",
               {{"version", game_version}, {"modLoaders", Json::array({{{"id", "forge-47.2.0"}, {"primary", true}}})}}},
              {"manifestType", "minecraftModpack"},
              {"manifestVersion", 1},
              {"name", name},
              {"files", std::move(files)}};
    if (overrides) m["overrides"] = *overrides;
    return m;
}

Json file_entry(std::uint32_t project, std::uint32_t file, bool required = true) {
    return {{"projectID", project}, {"fileID", file}, {"required", required}};
}

// The manifest goes in at the root of the archive, where the import looks for it; BadPacks shows
// that one inside a folder is not found.
std::string pack_zip(const Json& manifest, std::vector<ZipEntry> entries = {}) {
    entries.insert(entries.begin(), ZipEntry{"manifest.json", manifest.dump()});
    return forge_test::make_zip(entries);
}

// The pack world with a CurseForge fake.
struct PackWorld : pack_world::LauncherWorld {
    fakes::FakeCurseForge cf;

    // A project with one file served by the fake under /files/<file id>/<name>.
    void add_project(std::uint32_t id, const std::string& name, std::optional<std::uint32_t> class_id,
                     std::uint32_t file_id, const std::string& file_name, const std::string& content,
                     std::optional<std::string> recorded_sha1 = std::nullopt, std::optional<std::string> url = std::nullopt) {
        Json mod = fakes::curseforge::mod_value(id);
        mod["name"] = name;
        // A project without a class gets an explicit null, not a missing key. FullCommand expects
        // such a project to be treated as a mod.
        mod["classId"] = class_id ? Json(*class_id) : Json(nullptr);
        cf.add_mod(mod.dump());
        add_file(id, file_id, file_name, content, recorded_sha1, url);
    }
    // The route always serves content, while the record can be made to disagree with it:
    // recorded_sha1 replaces the true hash, and url replaces the fake's own address. fileLength
    // always follows the content, so a hash mismatch can be tested alone.
    void add_file(std::uint32_t id, std::uint32_t file_id, const std::string& file_name, const std::string& content,
                  std::optional<std::string> recorded_sha1 = std::nullopt, std::optional<std::string> url = std::nullopt) {
        const std::string path = "/files/" + std::to_string(file_id) + "/" + file_name;
        Json file = fakes::curseforge::file_value(file_id, id, 1);
        file["fileName"] = file_name;
        file["displayName"] = file_name + " display";
        file["downloadUrl"] = url ? *url : cf.server().url(path);
        file["fileLength"] = content.size();
        file["hashes"] = Json::array({{{"value", recorded_sha1.value_or(sha1(content))}, {"algo", 1}}});
        cf.add_file(file.dump());
        cf.server().route("GET", path, fakes::Response::bytes(content));
    }

    // The pack archive at /packs/pack.zip and CurseForge's record of it (project 4000, file 4001).
    std::string serve_pack(const std::string& zip, std::optional<std::string> recorded_sha1 = std::nullopt,
                           std::optional<std::uint64_t> recorded_length = std::nullopt) {
        // The archive and its record are set separately, so a test can serve good bytes under a
        // wrong hash or length. Without the optional arguments both values are taken from zip,
        // even when zip is no valid archive.
        cf.server().route("GET", "/packs/pack.zip", fakes::Response::bytes(zip));
        Json record = fakes::curseforge::file_value(4001, 4000, 1);
        record["fileLength"] = recorded_length.value_or(zip.size());
        record["hashes"] = Json::array({{{"value", recorded_sha1.value_or(sha1(zip))}, {"algo", 1}}});
        cf.set_file(4000, 4001, Json{{"data", record}}.dump());
        return cf.server().url("/packs/pack.zip");
    }

    // Keys in extra are added to the four basic arguments or replace them, so a test names only
    // what it changes.
    static nlohmann::json args(const std::string& url, nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json a = {{"projectId", 4000}, {"fileId", 4001}, {"fileName", "Pack"}, {"downloadUrl", url}};
        a.update(extra);
        return a;
    }
    // The command function is called directly and not through the dispatcher, which lets tests
    // look at the error's kind as well as its message.
    Result<nlohmann::json> install(const nlohmann::json& a) {
        return commands::curseforge_commands::download_and_install_curseforge_modpack_command(a);
    }

    bool temp_folders_left() const { return temp_left_with("tdx-curseforge-"); }
};

// std::get throws if the mod has another kind of source, which fails the test at that point.
const ps::ModSource::CurseForge& cf_source(const ps::Mod& m) { return std::get<ps::ModSource::CurseForge>(m.source.value); }

// ---- decisions ----

TEST(CurseForgeModpackDecisions, LoaderIds) {
    using L = ps::ModLoader;
    struct Case {
        std::vector<mp::CurseForgeModLoader> loaders;
        std::optional<std::string> game;
        L loader;
        std::optional<std::string> version;
    };
    // A loader marked primary wins over an earlier one, the first of two primaries wins, and with
    // none marked the first entry is taken. The game version is cut from "neoforge-1.20.1-47.1.84"
    // only when it is known, giving 47.1.84; without it the whole rest stays. "forge-1.20.1-"
    // keeps its rest because cutting would leave nothing. Names that match no known loader give
    // Vanilla, and "minecraft-forge-47.2.0" is taken as Forge but without a version.
    const std::vector<Case> cases = {
        {{{"forge-47.2.0", {}}, {"fabric-0.15.7", true}}, "1.20.1", L::Fabric, "0.15.7"},
        {{{"forge-47.2.0", {}}, {"fabric-0.15.7", false}}, "1.20.1", L::Forge, "47.2.0"},
        {{{"quilt-0.23.1", true}, {"fabric-0.15.7", true}}, std::nullopt, L::Quilt, "0.23.1"},
        {{}, "1.20.1", L::Vanilla, std::nullopt},
        {{{"NeoForge-20.4.80-beta", {}}}, std::nullopt, L::NeoForge, "20.4.80-beta"},
        {{{"neoforge-1.20.1-47.1.84", {}}}, "1.20.1", L::NeoForge, "47.1.84"},
        {{{"neoforge-1.20.1-47.1.84", {}}}, std::nullopt, L::NeoForge, "1.20.1-47.1.84"},
        {{{"fabric-loader-0.15.7", {}}}, std::nullopt, L::Fabric, "0.15.7"},
        {{{"quilt-loader-0.23.1", {}}}, std::nullopt, L::Quilt, "0.23.1"},
        {{{"forge-", {}}}, std::nullopt, L::Forge, std::nullopt},
        {{{"forge--", {}}}, std::nullopt, L::Forge, std::nullopt},
        {{{"forge", {}}}, std::nullopt, L::Forge, std::nullopt},
        {{{"forge-1.20.1-", {}}}, "1.20.1", L::Forge, "1.20.1-"},
        {{{"liteloader-1.12.2", {}}}, std::nullopt, L::Vanilla, std::nullopt},
        {{{"cauldron-1.7.10", {}}}, std::nullopt, L::Vanilla, std::nullopt},
        {{{"minecraft-forge-47.2.0", {}}}, std::nullopt, L::Forge, std::nullopt},
    };
    for (const auto& c : cases) {
        // The Vanilla row has an empty loader list, so front() must not be called for it.
        SCOPED_TRACE(c.loaders.empty() ? std::string("(empty)") : c.loaders.front().id);
        const auto [loader, version] = mp::determine_loader_from_curseforge_loaders(c.loaders, c.game);
        EXPECT_EQ(loader, c.loader);
        EXPECT_EQ(version, c.version);
    }
}

TEST(CurseForgeModpackDecisions, Memory) {
    struct Case {
        std::optional<std::uint64_t> recommended;
        std::uint64_t total;
        std::uint32_t value;
        bool warns;
    };
    // Without a recommendation the rows fit half of the total, held between 3048 and 4096: 8000
    // gives 4000, 6097 gives 3048 by whole division, and 4096 is raised from 2048 to 3048. A
    // recommendation of 512 is raised to 1024, and 20000 of 32768 is lowered to 16384 without a
    // warning. Asking for 8192 of 8192 gives 6144 and warns, so the limit lies below the full
    // amount of RAM.
    const std::vector<Case> cases = {
        {std::nullopt, 16384, 4096, false}, {std::nullopt, 8000, 4000, false}, {std::nullopt, 6097, 3048, false},
        {std::nullopt, 4096, 3048, false},  {8192, 16384, 8192, false},        {20000, 32768, 16384, false},
        {512, 8192, 1024, false},           {8192, 8192, 6144, true},          {4096, 1500, 1024, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("r {} of {}", c.recommended.value_or(0), c.total));
        state_test::ScopedCapture log;
        // Both fields of the settings get the same value.
        EXPECT_EQ(mp::memory_settings_for(c.recommended, c.total), (ps::MemorySettings{c.value, c.value}));
        EXPECT_EQ(pack_world::has_line(log->messages(Level::Warn), "exceeds available system RAM"), c.warns);
    }
}

// ---- the whole command ----

TEST(CurseForgeModpackImport, FullCommand) {
    PackWorld w;
    // The five projects cover the ways a file is sorted. Class 12 ends in resourcepacks and 6945
    // in datapacks, while 6, 4471 and no class at all become mods of the profile. That is why five
    // files are resolved to three mods.
    w.add_project(100, "Alpha", 6, 1001, "alpha.jar", "alpha bytes");
    w.add_project(200, "Shiny", 12, 2001, "shiny.zip", "shiny bytes");
    w.add_project(300, "Data", 6945, 3001, "data.zip", "data bytes");
    w.add_project(400, "Nested", 4471, 4401, "nested.jar", "nested bytes");
    w.add_project(500, "Plain", std::nullopt, 5001, "plain.jar", "plain bytes");
    const Json manifest = manifest_json("Pack", {file_entry(100, 1001), file_entry(200, 2001), file_entry(300, 3001),
                                                 file_entry(400, 4401), file_entry(500, 5001)});
    std::vector<ZipEntry> overrides;
    for (int i = 0; i < 20; ++i) overrides.push_back({fmt::format("overrides/config/c{}.txt", i), "v" + std::to_string(i)});
    const std::string url = w.serve_pack(pack_zip(manifest, overrides));
    // Progress is sent only for an event id that parses as a UUID; DiskSpaceAndEventIds passes "x"
    // and gets no events.
    const std::string event = base::Uuid::new_v4().to_string();

    // A fileSize of 100 is far below the archive's real size and the import still succeeds. The
    // argument feeds the check of free space, while the downloaded bytes are compared with
    // CurseForge's record.
    auto answer = w.install(PackWorld::args(url, {{"eventId", event}, {"fileSize", 100}}));
    ASSERT_TRUE(answer) << answer.error().message();
    const auto id = base::Uuid::parse(answer->get<std::string>());
    ASSERT_TRUE(id);
    auto profile = w.launcher.manager().get_profile(*id);
    ASSERT_TRUE(profile) << profile.error().message();
    EXPECT_EQ(profile->name, "Pack");
    EXPECT_EQ(profile->path, "Pack");
    EXPECT_EQ(profile->group, "MODPACKS");
    EXPECT_EQ(profile->loader, ps::ModLoader::Forge);
    EXPECT_EQ(profile->loader_version, "47.2.0");
    ASSERT_TRUE(profile->modpack_info);
    const auto& source = std::get<ps::ModPackSource::CurseForge>(profile->modpack_info->source.value);
    EXPECT_EQ(source.project_id, 4000u);
    EXPECT_EQ(source.file_id, 4001u);

    // The size is asserted and not just expected, because the loop below reads the first three
    // mods by index.
    ASSERT_EQ(profile->mods.size(), 3u);
    // Mods keep the order of the manifest, with the two content packs left out.
    const std::vector<std::string> projects = {"100", "400", "500"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& m = profile->mods[i];
        EXPECT_EQ(cf_source(m).project_id, projects[i]);
        // For the first mod this gives "curseforge:100:1001", built from the project and file ids.
        EXPECT_EQ(m.modpack_origin, "curseforge:" + projects[i] + ":" + cf_source(m).file_id);
        EXPECT_FALSE(m.updates_enabled);
        EXPECT_TRUE(m.enabled);
        EXPECT_EQ(m.associated_loader, ps::ModLoader::Forge);
        EXPECT_EQ(m.game_versions, std::vector<std::string>{"1.20.1"});
    }
    EXPECT_EQ(cf_source(profile->mods[0]).file_hash_sha1, sha1("alpha bytes"));

    const fs::path game = w.profiles() / "Pack";
    EXPECT_EQ(state_test::read_file(game / "resourcepacks/shiny.zip"), "shiny bytes");
    EXPECT_EQ(state_test::read_file(game / "datapacks/data.zip"), "data bytes");
    EXPECT_EQ(state_test::read_file(game / "config/c7.txt"), "v7");
    // Mods are only recorded in the profile by the import, with their hash and address, and no jar
    // is put into mods. Resource packs and data packs are fetched at once, as the reads above
    // show.
    EXPECT_FALSE(fs::exists(game / "mods"));
    EXPECT_FALSE(w.temp_folders_left());

    const auto events = w.progress();
    // These are the fixed steps before unpacking begins. Index 6 at 0.32 announces the resolving
    // of five files, index 7 at 0.52 reports three mods, and index 8 at 0.56 is where the range
    // for the overrides starts.
    const std::vector<double> head = {0.0, 0.10, 0.18, 0.20, 0.24, 0.28, 0.32, 0.52, 0.56};
    // The fixed steps need at least one extraction event and the two closing events after them.
    // With nine steps that is twelve events, which also makes the reads from the end of the list
    // valid.
    ASSERT_GE(events.size(), head.size() + 3);
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_NEAR(events[i].first, head[i], 1e-9) << events[i].second;
    EXPECT_EQ(events[6].second, "Resolving 5 mods...");
    EXPECT_EQ(events[7].second, "Resolved 3 mods");
    // How many extraction events come is left open. Those between the fixed steps and the last two
    // must only carry the right text and stay between 0.56 and 0.92.
    for (std::size_t i = head.size(); i + 2 < events.size(); ++i) {
        EXPECT_TRUE(events[i].second.starts_with("Extracting files... (")) << events[i].second;
        EXPECT_GE(events[i].first, 0.56 - 1e-9);
        EXPECT_LE(events[i].first, 0.92 + 1e-9);
    }
    EXPECT_NEAR(events[events.size() - 2].first, 0.92, 1e-9);
    EXPECT_EQ(events[events.size() - 2].second, "Saving profile...");
    EXPECT_NEAR(events.back().first, 1.0, 1e-9);
    EXPECT_EQ(events.back().second, "Import complete!");
}

// A CurseForge pack for Quilt with jars of its own in its overrides: they live with the
// profile's own jars, and the launch's mod steps load them and trash nothing.
TEST(CurseForgeModpackImport, APacksOwnJarsSurviveTheQuiltLaunch) {
    PackWorld w;
    Json manifest = manifest_json("Quilted", Json::array());
    // The manifest from the helper names Forge, so its loader list is replaced as a whole to leave
    // Quilt as the only choice.
    manifest["minecraft"]["modLoaders"] = Json::array({{{"id", "quilt-0.23.1"}, {"primary", true}}});
    const std::string jar = pack_world::shipped_jar("shipped by the pack");
    const fs::path pack = w.write_pack("quilted.zip", pack_zip(manifest, {{"overrides/mods/shipped.jar", jar},
                                                                          {"overrides/config/c.txt", "c"}}));
    // The pack is a local archive without project and file ids, so the download and its checks
    // play no part here.
    auto id = mp::import_curseforge_pack_as_profile(pack, std::nullopt, std::nullopt, 0.0, 1.0, std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    const auto profile = w.launcher.manager().get_profile(*id);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->loader, ps::ModLoader::Quilt);
    const fs::path game = w.profiles() / profile->path;
    // A jar from overrides/mods is placed in custom_mods and not in mods, so the launch can tell
    // the pack's own jars from the ones it manages.
    EXPECT_EQ(pack_world::names_in(game / "custom_mods"), std::vector<std::string>{"shipped.jar"});

    // The launch steps put the jar into mods and leave the one in custom_mods where it is, which
    // is why both are read below. An empty managed_mods trash shows that the jar was not taken for
    // a leftover.
    EXPECT_EQ(pack_world::launch_mod_steps(w, *id), std::vector<std::string>{"shipped.jar"});
    EXPECT_EQ(state_test::read_file(game / "mods" / "shipped.jar"), jar);
    EXPECT_EQ(state_test::read_file(game / "custom_mods" / "shipped.jar"), jar);
    EXPECT_FALSE(fs::exists(w.launcher.trash() / "managed_mods"));
    // A second launch changes nothing.
    EXPECT_EQ(pack_world::launch_mod_steps(w, *id), std::vector<std::string>{"shipped.jar"});
    EXPECT_FALSE(fs::exists(w.launcher.trash() / "managed_mods"));
}

// ---- overrides ----

struct OverrideFolder {
    state_test::TempDir root;
    // game is built from root, so root must stay declared before it; members are set up in the
    // order of their declaration.
    fs::path game = root.path() / "profiles" / "P";
    OverrideFolder() {
        fs::create_directories(game);
        // With game at root/profiles/P, an entry that climbs one folder would hit profiles/x.txt,
        // and one that climbs two would hit root/x.txt. Both places hold a known text, so a write
        // there changes it and is noticed.
        state_test::write_file(root.path() / "x.txt", "sentinel");
        state_test::write_file(root.path() / "profiles" / "x.txt", "sentinel");
    }
    Result<void> extract(const std::string& zip, const std::string& prefix = "overrides") {
        // The archive lies beside the profile folders and not inside game, so the tests that count
        // files in game see only what was unpacked.
        const fs::path archive = root.path() / "pack.zip";
        state_test::write_file(archive, zip);
        return mp::extract_overrides_into(archive, prefix, game, "P", std::nullopt, 0.0, 1.0);
    }
};

TEST(CurseForgeModpackOverrides, EntryNames) {
    struct Case {
        const char* name;
        std::string prefix;
        std::vector<ZipEntry> entries;
        std::vector<std::pair<std::string, std::string>> written;  // relative path, content
        std::vector<std::string> absent;
        const char* log;  // a part of a warning or error logged
    };
    // Names are repaired where something usable is left: the ".." parts are dropped, so
    // "../../x.txt" lands as x.txt in the profile, and "a:b.txt" becomes "ab.txt". A name with
    // nothing left, such as "...", is skipped, as is one that is not UTF-8, and neither stops the
    // other entries. An empty prefix takes "/lead.txt" but not "overrides/b.txt", so the slash
    // after the prefix is part of the match.
    const std::vector<Case> cases = {
        {"climbing", "overrides", {{"overrides/../../x.txt", "in"}}, {{"x.txt", "in"}}, {}, "Parent directory component '..'"},
        {"colon", "overrides", {{"overrides/config/a:b.txt", "c"}}, {{"config/ab.txt", "c"}}, {}, nullptr},
        {"folder entry itself", "overrides", {{"overrides/", ""}, {"overrides/a.txt", "a"}}, {{"a.txt", "a"}}, {}, nullptr},
        {"three dots", "overrides", {{"overrides/...", "d"}}, {}, {"..."}, "Skipping empty sanitized relative path"},
        {"custom prefix", "custom", {{"custom/a.txt", "a"}, {"overrides/b.txt", "b"}}, {{"a.txt", "a"}}, {"b.txt"}, nullptr},
        {"empty prefix", "", {{"/lead.txt", "l"}, {"overrides/b.txt", "b"}}, {{"lead.txt", "l"}}, {"b.txt", "overrides"}, nullptr},
        {"not UTF-8", "overrides", {{"overrides/\xff\xfe.txt", "n", false, true}, {"overrides/ok.txt", "ok"}}, {{"ok.txt", "ok"}}, {}, "Non UTF-8 filename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OverrideFolder f;
        state_test::ScopedCapture log;
        // The prefix is handed straight to the extraction, so the manifest in the archive does not
        // decide which entries are taken. It is there to show that manifest.json itself is not
        // written to the profile.
        auto r = f.extract(pack_zip(manifest_json("P", Json::array()), c.entries), c.prefix);
        ASSERT_TRUE(r) << r.error().message();
        for (const auto& [path, content] : c.written) EXPECT_EQ(state_test::read_file(f.game / path), content) << path;
        for (const auto& path : c.absent) EXPECT_FALSE(fs::exists(f.game / path)) << path;
        if (c.log) {
            // A case names only a part of the message and not its level, so warnings and errors
            // are searched together.
            auto lines = log->messages(Level::Warn);
            const auto errors = log->messages(Level::Error);
            lines.insert(lines.end(), errors.begin(), errors.end());
            EXPECT_TRUE(pack_world::has_line(lines, c.log));
        }
        EXPECT_EQ(state_test::read_file(f.root.path() / "x.txt"), "sentinel");
        EXPECT_EQ(state_test::read_file(f.root.path() / "profiles" / "x.txt"), "sentinel");
        // Only the written files and their folders.
        std::size_t files = 0;
        for (auto& e : fs::recursive_directory_iterator(f.game)) files += e.is_regular_file() ? 1 : 0;
        // The count catches files written under a name that no case lists, which the checks by
        // path would miss.
        EXPECT_EQ(files, c.written.size());
    }
}

TEST(CurseForgeModpackOverrides, NeverWritesThroughLinks) {
    OverrideFolder f;
    const fs::path outside = f.root.path() / "outside";
    fs::create_directories(outside);
    state_test::write_file(outside / "file.txt", "outside file");
    // One link stands in the middle of a target path and the other is the target itself, because
    // both would lead a plain write outside the profile folder.
    fs::create_directory_symlink(outside, f.game / "config");
    fs::create_symlink(outside / "file.txt", f.game / "options.txt");

    state_test::ScopedCapture log;
    auto r = f.extract(pack_zip(manifest_json("P", Json::array()),
                                {{"overrides/config/a.txt", "into the link"},
                                 {"overrides/options.txt", "over the link"},
                                 {"overrides/link.txt", "/etc/hostname", false, false, true}}));
    // Entries that meet a link are skipped with a warning, and the extraction as a whole still
    // succeeds.
    ASSERT_TRUE(r) << r.error().message();
    const auto warnings = log->messages(Level::Warn);
    EXPECT_TRUE(pack_world::has_line(warnings, "Not writing " + (f.game / "config/a.txt").string() + " through symbolic link " +
                                           (f.game / "config").string()));
    EXPECT_TRUE(pack_world::has_line(warnings, "Not writing " + (f.game / "options.txt").string() + " through symbolic link"));
    EXPECT_EQ(pack_world::names_in(outside), std::vector<std::string>{"file.txt"});
    EXPECT_EQ(state_test::read_file(outside / "file.txt"), "outside file");
    // is_symlink looks at the link itself, so this also fails if the link was replaced by a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(f.game / "options.txt"));
    // The link entry is skipped with a warning, as the other imports skip theirs.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.game / "link.txt")));
    EXPECT_TRUE(pack_world::has_line(warnings, "Skipping symbolic link entry in pack: overrides/link.txt"));
}

TEST(CurseForgeModpackOverrides, ContentDownloadNeverWritesThroughLinks) {
    PackWorld w;
    w.add_project(200, "Shiny", 12, 2001, "shiny.zip", "shiny bytes");
    const fs::path outside = w.launcher.root() / "outside";
    fs::create_directories(outside);
    fs::create_directories(w.profiles() / "linked");
    // The resourcepacks folder is a link before the download starts, so the target path for
    // shiny.zip leads outside the profile.
    fs::create_directory_symlink(outside, w.profiles() / "linked" / "resourcepacks");
    // The profile is filled in by hand and not saved with the launcher. The download gets it as an
    // argument, and its path picks the folder under profiles.
    ps::Profile profile;
    profile.name = "Linked";
    profile.path = "linked";
    profile.game_version = "1.20.1";
    auto manifest = integrations::curseforge::read_manifest(manifest_json("P", {file_entry(200, 2001)}).dump());
    ASSERT_TRUE(manifest);

    state_test::ScopedCapture log;
    auto r = mp::download_curseforge_content_files(*manifest, profile);
    // As with overrides, a file that would pass through a link is left out with a warning and does
    // not fail the whole step.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(pack_world::has_line(log->messages(Level::Warn), "through symbolic link"));
    EXPECT_TRUE(pack_world::names_in(outside).empty());
}

TEST(CurseForgeModpackOverrides, DeclaredSizesAndLongEntries) {
    {
        SCOPED_TRACE("declared sizes above the free space");
        OverrideFolder f;
        // The entry declares 1000 bytes and only 500 are reported free. The empty game folder
        // afterwards shows that the sizes are checked before the first file is written.
        InjectedSpace space(f.root.path(), 500);
        auto r = f.extract(pack_zip(manifest_json("P", Json::array()), {{"overrides/big.bin", std::string(1000, 'b')}}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InsufficientDiskSpace);
        EXPECT_TRUE(pack_world::names_in(f.game).empty());
    }
    {
        SCOPED_TRACE("an entry longer than declared");
        OverrideFolder f;
        const std::string content(300, 'L');
        std::string zip = pack_zip(manifest_json("P", Json::array()), {{"overrides/long.bin", content, true}});
        // The central directory's uncompressed size of the entry, one byte short.
        const std::string name = "overrides/long.bin";
        // The name stands in the archive twice, first in the local header and then in the central
        // directory, so the search runs from the end. The fixed part of a central directory record
        // is 46 bytes long and comes right before the name, with the uncompressed size at offset
        // 24.
        const auto at = zip.rfind(name);
        ASSERT_NE(at, std::string::npos);
        const std::size_t size_at = at - 46 + 24;
        // Checking the record's signature makes sure that the computed offset is right before a
        // byte is changed.
        ASSERT_EQ(zip.substr(at - 46, 4), std::string("PK\x01\x02", 4));
        // The size is stored with its lowest byte first. For 300 bytes that byte is 44, and
        // lowering it to 43 declares 299 without a borrow from the next byte.
        zip[size_at] = static_cast<char>(static_cast<unsigned char>(zip[size_at]) - 1);
        auto r = f.extract(zip);
        // The data goes on past the declared 299 bytes, so the extraction fails, and no partly
        // written file may stay behind.
        ASSERT_FALSE(r);
        EXPECT_FALSE(fs::exists(f.game / "long.bin"));
        EXPECT_TRUE(pack_world::names_in(f.game).empty());
    }
}

// ---- download and install ----

TEST(CurseForgeModpackDownload, LocalFileNames) {
    // Only the last part of a path is kept, and .zip is added unless the name already ends in
    // exactly that, so "x.ZIP" becomes "x.ZIP.zip". When no usable name remains, as with "..", the
    // file is called modpack.zip.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Pack", "Pack.zip"}, {"x.ZIP", "x.ZIP.zip"}, {"Pack.zip", "Pack.zip"},
        {"../x", "x.zip"},    {"/abs/x", "x.zip"},    {"..", "modpack.zip"},
    };
    for (const auto& [given, local] : cases) EXPECT_EQ(mp::local_pack_file_name(given), local) << given;
}

TEST(CurseForgeModpackDownload, RefusedAndFailedDownloads) {
    PackWorld w;
    const std::string zip = pack_zip(manifest_json("Pack", Json::array()));
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> recorded_sha1;
        std::optional<std::uint64_t> recorded_length;
        std::string error;
        bool requests;
    };
    const std::string good = w.cf.server().url("/packs/pack.zip");
    const std::string mismatch = "Failed to download CurseForge modpack: file does not match CurseForge's record";
    // The first two addresses are refused before any request is made, though the fake's own plain
    // http address on this machine is accepted. The length case records one byte less than is
    // served. In the last case the record is good, but the address names a file the fake does not
    // have.
    const std::vector<Case> cases = {
        {"plain http elsewhere", "http://pack.example/pack.zip", std::nullopt, std::nullopt, "only https", false},
        {"a file address", "file:///etc/hostname", std::nullopt, std::nullopt, "only https", false},
        {"one byte more", good, std::nullopt, zip.size() - 1, mismatch, true},
        {"wrong hash", good, sha1("other"), std::nullopt, mismatch, true},
        {"not found", w.cf.server().url("/packs/missing.zip"), std::nullopt, std::nullopt,
         "Failed to download CurseForge modpack: HTTP 404 Not Found", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one world, so earlier requests are cleared to make the count below
        // belong to this case alone.
        w.cf.server().clear_requests();
        w.serve_pack(zip, c.recorded_sha1, c.recorded_length);
        auto r = w.install(PackWorld::args(c.url));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
        EXPECT_EQ(w.cf.request_count() > 0, c.requests);
        EXPECT_TRUE(w.profiles_list().empty());
        EXPECT_TRUE(pack_world::names_in(w.profiles()).empty());
        EXPECT_FALSE(w.temp_folders_left());
    }
    // These failures come before a profile folder is made, so nothing may have been moved to the
    // trash. FailuresAfterTheFolderGoToTheTrash covers the later ones.
    EXPECT_EQ(w.launcher.trashed("profiles"), 0u);
}

TEST(CurseForgeModpackDownload, DiskSpaceAndEventIds) {
    PackWorld w;
    const std::string url = w.serve_pack(pack_zip(manifest_json("Pack", Json::array())));
    {
        // 1000 bytes free are not enough for a declared size of 1000, so the check asks for more
        // than the bare archive. It runs before the first request, and the block ends the injected
        // value before the second install.
        InjectedSpace space(w.launcher.root(), 1000);
        auto r = w.install(PackWorld::args(url, {{"fileSize", 1000}}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InsufficientDiskSpace);
        EXPECT_EQ(w.cf.request_count(), 0u);
    }
    // An event id that is no UUID only switches progress off, and a fileSize of 0 does not stop
    // the import either.
    auto r = w.install(PackWorld::args(url, {{"eventId", "x"}, {"fileSize", 0}}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(w.progress().empty());
    EXPECT_EQ(w.profiles_list().size(), 1u);
}

TEST(CurseForgeModpackDownload, ArgumentsOfTheWrongTypeAreRejected) {
    PackWorld w;
    // The rows are an id given as text, a missing downloadUrl and a negative id. All are turned
    // down before any request.
    for (const auto& a : {nlohmann::json{{"projectId", "1"}, {"fileId", 1}, {"fileName", "P"}, {"downloadUrl", "https://x/p.zip"}},
                          nlohmann::json{{"projectId", 1}, {"fileId", 1}, {"fileName", "P"}},
                          nlohmann::json{{"projectId", -1}, {"fileId", 1}, {"fileName", "P"}, {"downloadUrl", "https://x/p.zip"}}}) {
        EXPECT_FALSE(w.install(a)) << a.dump();
    }
    EXPECT_EQ(w.cf.request_count(), 0u);
}

TEST(CurseForgeModpackImport, FailuresAfterTheFolderGoToTheTrash) {
    struct Case {
        const char* name;
        std::string game_version;
        bool bad_content;
    };
    // Both cases fail late. The first downloads content whose bytes do not match the recorded
    // SHA-1, and the second has a game version that the profile does not accept.
    for (const Case& c : {Case{"content SHA-1 mismatch", "1.20.1", true}, Case{"profile refused", "../evil", false}}) {
        SCOPED_TRACE(c.name);
        PackWorld w;
        w.add_project(200, "Shiny", 12, 2001, "shiny.zip", "shiny bytes",
                      c.bad_content ? std::optional<std::string>(sha1("other")) : std::nullopt);
        const std::string url = w.serve_pack(pack_zip(manifest_json("Pack", {file_entry(200, 2001)}, std::nullopt, c.game_version),
                                                      {{"overrides/a.txt", "a"}}));
        auto r = w.install(PackWorld::args(url));
        ASSERT_FALSE(r);
        EXPECT_TRUE(w.profiles_list().empty());
        EXPECT_TRUE(pack_world::names_in(w.profiles()).empty());
        // By then the profile folder exists, so it is moved to the trash as one item instead of
        // staying under profiles without a profile.
        EXPECT_EQ(w.launcher.trashed("profiles"), 1u);
        EXPECT_FALSE(w.temp_folders_left());
    }
}

TEST(CurseForgeModpackImport, TwoConcurrentImportsOfOnePack) {
    PackWorld w;
    std::vector<ZipEntry> overrides;
    for (int i = 0; i < 30; ++i) overrides.push_back({fmt::format("overrides/f{}.txt", i), "x"});
    const fs::path archive = w.launcher.root() / "pack.zip";
    state_test::write_file(archive, pack_zip(manifest_json("Pack", Json::array()), overrides));
    // Both results start as errors, so a thread that never stored its answer would fail the checks
    // below.
    Result<base::Uuid> a = Err(AppError::other("not run")), b = Err(AppError::other("not run"));
    // Each thread writes only its own result and both are joined before the results are read, so
    // no lock is needed.
    std::thread t1([&] { a = mp::import_curseforge_pack_as_profile(archive, 1, 2, 0, 1, std::nullopt); });
    std::thread t2([&] { b = mp::import_curseforge_pack_as_profile(archive, 1, 2, 0, 1, std::nullopt); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b) << b.error().message();
    // Both imports want the name Pack. Each must claim its own folder, and the later one gets
    // "Pack(1)".
    EXPECT_EQ(pack_world::names_in(w.profiles()), (std::vector<std::string>{"Pack", "Pack(1)"}));
    // Thirty files in each folder show that neither import wrote into the other's folder or lost
    // entries to it.
    for (const auto& folder : {"Pack", "Pack(1)"})
        EXPECT_EQ(pack_world::names_in(w.profiles() / folder).size(), 30u) << folder;
    std::vector<std::string> paths;
    for (const auto& p : w.profiles_list()) paths.push_back(p.path);
    // Either import may be saved first, so the paths are sorted before they are compared.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"Pack", "Pack(1)"}));
}

TEST(CurseForgeModpackImport, RequiredFiles) {
    {
        SCOPED_TRACE("unknown project and a file missing from the bulk answer");
        PackWorld w;
        w.add_project(100, "Alpha", 6, 1001, "alpha.jar", "alpha bytes");
        Json nested = fakes::curseforge::mod_value(400);
        nested["name"] = "Nested";
        w.cf.add_mod(nested.dump());  // no file 4009
        w.add_project(600, "Hidden", 6, 6001, "hidden.jar", "hidden", std::nullopt, "");
        const fs::path archive = w.launcher.root() / "pack.zip";
        // Of the four required files only 1001 is complete. Project 999 is unknown to the fake,
        // 4009 has a project but no file record, and 6001 has a record without a download address.
        state_test::write_file(archive, pack_zip(manifest_json("Pack", {file_entry(100, 1001), file_entry(999, 9991),
                                                                        file_entry(400, 4009), file_entry(600, 6001)})));
        state_test::ScopedCapture log;
        // No project and file ids are passed, which leads to the warning about missing ids and
        // leaves the profile without modpack_info.
        auto id = mp::import_curseforge_pack_as_profile(archive, std::nullopt, std::nullopt, 0, 1, std::nullopt);
        ASSERT_TRUE(id) << id.error().message();
        EXPECT_TRUE(pack_world::has_line(log->messages(Level::Error), "File details not found for file ID 4009 in bulk response"));
        EXPECT_TRUE(pack_world::has_line(log->messages(Level::Warn), "No download address for Hidden: added disabled, download it by hand"));
        EXPECT_TRUE(pack_world::has_line(log->messages(Level::Warn), "Missing project_id or file_id for CurseForge pack"));
        auto profile = w.launcher.manager().get_profile(*id);
        ASSERT_TRUE(profile);
        // Files without details are left out and the import goes on. Hidden is known apart from
        // its address, so it is kept but disabled for the user to fetch by hand.
        ASSERT_EQ(profile->mods.size(), 2u);
        EXPECT_EQ(profile->mods[0].display_name, "Alpha");
        EXPECT_TRUE(profile->mods[0].enabled);
        EXPECT_EQ(profile->mods[1].display_name, "Hidden");
        EXPECT_FALSE(profile->mods[1].enabled);
        EXPECT_FALSE(profile->modpack_info);
    }
    {
        SCOPED_TRACE("nothing required");
        PackWorld w;
        const fs::path archive = w.launcher.root() / "pack.zip";
        // The only file is optional and its project was never added to the fake. Zero requests
        // show that optional files are dropped before anything is looked up.
        state_test::write_file(archive, pack_zip(manifest_json("Pack", {file_entry(100, 1001, false)})));
        auto id = mp::import_curseforge_pack_as_profile(archive, 1, 2, 0, 1, std::nullopt);
        ASSERT_TRUE(id) << id.error().message();
        EXPECT_EQ(w.cf.request_count(), 0u);
    }
}

TEST(CurseForgeModpackImport, IconFailuresKeepTheProfile) {
    // One address cannot be fetched and the other is no web address. Both must end the same way,
    // with the failure logged and the command still answering the id of the new profile.
    for (const std::string icon : {"http://127.0.0.1:9/icon.png", "file:///etc/hostname"}) {
        SCOPED_TRACE(icon);
        PackWorld w;
        const std::string url = w.serve_pack(pack_zip(manifest_json("Pack", Json::array())));
        state_test::ScopedCapture log;
        auto r = w.install(PackWorld::args(url, {{"iconUrl", icon}}));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(base::Uuid::parse(r->get<std::string>()));
        EXPECT_TRUE(pack_world::has_line(log->messages(Level::Error), "Failed to set profile icon from URL " + icon));
        EXPECT_TRUE(pack_world::has_line(log->messages(Level::Warn), "Profile created successfully, but icon could not be set"));
        EXPECT_EQ(w.profiles_list().size(), 1u);
    }
}

TEST(CurseForgeModpackImport, BadPacks) {
    struct Case {
        const char* name;
        std::string zip;
        std::string error;
    };
    // The big manifest is 9 MiB of spaces, over the limit of 8 MiB, and must be refused for its
    // size before its content matters. The last row is a readable pack whose game version would
    // climb out of a folder if it were used in a path.
    const std::vector<Case> cases = {
        {"not a zip", "this is no zip archive", "Failed to read pack zip: "},
        {"manifest in a folder", forge_test::make_zip({{"pack/manifest.json", manifest_json("P", Json::array()).dump()}}),
         "manifest.json not found in pack"},
        {"broken manifest", forge_test::make_zip({{"manifest.json", "{\"name\":"}}), "EOF"},
        {"big manifest", forge_test::make_zip({{"manifest.json", std::string(9 * 1024 * 1024, ' ')}}),
         "Failed to read manifest entry: larger than 8 MiB"},
        {"unsafe game version", pack_zip(manifest_json("P", Json::array(), std::nullopt, "../../escape")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackWorld w;
        // serve_pack records the true hash and length even for broken archives, so the download
        // passes and the failure comes from reading the pack.
        const std::string url = w.serve_pack(c.zip);
        auto r = w.install(PackWorld::args(url));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
        EXPECT_TRUE(w.profiles_list().empty());
        // Whichever step refuses the pack, no folder may be left under profiles and no download
        // folder among the temporary files.
        EXPECT_TRUE(pack_world::names_in(w.profiles()).empty());
        EXPECT_FALSE(w.temp_folders_left());
    }
}

}  // namespace cfpack
}  // namespace
