// Switching a modpack profile to another pack version: a whole State in a temporary root with
// the real "app.db" and profile manager, FakeCurseForge and FakeModrinth on 127.0.0.1, pack
// archives made by the test. A failed switch leaves the profile and its folder as they were.
#include "commands/modpack_switch.hpp"

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "commands/command_args.hpp"
#include "commands/launcher_fixture.hpp"
#include "commands/modrinth_commands.hpp"
#include "commands/pack_world.hpp"
#include "fakes/command_call.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/scoped_env.hpp"
#include "main/command_dispatcher.hpp"
#include "minecraft/forge/forge_test_support.hpp"
#include "state/state_test_support.hpp"
#include "test_paths.hpp"
#include "support/ui_fixture.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace {
namespace mpswitch {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace sw = commands::modpack_switch;
using fakes::Response;
using fakes::curseforge::Json;
using forge_test::ZipEntry;

std::string sha1_of(const std::string& s) { return utils::hash_utils::calculate_sha1_from_bytes(s); }

constexpr std::uint32_t kPack = 4000;
constexpr std::uint32_t kInstalledFile = 4001;
constexpr std::uint32_t kNewFile = 4002;

// Every file below the folder by relative path with its bytes.
std::map<std::string, std::string> folder_snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto rel = fs::relative(it->path(), dir).string();
        out[rel] = it->is_regular_file() ? state_test::read_file(it->path()) : std::string("<dir>");
    }
    return out;
}

struct SwitchWorld {
    profile_test::Launcher launcher;
    fakes::FakeCurseForge cf;
    fs::path tmp = launcher.root() / "tmp";
    fakes::ScopedEnv tmpdir{"TMPDIR", (launcher.root() / "tmp").string()};
    base::Uuid profile_id;
    fs::path game_dir;
    std::string current_zip;  // the archive the fake serves
    std::set<std::uint32_t> projects;

    SwitchWorld() {
        fs::create_directories(tmp);
        // The installed profile: 3 user mods around 20 of the old pack.
        ps::Profile p;
        p.name = "Pack";
        p.path = "pack";
        p.game_version = "1.20.1";
        p.loader = ps::ModLoader::Forge;
        p.loader_version = "47.1.0";
        for (int i = 0; i < 23; ++i) {
            ps::Mod mod;
            mod.display_name = "mod" + std::to_string(i);
            mod.source.value = ps::ModSource::Local{"m" + std::to_string(i) + ".jar"};
            if (i % 8 != 3) mod.modpack_origin = "curseforge:1:" + std::to_string(i);
            p.mods.push_back(std::move(mod));
        }
        p.modpack_info = ps::ModPackInfo{ps::ModPackSource{ps::ModPackSource::CurseForge{kPack, kInstalledFile}}, std::string("old")};
        profile_id = p.id;
        EXPECT_TRUE(launcher.manager().create_profile(p));
        game_dir = launcher.profiles() / "pack";
        state_test::write_file(game_dir / "config" / "shared.txt", "old shared");
        state_test::write_file(game_dir / "config" / "old-only.txt", "old only");
        state_test::write_file(game_dir / "saves" / "w" / "level.dat", "world");
    }

    ps::Profile profile() { return launcher.manager().get_profile(profile_id).value(); }

    // The new version: 18 mods (projects 100..117), a resource pack (project 200) and overrides.
    std::string serve_new_version(const std::string& loader_id = "forge-47.2.0", std::vector<ZipEntry> more = {}) {
        Json files = Json::array();
        for (std::uint32_t id = 100; id < 118; ++id) {
            add_project(id, 6, id + 1000, "mod" + std::to_string(id) + ".jar", "jar");
            files.push_back({{"projectID", id}, {"fileID", id + 1000}, {"required", true}});
        }
        add_project(200, 12, 1200, "pack.zip", "resource bytes");
        files.push_back({{"projectID", 200}, {"fileID", 1200}, {"required", true}});
        const Json manifest = {{"minecraft", {{"version", "1.20.4"}, {"modLoaders", Json::array({{{"id", loader_id}, {"primary", true}}})}}},
                               {"manifestType", "minecraftModpack"},
                               {"manifestVersion", 1},
                               {"name", "Pack"},
                               {"files", files}};
        std::vector<ZipEntry> entries{{"manifest.json", manifest.dump()},
                                      {"overrides/config/shared.txt", "new shared"},
                                      {"overrides/config/new.txt", "new file"}};
        entries.insert(entries.end(), more.begin(), more.end());
        const std::string zip = forge_test::make_zip(entries);
        cf.server().route("GET", "/packs/pack.zip", Response::bytes(zip));
        record_pack_sha1(sha1_of(zip));
        current_zip = zip;
        return zip;
    }

