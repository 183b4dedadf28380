// Switching a modpack profile to another pack version: a whole State in a temporary root with
// the real "app.db" and profile manager, FakeCurseForge and FakeModrinth on 127.0.0.1, pack
// archives made by the test. A failed switch leaves the profile and its folder as they were.
#include "commands/modpack_switch.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_args.hpp"
#include "commands/curseforge_commands.hpp"
#include "commands/launcher_fixture.hpp"
#include "commands/modrinth_commands.hpp"
#include "commands/mrpack_import.hpp"
#include "commands/pack_world.hpp"
#include "commands/profile_files_command.hpp"
#include "commands/profile_launch_command.hpp"
#include "fakes/command_call.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/scoped_env.hpp"
#include "main/command_dispatcher.hpp"
#include "minecraft/forge/forge_test_support.hpp"
#include "state/state_test_support.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "sync/account_pack.hpp"
#include "sync/engine.hpp"
#include "test_paths.hpp"
#include "support/ui_fixture.hpp"
#include "utils/endpoints.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/hash_utils.hpp"
#include "utils/instant.hpp"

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
                                              "replaced_files_kept", "not_replaced_files", "installed_files_unknown"}));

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

// ---- after a Play: the account pack's "config" link, and the player's own links ----

enum class Platform { Modrinth, CurseForge };

// The overrides of a pack version: config files the first Play moves into the account's
// settings, a folder a user sync pack links into its own master ("kubejs"), one another pack
// links to a folder of the player's ("resourcepacks"), and one the player links by hand
// ("shaderpacks").
std::vector<ZipEntry> overrides_of(const std::string& v, bool newer) {
    std::vector<ZipEntry> out{{"overrides/config/cliff/common.json5", "{ pack: \"" + v + "\" }\n"},
                              {"overrides/config/cliff/client.toml", "fov = 70 # " + v + "\n"},
                              {"overrides/config/ridge.cfg", "ridge " + v + "\n"},
                              {"overrides/config/same.txt", "the same in both\n"},
                              {"overrides/kubejs/startup.js", "// " + v + "\n"},
                              {"overrides/resourcepacks/look.txt", "look " + v + "\n"},
                              {"overrides/shaderpacks/readme.txt", "shader " + v + "\n"}};
    if (newer) out.push_back({"overrides/config/cliff/new-in-2.toml", "new = true\n"});
    return out;
}

// The launcher's profiles folder on a file system of its own, as a player who moved it to a
// second disk, while the account's settings stay on the launcher's: a link to a folder on the
// memory file system where that is another file system than the launcher root's, else a memory
// file system mounted there (which needs root); `made` is false when neither can be had.
struct ProfilesOnTheirOwnDisk {
    fs::path at;
    std::optional<fs_fixture::TempDir> elsewhere;
    bool mounted = false;
    bool made = false;

    explicit ProfilesOnTheirOwnDisk(const fs::path& profiles, const fs::path& launcher_root) : at(profiles) {
        struct stat root {}, shm {};
        std::error_code ec;
        if (::stat(launcher_root.c_str(), &root) == 0 && ::stat("/dev/shm", &shm) == 0 && root.st_dev != shm.st_dev &&
            ::access("/dev/shm", W_OK) == 0) {
            elsewhere.emplace(fs::path("/dev/shm"));
            fs::remove_all(at, ec);
            fs::create_directory_symlink(elsewhere->path(), at, ec);
            made = !ec;
            return;
        }
        fs::create_directories(at, ec);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64m") == 0;
        made = mounted;
    }
    ~ProfilesOnTheirOwnDisk() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
};

// A launcher where a modpack was installed at 1.0.0 through the platform's own install command,
// with 2.0.0 served beside it, Modrinth's or CurseForge's; the fakes, the archives and the
// files on 127.0.0.1. `profiles_apart`: the profiles folder on a file system of its own (the
// world is left without a profile when that cannot be had).
struct PlayedWorld : pack_world::LauncherWorld {
    std::optional<ProfilesOnTheirOwnDisk> apart;
    Platform platform;
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge cf;
    fakes::FakeServer cdn;
    base::Uuid account = *base::Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    base::Uuid profile_id;
    fs::path game_dir;
    std::string urls[3];
    std::string zips[3];

    explicit PlayedWorld(Platform p, bool profiles_apart = false) : platform(p) {
        utils::Endpoints::set_loopback_fetches_allowed(true);
        if (profiles_apart && !apart.emplace(profiles(), launcher.root()).made) return;
        for (int n : {1, 2}) urls[n] = serve(n);
        auto installed = platform == Platform::Modrinth
                             ? commands::mrpack_import::download_and_install_modrinth_modpack_command(
                                   {{"projectId", "ridge"}, {"versionId", "r1"}, {"fileName", "Ridge.mrpack"}, {"downloadUrl", urls[1]}})
                             : commands::curseforge_commands::download_and_install_curseforge_modpack_command(
                                   {{"projectId", kPack}, {"fileId", kInstalledFile}, {"fileName", "Cliff Pack"}, {"downloadUrl", urls[1]}});
        EXPECT_TRUE(installed) << installed.error().message();
        if (!installed) return;
        profile_id = *base::Uuid::parse(installed->get<std::string>());
        game_dir = *launcher.manager().get_profile_instance_path(profile_id);
    }
    ~PlayedWorld() { utils::Endpoints::set_loopback_fetches_allowed(false); }

