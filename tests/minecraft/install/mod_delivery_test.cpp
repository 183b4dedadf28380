// The final mod list delivered to the game: the add-mods meta files byte for byte, the Forge
// loader jar and arguments per loader, and the mods folder in clean and copy mode.
#include <gtest/gtest.h>

#include <utime.h>

#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "minecraft/downloads/mod_downloader.hpp"
#include "minecraft/downloads/mod_resolver.hpp"
#include "minecraft/installer.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;
namespace md = minecraft::downloads::mod_downloader;
namespace mr = minecraft::downloads::mod_resolver;
namespace inst = minecraft::installer;
using state::profile_state::ModLoader;

namespace {

std::string delivery_jar(const std::string& id) { return "PK\x03\x04" + id + std::string("PK\x05\x06", 4) + std::string(18, '\0'); }
std::string delivery_sha1(const std::string& bytes) { return utils::hash_utils::calculate_sha1_from_bytes(bytes); }

struct ModDelivery : ::testing::Test {
    state_test::TempDir dir;
    state_test::ScopedCapture log;
    fakes::FakeServer server;
    state::profile_state::Profile profile;

    ModDelivery() {
        config::update_custom_game_dir(meta());
        utils::Endpoints::set("maker_api", server.base_url());
        profile.id = *base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
        profile.name = "P";
    }
    ~ModDelivery() override {
        utils::Endpoints::reset();
        config::update_custom_game_dir(std::nullopt);
    }
    fs::path meta() const { return dir.path() / "meta"; }
    fs::path instance() const { return dir.path() / "instance"; }
    fs::path cache() const { return meta() / "mod_cache"; }
    fs::path own_jars() const { return instance() / "custom_mods"; }
    fs::path record_file() const { return meta() / "runtime" / "tdx_quilt_mods_test.json"; }
    md::CopyFolders quilt_folders(const fs::path& mods) const { return {mods, own_jars(), record_file()}; }
    mr::TargetMod cached(const std::string& name, bool with_sha1) {
        const std::string bytes = delivery_jar(name);
        state_test::write_file(cache() / name, bytes);
        return {"modrinth:" + name, name, cache() / name, with_sha1 ? std::optional(delivery_sha1(bytes)) : std::nullopt};
    }
    // The files of the trash category "managed_mods", by name.
    std::set<std::string> trashed() const {
        std::set<std::string> out;
        const fs::path root = meta() / "trash" / "managed_mods";
        if (!fs::exists(root)) return out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().filename() != ".trashed_at") out.insert(e.path().filename().string());
        return out;
    }
    std::set<std::string> names_in(const fs::path& folder) const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    }
    void serve_forgeloader(const std::string& version) {
        const std::string jar = delivery_jar("forgeloader " + version);
        server.route("GET", "/fl.jar", fakes::Response::bytes(jar));
        server.route("GET", "/api/v1/assets/forgeloader",
                     fakes::Response::json(R"({"artifact_version":")" + version + R"(","download_url":")" + server.url("/fl.jar") + R"("})"));
    }
    fs::path forgeloader_jar(const std::string& version) const {
        return meta() / "libraries" / "org/tandel/tdx-forgeloader" / version / ("tdx-forgeloader-" + version + ".jar");
    }
};

TEST_F(ModDelivery, MetaFilesHoldTheListByteForByte) {
    const mr::TargetMod a{"k:a", "a.jar", "/c/a.jar", std::nullopt}, b{"k:b", "b.jar", "/c/dir\\b.jar", std::nullopt};
    const auto forge = mr::build_forge_add_mods_meta(meta(), profile.id, "1.20.1", {b, a, b});
    ASSERT_TRUE(forge);
    EXPECT_EQ(*forge, meta() / "runtime" / "tdx_forge_mods_0f8fad5b-d9cb-469f-a165-70867728950e_1.20.1.txt");
    EXPECT_EQ(state_test::read_file(*forge), "/c/dir/b.jar\n/c/a.jar\n/c/dir/b.jar\n");
    const auto empty = mr::build_forge_add_mods_meta(meta(), profile.id, "1.20.1", {});
    EXPECT_EQ(state_test::read_file(*empty), "");

    const auto fabric = mr::create_fabric_add_mods_meta(meta(), "1.21.4", {b, a}, {"/inst/mods/A.JAR", "/c/a.jar", "/inst/mods/b.jar"},
                                                        profile.id);
    ASSERT_TRUE(fabric);
    EXPECT_EQ(*fabric, meta() / "runtime" / "tdx_fabric_mods_0f8fad5b-d9cb-469f-a165-70867728950e_1.21.4.txt");
    EXPECT_EQ(state_test::read_file(*fabric), "/c/dir/b.jar\n/c/a.jar\n/inst/mods/A.JAR\n/inst/mods/b.jar\n");
    EXPECT_EQ(mr::build_fabric_add_mods_arg(*fabric), "-Dfabric.addMods=@" + fabric->string());
}