    // The installed version as the platform serves it, with its overrides and the content files
    // `files` names (the manifest's entries). Unserved, the switch cannot tell what it shipped.
    void serve_installed_version(const std::vector<ZipEntry>& overrides, Json files = Json::array()) {
        const Json manifest = {{"minecraft", {{"version", "1.20.1"}, {"modLoaders", Json::array({{{"id", "forge-47.1.0"}, {"primary", true}}})}}},
                               {"manifestType", "minecraftModpack"},
                               {"manifestVersion", 1},
                               {"name", "Pack"},
                               {"files", std::move(files)}};
        std::vector<ZipEntry> entries{{"manifest.json", manifest.dump()}};
        entries.insert(entries.end(), overrides.begin(), overrides.end());
        const std::string zip = forge_test::make_zip(entries);
        cf.server().route("GET", "/packs/installed.zip", Response::bytes(zip));
        Json record = fakes::curseforge::file_value(kInstalledFile, kPack, 1);
        record["downloadUrl"] = cf.server().url("/packs/installed.zip");
        record["hashes"] = Json::array({{{"value", sha1_of(zip)}, {"algo", 1}}});
        cf.set_file(kPack, kInstalledFile, Json{{"data", record}}.dump());
    }

    void record_pack_sha1(const std::string& sha1) {
        Json record = fakes::curseforge::file_value(kNewFile, kPack, 1);
        record["hashes"] = Json::array({{{"value", sha1}, {"algo", 1}}});
        cf.set_file(kPack, kNewFile, Json{{"data", record}}.dump());
    }

    void add_project(std::uint32_t id, std::uint32_t class_id, std::uint32_t file_id, const std::string& name,
                     const std::string& content, std::optional<std::string> recorded_sha1 = std::nullopt) {
        Json mod = fakes::curseforge::mod_value(id);
        mod["classId"] = class_id;
        if (projects.insert(id).second) cf.add_mod(mod.dump());
        const std::string path = "/files/" + std::to_string(file_id) + "/" + name;
        Json file = fakes::curseforge::file_value(file_id, id, 1);
        file["fileName"] = name;
        file["downloadUrl"] = cf.server().url(path);
        file["fileLength"] = content.size();
        file["hashes"] = Json::array({{{"value", recorded_sha1.value_or(sha1_of(content))}, {"algo", 1}}});
        cf.add_file(file.dump());
        cf.server().route("GET", path, Response::bytes(content));
    }

    sw::ModpackSwitchRequest request(std::string url = {}) {
        return sw::ModpackSwitchRequest{url.empty() ? cf.server().url("/packs/pack.zip") : url,
                                        ps::ModPackSource{ps::ModPackSource::CurseForge{kPack, kNewFile}}, profile_id};
    }

    bool temp_empty() const { return fs::is_empty(tmp); }
};

TEST(ModpackSwitch, CurseForgeKeepsUserModsReplacesPackModsAndOverrides) {
    SwitchWorld w;
    w.serve_new_version("forge");
    auto answer = sw::switch_modpack_version(w.request());
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->minecraft_version, "1.20.4");
    EXPECT_EQ(answer->loader, ps::ModLoader::Forge);
    EXPECT_FALSE(answer->loader_version);
    EXPECT_EQ(answer->mods.size(), 18u);
    EXPECT_TRUE(Json::parse(jr::to_text(*answer))["loader_version"].is_null());

    const auto p = w.profile();
    EXPECT_EQ(p.game_version, "1.20.4");
    EXPECT_EQ(p.loader_version, "47.1.0");  // the new version names none: the old one stays
    ASSERT_EQ(p.mods.size(), 21u);
    EXPECT_EQ(*p.mods[0].display_name, "mod3");
    EXPECT_EQ(*p.mods[1].display_name, "mod11");
    EXPECT_EQ(*p.mods[2].display_name, "mod19");
    for (std::size_t i = 3; i < 21; ++i) EXPECT_TRUE(p.mods[i].modpack_origin) << i;
    ASSERT_TRUE(p.modpack_info);
    EXPECT_EQ(p.modpack_info->source, (ps::ModPackSource{ps::ModPackSource::CurseForge{kPack, kNewFile}}));
    EXPECT_FALSE(p.modpack_info->file_hash);

    EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "shared.txt"), "new shared");
    EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "new.txt"), "new file");
    EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "old-only.txt"), "old only");
    EXPECT_EQ(state_test::read_file(w.game_dir / "resourcepacks" / "pack.zip"), "resource bytes");
    // What the installed version shipped is not to be had here: every file that differs counts
    // as the player's.
    EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), 1u);
    EXPECT_EQ(answer->replaced_files, std::vector<std::string>{"config/shared.txt"});
    EXPECT_TRUE(answer->replaced_files_kept.empty());
    EXPECT_TRUE(w.temp_empty());
    for (const auto& [rel, content] : folder_snapshot(w.game_dir)) EXPECT_EQ(rel.find(".modpack-switch"), std::string::npos) << rel;
}