    // Version n's archive, served where the platform's record of it says.
    std::string serve(int n) {
        const std::string v = std::to_string(n) + ".0.0";
        const auto overrides = overrides_of(v, n == 2);
        if (platform == Platform::Modrinth) {
            const std::string zip = pack_world::mrpack("Ridge", Json::array(), overrides, Json{{"minecraft", "1.20.1"}});
            zips[n] = zip;
            const std::string path = "/data/ridge/versions/r" + std::to_string(n) + "/ridge-" + v + ".mrpack";
            cdn.route("GET", path, Response::bytes(zip));
            auto version = fakes::FakeModrinth::version("r" + std::to_string(n), "ridge", sha1_of(zip));
            version.files[0].url = cdn.url(path);
            version.files[0].hashes.sha512 = pack_world::sha512(zip);
            version.files[0].size = zip.size();
            modrinth.add_version(version);
            return version.files[0].url;
        }
        const Json manifest = {{"minecraft", {{"version", "1.20.1"}, {"modLoaders", Json::array()}}},
                               {"manifestType", "minecraftModpack"},
                               {"manifestVersion", 1},
                               {"name", "Cliff Pack"},
                               {"files", Json::array()}};
        std::vector<ZipEntry> entries{{"manifest.json", manifest.dump()}};
        entries.insert(entries.end(), overrides.begin(), overrides.end());
        const std::string zip = forge_test::make_zip(entries);
        zips[n] = zip;
        const std::string path = "/packs/cliff-" + v + ".zip";
        cf.server().route("GET", path, Response::bytes(zip));
        const std::uint32_t file = n == 1 ? kInstalledFile : kNewFile;
        Json record = fakes::curseforge::file_value(file, kPack, 1);
        record["displayName"] = "Cliff Pack " + v;
        record["downloadUrl"] = cf.server().url(path);
        record["fileLength"] = zip.size();
        record["hashes"] = Json::array({{{"value", sha1_of(zip)}, {"algo", 1}}});
        cf.set_file(kPack, file, Json{{"data", record}}.dump());
        return cf.server().url(path);
    }
    // The installed version's record answers with an error: what it shipped cannot be had.
    void lose_installed_version() {
        if (platform == Platform::Modrinth) modrinth.server.route("GET", "/v2/version/r1", Response::status_only(404));
        else cf.answer("GET", "/v1/mods/4000/files/4001", {Response::status_only(500)});
    }

    const std::string& served_zip(int n) const { return zips[n]; }
    ps::Profile profile() { return launcher.manager().get_profile(profile_id).value(); }
    sw::ModpackSwitchRequest to_version_2() const {
        if (platform == Platform::Modrinth)
            return {urls[2], ps::ModPackSource{ps::ModPackSource::Modrinth{"ridge", "r2"}}, profile_id};
        return {urls[2], ps::ModPackSource{ps::ModPackSource::CurseForge{kPack, kNewFile}}, profile_id};
    }

    // The sync packs' step of a launch for the account, then their step after the game: what a
    // Play does to the instance besides running the game.
    void play() { play(profile_id, account); }
    void play(const base::Uuid& id, const base::Uuid& as) {
        auto before = sync_packs::engine::SyncEngine::prepare_for_launch(launcher.manager().get_profile(id).value(), as);
        ASSERT_TRUE(before) << before.error().message();
        auto after = sync_packs::engine::SyncEngine::write_back_after_exit(id);
        ASSERT_TRUE(after) << after.error().message();
    }
    // The first Play, then the player's edit of one config file ("ridge.cfg"), which the Play
    // made a file of the account's settings.
    void play_and_edit() {
        play();
        state_test::write_file(game_dir / "config" / "ridge.cfg", "ridge as I like it\n");
    }
    // A plain profile of the launcher beside the pack's, in the folder `path` of the profiles.
    base::Uuid another_profile(const std::string& name, const std::string& path) {
        ps::Profile p;
        p.name = name;
        p.path = path;
        p.game_version = "1.20.1";
        p.loader = ps::ModLoader::Vanilla;
        EXPECT_TRUE(launcher.manager().create_profile(p));
        return p.id;
    }
    fs::path dir_of(const base::Uuid& id) { return launcher.manager().get_profile_instance_path(id).value(); }
    // The account's settings folder, which the instance's "config" leads to after a Play.
    fs::path account_config() const {
        return sync_packs::account_pack::account_dir(sync_packs::account_pack::account_key(account)) / "config";
    }
    // A user sync pack with one folder target, its master its own or a folder of the player's.
    base::Uuid pack_linking(const std::string& path, std::optional<fs::path> external) {
        auto& store = *launcher.state().sync_pack_manager;
        auto made = store.create_pack("Shares " + path, std::nullopt, std::nullopt);
        EXPECT_TRUE(made) << made.error().message();
        sync_packs::model::SyncTarget target{base::Uuid::new_v4(), path, true,
                                             sync_packs::model::SyncTargetKind{sync_packs::model::SyncTargetKind::DirLink{}},
                                             std::nullopt};
        if (external) target.external_path = external->string();
        EXPECT_TRUE(store.upsert_target(made->id, target));
        return made->id;
    }
    void subscribe(std::vector<base::Uuid> packs) {
        ASSERT_TRUE(launcher.manager().modify_profile(profile_id, [&](ps::Profile& p) { p.sync_pack_ids = packs; }));
    }
    // Whether the switch to 2.0.0 has put a config file of its own into the account's settings.
    bool a_new_config_file_is_in_place() const { return fs::exists(account_config() / "cliff" / "new-in-2.toml"); }
    // Runs the switch to 2.0.0 and lays the instance folder and the account's settings back as
    // they were at the first step `at` accepts, the profile as stored before the switch unless
    // `saved`: what a process that ended at that step leaves for the next start.
    [[nodiscard]] bool cut_switch_at(const std::function<bool(std::string_view)>& at, bool saved) {
        const auto before = profile();
        const state_test::TempDir frozen;
        const auto how = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
        bool taken = false;
        sw::testing::set_switch_pause([&](std::string_view step) {
            if (taken || !at(step)) return;
            taken = true;
            fs::copy(game_dir, frozen / "game", how);
            fs::copy(account_config(), frozen / "config", how);
        });
        auto answer = sw::switch_modpack_version(to_version_2());
        sw::testing::set_switch_pause({});
        if (!answer) ADD_FAILURE() << answer.error().message();
        if (!answer || !taken) return false;
        fs::remove_all(game_dir);
        fs::remove_all(account_config());
        fs::copy(frozen / "game", game_dir, how);
        fs::copy(frozen / "config", account_config(), how);
        if (!saved && !launcher.manager().update_profile(profile_id, before)) return false;
        return switch_leftovers(game_dir);
    }
    Result<nlohmann::json> link_by_hand(const std::string& rel, const fs::path& target) {
        return commands::profile_command::add_profile_symlink(
            {{"params", {{"profile_id", profile_id.to_string()}, {"relative_path", rel}, {"external_path", target.string()}}}});
    }
};