TEST_F(ModDelivery, EachLoaderGetsItsFileArgumentsAndLoaderJar) {
    const auto a = cached("a.jar", true), b = cached("b.jar", false);
    // Loose jars of the instance: two of their own (listed sorted, letter case of the extension
    // ignored), one copy of a list entry, and a file that is no jar.
    state_test::write_file(instance() / "mods" / "b-own.jar", delivery_jar("own b"));
    state_test::write_file(instance() / "mods" / "A-own.JAR", delivery_jar("own A"));
    state_test::write_file(instance() / "mods" / "copy-of-a.jar", delivery_jar("a.jar"));
    state_test::write_file(instance() / "mods" / "notes.txt", "x");
    serve_forgeloader("1.0.4+neoforge.1.20.1");

    struct Row {
        ModLoader loader;
        std::string version;
        std::vector<std::string> added_args;  // {file} stands for the meta file
        bool loader_jar;
    };
    const std::vector<Row> rows = {
        {ModLoader::NeoForge, "1.20.1", {"-Dtdx.addMods=@{file}"}, true},
        {ModLoader::Forge, "1.12.2", {"-Dtdx.addMods=@{file}", std::string(mr::kForgeCoreModsArg)}, true},
        {ModLoader::Forge, "1.20.1", {"-Dtdx.addMods=@{file}"}, true},
        {ModLoader::Fabric, "1.20.1", {"-Dfabric.addMods=@{file}"}, false},
        {ModLoader::Quilt, "1.20.1", {}, false},
        {ModLoader::Vanilla, "1.20.1", {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(state::profile_state::as_str(row.loader)) + " " + row.version);
        fs::remove_all(meta() / "runtime");
        server.clear_requests();
        inst::MinecraftLaunchParameters params;
        params.jvm_args = {"-Dcustom=1", "-Druntime=1"};
        params.additional_libraries = {"/loader/lib.jar"};
        const auto delivered = inst::deliver_mods_to_loader(row.loader, meta(), profile, row.version, instance(), {a, b}, params);
        ASSERT_TRUE(delivered) << delivered.error().message();
        std::vector<std::string> expected = {"-Dcustom=1", "-Druntime=1"};
        const std::string kind = row.loader == ModLoader::Fabric ? "fabric" : "forge";
        const fs::path file = meta() / "runtime" / ("tdx_" + kind + "_mods_" + profile.id.to_string() + "_" + row.version + ".txt");
        for (std::string arg : row.added_args) {
            if (auto at = arg.find("{file}"); at != std::string::npos) arg.replace(at, 6, file.string());
            expected.push_back(arg);
        }
        EXPECT_EQ(params.jvm_args, expected);
        if (row.added_args.empty()) {
            EXPECT_FALSE(fs::exists(meta() / "runtime"));
        } else if (row.loader == ModLoader::Fabric) {
            EXPECT_EQ(state_test::read_file(file), a.cache_path.string() + "\n" + b.cache_path.string() + "\n" +
                                                       (instance() / "mods" / "A-own.JAR").string() + "\n" +
                                                       (instance() / "mods" / "b-own.jar").string() + "\n");
        } else {
            EXPECT_EQ(state_test::read_file(file), a.cache_path.string() + "\n" + b.cache_path.string() + "\n");
        }
        if (row.loader_jar) {
            EXPECT_EQ(params.additional_libraries,
                      (std::vector<fs::path>{"/loader/lib.jar", forgeloader_jar("1.0.4+neoforge.1.20.1")}));
            EXPECT_EQ(server.requests_to("/api/v1/assets/forgeloader").size(), 1u);
        } else {
            EXPECT_EQ(params.additional_libraries, std::vector<fs::path>{"/loader/lib.jar"});
            EXPECT_EQ(server.request_count(), 0u);
        }
    }
}

TEST_F(ModDelivery, AnUnreachableResolverFallsBackToTheNewestCachedLoaderJar) {
    const auto cached_jar = [&](const std::string& version, std::time_t mtime) {
        const fs::path p = forgeloader_jar(version);
        state_test::write_file(p, delivery_jar(version));
        const utimbuf times{mtime, mtime};
        ::utime(p.c_str(), &times);
        return p;
    };
    cached_jar("1.0.9+neoforge.1.20.1", 3000);  // newer, but of the other loader
    cached_jar("1.0.3+forge.1.20.1", 1000);
    const fs::path newest = cached_jar("1.0.2+forge.1.20.1", 2000);
    server.route("GET", "/api/v1/assets/forgeloader", fakes::Response::status_only(404));
    inst::MinecraftLaunchParameters params;
    ASSERT_TRUE(inst::deliver_mods_to_loader(ModLoader::Forge, meta(), profile, "1.20.1", instance(), {}, params));
    EXPECT_EQ(params.additional_libraries, std::vector<fs::path>{newest});
    EXPECT_TRUE(log->has("Forgeloader backend unreachable"));

    // Nothing cached for this game version: the launch fails with the resolver's error.
    inst::MinecraftLaunchParameters other;
    const auto r = inst::deliver_mods_to_loader(ModLoader::Forge, meta(), profile, "1.19.2", instance(), {}, other);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("forgeloader resolver returned 404"), std::string::npos) << r.error().message();
}