// The answer names the player's files the new version replaced, whose previous copies are in
// the trash: those that differ from what the installed version shipped. A file left as it
// shipped it, an override or a content file, is replaced without a word or a trash copy, and a
// file the new version ships with the same bytes is no replacement and stays as it is. The
// UI's version dialog test reads this answer, as the page gets it from the dispatcher, from
// "ui/src/test/fixtures/modpack-switch-answer.json", which this test keeps equal to it
// (TDX_WRITE_UI_FIXTURES=1 writes it anew).
TEST(ModpackSwitch, TheAnswerNamesThePlayersReplacedFilesInTheTrash) {
    SwitchWorld w;
    // Installed at 1.0.0, whose files lie as it shipped them but the options the player edited.
    w.add_project(200, 12, 1199, "pack.zip", "old resource bytes");
    w.serve_installed_version({{"overrides/options.txt", "fov:70\nguiScale:2\n"},
                               {"overrides/config/shared.txt", "old shared"},
                               {"overrides/config/old-only.txt", "old only"},
                               {"overrides/config/same.toml", "unchanged = true\n"}},
                              Json::array({{{"projectID", 200}, {"fileID", 1199}, {"required", true}}}));
    state_test::write_file(w.game_dir / "options.txt", "fov:90\nguiScale:3\n");
    state_test::write_file(w.game_dir / "config" / "same.toml", "unchanged = true\n");
    state_test::write_file(w.game_dir / "resourcepacks" / "pack.zip", "old resource bytes");
    // Switched to 2.0.0, which ships other options, config and resource pack.
    w.serve_new_version("forge-47.2.0", {{"overrides/options.txt", "fov:70\n"}, {"overrides/config/same.toml", "unchanged = true\n"}});
    const auto trashed_before = w.launcher.trashed(std::string(sw::kReplacedTrashCategory));

    const auto dispatcher = app::CommandDispatcher::with_launcher_commands();
    const auto answer = fakes::dispatch_and_wait(
        *dispatcher, "switch_modpack_version_command",
        {{"request", {{"download_url", w.cf.server().url("/packs/pack.zip")},
                      {"modpack_source", {{"source", "curse_forge"}, {"project_id", kPack}, {"file_id", kNewFile}}},
                      {"profile_id", w.profile_id.to_string()}}}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json got = Json::parse(answer.text);
    EXPECT_EQ(got["replaced_files"], Json::array({"options.txt"})) << answer.text;
    EXPECT_EQ(got["replaced_files_kept"], Json::array());
    EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), trashed_before + 1);
    EXPECT_EQ(state_test::read_file(w.game_dir / "options.txt"), "fov:70\n");
    EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "shared.txt"), "new shared");
    EXPECT_EQ(state_test::read_file(w.game_dir / "resourcepacks" / "pack.zip"), "resource bytes");
    EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "same.toml"), "unchanged = true\n");
    for (const auto& [rel, content] : folder_snapshot(w.game_dir)) EXPECT_EQ(rel.find(".modpack-switch"), std::string::npos) << rel;
    std::vector<std::string> keys;
    for (const auto& [k, v] : got.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"minecraft_version", "loader", "loader_version", "mods", "replaced_files",
                                              "replaced_files_kept"}));

    // The fixture: the answer with the fake's address and the mods' ids in fixed form.
    std::vector<std::pair<std::string, std::string>> fixed{{w.cf.server().base_url(), "https://edge.forgecdn.net"}};
    int n = 0;
    for (const auto& mod : got["mods"])
        fixed.emplace_back(mod["id"].get<std::string>(), fmt::format("7d3c1a52-0000-4000-8000-{:012}", ++n));
    test_support::expect_ui_fixture("modpack-switch-answer.json",
                                    nlohmann::ordered_json::parse(test_support::with_fixed_texts(got.dump(), fixed)));
}