// A world whose profiles folder could not be put on a file system of its own: its case is left
// out, and says so.
bool skipped_apart(const PlayedWorld& w) {
    if (!w.apart || w.apart->made) return false;
    std::cerr << "[  SKIPPED ] no second file system for the profiles folder here (no /dev/shm apart, not root)\n";
    return true;
}

// Whether a switch left anything of its own below the folder: its staging or backup folder, its
// journal, or a copy or a folder set aside beside a file it wrote.
bool leftovers_below(const fs::path& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".modpack-switch") || name.starts_with(".switch-")) return true;
    }
    return false;
}

// The files of the trash's category by their own names, with their bytes.
std::multimap<std::string, std::string> trashed_files(const fs::path& trash, std::string_view category) {
    std::multimap<std::string, std::string> out;
    std::error_code ec;
    for (auto entry = fs::directory_iterator(trash / category, ec); !ec && entry != fs::directory_iterator(); ++entry)
        for (const auto& item : fs::directory_iterator(entry->path()))
            if (item.path().filename() != ".trashed_at") out.emplace(item.path().filename().string(), state_test::read_file(item.path()));
    return out;
}

// Every entry below the folder, links as "-> <target>" and not followed.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto rel = it->path().lexically_relative(dir).string();
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else out[rel] = it->is_regular_file() ? state_test::read_file(it->path()) : std::string("<dir>");
    }
    return out;
}