TEST_F(ModDelivery, CleanModeMovesOnlyCopiesOfListEntries) {
    const auto hashed = cached("h.jar", true), named = cached("curated.jar", false);
    const fs::path mods = instance() / "mods";
    state_test::write_file(mods / "renamed-copy.jar", delivery_jar("h.jar"));  // the list's SHA-1 under another name
    state_test::write_file(mods / "h.jar", delivery_jar("other content"));     // an entry's name, other content, entry has SHA-1
    state_test::write_file(mods / "curated.jar", "anything");            // a curated entry's name
    state_test::write_file(mods / "unrelated.jar", delivery_jar("unrelated"));
    state_test::write_file(mods / "\xff\xfe.jar", delivery_jar("h.jar"));      // not UTF-8: never touched
    const md::ModDownloadService service;
    ASSERT_TRUE(service.clean_managed_mods(mods, {hashed, named}));
    EXPECT_EQ(names_in(mods), (std::set<std::string>{"h.jar", "unrelated.jar", "\xff\xfe.jar"}));
    EXPECT_EQ(trashed(), (std::set<std::string>{"renamed-copy.jar", "curated.jar"}));
    EXPECT_TRUE(log->has("Cleaned 2 managed mods from mods/"));

    log->clear();
    const fs::path empty = instance() / "empty";
    fs::create_directories(empty);
    ASSERT_TRUE(service.clean_managed_mods(empty, {hashed}));
    ASSERT_TRUE(service.clean_managed_mods(instance() / "absent", {hashed}));
    EXPECT_FALSE(log->has("Cleaned"));
}