TEST(ModpackSwitch, NewLoaderVersionIsTaken) {
    SwitchWorld w;
    w.serve_new_version("forge-49.0.3");
    auto answer = sw::switch_modpack_version(w.request());
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->loader_version, "49.0.3");
    EXPECT_EQ(w.profile().loader_version, "49.0.3");
}

TEST(ModpackSwitch, FailuresLeaveProfileAndFolderAsTheyWere) {
    struct Case {
        const char* name;
        std::function<void(SwitchWorld&, sw::ModpackSwitchRequest&)> arrange;
        const char* error;
        bool no_request = false;
    };
    const std::vector<Case> cases = {
        {"download 404",
         [](SwitchWorld& w, sw::ModpackSwitchRequest&) { w.cf.server().route("GET", "/packs/pack.zip", Response::text("gone", 404)); },
         "404"},
        {"unknown profile", [](SwitchWorld&, sw::ModpackSwitchRequest& r) { r.profile_id = base::Uuid::new_v4(); }, "Profile not found"},
        {"archive hash mismatch", [](SwitchWorld& w, sw::ModpackSwitchRequest&) { w.record_pack_sha1(std::string(40, 'a')); },
         "mismatch"},
        {"hash lookup fails",
         [](SwitchWorld& w, sw::ModpackSwitchRequest&) {
             w.cf.answer("GET", "/v1/mods/4000/files/4002", {Response::status_only(500)});
         },
         "500"},
        {"plain http to another machine",
         [](SwitchWorld&, sw::ModpackSwitchRequest& r) { r.download_url = "http://example.invalid/pack.zip"; },
         "insecure", true},
        {"content file SHA-1 mismatch",
         [](SwitchWorld& w, sw::ModpackSwitchRequest&) {
             w.cf.server().route("GET", "/files/1200/pack.zip", Response::bytes("tampered"));
         },
         "mismatch"},
        {"save fails",
         [](SwitchWorld& w, sw::ModpackSwitchRequest&) {
             w.launcher.sql("CREATE TRIGGER fail_save BEFORE UPDATE ON profiles BEGIN SELECT RAISE(ABORT, 'injected'); END");
         },
         "injected"},
        {"Modrinth version whose archive has no index",
         [](SwitchWorld& w, sw::ModpackSwitchRequest& r) {
             r.modpack_source = ps::ModPackSource{ps::ModPackSource::Modrinth{"pack", "v2"}};
             // The platform's record of the version names the archive's SHA-1.
             auto v = fakes::FakeModrinth::version("v2", "pack", sha1_of(w.current_zip));
             v.files[0].hashes.sha512.reset();
             v.files[0].url = r.download_url;
             w.cf.server().route("GET", "/v2/version/v2", Response::json(jr::to_text(v)));
             utils::Endpoints::set("modrinth_api", w.cf.server().base_url());
         },
         "modrinth.index.json not found in archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchWorld w;
        w.serve_new_version();
        auto request = w.request();
        const auto profile_before = jr::to_text(w.profile());
        const auto folder_before = folder_snapshot(w.game_dir);
        w.cf.server().clear_requests();
        c.arrange(w, request);
        auto answer = sw::switch_modpack_version(request);
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().message().find(c.error), std::string::npos) << answer.error().message();
        if (std::string(c.name) == "unknown profile") {
            EXPECT_EQ(answer.error().kind(), ErrorKind::ProfileNotFound);
        }
        if (c.no_request) {
            EXPECT_EQ(w.cf.request_count(), 0u);
        }
        EXPECT_EQ(jr::to_text(w.profile()), profile_before);
        EXPECT_EQ(folder_snapshot(w.game_dir), folder_before);
        EXPECT_TRUE(w.temp_empty());
    }
}

// Whether a switch left its staging or backup folder or its journal in the folder.
bool switch_leftovers(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".modpack-switch")) return true;
    return false;
}