// A pack installed at 1.0.0 and played once: its "config" is now a link into the account's
// settings, which every profile of the account reads. The player edits one config file, links
// a config file and the shader folder to files of their own, and the profile runs two user
// sync packs: one links "kubejs" into its own master, one links "resourcepacks" to a folder of
// the player's. The switch to 2.0.0 puts every file the player left as 1.0.0 shipped it where
// the profile reads it (through the account pack's and the user pack's own links), names the
// edited one and keeps its copy in the trash, and names the files behind the player's links
// (theirs by hand, and the pack's link to their folder) as not replaced, leaving those as they
// were; the next Play reads the new files. When the installed version can no longer be fetched,
// every file replaced is named and the answer says the launcher could not tell. The UI's
// version dialog test reads the CurseForge answer from
// "ui/src/test/fixtures/modpack-switch-after-play-answer.json", kept equal to it here.
TEST(ModpackSwitchAfterAPlay, TheNewFilesGoWhereTheProfileReadsThemAndThePlayersLinksStay) {
    struct Case {
        const char* name;
        Platform platform;
        bool installed_gone;
        bool profiles_apart = false;
    };
    for (const Case c : {Case{"Modrinth", Platform::Modrinth, false}, Case{"CurseForge", Platform::CurseForge, false},
                         Case{"CurseForge, the installed version gone", Platform::CurseForge, true},
                         Case{"Modrinth, the installed version gone", Platform::Modrinth, true},
                         Case{"Modrinth, the profiles on their own disk", Platform::Modrinth, false, true},
                         Case{"CurseForge, the profiles on their own disk", Platform::CurseForge, false, true}}) {
        SCOPED_TRACE(c.name);
        PlayedWorld w(c.platform, c.profiles_apart);
        if (skipped_apart(w)) continue;
        ASSERT_FALSE(w.game_dir.empty());
        ASSERT_EQ(state_test::read_file(w.game_dir / "config" / "cliff" / "common.json5"), "{ pack: \"1.0.0\" }\n");
        const state_test::TempDir players;
        fs::create_directories(players / "looks");
        const base::Uuid own_master = w.pack_linking("kubejs", std::nullopt);
        const base::Uuid players_master = w.pack_linking("resourcepacks", players / "looks");
        w.subscribe({own_master, players_master});
        w.play();
        ASSERT_TRUE(fs::is_symlink(w.game_dir / "config"));
        ASSERT_EQ(fs::canonical(w.game_dir / "config"), fs::canonical(w.account_config()));
        ASSERT_TRUE(fs::is_symlink(w.game_dir / "kubejs"));
        ASSERT_TRUE(fs::is_symlink(w.game_dir / "resourcepacks"));
        ASSERT_EQ(state_test::read_file(players / "looks" / "look.txt"), "look 1.0.0\n");

        // The player's own: an edit, a config file and the shader folder linked to theirs.
        state_test::write_file(w.game_dir / "config" / "ridge.cfg", "ridge as I like it\n");
        state_test::write_file(players / "client.toml", "fov = 110 # mine\n");
        state_test::write_file(players / "shaders" / "readme.txt", "my shader notes\n");
        ASSERT_TRUE(w.link_by_hand("config/cliff/client.toml", players / "client.toml"));
        ASSERT_TRUE(w.link_by_hand("shaderpacks", players / "shaders"));
        const auto players_before = tree_of(players.path());
        if (c.installed_gone) w.lose_installed_version();
        const auto trashed_before = w.launcher.trashed(std::string(sw::kReplacedTrashCategory));

        const auto dispatcher = app::CommandDispatcher::with_launcher_commands();
        const auto request = w.to_version_2();
        const auto answer = fakes::dispatch_and_wait(*dispatcher, "switch_modpack_version_command",
                                                     {{"request", Json::parse(jr::to_text(request))}});
        ASSERT_TRUE(answer.ok) << answer.text;
        const Json got = Json::parse(answer.text);

        // Written where the profile reads them: the account's settings and the user pack's master.
        const fs::path config = w.account_config();
        EXPECT_EQ(state_test::read_file(config / "cliff" / "common.json5"), "{ pack: \"2.0.0\" }\n");
        EXPECT_EQ(state_test::read_file(config / "cliff" / "new-in-2.toml"), "new = true\n");
        EXPECT_EQ(state_test::read_file(config / "ridge.cfg"), "ridge 2.0.0\n");
        EXPECT_EQ(state_test::read_file(config / "same.txt"), "the same in both\n");
        EXPECT_EQ(state_test::read_file(*sync_packs::paths::master_path_for(own_master, "kubejs") / "startup.js"), "// 2.0.0\n");
        for (const char* link : {"config", "kubejs", "resourcepacks", "shaderpacks"})
            EXPECT_TRUE(fs::is_symlink(w.game_dir / link)) << link;
        // The player's links and what they lead to, as they were.
        EXPECT_TRUE(fs::is_symlink(config / "cliff" / "client.toml"));
        EXPECT_EQ(tree_of(players.path()), players_before);
        EXPECT_EQ(got["not_replaced_files"], Json::array({"config/cliff/client.toml", "resourcepacks/look.txt", "shaderpacks/readme.txt"}))
            << answer.text;
        if (c.installed_gone) {
            // Nothing tells the player's files from the pack's: every file replaced is named.
            EXPECT_EQ(got["installed_files_unknown"], true);
            EXPECT_EQ(got["replaced_files"], Json::array({"config/cliff/common.json5", "config/ridge.cfg", "kubejs/startup.js"}))
                << answer.text;
            EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), trashed_before + 3);
        } else {
            EXPECT_EQ(got["installed_files_unknown"], false);
            EXPECT_EQ(got["replaced_files"], Json::array({"config/ridge.cfg"})) << answer.text;
            EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), trashed_before + 1);
        }
        EXPECT_EQ(got["replaced_files_kept"], Json::array());
        // The player's edit is in the trash under its own name.
        const auto trashed = trashed_files(w.launcher.trash(), sw::kReplacedTrashCategory);
        EXPECT_EQ(trashed.count("ridge.cfg"), 1u);
        if (trashed.count("ridge.cfg") == 1) {
            EXPECT_EQ(trashed.find("ridge.cfg")->second, "ridge as I like it\n");
        }
        for (const fs::path& folder : {w.game_dir, config, *sync_packs::paths::master_path_for(own_master, "kubejs")})
            EXPECT_FALSE(leftovers_below(folder)) << folder;

        // The next Play reads the new files through the same links, and its sync undoes nothing.
        w.play();
        EXPECT_EQ(fs::canonical(w.game_dir / "config"), fs::canonical(config));
        EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "cliff" / "common.json5"), "{ pack: \"2.0.0\" }\n");
        EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "ridge.cfg"), "ridge 2.0.0\n");
        EXPECT_EQ(state_test::read_file(w.game_dir / "kubejs" / "startup.js"), "// 2.0.0\n");
        EXPECT_EQ(state_test::read_file(w.game_dir / "config" / "cliff" / "client.toml"), "fov = 110 # mine\n");
        EXPECT_EQ(tree_of(players.path()), players_before);

        if (c.platform == Platform::CurseForge && !c.installed_gone)
            test_support::expect_ui_fixture("modpack-switch-after-play-answer.json", nlohmann::ordered_json::parse(answer.text));
    }
}