TEST_F(ModDelivery, CopyModeMakesTheFolderHoldExactlyTheList) {
    const auto a = cached("a.jar", true), b = cached("b.jar", false);
    state_test::write_file(cache() / "n.txt", "note");
    const mr::TargetMod note{"k:n", "n.txt", cache() / "n.txt", std::nullopt};
    // A copy an earlier launch made of a mod the list no longer holds (still in the cache).
    const auto gone = cached("stale.jar", true);
    const fs::path mods = instance() / "quilt-mods";
    const std::string a_bytes = state_test::read_file(a.cache_path);
    std::string cut = a_bytes;
    cut.replace(cut.size() - 22, 4, "XXXX");  // right size, no archive end record
    state_test::write_file(mods / "a.jar", cut);
    state_test::write_file(mods / "n.txt", "NOTE");                                        // right size, other content: valid
    state_test::write_file(mods / "stale.jar", state_test::read_file(gone.cache_path));
    state_test::write_file(mods / "\xff.jar", "x");
    md::ModDownloadService service;
    service.mod_cache = cache();
    ASSERT_TRUE(service.sync_mods_to_profile({a, b, note}, quilt_folders(mods), "Target Profile"));
    EXPECT_EQ(names_in(mods), (std::set<std::string>{"a.jar", "b.jar", "n.txt", "\xff.jar"}));
    EXPECT_EQ(state_test::read_file(mods / "a.jar"), a_bytes);
    EXPECT_EQ(state_test::read_file(mods / "b.jar"), state_test::read_file(b.cache_path));
    EXPECT_EQ(state_test::read_file(mods / "n.txt"), "NOTE");
    EXPECT_EQ(trashed(), (std::set<std::string>{"stale.jar", "a.jar"}));
    EXPECT_TRUE(log->has("Found corrupt/invalid mod file, will replace: a.jar"));
    EXPECT_FALSE(fs::exists(own_jars()));

    // An empty list moves every file the step put there (but the one whose name is not UTF-8,
    // which it never touches) to the trash.
    ASSERT_TRUE(service.sync_mods_to_profile({}, quilt_folders(mods), "Target Profile"));
    EXPECT_EQ(names_in(mods), std::set<std::string>{"\xff.jar"});
    EXPECT_EQ(trashed(), (std::set<std::string>{"stale.jar", "a.jar", "b.jar", "n.txt"}));
}

// Two mods of one file name (two projects both shipping "lib.jar") both reach the game: the
// second under a numbered name, with a warning naming both, and the names hold from launch
// to launch; a later launch copies nothing again.
TEST_F(ModDelivery, TwoModsOfOneFileNameBothReachTheFolder) {
    const std::string first = delivery_jar("lib of project 111"), second = delivery_jar("lib of project 222!");
    state_test::write_file(cache() / "111" / "lib.jar", first);
    state_test::write_file(cache() / "222" / "lib.jar", second);
    const mr::TargetMod one{"curseforge:111", "lib.jar", cache() / "111" / "lib.jar", delivery_sha1(first)};
    const mr::TargetMod two{"curseforge:222", "lib.jar", cache() / "222" / "lib.jar", delivery_sha1(second)};
    const fs::path mods = instance() / "mods";
    const md::ModDownloadService service;
    ASSERT_TRUE(service.sync_mods_to_profile({one, two}, quilt_folders(mods), "Target Profile"));
    EXPECT_EQ(names_in(mods), (std::set<std::string>{"lib.jar", "lib (2).jar"}));
    EXPECT_EQ(state_test::read_file(mods / "lib.jar"), first);
    EXPECT_EQ(state_test::read_file(mods / "lib (2).jar"), second);
    EXPECT_TRUE(log->has("Two mods of the list are named 'lib.jar' (curseforge:111 and curseforge:222): the second goes into"));

    // The next launch lists them the other way round: each keeps its name, nothing is copied.
    log->clear();
    ASSERT_TRUE(service.sync_mods_to_profile({two, one}, quilt_folders(mods), "Target Profile"));
    EXPECT_EQ(state_test::read_file(mods / "lib.jar"), first);
    EXPECT_EQ(state_test::read_file(mods / "lib (2).jar"), second);
    EXPECT_FALSE(log->has("Copying mod"));
    EXPECT_EQ(trashed(), std::set<std::string>{});
}

TEST(QuiltCopyNames, NumberedNamesKeepTheJarEndingAndFitTheNameLimit) {
    EXPECT_EQ(md::numbered_name("lib.jar", 2), "lib (2).jar");
    EXPECT_EQ(md::numbered_name("lib.jar.disabled", 3), "lib (3).jar.disabled");
    EXPECT_EQ(md::numbered_name("noext", 2), "noext (2)");
    EXPECT_EQ(md::numbered_name(".jar", 2), ".jar (2)");
    const std::string longest = std::string(200, 'a') + "\xC3\xA9\xC3\xA9" + std::string(47, 'b') + ".jar";  // 255 bytes
    const std::string numbered = md::numbered_name(longest, 12);
    EXPECT_LE(numbered.size(), 255u);
    EXPECT_TRUE(numbered.ends_with(" (12).jar")) << numbered;
    EXPECT_TRUE(utils::is_valid_utf8(numbered));
}