// A switch whose process ended between two of its steps: the folder as it lay at that moment
// (copied at the pause point) and the profile as stored then. The next start rolls it back,
// the replaced files restored, or finishes it once the profile holds the new version: the
// player's replaced options to the trash, the config left as the installed version shipped it
// gone without a copy.
TEST(ModpackSwitch, ASwitchThatDiedIsRolledBackOrFinishedAtTheNextStart) {
    struct Case {
        const char* step;
        bool finished;
    };
    for (const Case c : {Case{"staged", false}, Case{"placed", false}, Case{"applied", false}, Case{"saved", true},
                         Case{"committed", true}}) {
        SCOPED_TRACE(c.step);
        SwitchWorld w;
        w.serve_installed_version({{"overrides/config/shared.txt", "old shared"}, {"overrides/options.txt", "fov:70\n"}});
        state_test::write_file(w.game_dir / "options.txt", "fov:90\n");
        w.serve_new_version("forge-47.2.0", {{"overrides/options.txt", "fov:80\n"}});
        const auto profile_before = w.profile();
        const auto folder_before = folder_snapshot(w.game_dir);
        const state_test::TempDir frozen;
        bool taken = false;
        sw::testing::set_switch_pause([&](std::string_view step) {
            if (step != c.step || taken) return;
            taken = true;
            fs::copy(w.game_dir, frozen / "game", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        });
        auto answer = sw::switch_modpack_version(w.request());
        sw::testing::set_switch_pause({});
        ASSERT_TRUE(answer) << answer.error().message();
        ASSERT_TRUE(taken);

        fs::remove_all(w.game_dir);
        fs::copy(frozen / "game", w.game_dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (!c.finished) {
            ASSERT_TRUE(w.launcher.manager().update_profile(w.profile_id, profile_before));
        }
        ASSERT_TRUE(switch_leftovers(w.game_dir));
        const std::size_t trashed = w.launcher.trashed(std::string(sw::kReplacedTrashCategory));

        sw::recover_interrupted_switches(w.launcher.state());
        EXPECT_FALSE(switch_leftovers(w.game_dir));
        if (c.finished) {
            EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "shared.txt"), "new shared");
            EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "new.txt"), "new file");
            EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "old-only.txt"), "old only");
            EXPECT_EQ(state_test::read_file(w.game_dir / "options.txt"), "fov:80\n");
            EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), trashed + 1);  // the player's options
        } else {
            EXPECT_EQ(folder_snapshot(w.game_dir), folder_before);
            EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), trashed);
        }
        // A second start finds nothing more to do.
        sw::recover_interrupted_switches(w.launcher.state());
        EXPECT_FALSE(switch_leftovers(w.game_dir));
    }
}

// A replaced file that cannot go to the trash is kept, never deleted; the next start moves it.
TEST(ModpackSwitch, AReplacedFileTheTrashRefusesIsKept) {
    SwitchWorld w;
    w.serve_new_version();
    fs::create_directories(w.launcher.trash());
    state_test::write_file(w.launcher.trash() / std::string(sw::kReplacedTrashCategory), "blocks the category folder");
    auto answer = sw::switch_modpack_version(w.request());
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "shared.txt"), "new shared");
    bool kept = false;
    for (const auto& [rel, content] : folder_snapshot(w.game_dir))
        if (rel.starts_with(".modpack-switch-old-") && content == "old shared") kept = true;
    EXPECT_TRUE(kept);

    // The answer does not say the copy is in the trash: it names it as kept.
    EXPECT_TRUE(answer->replaced_files.empty());
    EXPECT_EQ(answer->replaced_files_kept, std::vector<std::string>{"config/shared.txt"});

    fs::remove(w.launcher.trash() / std::string(sw::kReplacedTrashCategory));
    sw::recover_interrupted_switches(w.launcher.state());
    EXPECT_FALSE(switch_leftovers(w.game_dir));
    EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), 1u);
    EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "shared.txt"), "new shared");
}