// A game of the profile: a real child of the process manager, as a launch leaves it.
struct RunningGame {
    state::ProcessManager& processes;
    base::Uuid profile_id;
    base::Uuid id;
    RunningGame(state::ProcessManager& manager, const base::Uuid& profile, const fs::path& dir)
        : processes(manager), profile_id(profile) {
        state::StartProcessRequest game;
        game.profile_id = profile;
        game.command.program = "/bin/sh";
        game.command.args = {"-c", "sleep 60"};
        game.command.working_dir = dir;
        game.profile_name = "Cliff Pack";
        auto started = processes.start_process(game);
        EXPECT_TRUE(started) << started.error().message();
        if (started) id = *started;
    }
    ~RunningGame() {
        EXPECT_TRUE(processes.stop_process(id));
        // Its end is handled on the manager's own threads: the record goes once it is through.
        for (int i = 0; i < 600 && !processes.get_process_metadata_by_profile(profile_id).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(processes.get_process_metadata_by_profile(profile_id).empty());
    }
};

// What holds the folders the switch would write gets them as it is: the game of the profile
// (running before the switch, or started while its files downloaded), a sync of the account
// pack (its lock held), or the account pack's link led elsewhere once a file was in place (as
// another run of the sync repoints it): the switch is refused or undone, the player's edit and
// the account's settings, the instance folder and the profile as they were. The refusal of a
// game says so in words the dialog turns into the player's language.
TEST(ModpackSwitchAfterAPlay, RefusedOrUndoneWhileTheGameOrASyncHoldsTheFolders) {
    struct Case {
        const char* name;
        std::string error;
        bool profiles_apart = false;
    };
    const std::vector<Case> cases = {
        {"the game runs", "Cannot switch the modpack of profile 'Cliff Pack' while its game is running"},
        {"a game starts while the pack downloads", "Cannot switch the modpack of profile 'Cliff Pack' while its game is running"},
        {"a sync of the account pack runs", "is busy: a sync of its files is running"},
        {"the link leads elsewhere once a file is in place", "no longer leads to"},
        {"the link leads elsewhere once a file is in place", "no longer leads to", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.profiles_apart ? ", the profiles on their own disk" : ""));
        const std::string name = c.name;
        PlayedWorld w(Platform::CurseForge, c.profiles_apart);
        if (skipped_apart(w)) continue;
        ASSERT_FALSE(w.game_dir.empty());
        w.play_and_edit();
        fs::create_directories(w.game_dir / "crash-reports");  // as the start of a game makes it
        const auto config_before = tree_of(w.account_config());
        const auto folder_before = tree_of(w.game_dir);
        const auto profile_before = jr::to_text(w.profile());
        const auto trashed_before = w.launcher.trashed(std::string(sw::kReplacedTrashCategory));
        auto& processes = *w.launcher.state().process_manager;
        const state_test::TempDir elsewhere;

        std::optional<RunningGame> game;
        std::shared_ptr<std::timed_mutex> sync_lock;
        std::shared_ptr<fakes::Gate> gate;
        if (name == "the game runs") game.emplace(processes, w.profile_id, w.game_dir);
        if (name == "a sync of the account pack runs") {
            sync_lock = w.launcher.state().sync_pack_manager->lock_for(sync_packs::account_pack::ACCOUNT_PACK_ID);
            sync_lock->lock();
            sync_packs::engine::testing::set_lock_wait(std::chrono::milliseconds(100));
        }
        if (name == "a game starts while the pack downloads") {
            gate = w.cf.server().gate();
            w.cf.server().route("GET", "/packs/cliff-2.0.0.zip", Response::bytes(w.served_zip(2)).held_by(gate));
        }
        if (name == "the link leads elsewhere once a file is in place")
            sw::testing::set_switch_pause([&](std::string_view step) {
                // Once a new config file went into the account's settings and the player's edit
                // was replaced there, before the later of the two is checked.
                if (step != "moved" || !fs::exists(w.account_config() / "cliff" / "new-in-2.toml") ||
                    state_test::read_file(w.account_config() / "ridge.cfg") != "ridge 2.0.0\n")
                    return;
                fs::remove(w.game_dir / "config");
                fs::create_directory_symlink(elsewhere.path(), w.game_dir / "config");
            });
        auto running = std::async(std::launch::async, [&] { return sw::switch_modpack_version(w.to_version_2()); });
        if (gate) {
            ASSERT_TRUE(gate->wait_arrivals(1));
            game.emplace(processes, w.profile_id, w.game_dir);
            gate->open();
        }
        const auto answer = running.get();
        sw::testing::set_switch_pause({});
        if (sync_lock) {
            sync_lock->unlock();
            sync_packs::engine::testing::set_lock_wait(std::chrono::seconds(5));
        }
        game.reset();
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().message().find(c.error), std::string::npos) << answer.error().message();
        if (name == "the game runs") {
            EXPECT_TRUE(w.cf.server().requests_to("/packs/cliff-2.0.0.zip").empty()) << "refused before the download";
        }
        if (fs::is_symlink(w.game_dir / "config") && fs::read_symlink(w.game_dir / "config") == elsewhere.path()) {
            fs::remove(w.game_dir / "config");
            fs::create_directory_symlink(w.account_config(), w.game_dir / "config");
        }
        EXPECT_EQ(tree_of(w.account_config()), config_before);
        EXPECT_EQ(tree_of(w.game_dir), folder_before);
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        EXPECT_EQ(jr::to_text(w.profile()), profile_before);
        EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), trashed_before);
    }
}