// Of the files the step did not put into the folder, the jars move to the player's own jars
// (and an enabled one is in this game too), other files stay; the step's own files that the
// list no longer holds go to the trash. With the step's record, and without one (a folder an
// earlier launcher filled, told apart by bytes).
TEST_F(ModDelivery, JarsTheStepDidNotPutThereMoveToThePlayersOwnJars) {
    const auto listed = cached("listed.jar", true);
    const fs::path mods = instance() / "mods";
    md::ModDownloadService service;
    service.mod_cache = cache();
    for (const bool with_record : {true, false}) {
        SCOPED_TRACE(with_record ? "with the record" : "without a record");
        fs::remove_all(instance());
        fs::remove_all(meta() / "trash");
        fs::remove_all(record_file().parent_path());
        const auto old = cached("old-version.jar", true);
        if (with_record) {
            // A launch that delivered the old version.
            ASSERT_TRUE(service.sync_mods_to_profile({listed, old}, quilt_folders(mods), "Target Profile"));
        } else {
            state_test::write_file(mods / "listed.jar", state_test::read_file(listed.cache_path));
            state_test::write_file(mods / "old-version.jar", state_test::read_file(old.cache_path));
        }
        state_test::write_file(mods / "shipped.jar", delivery_jar("a pack's own jar"));
        state_test::write_file(mods / "off.jar.disabled", delivery_jar("switched off"));
        state_test::write_file(mods / "notes.txt", "the player's notes");
        state_test::write_file(mods / ".hidden.jar", "hidden");
        state_test::write_file(own_jars() / "shipped.jar.disabled", "the player's own, switched off");

        ASSERT_TRUE(service.sync_mods_to_profile({listed}, quilt_folders(mods), "Target Profile"));
        EXPECT_EQ(names_in(mods), (std::set<std::string>{"listed.jar", "shipped (2).jar", "notes.txt", ".hidden.jar"}));
        EXPECT_EQ(state_test::read_file(mods / "shipped (2).jar"), delivery_jar("a pack's own jar"));
        EXPECT_EQ(names_in(own_jars()),
                  (std::set<std::string>{"shipped.jar.disabled", "shipped (2).jar", "off.jar.disabled"}));
        EXPECT_EQ(state_test::read_file(own_jars() / "shipped (2).jar"), delivery_jar("a pack's own jar"));
        EXPECT_EQ(trashed(), std::set<std::string>{"old-version.jar"});
        EXPECT_TRUE(log->has("Moved shipped.jar from "));

        // The next launch lists the moved jar among the player's own: nothing moves, nothing
        // is copied again.
        log->clear();
        const mr::TargetMod own{"local:shipped (2).jar", "shipped (2).jar", own_jars() / "shipped (2).jar", std::nullopt};
        ASSERT_TRUE(service.sync_mods_to_profile({listed, own}, quilt_folders(mods), "Target Profile"));
        EXPECT_FALSE(log->has("Moved "));
        EXPECT_FALSE(log->has("Copying mod"));
        EXPECT_EQ(trashed(), std::set<std::string>{"old-version.jar"});
    }
}

// The step's record tells its files apart by name and size: a file that took the name of one
// of them since, at another size, is the player's; a copy switched off by hand is the step's.
TEST_F(ModDelivery, TheRecordNamesOnlyWhatTheStepPutThere) {
    const auto a = cached("a.jar", true), b = cached("b.jar", true);
    const fs::path mods = instance() / "mods";
    const md::ModDownloadService service;
    ASSERT_TRUE(service.sync_mods_to_profile({a, b}, quilt_folders(mods), "Target Profile"));
    fs::remove(mods / "a.jar");
    state_test::write_file(mods / "a.jar", delivery_jar("the player's own a, longer"));
    fs::rename(mods / "b.jar", mods / "b.jar.disabled");
    ASSERT_TRUE(service.sync_mods_to_profile({}, quilt_folders(mods), "Target Profile"));
    EXPECT_EQ(names_in(mods), std::set<std::string>{"a.jar"});
    EXPECT_EQ(names_in(own_jars()), std::set<std::string>{"a.jar"});
    EXPECT_EQ(state_test::read_file(own_jars() / "a.jar"), delivery_jar("the player's own a, longer"));
    EXPECT_EQ(state_test::read_file(mods / "a.jar"), delivery_jar("the player's own a, longer"));
    EXPECT_EQ(trashed(), std::set<std::string>{"b.jar.disabled"});

    // A copy the step did not live to rename is removed, never taken for the player's.
    state_test::write_file(mods / ".b.jar.tdx_copy", "half a cop");
    ASSERT_TRUE(service.sync_mods_to_profile({a}, quilt_folders(mods), "Target Profile"));
    EXPECT_FALSE(fs::exists(mods / ".b.jar.tdx_copy"));
    EXPECT_EQ(names_in(own_jars()), std::set<std::string>{"a.jar"});
}