// A Modrinth version's content files are known by the hashes its index names: a resource pack
// the player left as the installed version's index names it is replaced without a word, as is
// an override left as it shipped; the options the player edited are named and trashed.
TEST(ModpackSwitch, AModrinthVersionsFilesAreKnownByItsOverridesAndIndexHashes) {
    SwitchWorld w;  // its fake serves the Modrinth API, the files and the archives too
    utils::Endpoints::set("modrinth_api", w.cf.server().base_url());
    // The loopback fake stands for the hosts a Modrinth pack may download its files from.
    struct LoopbackFetches {
        LoopbackFetches() { utils::Endpoints::set_loopback_fetches_allowed(true); }
        ~LoopbackFetches() { utils::Endpoints::set_loopback_fetches_allowed(false); }
    } loopback;
    const auto serve = [&](const std::string& id, const std::string& look, const std::vector<ZipEntry>& overrides) {
        const std::string look_path = "/cdn/" + id + "/look.zip";
        w.cf.server().route("GET", look_path, Response::bytes(look));
        Json file = pack_world::index_file("resourcepacks/look.zip", sha1_of(look), w.cf.server().url(look_path));
        file["fileSize"] = look.size();
        const std::string zip =
            pack_world::mrpack("Pack", Json::array({file}), overrides, Json{{"minecraft", "1.20.1"}, {"forge", "47.1.0"}});
        const std::string zip_path = "/packs/" + id + ".mrpack";
        w.cf.server().route("GET", zip_path, Response::bytes(zip));
        auto version = fakes::FakeModrinth::version(id, "pack", sha1_of(zip));
        version.files[0].hashes.sha512.reset();
        version.files[0].url = w.cf.server().url(zip_path);
        w.cf.server().route("GET", "/v2/version/" + id, Response::json(jr::to_text(version)));
        return version.files[0].url;
    };
    serve("v1", "look 1", {{"overrides/options.txt", "fov:70\n"}, {"overrides/config/shared.txt", "old shared"}});
    const auto url = serve("v2", "look 2", {{"overrides/options.txt", "fov:80\n"}, {"overrides/config/shared.txt", "new shared"}});
    ASSERT_TRUE(w.launcher.manager().modify_profile(w.profile_id, [](ps::Profile& p) {
        p.modpack_info = ps::ModPackInfo{ps::ModPackSource{ps::ModPackSource::Modrinth{"pack", "v1"}}, std::nullopt};
    }));
    state_test::write_file(w.game_dir / "options.txt", "fov:90\n");
    state_test::write_file(w.game_dir / "resourcepacks" / "look.zip", "look 1");

    auto answer = sw::switch_modpack_version(
        sw::ModpackSwitchRequest{url, ps::ModPackSource{ps::ModPackSource::Modrinth{"pack", "v2"}}, w.profile_id});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->replaced_files, std::vector<std::string>{"options.txt"});
    EXPECT_TRUE(answer->replaced_files_kept.empty());
    EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), 1u);
    EXPECT_EQ(state_test::read_file(w.game_dir / "options.txt"), "fov:80\n");
    EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "shared.txt"), "new shared");
    EXPECT_EQ(state_test::read_file(w.game_dir / "resourcepacks" / "look.zip"), "look 2");
    EXPECT_TRUE(w.temp_empty());
}

TEST(ModpackSwitch, ChangesMadeWhileTheDownloadRunsSurvive) {
    SwitchWorld w;
    const auto zip = w.serve_new_version();
    auto gate = w.cf.server().gate();
    w.cf.server().route("GET", "/packs/pack.zip", Response::bytes(zip).held_by(gate));
    auto running = std::async(std::launch::async, [&] { return sw::switch_modpack_version(w.request()); });
    ASSERT_TRUE(gate->wait_arrivals(1));
    ps::Mod added;
    added.display_name = "added meanwhile";
    added.source.value = ps::ModSource::Local{"late.jar"};
    ASSERT_TRUE(w.launcher.manager().modify_profile(w.profile_id, [&](ps::Profile& p) { p.mods.push_back(added); }));
    ASSERT_TRUE(w.launcher.manager().add_playtime(w.profile_id, 120));
    gate->open();
    auto answer = running.get();
    ASSERT_TRUE(answer) << answer.error().message();
    const auto p = w.profile();
    EXPECT_EQ(p.playtime_seconds, 120u);
    ASSERT_EQ(p.mods.size(), 22u);
    EXPECT_EQ(*p.mods[3].display_name, "added meanwhile");
}

TEST(ModpackSwitch, CommandReadsItsArgument) {
    auto bad = commands::modrinth_commands::switch_modpack_version_command(
        nlohmann::json{{"request", {{"download_url", 5}}}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("invalid args `request`"), std::string::npos) << bad.error().message();
}

}  // namespace mpswitch
}  // namespace