// A switch after a Play whose process ended between two of its steps: the instance folder and
// the account's settings as they lay at that moment, the profile as stored then. The next start
// takes back what it wrote into the account's settings (reached from there, not through the
// instance's link), or finishes it once the profile holds the new version. A record naming a
// place that is no sync pack's folder moves nothing there and keeps what it set aside.
TEST(ModpackSwitchAfterAPlay, ASwitchThatDiedIsTakenBackInTheAccountsSettingsToo) {
    struct Case {
        const char* step;
        bool finished;
        bool foreign_record = false;
        bool profiles_apart = false;
        bool on_the_edit = false;  // the step of the player's edited file, else one once a new file is in place
    };
    for (const Case c : {Case{"placed", false}, Case{"applied", false}, Case{"saved", true},
                         Case{"applied", false, true}, Case{"copied", false, false, true, true},
                         Case{"set aside", false, false, true, true}, Case{"moved", false, false, true, true},
                         Case{"placed", false, false, true}, Case{"saved", true, false, true},
                         Case{"committed", true, false, true}}) {
        SCOPED_TRACE(std::string(c.step) + (c.on_the_edit ? " the player's edit" : "") +
                     (c.foreign_record ? ", a record naming another folder" : "") +
                     (c.profiles_apart ? ", the profiles on their own disk" : ""));
        PlayedWorld w(Platform::Modrinth, c.profiles_apart);
        if (skipped_apart(w)) continue;
        ASSERT_FALSE(w.game_dir.empty());
        w.play_and_edit();
        const fs::path config = w.account_config();
        const auto config_before = tree_of(config);
        const auto folder_before = tree_of(w.game_dir);
        // Where the write of the player's edited file stands: its copy beside it, the edit set
        // aside (no file at its place), the new file in its place.
        const auto edit_reached = [&](std::string_view step) {
            if (step == "set aside") return !fs::exists(config / "ridge.cfg");
            if (step == "moved") return state_test::read_file(config / "ridge.cfg") == "ridge 2.0.0\n";
            for (const auto& [rel, content] : tree_of(config))
                if (rel.starts_with(".switch-copy-") && content == "ridge 2.0.0\n") return true;
            return false;
        };
        ASSERT_TRUE(w.cut_switch_at(
            [&](std::string_view step) {
                return step == c.step && (c.on_the_edit ? edit_reached(step) : w.a_new_config_file_is_in_place());
            },
            c.finished));
        const auto how = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
        const state_test::TempDir foreign;
        if (c.foreign_record) {
            // The record of the switch names a folder of no pack where the config files went.
            fs::copy(config, foreign / "config", how);
            for (const auto& e : fs::directory_iterator(w.game_dir)) {
                if (!e.path().filename().string().ends_with(".journal")) continue;
                std::string text = state_test::read_file(e.path());
                for (std::size_t at; (at = text.find(config.string())) != std::string::npos;)
                    text.replace(at, config.string().size(), (foreign / "config").string());
                state_test::write_file(e.path(), text);
            }
        }
        const auto foreign_before = tree_of(foreign.path());
        const std::size_t trashed = w.launcher.trashed(std::string(sw::kReplacedTrashCategory));

        sw::recover_interrupted_switches(w.launcher.state());
        if (c.foreign_record) {
            EXPECT_EQ(tree_of(foreign.path()), foreign_before) << "nothing moved in a folder of no pack";
            EXPECT_TRUE(switch_leftovers(w.game_dir)) << "what was set aside is kept";
            continue;
        }
        EXPECT_FALSE(switch_leftovers(w.game_dir));
        if (c.finished) {
            EXPECT_EQ(state_test::read_file(config / "cliff" / "common.json5"), "{ pack: \"2.0.0\" }\n");
            EXPECT_EQ(state_test::read_file(config / "ridge.cfg"), "ridge 2.0.0\n");
            EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), trashed + 1);  // the player's edit
            EXPECT_FALSE(leftovers_below(config));
        } else {
            EXPECT_EQ(tree_of(config), config_before);
            EXPECT_EQ(tree_of(w.game_dir), folder_before);
            EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), trashed);
        }
    }
}

// An entry of the endpoints table pointed elsewhere while this lives.
struct ScopedEndpoint {
    std::string name;
    std::string previous = utils::Endpoints::get(name);
    ScopedEndpoint(std::string n, const std::string& value) : name(std::move(n)) { utils::Endpoints::set(name, value); }
    ScopedEndpoint(const ScopedEndpoint&) = delete;
    ScopedEndpoint& operator=(const ScopedEndpoint&) = delete;
    ~ScopedEndpoint() { utils::Endpoints::set(name, previous); }
};

// Plays of the world's profiles as the Play button and a start handed over from the command line
// make them, signed in with the world's account, with the game's version list served by the
// world's fake CDN as an error (held until `gate` opens, when one is given): every launch task
// ends there, before it touches an instance folder.
struct Plays {
    PlayedWorld& w;
    ScopedEndpoint meta{"mojang_meta", w.cdn.base_url()};

    explicit Plays(PlayedWorld& world, std::shared_ptr<fakes::Gate> gate = nullptr) : w(world) {
        w.cdn.route("GET", "/mc/game/version_manifest.json",
                    gate ? Response::status_only(404).held_by(gate) : Response::status_only(404));
        state::Credentials player;
        player.id = w.account;
        player.username = "Steve";
        player.access_token = "mc-token";
        player.refresh_token = "refresh";
        player.expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
        player.mc_access_token_expires = player.expires;
        player.active = true;
        EXPECT_TRUE(w.launcher.state().minecraft_account_manager->update_or_insert(player));
    }