// Two Quilt profiles of one shared folder: each launch's copies are the step's own for the
// other's launch too (one record per folder), so none is ever taken for the player's.
TEST_F(ModDelivery, ProfilesSharingAFolderShareTheRecord) {
    const auto a = cached("a.jar", true), b = cached("b.jar", true);
    auto other = profile;
    other.id = *base::Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    const fs::path mods = instance() / "mods";
    for (const auto& [p, list] : {std::pair{profile, std::vector{a}}, std::pair{other, std::vector{b}},
                                  std::pair{profile, std::vector{a}}}) {
        auto quilt = p;
        quilt.loader = ModLoader::Quilt;
        inst::MinecraftLaunchParameters params;
        const auto delivered = inst::deliver_mods_to_loader(ModLoader::Quilt, meta(), quilt, "1.20.1", instance(), list, params);
        ASSERT_TRUE(delivered) << delivered.error().message();
        ASSERT_TRUE(inst::deliver_mods_to_folder(ModLoader::Quilt, mods, list, *delivered, md::ModDownloadService{}));
        EXPECT_EQ(names_in(mods), std::set<std::string>{list[0].filename});
    }
    EXPECT_FALSE(fs::exists(own_jars()));
    EXPECT_EQ(trashed(), (std::set<std::string>{"a.jar", "b.jar"}));
}

// A jar the import copied (into "custom_mods", where the import puts a jar nobody knows) is in
// the game's mods after the launch's mod steps for every loader, and nothing is trashed.
TEST_F(ModDelivery, AnImportedJarSurvivesEveryLoadersModSteps) {
    serve_forgeloader("1.0.4+neoforge.1.20.1");
    const auto listed = cached("listed.jar", true);
    for (const ModLoader loader : {ModLoader::Quilt, ModLoader::Fabric, ModLoader::Forge, ModLoader::NeoForge}) {
        const std::string name(state::profile_state::as_str(loader));
        SCOPED_TRACE(name);
        const fs::path inst = instance() / name;
        const fs::path custom = inst / "custom_mods" / "picked.jar";
        state_test::write_file(custom, delivery_jar("picked " + name));
        state::profile_state::Profile p = profile;
        p.loader = loader;
        auto resolved = mr::resolve_target_mods(p, {}, "1.20.1", name, cache(), std::nullopt,
                                                {{"picked.jar", true, custom.string()}});
        ASSERT_TRUE(resolved) << resolved.error().message();
        resolved->mods.insert(resolved->mods.begin(), listed);
        inst::MinecraftLaunchParameters params;
        const auto delivered = inst::deliver_mods_to_loader(loader, meta(), p, "1.20.1", inst, resolved->mods, params);
        ASSERT_TRUE(delivered) << delivered.error().message();
        // The mods folder the launch uses: the instance's own for Quilt, a loader folder below it otherwise.
        const fs::path mods_dir = loader == ModLoader::Quilt ? inst / "mods" : inst / "mods" / ("tdx-1.20.1-" + name);
        ASSERT_TRUE(inst::deliver_mods_to_folder(loader, mods_dir, resolved->mods, *delivered, md::ModDownloadService{}));

        if (loader == ModLoader::Quilt) {
            EXPECT_EQ(state_test::read_file(mods_dir / "picked.jar"), delivery_jar("picked " + name));
        } else {
            const std::string kind = loader == ModLoader::Fabric ? "fabric" : "forge";
            const std::string file = state_test::read_file(
                meta() / "runtime" / ("tdx_" + kind + "_mods_" + profile.id.to_string() + "_1.20.1.txt"));
            EXPECT_NE(file.find(custom.string() + "\n"), std::string::npos) << file;
        }
        EXPECT_TRUE(fs::exists(custom));
        EXPECT_EQ(trashed(), std::set<std::string>{});
    }
}

}  // namespace