    Result<nlohmann::json> play(const base::Uuid& id) {
        return commands::profile_command::launch_profile(Json{{"id", id.to_string()}});
    }
    Result<nlohmann::json> play_handed_over(const base::Uuid& id) {
        return commands::profile_command::launch_profile_with_overrides(
            Json{{"profileRef", id.to_string()}, {"overrides", Json::object()}, {"localMods", Json::array()}});
    }
    bool launching(const base::Uuid& id) { return w.launcher.state().process_manager->has_launching_process(id); }
    // Waits (real time, bounded) until the profile's launch task has ended.
    bool ended(const base::Uuid& id) {
        for (int i = 0; i < 1000 && launching(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !launching(id);
    }
};

std::string outcome(const Result<nlohmann::json>& r) { return r ? std::string("launched") : r.error().message(); }

// Two profiles of one account, both played once: their "config" folders lead to one copy of the
// account's settings. While the other one's game runs, or while it launches, a switch of the
// pack's profile would write settings that game has read and writes back as it quits: the switch
// is refused before its download, nothing written, and the dialog's query names the profile
// that holds it; once that game is gone, the switch goes through. The game of a profile of
// another account, whose "config" leads to that account's settings, keeps no switch out.
TEST(ModpackSwitchAfterAPlay, RefusedWhileTheGameOfAProfileSharingItsSettingsRunsOrLaunches) {
    struct Case {
        const char* name;
        bool shares;
        bool launches;
    };
    for (const Case c : {Case{"Vanilla+ of the same account runs", true, false},
                         Case{"Vanilla+ of the same account launches", true, true},
                         Case{"Vanilla+ of another account runs", false, false}}) {
        SCOPED_TRACE(c.name);
        PlayedWorld w(Platform::CurseForge);
        ASSERT_FALSE(w.game_dir.empty());
        w.play();
        const base::Uuid other = w.another_profile("Vanilla+", "vanilla-plus");
        w.play(other, c.shares ? w.account : *base::Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"));
        ASSERT_TRUE(fs::is_symlink(w.dir_of(other) / "config"));
        ASSERT_EQ(fs::canonical(w.dir_of(other) / "config") == fs::canonical(w.account_config()), c.shares);
        state_test::write_file(w.game_dir / "config" / "ridge.cfg", "ridge as I like it\n");
        const auto config_before = tree_of(w.account_config());
        const auto folder_before = tree_of(w.game_dir);
        const auto profile_before = jr::to_text(w.profile());
        const auto trashed_before = w.launcher.trashed(std::string(sw::kReplacedTrashCategory));

        const auto gate = w.cdn.gate();
        Plays plays(w, gate);
        std::optional<RunningGame> game;
        if (c.launches) {
            ASSERT_TRUE(plays.play(other));
            ASSERT_TRUE(gate->wait_arrivals(1));  // its launch task waits for the version list
        } else {
            game.emplace(*w.launcher.state().process_manager, other, w.dir_of(other));
        }
        const auto dispatcher = app::CommandDispatcher::with_launcher_commands();
        const auto blockers = [&] {
            const auto a = fakes::dispatch_and_wait(*dispatcher, "get_modpack_switch_blockers_command",
                                                    {{"profileId", w.profile_id.to_string()}});
            EXPECT_TRUE(a.ok) << a.text;
            return a.ok ? Json::parse(a.text) : Json();
        };
        const Json free = {{"game_runs", false}, {"shared_with", Json::array()}};
        const Json held = {{"game_runs", false}, {"shared_with", Json::array({"Vanilla+"})}};
        EXPECT_EQ(blockers(), (c.shares ? held : free));

        auto answer = sw::switch_modpack_version(w.to_version_2());
        if (c.shares) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().message(),
                      "Other error: Cannot switch the modpack of profile 'Cliff Pack' while the game of profile 'Vanilla+' "
                      "is running: both read the settings the switch writes");
            EXPECT_TRUE(w.cf.server().requests_to("/packs/cliff-2.0.0.zip").empty()) << "refused before the download";
            EXPECT_EQ(tree_of(w.account_config()), config_before);
            EXPECT_EQ(tree_of(w.game_dir), folder_before);
            EXPECT_EQ(jr::to_text(w.profile()), profile_before);
            EXPECT_EQ(w.launcher.trashed(std::string(sw::kReplacedTrashCategory)), trashed_before);
            // That game is gone: nothing holds the switch any more.
            if (c.launches) {
                gate->open();
                ASSERT_TRUE(plays.ended(other));
            } else {
                game.reset();
            }
            EXPECT_EQ(blockers(), free);
            answer = sw::switch_modpack_version(w.to_version_2());
        }
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(state_test::read_file(w.account_config() / "cliff" / "common.json5"), "{ pack: \"2.0.0\" }\n");
        EXPECT_EQ(answer->replaced_files, std::vector<std::string>{"config/ridge.cfg"});
        game.reset();
    }
}

// A Play that comes while a switch runs, from the Play button (or a deep link, which plays
// through it) or a start handed over from the command line, is refused in words the page says
// in the player's language: of the switched profile, and of a profile of the same account whose
// "config" leads into the settings the switch writes; nothing of such a launch is stored or
// started. A Play already on its way when the switch began (its account's token renewal answered
// only then) is refused where it would record itself as launching. Once the switch is through,
// the profiles launch.
TEST(ModpackSwitchAfterAPlay, APlayWhileTheSwitchRunsIsRefusedAndGoesAfterIt) {
    struct Case {
        const char* step;
        bool on_its_way = false;
    };
    for (const Case c : {Case{"staged"}, Case{"placed"}, Case{"staged", true}}) {
        SCOPED_TRACE(std::string(c.step) + (c.on_its_way ? ", a Play on its way" : ""));
        PlayedWorld w(Platform::CurseForge);
        ASSERT_FALSE(w.game_dir.empty());
        w.play();
        const base::Uuid other = w.another_profile("Vanilla+", "vanilla-plus");
        w.play(other, w.account);
        Plays plays(w);
        const ScopedEndpoint login("microsoft_login", w.cdn.base_url());
        std::future<Result<nlohmann::json>> on_its_way;
        std::shared_ptr<fakes::Gate> renewal;
        if (c.on_its_way) {
            // The profile plays with an account of its own whose token is due: its renewal is
            // refused, once the gate opens, and the launch goes on with the active account.
            state::Credentials due;
            due.id = *base::Uuid::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc");
            due.username = "Alex";
            due.refresh_token = "refresh-alex";
            due.expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
            ASSERT_TRUE(w.launcher.state().minecraft_account_manager->update_or_insert(due));
            ASSERT_TRUE(w.launcher.manager().modify_profile(w.profile_id, [&](ps::Profile& p) { p.preferred_account_id = due.id; }));
            renewal = w.cdn.gate();
            w.cdn.route("POST", "/consumers/oauth2/v2.0/token",
                        Response::json(R"({"error":"invalid_grant"})", 400).held_by(renewal));
            on_its_way = std::async(std::launch::async, [&] { return plays.play(w.profile_id); });
            ASSERT_TRUE(renewal->wait_arrivals(1));
        }
        const auto stamped = w.profile().last_played;
        std::vector<std::string> refusals;
        bool launched_meanwhile = false;
        sw::testing::set_switch_pause([&](std::string_view at) {
            if (at != c.step || !refusals.empty()) return;
            if (c.on_its_way) {
                renewal->open();
                refusals.push_back(outcome(on_its_way.get()));
            } else {
                for (const auto& tried : {plays.play(w.profile_id), plays.play_handed_over(w.profile_id), plays.play(other)})
                    refusals.push_back(outcome(tried));
            }
            launched_meanwhile = plays.launching(w.profile_id) || plays.launching(other);
        });
        auto answer = sw::switch_modpack_version(w.to_version_2());
        sw::testing::set_switch_pause({});
        ASSERT_TRUE(answer) << answer.error().message();
        const std::string held = "Other error: Cannot launch profile 'Cliff Pack' while its modpack version is being switched";
        if (c.on_its_way) {
            EXPECT_EQ(refusals, std::vector<std::string>{held});
        } else {
            EXPECT_EQ(refusals, (std::vector<std::string>{
                                    held, held,
                                    "Other error: Cannot launch profile 'Vanilla+' while the modpack version of profile "
                                    "'Cliff Pack' is being switched: both read the settings the switch writes"}));
            EXPECT_EQ(w.profile().last_played, stamped) << "a refused Play stores nothing";
        }
        EXPECT_FALSE(launched_meanwhile);

        EXPECT_EQ(outcome(plays.play(w.profile_id)), "launched");
        EXPECT_EQ(outcome(plays.play(other)), "launched");
        EXPECT_TRUE(plays.ended(w.profile_id));
        EXPECT_TRUE(plays.ended(other));
    }
}

// The next start's recovery of a switch that died after a Play writes into the account's
// settings as the switch does: under the account pack's lock (while a sync holds it, the
// recovery waits for it, then leaves the switch for the next start with nothing moved) and
// holding the profile (a Play while it runs is refused). With the lock free, the next recovery
// takes the switch back, and the profile launches.
TEST(ModpackSwitchAfterAPlay, ARecoveryHoldsTheProfileAndTheAccountPacksLock) {
    PlayedWorld w(Platform::Modrinth);
    ASSERT_FALSE(w.game_dir.empty());
    w.play_and_edit();
    const fs::path config = w.account_config();
    const auto config_before = tree_of(config);
    const auto folder_before = tree_of(w.game_dir);
    ASSERT_TRUE(w.cut_switch_at([&](std::string_view step) { return step == "placed" && w.a_new_config_file_is_in_place(); },
                                false));
    const auto config_cut = tree_of(config);
    ASSERT_NE(config_cut, config_before);

    Plays plays(w);
    std::vector<std::string> refusals;
    sw::testing::set_switch_pause([&](std::string_view step) {
        if (step == "recovering") refusals.push_back(outcome(plays.play(w.profile_id)));
    });
    const auto lock = w.launcher.state().sync_pack_manager->lock_for(sync_packs::account_pack::ACCOUNT_PACK_ID);
    lock->lock();
    sync_packs::engine::testing::set_lock_wait(std::chrono::milliseconds(100));
    std::async(std::launch::async, [&] { sw::recover_interrupted_switches(w.launcher.state()); }).get();
    EXPECT_EQ(tree_of(config), config_cut) << "nothing moved while a sync holds the account pack";
    EXPECT_TRUE(switch_leftovers(w.game_dir)) << "left for the next start";
    lock->unlock();
    sync_packs::engine::testing::set_lock_wait(std::chrono::seconds(5));

    sw::recover_interrupted_switches(w.launcher.state());
    sw::testing::set_switch_pause({});
    const std::string held = "Other error: Cannot launch profile 'Ridge' while its modpack version is being switched";
    EXPECT_EQ(refusals, (std::vector<std::string>{held, held}));
    EXPECT_EQ(tree_of(config), config_before);
    EXPECT_EQ(tree_of(w.game_dir), folder_before);
    EXPECT_FALSE(switch_leftovers(w.game_dir));
    EXPECT_EQ(outcome(plays.play(w.profile_id)), "launched");
    EXPECT_TRUE(plays.ended(w.profile_id));
}

}  // namespace mpswitch
}  // namespace
