// The sync pack commands on a real launcher State ("app.db" in a temporary root), through the
// command dispatcher where the argument records matter, with the Modrinth fake, test-made jars
// and the shell's recording opener.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/launcher_fixture.hpp"
#include "commands/sync_pack_command.hpp"
#include "fakes/command_call.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/peak_memory.hpp"
#include "fakes/picture_bytes.hpp"
#include "fakes/png_bytes.hpp"
#include "fakes/recording_app_handle.hpp"
#include "main/command_dispatcher.hpp"
#include "state/processes/process_state.hpp"
#include "sync/engine.hpp"
#include "sync/release.hpp"
#include "state/state_test_support.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/account_pack.hpp"
#include "support/deep_tree.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/image_preview.hpp"
#include "utils/json_record.hpp"
#include "test_paths.hpp"
#include "support/ui_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace sp = commands::sync_pack_command;
namespace model = sync_packs::model;
namespace paths = sync_packs::paths;
using nlohmann::json;
using ps::ModLoader;
using ps::ModSource;

// A Modrinth mod file as the content browser sends it.
json payload(const std::string& project, const std::string& version, json game_versions = json::array({"1.20.1", "1.20.2"})) {
    // Each call invents a profile id that belongs to no stored profile, so the pack an entry lands
    // in comes from the command's own "pack_id". The names derive from the version: "v1" gives the
    // file "v1.jar" and the number "1.0.v1". The default game versions include the 1.20.1 that the
    // test profiles use.
    return {{"profile_id", base::Uuid::new_v4().to_string()},
            {"project_id", project},
            {"version_id", version},
            {"file_name", version + ".jar"},
            {"download_url", "https://cdn.modrinth.com/data/" + project + "/versions/" + version + "/" + version + ".jar"},
            {"content_type", "Mod"},
            {"source", "Modrinth"},
            {"content_name", "Mod " + project},
            {"version_number", "1.0." + version},
            {"loaders", {"fabric"}},
            {"game_versions", game_versions}};
}

// Gives each test its own launcher, dispatcher and folder for outside files. Tests arrange and
// check state through store() and launcher_.manager(), and run the behaviour under test through
// call(), ok() or fails(), which go through the dispatcher so that argument reading is covered as
// well.
class SyncPackCommands : public ::testing::Test {
protected:
    // The manager of the launcher's own State, so a change made here is what the next command
    // sees, without passing through the command's checks.
    state::SyncPackManager& store() { return *launcher_.state().sync_pack_manager; }
    // Waits for the command's answer, so a test can look at disk and database right after. The app
    // handle is passed along so that its recording opener catches what a command opens.
    fakes::CommandAnswer call(const std::string& cmd, json args = json::object()) {
        return fakes::dispatch_and_wait(*dispatcher_, cmd, std::move(args), "main", &app_);
    }
    // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
    // command marks the test as failed and gives back null, and the test goes on, so later
    // failures in the same test may only follow from the first one.
    json ok(const std::string& cmd, json args = json::object()) {
        auto a = call(cmd, std::move(args));
        EXPECT_TRUE(a.ok) << cmd << ": " << a.text;
        return a.ok ? a.json() : json();
    }
    std::string fails(const std::string& cmd, json args = json::object()) {
        auto a = call(cmd, std::move(args));
        EXPECT_FALSE(a.ok) << cmd << ": " << a.text;
        return a.text;
    }
    base::Uuid make_pack(const std::string& name = "P") { return store().create_pack(name, std::nullopt, std::nullopt).value().id; }
    // The path equals the name, so a test finds the instance at launcher_.profiles() / name. The
    // packs are attached through the profile manager and not through the command, so they are in
    // place without a sync or release run, and no link exists until a test calls
    // "sync_profile_now".
    base::Uuid make_profile(const std::string& name, const std::string& game = "1.20.1", ModLoader loader = ModLoader::Fabric,
                            std::vector<base::Uuid> packs = {}) {
        ps::Profile p;
        p.name = name;
        p.path = name;
        p.game_version = game;
        p.loader = loader;
        auto id = launcher_.manager().create_profile(p).value();
        if (!packs.empty()) {
            EXPECT_TRUE(launcher_.manager().set_profile_sync_packs(id, packs));
        }
        return id;
    }
    // The id is left as model::Mod makes it. Tests address the mods they add by that id, so keep
    // the returned object rather than building it again.
    static model::Mod modrinth_mod(const std::string& project, const std::string& version) {
        model::Mod m;
        m.display_name = "Mod " + project;
        m.source.value = ModSource::Modrinth{project, version, version + ".jar", "https://cdn.example/" + version + ".jar", std::nullopt};
        return m;
    }
    // The argument is pasted into the SQL text after FROM, so a caller may add a condition: the
    // subscriptions test passes "profile_sync_packs WHERE profile_id = '...'" to count the rows of
    // one profile. Pass nothing but text written in the tests.
    std::size_t row_count(const std::string& table) {
        auto pool = state::db::pool_of(launcher_.state().db);
        auto conn = pool->acquire().value();
        auto stmt = conn->prepare("SELECT COUNT(*) FROM " + table).value();
        (void)stmt.step();
        return static_cast<std::size_t>(stmt.column_int64(0));
    }

    // Members are destroyed in reverse order, so the launcher outlives the dispatcher and the app
    // handle that work with it. Keep it first.
    profile_test::Launcher launcher_;
    std::shared_ptr<app::CommandDispatcher> dispatcher_ = app::CommandDispatcher::with_launcher_commands();
    fakes::RecordingAppHandle app_;
    state_test::TempDir files_;
};

// ---- records ----

TEST_F(SyncPackCommands, UnreadableRecordsFailBeforeTheCommandRuns) {
    const auto pack = make_pack().to_string();
    struct Case {
        const char* cmd;
        json args;
        const char* message;
    };
    // Key spelling differs between records: the update record wants "pack_id" and treats "packId"
    // as missing, while the entry records want "packId". The other rows give a null where a
    // boolean belongs, a variant that does not exist ("Drop", "mods") and a text that is no UUID.
    // Each message fragment names the key or the kind of mistake.
    const std::vector<Case> cases = {
        {"update_sync_pack", {{"params", {{"name", "x"}}}}, "pack_id"},
        {"update_sync_pack", {{"params", {{"packId", pack}}}}, "pack_id"},
        {"delete_sync_pack", {{"params", {{"pack_id", pack}, {"detach_mode", "Drop"}}}}, "unknown variant"},
        {"add_sync_pack_target",
         {{"params", {{"pack_id", pack}, {"path", "config"}, {"enabled", nullptr}, {"kind", {{"type", "dir_link"}}}}}},
         "invalid type"},
        {"remove_sync_pack_entries", {{"entries", {{{"pack_id", pack}, {"kind", "mod"}, {"id", "x"}}}}}, "packId"},
        {"remove_sync_pack_entries", {{"entries", {{{"packId", pack}, {"kind", "mods"}, {"id", "x"}}}}}, "unknown variant"},
        {"remove_sync_pack_local_jar", {{"packId", "not-a-uuid"}, {"fileName", "a.jar"}}, "packId"},
    };
    for (const auto& c : cases) {
        const std::string text = fails(c.cmd, c.args);
        EXPECT_NE(text.find(c.message), std::string::npos) << c.cmd << ": " << text;
    }
    // The one pack made above is still the only one and has no target, so the refused records had
    // no effect on the store.
    EXPECT_EQ(store().list_packs().value().size(), 1u);
    EXPECT_EQ(store().require_pack(base::Uuid::parse(pack).value()).value().targets.size(), 0u);
}

// Each record sent with its required keys only: every absent key means what the record says.
// (The icon picture, mod reference and entry reference records have no key that may be left out.)
TEST_F(SyncPackCommands, AbsentKeysTakeTheirMeanings) {
    fakes::FakeModrinth modrinth;
    modrinth.add_version(fakes::FakeModrinth::version("v1", "p1", std::string(40, 'a')));
    modrinth.add_version(fakes::FakeModrinth::version("d1", "P7dR8mSH", std::string(40, 'b')));
    modrinth.add_project(fakes::FakeModrinth::project("P7dR8mSH", "dep"));
    const auto pack = make_pack("Kept");
    const std::string id = pack.to_string();
    // Description and icon are given values first. Without them, an update that wrongly cleared
    // absent keys would look the same as one that left them alone.
    ASSERT_TRUE(store().update_pack_meta(pack, {std::nullopt, std::optional<std::string>("d"), std::optional<std::string>("i"), {}, {}}));
    const auto before = store().require_pack(pack).value();
    // A profile of all three packs, two of them linked in: leaving one and deleting the other
    // keep copies; its game version and loader are what a pin would be made for.
    const fs::path ext = files_.path() / "ext";
    state_test::write_file(ext / "f.txt", "x");
    const auto left = make_pack("Left"), deleted = make_pack("Deleted");
    ASSERT_TRUE(store().upsert_target(left, {base::Uuid::new_v4(), "left", true, {model::SyncTargetKind::DirLink{}}, ext.string()}));
    ASSERT_TRUE(store().upsert_target(deleted, {base::Uuid::new_v4(), "deleted", true, {model::SyncTargetKind::DirLink{}}, ext.string()}));
    const auto profile = make_profile("absent", "1.20.1", ModLoader::Fabric, {pack, left, deleted});
    // This run creates the two links that the last two cases need. Those cases prove a copy was
    // kept by seeing a link turn into a real folder, so the links must exist first.
    ok("sync_profile_now", {{"profileId", profile.to_string()}});
    const fs::path instance = launcher_.profiles() / "absent";
    ASSERT_TRUE(fs::is_symlink(instance / "left"));
    ASSERT_TRUE(fs::is_symlink(instance / "deleted"));
    // Read anew on each call, since the cases change the entry. std::get throws for a source that
    // is not Modrinth, so no local jar may be added to this pack.
    auto added_mod = [&] {
        const auto stored = store().require_pack(pack).value();
        for (const auto& e : stored.mods)
            if (std::get<ModSource::Modrinth>(e.mod.source.value).project_id == "p1") return e;
        ADD_FAILURE() << "p1 was not added";
        return model::SyncPackModEntry{};
    };
    // Checking the link first matters: reading "f.txt" alone would also succeed through a link
    // that is still there.
    auto kept_as_copy = [&](const char* path) {
        EXPECT_FALSE(fs::is_symlink(instance / path)) << path;
        EXPECT_EQ(state_test::read_file(instance / path / "f.txt"), "x") << path;
    };

    struct Case {
        const char* record;
        std::string cmd;
        json args;
        std::function<void(const json&)> check;
    };
    // The order is part of the test. The version override case needs the mod that the content case
    // adds. The subscription case drops "Left" but keeps "Deleted" in the list, so that the last
    // case still finds a linked profile to release.
    const std::vector<Case> cases = {
        {"CreateSyncPackParams", "create_sync_pack", {{"params", {{"name", "N"}}}},
         [](const json& made) {
             EXPECT_EQ(made["name"], "N");
             EXPECT_TRUE(made["description"].is_null());
             EXPECT_TRUE(made["icon"].is_null());
         }},
        {"UpdateSyncPackParams", "update_sync_pack", {{"params", {{"pack_id", id}}}},
         [&](const json& updated) {
             EXPECT_EQ(updated["name"], "Kept");
             EXPECT_EQ(updated["description"], "d");
             EXPECT_EQ(updated["icon"], "i");
             EXPECT_EQ(updated["enabled"], true);
             EXPECT_EQ(updated["sort_order"], before.sort_order);
         }},
        {"SyncTargetParams", "add_sync_pack_target", {{"params", {{"pack_id", id}, {"path", "config"}, {"kind", {{"type", "file_copy"}}}}}},
         [&](const json& target) {
             EXPECT_TRUE(base::Uuid::parse(target["id"].get<std::string>())) << "a new id";
             EXPECT_EQ(target["enabled"], true);
             EXPECT_TRUE(target["external_path"].is_null());
             EXPECT_FALSE(fs::exists(paths::pack_master_dir(pack) / "config")) << "nothing seeded";
         }},
        {"AddContentToSyncPackParams", "add_content_to_sync_pack", {{"params", {{"pack_id", id}, {"payload", payload("p1", "v1")}}}},
         [&](const json&) {
             EXPECT_TRUE(added_mod().version_overrides.empty()) << "not pinned";
             EXPECT_EQ(row_count("sync_pack_mod_resolutions"), 0u);
         }},
        {"SetSyncPackModVersionOverrideParams", "set_sync_pack_mod_version_override", json::object(),
         [&](const json&) { EXPECT_TRUE(added_mod().version_overrides.empty()) << "removed"; }},
        {"SetProfileSyncPacksParams", "set_profile_sync_packs",
         {{"params", {{"profile_id", profile.to_string()}, {"pack_ids", {id, deleted.to_string()}}}}},
         [&](const json&) { kept_as_copy("left"); }},
        {"DeleteSyncPackParams", "delete_sync_pack", {{"params", {{"pack_id", deleted.to_string()}}}},
         [&](const json&) { kept_as_copy("deleted"); }},
    };
    // Each case is copied because the override case fills in its arguments here: the mod's id does
    // not exist until the content case has run. The mod is pinned to "v1" first, so that leaving
    // out "override" has a pin to remove.
    for (auto c : cases) {
        SCOPED_TRACE(c.record);
        if (c.cmd == "set_sync_pack_mod_version_override") {
            // The added mod, pinned first, then sent without "override".
            const auto mod = added_mod().mod.id;
            ASSERT_TRUE(store().set_mod_version_override(pack, mod, "1.20.1", model::VersionOverride{model::VersionOverride::Pin{"v1"}}));
            c.args = {{"params", {{"pack_id", id}, {"mod_id", mod.to_string()}, {"mc_version", "1.20.1"}}}};
        }
        c.check(ok(c.cmd, c.args));
    }
}

TEST_F(SyncPackCommands, PacksAreCreatedTrimmedAndEditedWithClearFlags) {
    // The spaces around the name go, an empty description stays an empty text and does not become
    // null, and the unknown key is ignored.
    auto made = ok("create_sync_pack", {{"params", {{"name", "  Alpha  "}, {"description", ""}, {"unknown", 1}}}});
    EXPECT_EQ(made["name"], "Alpha");
    EXPECT_EQ(made["description"], "");
    EXPECT_TRUE(made["icon"].is_null());
    // The name consists of a space, a tab and a no-break space. It counts as empty, so trimming
    // covers more than ASCII blanks. The pack count after it shows that nothing was stored.
    const std::string text = fails("create_sync_pack", {{"params", {{"name", " \t\u00a0 "}}}});
    EXPECT_NE(text.find("Sync pack name must not be empty"), std::string::npos) << text;
    EXPECT_EQ(store().list_packs().value().size(), 1u);

    const std::string id = made["id"];
    ASSERT_TRUE(store().update_pack_meta(base::Uuid::parse(id).value(), {std::nullopt, std::optional<std::string>("d"),
                                                                          std::optional<std::string>("i"), {}, {}}));
    // A null description with the clear flag off means "no change", so the "d" set before stays.
    // Clearing takes the flag.
    auto kept = ok("update_sync_pack", {{"params", {{"pack_id", id}, {"description", nullptr}, {"clear_description", false}}}});
    EXPECT_EQ(kept["description"], "d");
    // The flag wins over a value sent beside it: "x" and "y" are ignored and both fields become
    // null.
    auto cleared = ok("update_sync_pack",
                      {{"params", {{"pack_id", id}, {"description", "x"}, {"clear_description", true}, {"icon", "y"}, {"clear_icon", true}}}});
    EXPECT_TRUE(cleared["description"].is_null());
    EXPECT_TRUE(cleared["icon"].is_null());
    // The array form of a record.
    auto renamed = ok("update_sync_pack", {{"params", json::array({id, ""})}});
    // In the array form the fields go by position, the pack id first and the name second. An empty
    // name passes in an update, while creating a pack with a blank one is refused above.
    EXPECT_EQ(renamed["name"], "");
    EXPECT_NE(fails("update_sync_pack", {{"params", {{"pack_id", base::Uuid::new_v4().to_string()}}}}).find("does not exist"),
              std::string::npos);
    // Reading an unknown pack gives null as a normal answer, while updating one, just before, is
    // an error.
    EXPECT_TRUE(ok("get_sync_pack", {{"packId", base::Uuid::new_v4().to_string()}}).is_null());
}

TEST_F(SyncPackCommands, TheDefaultPackIsMadeOnceAndTheAccountPackIsGivenWhenFirst) {
    // The second call returns the same id and the list still holds one pack, so asking for the
    // default pack is repeatable.
    auto first = ok("get_or_create_default_sync_pack");
    EXPECT_EQ(first["name"], "Default");
    EXPECT_EQ(first["sort_order"], 0);
    EXPECT_EQ(ok("get_or_create_default_sync_pack")["id"], first["id"]);
    EXPECT_EQ(ok("get_sync_packs").size(), 1u);

    // With "Default" deleted and the account pack present, the command hands out the account pack
    // instead of making a new "Default". Callers must not count on the name of the pack they get.
    ASSERT_TRUE(store().delete_pack(base::Uuid::parse(first["id"].get<std::string>()).value()));
    ASSERT_TRUE(sync_packs::account_pack::ensure(store()));
    EXPECT_EQ(ok("get_or_create_default_sync_pack")["id"], sync_packs::account_pack::ACCOUNT_PACK_ID.to_string());
}

TEST_F(SyncPackCommands, AnImportedIconIsTheOnlyIconFile) {
    const auto pack = make_pack();
    const fs::path pic = files_.path() / "Pic.PNG";
    const auto px = picture_bytes::gradient(32, 32, 4);
    state_test::write_file(pic, *utils::image_preview::encode_png({32, 32, 4, utils::image_preview::Layout::Rgba8,
                                                                   std::string(px.begin(), px.end())}));
    const fs::path notes = files_.path() / "notes.txt";
    state_test::write_file(notes, "text");
    // Takes the pack's id as an argument so that the same picture can also be sent for a pack that
    // does not exist.
    auto import = [&](const fs::path& p, const base::Uuid& id) {
        return call("import_sync_pack_icon", {{"params", {{"packId", id.to_string()}, {"path", p.string()}}}});
    };
    // Taken before the import, in milliseconds, as the lower bound for the number in the stored
    // file's name.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto first = import(pic, pack);
    ASSERT_TRUE(first.ok) << first.text;
    const fs::path stored = first.json().get<std::string>();
    EXPECT_EQ(stored.parent_path(), paths::pack_dir(pack));
    const std::string name = stored.filename().string();
    ASSERT_TRUE(name.starts_with("icon-") && name.ends_with(".png")) << name;
    // The name is "icon-", a number and ".png". Nine characters are not digits, five in front and
    // four behind, so "icon-1714595400000.png" with its 22 characters yields the 13 digits from
    // position 5 on.
    EXPECT_GE(std::stoll(name.substr(5, name.size() - 9)), before);
    EXPECT_EQ(state_test::read_file(stored), state_test::read_file(pic));
    // The name is built from the time in milliseconds. The pause gives the second import a
    // different name, so the count below shows that the first file was removed and not merely
    // overwritten.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(import(pic, pack).ok);
    std::size_t icons = 0;
    for (const auto& e : fs::directory_iterator(paths::pack_dir(pack))) icons += e.path().filename().string().starts_with("icon-");
    EXPECT_EQ(icons, 1u);
    EXPECT_TRUE(fs::is_directory(paths::pack_master_dir(pack)));

    EXPECT_NE(import(files_.path(), pack).text.find("is not a file"), std::string::npos);
    EXPECT_NE(import(notes, pack).text.find("is not a supported image"), std::string::npos);
    const auto unknown = base::Uuid::new_v4();
    EXPECT_NE(import(pic, unknown).text.find("does not exist"), std::string::npos);
    // A refused import must not leave a folder behind for a pack that was never stored.
    EXPECT_FALSE(fs::exists(paths::pack_dir(unknown)));
}

// The page draws a pack's picture itself: a file of 50 MB, a Radiance HDR header named as a PNG
// and a PNG that declares 8000x8000 pixels are refused with what is wrong, and the kept icon
// stays; a JPEG named as a PNG is kept under its own extension.
TEST_F(SyncPackCommands, AnIconIsAPictureOfAFewMebibytesThatTheLauncherReadsWhole) {
    const auto pack = make_pack();
    auto import = [&](const fs::path& p) {
        return call("import_sync_pack_icon", {{"params", {{"packId", pack.to_string()}, {"path", p.string()}}}});
    };
    const fs::path jpeg = files_.path() / "photo.png";
    state_test::write_file(jpeg, picture_bytes::jpeg_gradient(64, 48, false));
    // The file is called "photo.png" but holds JPEG data. The stored name ends in ".jpg", so the
    // extension follows the content.
    auto kept = import(jpeg);
    ASSERT_TRUE(kept.ok) << kept.text;
    const fs::path stored = kept.json().get<std::string>();
    EXPECT_TRUE(stored.filename().string().ends_with(".jpg")) << stored;

    const fs::path huge = files_.path() / "huge.png";
    // A valid picture: each of the 64 rows has one filter byte and 64 pixels of 4 bytes, which
    // makes 257 bytes. The file is then stretched to 50,000,000 bytes, far over the cap of 4 MiB
    // (4,194,304), so its size is the reason for the refusal and not a broken header.
    state_test::write_file(huge, png_bytes::file(64, 64, 8, 6, png_bytes::zlib(std::string(64 * 257, '\0'))));
    fs::resize_file(huge, 50'000'000);
    const fs::path hdr = files_.path() / "icon.png";
    state_test::write_file(hdr, picture_bytes::hdr_header(8000, 8000));
    const fs::path wide = files_.path() / "wide.png";
    state_test::write_file(wide, picture_bytes::png_of_zeros(8000, 8000, 16, 6, 0));
    struct Case {
        fs::path file;
        std::string refusal;
    };
    // The HDR file is listed twice, because one search checks that the message starts with the
    // file's path and the other that it ends with the reason.
    for (const auto& c : std::vector<Case>{
             {huge, "'" + huge.string() + "' is too large for a sync pack's picture (at most 4 MiB)"},
             {hdr, "'" + hdr.string() + "' cannot be a sync pack's picture: "},
             {hdr, "a Radiance HDR picture, not a picture this launcher shows (PNG, JPEG, GIF or WebP)"},
             {wide, "cannot be a sync pack's picture: Picture is too large to preview (8000x8000 pixels"}}) {
        SCOPED_TRACE(c.file.filename().string());
        const auto refused = import(c.file);
        ASSERT_FALSE(refused.ok);
        EXPECT_NE(refused.text.find(c.refusal), std::string::npos) << refused.text;
    }
    std::vector<fs::path> icons;
    for (const auto& e : fs::directory_iterator(paths::pack_dir(pack)))
        if (e.path().filename().string().starts_with("icon-")) icons.push_back(e.path());
    // The one icon left is the JPEG from the start. A refusal must come before the old icon is
    // removed, or a bad file would cost the pack its picture.
    EXPECT_EQ(icons, std::vector<fs::path>{stored});
}

// Pictures whose cost is in their data: a GIF of one pixel followed by 4 MB of codes (under the
// 4 MiB cap) is read no further than its pixel and kept at once; a lossless WebP of 65,536
// groups of prefix codes is refused as too large from its stream.
TEST_F(SyncPackCommands, AnIconCostsWhatItsPictureHolds) {
    const auto pack = make_pack();
    auto import = [&](const fs::path& p) {
        return call("import_sync_pack_icon", {{"params", {{"packId", pack.to_string()}, {"path", p.string()}}}});
    };
    // The 4,100,000 bytes of codes stay below the cap of 4,194,304, so the size check lets the
    // file through and the cost of reading it is what gets measured.
    const fs::path codes = files_.path() / "codes.gif";
    state_test::write_file(codes, picture_bytes::gif_of_long_codes(1, 1, 4'100'000));
    const fs::path groups = files_.path() / "groups.webp";
    state_test::write_file(groups, picture_bytes::webp_lossless_groups(5000, 5000, 65536, 2));
    // RUSAGE_SELF covers the threads of the whole process, so work the dispatcher does on another
    // thread is counted as well. It measures CPU time, so waiting on a loaded machine does not add
    // to the figure.
    const peak_memory::ThreadCpu cpu(RUSAGE_SELF);
    auto kept = import(codes);
    ASSERT_TRUE(kept.ok) << kept.text;
    EXPECT_TRUE(kept.json().get<std::string>().ends_with(".gif"));
    auto refused = import(groups);
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find("cannot be a sync pack's picture: Picture is too large to preview (5000x5000 pixels"),
              std::string::npos)
        << refused.text;
    // One limit covers both imports, the kept GIF and the refused WebP. Decoding either of them in
    // full would be the cost this guards against.
    EXPECT_LT(cpu.seconds(), 2.0);
}

TEST_F(SyncPackCommands, TheFolderIsOpenedRevealedOrTheMasterFallsIn) {
    const auto pack = make_pack();
    const std::string id = pack.to_string();
    fs::create_directories(paths::pack_master_dir(pack) / "config");
    state_test::write_file(paths::pack_master_dir(pack) / "servers.dat", "x");
    struct Case {
        json target;
        std::string call;
    };
    // No target, or an empty one, opens the pack's folder. A target that exists as a folder is
    // opened, and one that is a file is revealed in its folder. A target not there yet, such as
    // "options.txt", falls back to the master folder.
    const std::vector<Case> cases = {
        {nullptr, "path " + paths::pack_dir(pack).string()},
        {"", "path " + paths::pack_dir(pack).string()},
        {"config", "path " + (paths::pack_master_dir(pack) / "config").string()},
        {"servers.dat", "reveal " + (paths::pack_master_dir(pack) / "servers.dat").string()},
        {"options.txt", "path " + paths::pack_master_dir(pack).string()},
    };
    for (const auto& c : cases) {
        auto answer = ok("open_sync_pack_folder", {{"packId", id}, {"targetPath", c.target}});
        // Asserted, because back() on an empty list is undefined behaviour.
        ASSERT_FALSE(app_.recording_opener().calls().empty());
        EXPECT_EQ(app_.recording_opener().calls().back(), c.call) << c.target;
        // The command answers with the path it used, without saying whether it opened or revealed
        // it. The recorded call has one of the two words in front, so either form may match.
        EXPECT_EQ("path " + answer.get<std::string>() == c.call || "reveal " + answer.get<std::string>() == c.call, true);
    }
    // No pack was stored under this id, yet the command succeeds and leaves the folder tree in
    // place, down to the mods folder.
    const auto fresh = base::Uuid::new_v4();
    ok("open_sync_pack_folder", {{"packId", fresh.to_string()}});
    EXPECT_TRUE(fs::is_directory(paths::pack_mods_dir(fresh)));
    app_.recording_opener().fail_paths_with(AppError::other("no file manager"));
    EXPECT_NE(fails("open_sync_pack_folder", {{"packId", id}}).find("Could not open the sync pack folder: "), std::string::npos);
}

// ---- matrix and resolve ----

TEST_F(SyncPackCommands, TheMatrixAndResolvingOneMod) {
    fakes::FakeModrinth modrinth;
    modrinth.add_version(fakes::FakeModrinth::version("v1", "p1", std::string(40, 'a'), {"fabric"}, {"1.20.1"}));
    const auto pack = make_pack();
    auto local = modrinth_mod("l", "l");
    local.source.value = ModSource::Local{"local.jar"};
    const auto mod = modrinth_mod("p1", "old");
    ASSERT_TRUE(store().add_mods(pack, {local, mod}));
    // The two profiles define the contexts of the matrix: 1.20.1 with fabric and 1.19 with forge.
    // Each mod of the pack gets one row per context, and the Modrinth fake offers "v1" for the
    // first of them alone.
    make_profile("a", "1.20.1", ModLoader::Fabric, {pack});
    make_profile("b", "1.19", ModLoader::Forge, {pack});
    // An old cached row shows as resolved.
    ASSERT_TRUE(store().set_mod_resolution(pack, "modrinth:p1", "1.20.1", "fabric",
                                           {"cached", "c", "c.jar", "https://cdn.example/c.jar", std::nullopt, std::nullopt, 0}));
    auto matrix = ok("get_sync_pack_mod_matrix", {{"packId", pack.to_string()}});
    ASSERT_EQ(matrix.size(), 2u);
    // One element per pack mod in the pack's order, whichever the store gives first.
    if (matrix[0]["mod_id"] != local.id.to_string()) std::swap(matrix[0], matrix[1]);
    // A local jar has no project to ask about, so its key is null and it is marked as not
    // resolvable. It still gets a row for each of the two contexts.
    EXPECT_TRUE(matrix[0]["project_key"].is_null());
    EXPECT_EQ(matrix[0]["resolvable"], false);
    ASSERT_EQ(matrix[0]["rows"].size(), 2u);
    for (const auto& row : matrix[0]["rows"]) EXPECT_EQ(row["status"], "unresolved");
    EXPECT_EQ(matrix[1]["rows"][0], json::parse(R"({"mc_version":"1.20.1","loader":"fabric","status":"auto_resolved",)"
                                                R"("resolved_version_id":"cached","resolved_version_name":"c","resolved_filename":"c.jar"})"));

    const json base = {{"packId", pack.to_string()}, {"modId", mod.id.to_string()}};
    auto one = base;
    one["mcVersion"] = "1.20.1";
    // The loader is accepted in any case: "FABRIC" gives the row for fabric.
    one["loader"] = "FABRIC";
    auto rows = ok("resolve_sync_pack_mod", one);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["resolved_version_id"], "v1") << "the cached row is replaced whatever its age";

    // The invalid loader stays in the next three calls while the mod changes, which shows the
    // order of the checks. A Modrinth mod reaches the loader error, a local jar is refused for its
    // source before that, and a mod foreign to the pack is refused first of all.
    auto rift = base;
    rift["mcVersion"] = "1.20.1";
    rift["loader"] = "rift";
    EXPECT_NE(fails("resolve_sync_pack_mod", rift).find("Invalid mod loader: rift"), std::string::npos);
    auto local_rift = rift;
    local_rift["modId"] = local.id.to_string();
    EXPECT_NE(fails("resolve_sync_pack_mod", local_rift).find("Only Modrinth and CurseForge mods can be resolved"), std::string::npos);
    auto stranger = rift;
    stranger["modId"] = base::Uuid::new_v4().to_string();
    EXPECT_NE(fails("resolve_sync_pack_mod", stranger).find("is not part of sync pack"), std::string::npos);

    // All contexts: 1.19 forge fails, 1.20.1 fabric resolves; no error.
    auto all = ok("resolve_sync_pack_mod", base);
    // Two rows come back although one context cannot be resolved, so a failure belongs to its row
    // and does not stop the others.
    ASSERT_EQ(all.size(), 2u);
    auto unused = base;
    // No profile of the pack uses 1.18, so there is no context to resolve. The answer is an empty
    // list and not an error.
    unused["mcVersion"] = "1.18";
    EXPECT_TRUE(ok("resolve_sync_pack_mod", unused).empty());
}

// ---- ingest ----

TEST_F(SyncPackCommands, ContentIsCheckedAddedPinnedAndItsDependenciesFollow) {
    fakes::FakeModrinth modrinth;
    modrinth.add_version(fakes::FakeModrinth::version("v1", "p1", std::string(40, 'a')));
    modrinth.add_version(fakes::FakeModrinth::version("d1", "P7dR8mSH", std::string(40, 'b')));
    modrinth.add_project(fakes::FakeModrinth::project("P7dR8mSH", "dep"));
    const auto pack = make_pack();
    // Two profiles with the same game version but different loaders. A pin is made per game
    // version and a cached resolution per version and loader, so the counts below come out as one
    // pin and two cached rows.
    make_profile("fabric", "1.20.1", ModLoader::Fabric, {pack});
    make_profile("quilt", "1.20.1", ModLoader::Quilt, {pack});
    auto add = [&](json p, bool pin) {
        return call("add_content_to_sync_pack", {{"params", {{"pack_id", pack.to_string()}, {"payload", p}, {"pin_version", pin}}}});
    };
    // Kept for comparison: after the three refused payloads the pack's mods must equal this.
    const auto untouched = store().require_pack(pack).value();
    struct Refused {
        json payload;
        const char* message;
    };
    // The refusals cover a content type that is no mod, a file name that climbs out of its folder
    // and a download address without TLS. All are sent with the pin on, so a check that came too
    // late would leave an entry or a cached row behind.
    auto resource = payload("p1", "v1");
    resource["content_type"] = "ResourcePack";
    auto climbing = payload("p1", "v1");
    climbing["file_name"] = "../x.jar";
    auto plain_http = payload("p1", "v1");
    plain_http["download_url"] = "http://cdn.example/x.jar";
    for (const auto& r : std::vector<Refused>{{resource, "Sync packs only hold mods, not ResourcePack"},
                                              {climbing, "Unsafe file name '../x.jar'"},
                                              {plain_http, "http://cdn.example/x.jar"}}) {
        auto a = add(r.payload, true);
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.text.find(r.message), std::string::npos) << a.text;
    }
    EXPECT_EQ(store().require_pack(pack).value().mods, untouched.mods);
    EXPECT_EQ(row_count("sync_pack_mod_resolutions"), 0u);

    ASSERT_TRUE(add(payload("p1", "v1"), true).ok);
    auto after = store().require_pack(pack).value();
    ASSERT_EQ(after.mods.size(), 2u) << "the mod and its dependency";
    // Looks an entry up by project because the order in which the mod and its dependency are
    // stored is not part of the test. std::get would throw for a local jar, and this pack holds
    // none.
    auto of_project = [](const model::SyncPack& p, const std::string& project) {
        for (const auto& e : p.mods)
            if (std::get<ModSource::Modrinth>(e.mod.source.value).project_id == project) return e;
        ADD_FAILURE() << "no entry of " << project;
        return model::SyncPackModEntry{};
    };
    const auto entry = of_project(after, "p1");
    // The payload also names 1.20.2, but the pin is made for 1.20.1 alone, the one version the
    // pack's profiles use.
    EXPECT_EQ(entry.version_overrides,
              (model::VersionOverrides{{"1.20.1", model::VersionOverride{model::VersionOverride::Pin{"v1"}}}}));
    const auto cached = store().get_mod_resolutions(pack).value();
    EXPECT_EQ(cached.size(), 2u);
    EXPECT_TRUE(cached.contains({"modrinth:p1", "1.20.1", "fabric"}));
    EXPECT_TRUE(cached.contains({"modrinth:p1", "1.20.1", "quilt"}));
    EXPECT_EQ(of_project(after, "P7dR8mSH").mod.display_name, "Project dep");

    // The same version again: no new entry, the pin still made, the missing dependency added.
    ASSERT_TRUE(store().remove_mod(pack, of_project(after, "P7dR8mSH").mod.id));
    // The pin and the dependency are both taken away before the same payload is sent again. The
    // repeat has to restore them while the mod keeps its entry and id.
    ASSERT_TRUE(store().set_mod_version_override(pack, entry.mod.id, "1.20.1", std::nullopt));
    ASSERT_TRUE(add(payload("p1", "v1"), true).ok);
    auto again = store().require_pack(pack).value();
    ASSERT_EQ(again.mods.size(), 2u);
    EXPECT_EQ(of_project(again, "p1").mod, entry.mod);
    // The pin is back exactly as it was, although the entry itself already existed.
    EXPECT_EQ(of_project(again, "p1").version_overrides, entry.version_overrides);
}

TEST_F(SyncPackCommands, DroppedJarsAreIdentifiedOnceOrKeptAsLocalCopies) {
    fakes::FakeCurseForge curseforge;
    fakes::FakeModrinth modrinth;
    const auto pack = make_pack();
    const fs::path known = files_.path() / "known.jar";
    state_test::write_file(known, "known jar bytes");
    // The fake lists version "k1" under the SHA-1 of these exact bytes, which is how the dropped
    // jar is recognised. Changing the text in one place but not the other would turn it into an
    // unknown jar.
    modrinth.add_version(fakes::FakeModrinth::version("k1", "pk", utils::hash_utils::calculate_sha1_from_bytes(std::string("known jar bytes"))));
    for (int i = 0; i < 2; ++i) {
        auto dropped = ok("add_dropped_sync_target", {{"packId", pack.to_string()}, {"sourcePath", known.string()}});
        // A recognised jar becomes a mod entry, so no sync target is made for it.
        EXPECT_TRUE(dropped["target"].is_null());
        EXPECT_EQ(dropped["identified_mods"].size(), 1u);
    }
    EXPECT_EQ(store().require_pack(pack).value().mods.size(), 1u) << "one jar dropped twice is one entry";

    const fs::path unknown = files_.path() / "drop" / "same.jar";
    // These bytes are registered with neither fake, so the jar cannot be identified and is kept as
    // a file. The pack already has a "same.jar" with other content, and the dropped one replaces
    // it under the same name.
    state_test::write_file(unknown, "new bytes");
    state_test::write_file(paths::pack_mods_dir(pack) / "same.jar", "old bytes");
    auto local = ok("add_dropped_sync_target", {{"packId", pack.to_string()}, {"sourcePath", unknown.string()}});
    EXPECT_EQ(local["local_jars"], json::array({"same.jar"}));
    EXPECT_EQ(state_test::read_file(paths::pack_mods_dir(pack) / "same.jar"), "new bytes");
    EXPECT_EQ(ok("get_sync_pack_local_jars", {{"packId", pack.to_string()}}), json::array({"same.jar"}));
}

TEST_F(SyncPackCommands, DropsAndSeedCandidates) {
    const auto pack = make_pack();
    auto drop = [&](const fs::path& p) { return call("add_dropped_sync_target", {{"packId", pack.to_string()}, {"sourcePath", p.string()}}); };
    fs::create_directories(files_.path() / "versions");
    // A folder named "versions" is refused as a target, even though it exists and is empty. The
    // missing path after it fails for a different reason, when it is read.
    EXPECT_NE(drop(files_.path() / "versions").text.find("versions"), std::string::npos);
    EXPECT_NE(drop(files_.path() / "missing").text.find("Could not read '"), std::string::npos);
    // The odd spelling shows that the options file is recognised in any case and becomes a merge
    // target, while the target's path keeps the name as dropped.
    state_test::write_file(files_.path() / "Options.TXT", "a:b");
    auto merged = drop(files_.path() / "Options.TXT");
    ASSERT_TRUE(merged.ok) << merged.text;
    EXPECT_EQ(merged.json()["target"]["kind"]["type"], "file_merge");
    EXPECT_EQ(merged.json()["target"]["path"], "Options.TXT");
    fs::create_directories(files_.path() / "config");
    auto folder = drop(files_.path() / "config");
    ASSERT_TRUE(folder.ok) << folder.text;
    EXPECT_EQ(folder.json()["target"]["kind"]["type"], "dir_link");
    // A dropped folder is not copied. The master gets a link to where the folder lies.
    EXPECT_TRUE(fs::is_symlink(paths::pack_master_dir(pack) / "config"));
    // The two accepted drops are stored and the two refused ones left nothing.
    EXPECT_EQ(store().require_pack(pack).value().targets.size(), 2u);

    const auto a = make_profile("seed-a");
    const auto b = make_profile("seed-b");
    // One entry, the folder "x", against three files in the other profile. The list is sorted by
    // the number of entries, so "seed-b" comes first although it was made later.
    fs::create_directories(launcher_.profiles() / "seed-a" / "config" / "x");
    for (int i = 0; i < 3; ++i) state_test::write_file(launcher_.profiles() / "seed-b" / "config" / std::to_string(i), "");
    auto candidates = ok("list_sync_seed_candidates", {{"relativePath", "config"}});
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0]["profile_id"], b.to_string()) << "more entries first";
    EXPECT_EQ(candidates[0]["entries"], 3);
    EXPECT_EQ(candidates[1]["profile_id"], a.to_string());
    // A path that climbs out of the instance gives an empty list here, not an error.
    EXPECT_TRUE(ok("list_sync_seed_candidates", {{"relativePath", "../x"}}).empty());
}

// A profile's "config" that the account pack links into its own folder: the seed listing marks
// it with that pack, and adding it to another pack (as its shared folder, a seed or a drop) is
// refused naming the pack, where the guard alone would name the pack's folder. A folder of the
// player's beside it is offered unmarked. The UI's seed dialog test reads these answers from
// "ui/src/test/fixtures/seed-held-by-pack.json", which this test keeps equal to them
// (TDX_WRITE_UI_FIXTURES=1 writes it anew).
TEST_F(SyncPackCommands, AFolderAPackHoldsIsMarkedAndRefusedWithThatPack) {
    const auto held = make_profile("Survival");
    const auto own = make_profile("Creative");
    fs::create_directories(launcher_.profiles() / "Creative");
    // The sync run is what turns the config of "Survival" into a link into the account pack's
    // folder. "Creative" is never synced, so its config stays a plain folder.
    ok("sync_profile_now", {{"profileId", held.to_string()}});
    const fs::path config = launcher_.profiles() / "Survival" / "config";
    ASSERT_TRUE(fs::is_symlink(config)) << "the account pack links the profile's config";
    state_test::write_file(config / "mod.json", "{}");
    state_test::write_file(launcher_.profiles() / "Creative" / "config" / "other.json", "{}");

    const json candidates = ok("list_sync_seed_candidates", {{"relativePath", "config"}});
    ASSERT_EQ(candidates.size(), 2u) << candidates.dump();
    // Finds a candidate by profile instead of by position, since both folders hold one entry and
    // their order is not checked. It gives null when the profile is missing, which makes the
    // comparisons below fail.
    const auto of = [&](const base::Uuid& id) {
        for (const auto& c : candidates)
            if (c["profile_id"] == id.to_string()) return c;
        return json();
    };
    const std::string account = sync_packs::account_pack::ACCOUNT_PACK_ID.to_string();
    EXPECT_EQ(of(held)["linked_pack_id"], account) << candidates.dump();
    EXPECT_EQ(of(held)["linked_pack_name"], "Konto-Einstellungen");
    EXPECT_EQ(of(held)["path"], config.native());
    EXPECT_FALSE(of(own).contains("linked_pack_id")) << "a folder of the profile's own is no pack's";

    const auto pack = make_pack("Shared configs");
    const std::string refused_as = "' cannot be used as ";
    const std::string reason = ": it belongs to the sync pack 'Konto-Einstellungen' (" + account + ")";
    // Takes the parameters by value so that the pack's id can be added without touching the
    // caller's object.
    const auto add = [&](json params) {
        params["pack_id"] = pack.to_string();
        return call("add_sync_pack_target", {{"params", params}});
    };
    const auto shared = add({{"path", "config"}, {"kind", {{"type", "dir_link"}, {"adopt", "backup_local"}}}, {"external_path", config.native()}});
    ASSERT_FALSE(shared.ok);
    const json refusal = shared.json();
    // Compared in full, because this answer goes into the fixture below. The "Other error: " in
    // front is part of the text the page receives.
    EXPECT_EQ(refusal["message"], "Other error: '" + config.native() + refused_as + "a shared folder" + reason) << shared.text;
    const auto seeded = add({{"path", "config/mod.json"}, {"kind", {{"type", "file_copy"}}}, {"seed_from", (config / "mod.json").native()}});
    EXPECT_NE(seeded.text.find("'" + (config / "mod.json").native() + refused_as + "the seed of a sync pack target" + reason),
              std::string::npos)
        << seeded.text;
    const auto dropped = call("add_dropped_sync_target", {{"packId", pack.to_string()}, {"sourcePath", config.native()}});
    EXPECT_NE(dropped.text.find("'" + config.native() + refused_as + "content of a sync pack" + reason), std::string::npos) << dropped.text;
    // All three ways in were tried: as a shared folder, as a seed and as a drop. None may leave a
    // target, and the file in the account pack's folder must be unchanged.
    EXPECT_TRUE(store().require_pack(pack).value().targets.empty()) << "nothing was added";
    EXPECT_EQ(state_test::read_file(config / "mod.json"), "{}");
    // The player's own folder is taken.
    const auto taken = add({{"path", "config"}, {"kind", {{"type", "dir_link"}, {"adopt", "backup_local"}}},
                            {"external_path", of(own)["path"].get<std::string>()}});
    EXPECT_TRUE(taken.ok) << taken.text;

    // The fixture: the answers as the page gets them, the test's folders and ids in fixed form.
    const std::string root = launcher_.root().native();
    json listed = candidates;
    // The time of the last play is blanked so that the listing comes out the same on each run and
    // can be compared with a file.
    for (auto& c : listed) c["last_played"] = nullptr;
    // The temporary root and the two random profile ids are swapped for fixed texts in the dumped
    // JSON, which is then parsed again. Any other value that changes between runs would have to be
    // replaced here too, or the fixture would never match.
    test_support::expect_ui_fixture(
        "seed-held-by-pack.json",
        nlohmann::ordered_json::parse(test_support::with_fixed_texts(
            json{{"list_sync_seed_candidates", listed}, {"add_sync_pack_target", refusal}}.dump(),
            {{root, "/home/ana/.local/share/launcher"},
             {held.to_string(), "7d3c1a52-0000-4000-8000-000000000001"},
             {own.to_string(), "7d3c1a52-0000-4000-8000-000000000002"}})));
}

// ---- pack mods ----

TEST_F(SyncPackCommands, LocalJarsAndBatches) {
    const auto pack_a = make_pack("A");
    const auto pack_b = make_pack("B");
    const auto profile = make_profile("p");
    const std::string a = pack_a.to_string();
    for (const char* bad : {"a/b", ""})
        EXPECT_NE(fails("remove_sync_pack_local_jar", {{"packId", a}, {"fileName", bad}}).find("Unsafe file name"), std::string::npos);
    // The profile excludes a jar that does not exist on disk. Removing that jar still succeeds and
    // takes the exclusion with it, so a jar added later under the same name does not start out
    // excluded.
    ASSERT_TRUE(store().set_profile_exclusions(profile, {{pack_a, "jar:gone.jar"}}, true));
    ok("remove_sync_pack_local_jar", {{"packId", a}, {"fileName", "gone.jar"}});
    EXPECT_EQ(row_count("profile_sync_mod_exclusions"), 0u);

    EXPECT_EQ(ok("remove_sync_pack_entries", {{"entries", json::array()}}), json::parse(R"({"removed":0,"failed":0})"));
    // In a removal batch an id that is no UUID counts as failed, and so does a target the pack
    // does not have. The batch as a whole still succeeds.
    EXPECT_EQ(ok("remove_sync_pack_entries", {{"entries", {{{"packId", a}, {"kind", "target"}, {"id", "nope"}},
                                                           {{"packId", a}, {"kind", "target"}, {"id", base::Uuid::new_v4().to_string()}},
                                                           {{"packId", a}, {"kind", "mod"}, {"id", "nope"}}}}}),
              json::parse(R"({"removed":0,"failed":3})"));

    const auto m1 = modrinth_mod("a1", "x1"), m2 = modrinth_mod("a2", "x2"), m3 = modrinth_mod("b1", "y1");
    ASSERT_TRUE(store().add_mods(pack_a, {m1, m2}));
    ASSERT_TRUE(store().add_mods(pack_b, {m3}));
    const auto target = store().upsert_target(pack_a, {base::Uuid::new_v4(), "servers.dat", true, {model::SyncTargetKind::FileCopy{}}, std::nullopt}).value();
    state_test::write_file(paths::pack_mods_dir(pack_b) / "own.jar", "j");
    // Four entries of which one takes effect. The count below is 1, for the mod: the target, the
    // jar and the unreadable id are not counted, and the command does not fail because of them.
    const json toggles = {{{"packId", a}, {"kind", "mod"}, {"id", m1.id.to_string()}},
                          {{"packId", a}, {"kind", "target"}, {"id", target.id.to_string()}},
                          {{"packId", a}, {"kind", "jar"}, {"id", "own.jar"}},
                          {{"packId", a}, {"kind", "mod"}, {"id", "not-a-uuid"}}};
    EXPECT_EQ(ok("set_sync_pack_mods_enabled", {{"entries", toggles}, {"enabled", false}}), 1);
    const auto toggled = store().require_pack(pack_a).value();
    // m1 is switched off and its neighbour m2 stays on, so the change reached the one entry named.
    for (const auto& e : toggled.mods) EXPECT_EQ(e.mod.enabled, e.mod.id != m1.id);

    // The packs are mixed on purpose, so the work cannot rely on entries of one pack standing
    // together. Of the six entries five are removed. The unknown mod id is well formed but matches
    // nothing, and it counts neither as removed nor as failed.
    const json batch = {{{"packId", a}, {"kind", "mod"}, {"id", m1.id.to_string()}},
                        {{"packId", pack_b.to_string()}, {"kind", "mod"}, {"id", m3.id.to_string()}},
                        {{"packId", a}, {"kind", "mod"}, {"id", m2.id.to_string()}},
                        {{"packId", a}, {"kind", "mod"}, {"id", base::Uuid::new_v4().to_string()}},
                        {{"packId", a}, {"kind", "target"}, {"id", target.id.to_string()}},
                        {{"packId", pack_b.to_string()}, {"kind", "jar"}, {"id", "own.jar"}}};
    EXPECT_EQ(ok("remove_sync_pack_entries", {{"entries", batch}}), json::parse(R"({"removed":5,"failed":0})"));
    EXPECT_TRUE(store().require_pack(pack_a).value().mods.empty());
    EXPECT_TRUE(store().require_pack(pack_a).value().targets.empty());
    EXPECT_TRUE(store().require_pack(pack_b).value().mods.empty());
    EXPECT_FALSE(fs::exists(paths::pack_mods_dir(pack_b) / "own.jar"));

    // A version override for a mod that is not in the pack is an error, unlike the removal of such
    // a mod above.
    EXPECT_NE(fails("set_sync_pack_mod_version_override", {{"params", {{"pack_id", a}, {"mod_id", base::Uuid::new_v4().to_string()}, {"mc_version", "1.20.1"}}}}).find("is not part of sync pack"), std::string::npos);
}

// ---- targets ----

TEST_F(SyncPackCommands, ShortcutsFollowTheStoredTarget) {
    const auto pack = make_pack();
    const std::string id = pack.to_string();
    const fs::path ext1 = files_.path() / "ext1", ext2 = files_.path() / "ext2";
    fs::create_directories(ext1);
    fs::create_directories(ext2);
    const fs::path master = paths::pack_master_dir(pack);
    // Fills in the pack's id, so that each step below shows just what it changes. Without
    // "target_id" the call adds a target, and with it the stored one is changed.
    auto add = [&](json params) {
        params["pack_id"] = id;
        return call("add_sync_pack_target", {{"params", params}});
    };
    const json dir_link = {{"type", "dir_link"}};
    // A real folder at the master location stays; no shortcut.
    fs::create_directories(master / "real");
    // The path in the master is taken by a real folder, which may hold the player's files. The
    // target is stored all the same, and the folder is left alone instead of being replaced by a
    // link.
    auto real = add({{"path", "real"}, {"kind", dir_link}, {"external_path", ext1.string()}});
    ASSERT_TRUE(real.ok) << real.text;
    EXPECT_FALSE(fs::is_symlink(master / "real"));
    // An older link is replaced.
    fs::create_directories(master);
    // A link left over from another external folder. Links may be replaced, unlike the real folder
    // above, and read_symlink then shows the new destination.
    fs::create_directory_symlink(ext2, master / "config");
    auto linked = add({{"path", "config"}, {"kind", dir_link}, {"external_path", ext1.string()}});
    ASSERT_TRUE(linked.ok) << linked.text;
    EXPECT_EQ(fs::read_symlink(master / "config"), ext1);
    EXPECT_EQ(linked.json()["enabled"], true) << "absent \"enabled\" reads as enabled";
    const std::string target_id = linked.json()["id"];
    // None for copy and merge targets.
    ASSERT_TRUE(add({{"path", "servers.dat"}, {"kind", {{"type", "file_copy"}}}, {"external_path", ext2.string()}}).ok);
    // Asked through symlink_status because a plain fs::exists follows links: a link that leads
    // nowhere would pass for no link at all.
    EXPECT_FALSE(fs::exists(fs::symlink_status(master / "servers.dat")));
    // A new path: the old link goes, the new one comes.
    auto moved = add({{"target_id", target_id}, {"path", "shaderpacks"}, {"kind", dir_link}, {"external_path", ext1.string()}});
    ASSERT_TRUE(moved.ok) << moved.text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(master / "config")));
    EXPECT_TRUE(fs::is_symlink(master / "shaderpacks"));
    // The external master cleared: the link goes.
    ASSERT_TRUE(add({{"target_id", target_id}, {"path", "shaderpacks"}, {"kind", dir_link}}).ok);
    // Leaving out "external_path" in a change means the target has none any more, so its shortcut
    // has no destination and is removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(master / "shaderpacks")));
    // Three targets remain: "real", "servers.dat" and the one that moved from "config" to
    // "shaderpacks". The changes kept its row instead of adding new ones.
    EXPECT_EQ(store().require_pack(pack).value().targets.size(), 3u);
}

TEST_F(SyncPackCommands, AMasterIsSeededOnce) {
    const auto pack = make_pack();
    const fs::path master = paths::pack_master_dir(pack);
    const fs::path seed_dir = files_.path() / "seed";
    state_test::write_file(seed_dir / "a" / "b.txt", "seed");
    state_test::write_file(files_.path() / "servers.dat", "seed file");
    // "before" prepares the master folder right before the call and "check" looks at it right
    // after. They are functions because the table is built before any target exists.
    struct Case {
        const char* what;
        std::string path;
        json kind;
        fs::path seed;
        std::function<void()> before;
        std::optional<std::string> external;
        std::function<void()> check;
    };
    const json dir_link = {{"type", "dir_link"}};
    const json file_copy = {{"type", "file_copy"}};
    // A seed is copied where the master has nothing of its own: a missing or empty folder takes
    // it, while a folder with content or an existing file stays as it is. A seed that does not
    // exist is no error and creates nothing. With an external path the seed is not used, and the
    // master gets a link.
    const std::vector<Case> cases = {
        {"non-empty master", "full", dir_link, seed_dir, [&] { state_test::write_file(master / "full" / "mine", "m"); }, {},
         [&] { EXPECT_FALSE(fs::exists(master / "full" / "a")); }},
        {"empty master", "empty", dir_link, seed_dir, [&] { fs::create_directories(master / "empty"); }, {},
         [&] { EXPECT_EQ(state_test::read_file(master / "empty" / "a" / "b.txt"), "seed"); }},
        {"file over existing", "servers.dat", file_copy, files_.path() / "servers.dat",
         [&] { state_test::write_file(master / "servers.dat", "mine"); }, {},
         [&] { EXPECT_EQ(state_test::read_file(master / "servers.dat"), "mine"); }},
        {"missing seed", "missing", dir_link, files_.path() / "nothing", [] {}, {},
         [&] { EXPECT_FALSE(fs::exists(master / "missing")); }},
        {"external path wins", "ext", dir_link, seed_dir, [] {}, (files_.path() / "seed").string(),
         [&] { EXPECT_TRUE(fs::is_symlink(master / "ext")); }},
    };
    for (const auto& c : cases) {
        c.before();
        json params = {{"pack_id", pack.to_string()}, {"path", c.path}, {"kind", c.kind}, {"seed_from", c.seed.string()}};
        if (c.external) params["external_path"] = *c.external;
        auto a = call("add_sync_pack_target", {{"params", params}});
        EXPECT_TRUE(a.ok) << c.what << ": " << a.text;
        c.check();
    }
}

TEST_F(SyncPackCommands, CountingAndRemovingTargets) {
    const auto pack = make_pack();
    const auto a = make_profile("count-a", "1.20.1", ModLoader::Fabric, {pack});
    make_profile("count-b", "1.20.1", ModLoader::Fabric, {pack});
    fs::create_directories(launcher_.profiles() / "count-a");
    fs::create_directories(launcher_.profiles() / "count-b");
    // One link in each instance, under different names. The users of a target are the profiles
    // with a link at that path, so each lookup below must count one and not two.
    fs::create_directory_symlink(files_.path(), launcher_.profiles() / "count-a" / "config");
    fs::create_directory_symlink(files_.path(), launcher_.profiles() / "count-b" / "etc");
    const std::string id = pack.to_string();
    EXPECT_EQ(ok("count_sync_pack_target_users", {{"packId", id}, {"targetPath", "config"}}), 1);
    // The leading slash is dropped. Taken as an absolute path, the question would be about the
    // system's own folder and not about the "etc" in the instance.
    EXPECT_EQ(ok("count_sync_pack_target_users", {{"packId", id}, {"targetPath", "/etc"}}), 1) << "looked up inside each instance";
    EXPECT_NE(fails("count_sync_pack_target_users", {{"packId", id}, {"targetPath", "../x"}}).find("Unsafe relative path"),
              std::string::npos);
    // A pack that no profile lists has no users, whatever links lie in the instances.
    EXPECT_EQ(ok("count_sync_pack_target_users", {{"packId", make_pack("empty").to_string()}, {"targetPath", "config"}}), 0);

    // Removal: the subscriber's link becomes its own copy, then the row and the shortcut go.
    const fs::path ext = files_.path() / "shared";
    state_test::write_file(ext / "f.txt", "x");
    auto added = ok("add_sync_pack_target",
                    {{"params", {{"pack_id", id}, {"path", "shared"}, {"kind", {{"type", "dir_link"}}}, {"external_path", ext.string()}}}});
    // The account pack's run links "config": the test's own link goes first.
    fs::remove(launcher_.profiles() / "count-a" / "config");
    auto synced = ok("sync_profile_now", {{"profileId", a.to_string()}});
    ASSERT_TRUE(fs::is_symlink(launcher_.profiles() / "count-a" / "shared")) << synced.dump();
    auto removed = ok("remove_sync_pack_target", {{"packId", id}, {"targetId", added["id"]}});
    // A lower bound, as the link in "count-a" is the one this test has made sure of.
    EXPECT_GE(removed.get<int>(), 1);
    EXPECT_FALSE(fs::is_symlink(launcher_.profiles() / "count-a" / "shared"));
    EXPECT_EQ(state_test::read_file(launcher_.profiles() / "count-a" / "shared" / "f.txt"), "x");
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths::pack_master_dir(pack) / "shared")));
    EXPECT_TRUE(store().require_pack(pack).value().targets.empty());
    // An unknown target gives 0 released links and no error, so removing twice does no harm.
    EXPECT_EQ(ok("remove_sync_pack_target", {{"packId", id}, {"targetId", base::Uuid::new_v4().to_string()}}), 0);
}

// ---- subscriptions ----

TEST_F(SyncPackCommands, SubscriptionsAreSavedInOrder) {
    const auto p1 = make_pack("one"), p2 = make_pack("two"), p3 = make_pack("three");
    const auto profile = make_profile("subs");
    auto set = [&](std::vector<base::Uuid> ids) {
        json list = json::array();
        for (const auto& i : ids) list.push_back(i.to_string());
        return call("set_profile_sync_packs", {{"params", {{"profile_id", profile.to_string()}, {"pack_ids", list}}}});
    };
    // Reads the table directly, because the profile's list in memory could be right while the
    // stored order is not.
    auto ordinals = [&] {
        auto pool = state::db::pool_of(launcher_.state().db);
        auto conn = pool->acquire().value();
        auto stmt = conn->prepare("SELECT pack_id, ordinal FROM profile_sync_packs WHERE profile_id = '" + profile.to_string() +
                                  "' ORDER BY ordinal").value();
        std::vector<std::pair<std::string, std::int64_t>> out;
        while (stmt.step().value()) out.emplace_back(stmt.column_text(0), stmt.column_int64(1));
        return out;
    };
    auto dup = set({p1, p2, p1, p3});
    ASSERT_TRUE(dup.ok) << dup.text;
    // The repeated p1 is dropped and its first place counts, so p1, p2, p1, p3 becomes p1, p2, p3.
    // As no pack was left, there was nothing to detach, and the report is empty with a null
    // profile id.
    EXPECT_EQ(dup.json(), json::parse(R"({"profile_id":null,"packs":[],"conflicts":[],"warnings":[]})"));
    EXPECT_EQ(launcher_.manager().get_profile(profile).value().sync_pack_ids, (std::vector{p1, p2, p3}));
    // One unknown id refuses the whole list. The check after it shows that the earlier list stands
    // unchanged.
    EXPECT_NE(set({p1, base::Uuid::new_v4()}).text.find("does not exist"), std::string::npos);
    EXPECT_EQ(launcher_.manager().get_profile(profile).value().sync_pack_ids, (std::vector{p1, p2, p3}));
    auto reorder = set({p3, p1, p2});
    ASSERT_TRUE(reorder.ok);
    EXPECT_TRUE(reorder.json()["packs"].empty()) << "no detach run for a new order";
    // p1 is missing from the new list, so this time a detach run takes place and its report names
    // the profile.
    auto dropped = set({p3, p2});
    ASSERT_TRUE(dropped.ok) << dropped.text;
    EXPECT_EQ(dropped.json()["profile_id"], profile.to_string()) << "the detach run's report";
    // The places are numbered anew from 0 in the order sent, so no gap is left where p1 was.
    EXPECT_EQ(ordinals(), (std::vector<std::pair<std::string, std::int64_t>>{{p3.to_string(), 0}, {p2.to_string(), 1}}));

    // A temporary profile keeps its list in memory only.
    ps::Profile temp;
    temp.name = "temp";
    temp.path = "tandelclient/temp/t1";
    temp.game_version = "1.20.1";
    {
        // The profile is put straight into the manager's map, under the mutex that guards it,
        // because create_profile is not the way this one comes to exist. The block ends before the
        // command is called, so the lock is not held while the command works on the same profiles.
        std::unique_lock lk(launcher_.manager().profiles()->mutex);
        launcher_.manager().profiles()->map.insert_or_assign(temp.id, temp);
    }
    ASSERT_TRUE(call("set_profile_sync_packs", {{"params", {{"profile_id", temp.id.to_string()}, {"pack_ids", {p1.to_string()}}}}}).ok);
    EXPECT_EQ(launcher_.manager().get_profile(temp.id).value().sync_pack_ids, std::vector{p1});
    EXPECT_EQ(row_count("profile_sync_packs WHERE profile_id = '" + temp.id.to_string() + "'"), 0u);
}

TEST_F(SyncPackCommands, SyncNowRunsWithoutAccountAndNotDuringAGame) {
    const auto pack = make_pack();
    const auto profile = make_profile("now", "1.20.1", ModLoader::Fabric, {pack});
    auto report = ok("sync_profile_now", {{"profileId", profile.to_string()}});
    EXPECT_EQ(report["profile_id"], profile.to_string());

    state::StartProcessRequest game;
    game.profile_id = profile;
    // A real process that stays alive long enough for the check below. The test stops it itself
    // and does not wait for the 60 seconds.
    game.command.program = "/bin/sh";
    game.command.args = {"-c", "sleep 60"};
    game.command.working_dir = launcher_.profiles() / "now";
    // The folder has to exist before the start, since the process is started in it.
    fs::create_directories(game.command.working_dir);
    game.profile_name = "now";
    auto started = launcher_.state().process_manager->start_process(game);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_NE(fails("sync_profile_now", {{"profileId", profile.to_string()}}).find("Cannot sync profile 'now' while its game is running"),
              std::string::npos);
    ASSERT_TRUE(launcher_.state().process_manager->stop_process(*started));
    // Waits until the process manager no longer lists the game, so that the launcher is not taken
    // down while the process is still being cleared away. 600 rounds of 50 ms limit the wait to 30
    // seconds.
    for (int i = 0; i < 600 && !launcher_.state().process_manager->get_process_metadata_by_profile(profile).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A link in the instance that leads nowhere.
std::vector<fs::path> dangling_links(const fs::path& folder) {
    // The iterator lists links without going into them, and fs::exists follows them, so a link
    // whose destination is gone is caught. A folder that cannot be read ends the walk early and a
    // missing one gives an empty list, so an empty result means something only for a folder known
    // to be there.
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_symlink() && !fs::exists(it->path())) out.push_back(it->path());
    return out;
}

TEST_F(SyncPackCommands, AMovedTargetReleasesItsOldPlaceFirst) {
    const auto pack = make_pack("moving");
    const auto a = make_profile("move-a", "1.20.1", ModLoader::Fabric, {pack});
    const std::string id = pack.to_string();
    const json dir_link = {{"type", "dir_link"}};
    auto added = ok("add_sync_pack_target", {{"params", {{"pack_id", id}, {"path", "shaders"}, {"kind", dir_link}}}});
    // Written into the pack's own master, as this target has no external folder. The file is what
    // the profile must still have after the move.
    state_test::write_file(paths::pack_master_dir(pack) / "shaders" / "s.txt", "s");
    ok("sync_profile_now", {{"profileId", a.to_string()}});
    const fs::path instance = launcher_.profiles() / "move-a";
    ASSERT_TRUE(fs::is_symlink(instance / "shaders"));

    // Sending "target_id" changes the stored target's path. The link at "shaders" has to be
    // released while the old path is still known, since later runs look at "shaderpacks" and would
    // never come back to it.
    auto moved = ok("add_sync_pack_target",
                    {{"params", {{"pack_id", id}, {"target_id", added["id"]}, {"path", "shaderpacks"}, {"kind", dir_link}}}});
    EXPECT_EQ(moved["id"], added["id"]);
    EXPECT_EQ(moved["path"], "shaderpacks");
    EXPECT_FALSE(fs::is_symlink(instance / "shaders")) << "released before the path changed";
    EXPECT_EQ(state_test::read_file(instance / "shaders" / "s.txt"), "s") << "the profile keeps a copy";
    ok("sync_profile_now", {{"profileId", a.to_string()}});
    EXPECT_TRUE(fs::is_symlink(instance / "shaderpacks"));

    ok("delete_sync_pack", {{"params", {{"pack_id", id}}}});
    // With the pack's folder gone, any link still leading into it would show up here.
    EXPECT_EQ(dangling_links(instance), std::vector<fs::path>{});
    EXPECT_FALSE(fs::is_symlink(instance / "shaderpacks"));
}

TEST_F(SyncPackCommands, ABusyPackIsNeitherLeftNorChanged) {
    const auto pack = make_pack("busy");
    const auto a = make_profile("busy-a", "1.20.1", ModLoader::Fabric, {pack});
    const std::string id = pack.to_string();
    auto added = ok("add_sync_pack_target", {{"params", {{"pack_id", id}, {"path", "shaders"}, {"kind", {{"type", "dir_link"}}}}}});
    ok("sync_profile_now", {{"profileId", a.to_string()}});
    const fs::path link = launcher_.profiles() / "busy-a" / "shaders";
    ASSERT_TRUE(fs::is_symlink(link));
    {
        // The test holds the pack's lock itself, as a running sync would. The commands give up
        // once the lock wait has passed, and it is cut to 50 ms so that the four refusals below do
        // not each take the full wait.
        auto lock = store().lock_for(pack);
        std::unique_lock held(*lock);
        sync_packs::engine::testing::set_lock_wait(std::chrono::milliseconds(50));
        const std::string busy = "sync pack 'busy' is busy with another sync, try again when it is done";
        std::string text =
            fails("set_profile_sync_packs", {{"params", {{"profile_id", a.to_string()}, {"pack_ids", json::array()}}}});
        EXPECT_NE(text.find("The sync packs of profile 'busy-a' were not changed: " + busy), std::string::npos) << text;
        text = fails("remove_sync_pack_target", {{"packId", id}, {"targetId", added["id"]}});
        EXPECT_NE(text.find("Target 'shaders' of sync pack " + id + " was not removed: " + busy), std::string::npos) << text;
        // The batch reports a busy pack as a failed entry, while the single commands around it
        // fail with a message.
        auto batch = ok("remove_sync_pack_entries", {{"entries", {{{"packId", id}, {"kind", "target"}, {"id", added["id"]}}}}});
        EXPECT_EQ(batch, json::parse(R"({"removed":0,"failed":1})"));
        text = fails("add_sync_pack_target",
                     {{"params", {{"pack_id", id}, {"target_id", added["id"]}, {"path", "elsewhere"}, {"kind", {{"type", "dir_link"}}}}}});
        EXPECT_NE(text.find("Target 'shaders' of sync pack " + id + " was not changed: " + busy), std::string::npos) << text;
        // The wait is a setting outside this fixture, so it has to be put back for the tests that
        // follow. The lock itself is released at the end of the block.
        sync_packs::engine::testing::set_lock_wait(std::chrono::seconds(5));
    }
    EXPECT_EQ(launcher_.manager().get_profile(a).value().sync_pack_ids, std::vector{pack}) << "the profile still lists it";
    // One target, still at "shaders": neither the removal nor the change of path got through, and
    // the link is still in place. The release comes before the change is stored, so a refused
    // release leaves both sides agreeing.
    ASSERT_EQ(store().require_pack(pack).value().targets.size(), 1u);
    EXPECT_EQ(store().require_pack(pack).value().targets[0].path, "shaders");
    EXPECT_TRUE(fs::is_symlink(link));

    // Free again: the release runs, then the list changes.
    ok("set_profile_sync_packs", {{"params", {{"profile_id", a.to_string()}, {"pack_ids", json::array()}}}});
    EXPECT_TRUE(launcher_.manager().get_profile(a).value().sync_pack_ids.empty());
    EXPECT_FALSE(fs::is_symlink(link));
    // A real folder has taken the link's place: the profile keeps its content after leaving the
    // pack.
    EXPECT_TRUE(fs::is_directory(link));
}

// ---- deletion ----

TEST_F(SyncPackCommands, DeletingAPackReleasesItsProfilesFirst) {
    const auto pack = make_pack("gone");
    const auto other = make_pack("other");
    const fs::path ext = files_.path() / "shared";
    state_test::write_file(ext / "f.txt", "x");
    // Stored directly in the manager, so the command makes no shortcut in the master. The link
    // that matters here is the one the sync puts into the instance.
    ASSERT_TRUE(store().upsert_target(pack, {base::Uuid::new_v4(), "shared", true, {model::SyncTargetKind::DirLink{}}, ext.string()}));
    const auto a = make_profile("del-a", "1.20.1", ModLoader::Fabric, {pack, other});
    ok("sync_profile_now", {{"profileId", a.to_string()}});
    ASSERT_TRUE(fs::is_symlink(launcher_.profiles() / "del-a" / "shared"));

    // A held lock stops the deletion; the pack stays.
    {
        auto lock = store().lock_for(pack);
        std::unique_lock held(*lock);
        sync_packs::engine::testing::set_lock_wait(std::chrono::milliseconds(50));
        const std::string text = fails("delete_sync_pack", {{"params", {{"pack_id", pack.to_string()}}}});
        // Put back before the checks, so the short wait does not outlast the call it is meant for.
        sync_packs::engine::testing::set_lock_wait(std::chrono::seconds(5));
        EXPECT_NE(text.find("was not deleted: sync pack 'gone' is busy with another sync"), std::string::npos) << text;
    }
    EXPECT_TRUE(store().get_pack(pack).value());
    // The refused deletion must not have taken the pack out of the profile's list either. A
    // profile that no longer listed it would keep a link that nothing updates.
    EXPECT_EQ(launcher_.manager().get_profile(a).value().sync_pack_ids, (std::vector{pack, other}));

    ok("delete_sync_pack", {{"params", {{"pack_id", pack.to_string()}}}});
    EXPECT_FALSE(store().get_pack(pack).value());
    EXPECT_EQ(launcher_.manager().get_profile(a).value().sync_pack_ids, std::vector{other});
    EXPECT_FALSE(fs::is_symlink(launcher_.profiles() / "del-a" / "shared")) << "keep_copy by default";
    EXPECT_EQ(state_test::read_file(launcher_.profiles() / "del-a" / "shared" / "f.txt"), "x");
    // The copy in the profile was checked first. Now that the pack's folder is gone, the file read
    // there cannot have come through a link.
    EXPECT_FALSE(fs::exists(paths::pack_dir(pack)));
    // Deleting an unknown pack succeeds with null, so a repeated request does no harm.
    EXPECT_TRUE(ok("delete_sync_pack", {{"params", {{"pack_id", base::Uuid::new_v4().to_string()}}}}).is_null());
}

// The errors a sync report holds for its targets.
std::vector<std::string> target_errors(const json& report) {
    // Collects the texts over all packs of a report. Missing lists count as empty and an "error"
    // that is null or no text is skipped, so a clean report gives an empty vector.
    std::vector<std::string> out;
    for (const auto& pack : report.value("packs", json::array()))
        for (const auto& target : pack.value("targets", json::array()))
            if (target.contains("error") && target["error"].is_string()) out.push_back(target["error"]);
    return out;
}

// A new target stored at the path of another (which the store replaces) releases the other's
// link first, as a move does: the new target never meets that link, and the pack's deletion
// leaves no link dangling into the trash. The player's world stays live in the profile.
TEST_F(SyncPackCommands, ATargetStoredAtThePathOfAnotherReleasesItFirst) {
    const fs::path outside = files_.path() / "worlds";
    fs::create_directories(outside);
    struct Case {
        const char* kind;
        json params;  // of the new target at "saves"
    };
    // Three kinds of target that each claim "saves", where a linked folder target already stands.
    // None sends a "target_id", so the command sees a new target and not a change of the old one.
    const std::vector<Case> cases = {
        {"file_copy", {{"path", "saves"}, {"kind", {{"type", "file_copy"}}}}},
        {"file_merge", {{"path", "saves"}, {"kind", {{"type", "file_merge"}}}}},
        {"dir_link to an external master", {{"path", "saves"}, {"kind", {{"type", "dir_link"}}}, {"external_path", outside.string()}}},
    };
    for (const auto& c : cases) {
        // The number is the place of the case in the table, found from its address: the second
        // case gives "replace-1". This works because the loop takes a reference. With a copy the
        // subtraction would be meaningless.
        const std::string name = std::string("replace-") + std::to_string(&c - cases.data());
        const auto pack = make_pack(name);
        const auto a = make_profile(name, "1.20.1", ModLoader::Fabric, {pack});
        const std::string id = pack.to_string();
        const auto first = ok("add_sync_pack_target", {{"params", {{"pack_id", id}, {"path", "saves"}, {"kind", {{"type", "dir_link"}}}}}});
        const fs::path instance = launcher_.profiles() / name;
        ok("sync_profile_now", {{"profileId", a.to_string()}});
        ASSERT_TRUE(fs::is_symlink(instance / "saves")) << c.kind;
        // The path runs through the link, so the bytes land in the pack's master. The profile has
        // them afterwards only if the release makes a copy.
        state_test::write_file(instance / "saves" / "World" / "level.dat", "the player's world");  // through the link

        json params = c.params;
        params["pack_id"] = id;
        const auto second = ok("add_sync_pack_target", {{"params", params}});
        // The new target has its own id and is the only one left, so the old row was replaced and
        // not updated.
        EXPECT_NE(second["id"], first["id"]) << c.kind;
        const auto targets = store().require_pack(pack).value().targets;
        ASSERT_EQ(targets.size(), 1u) << c.kind;
        EXPECT_EQ(json(targets[0].id.to_string()), second["id"]) << c.kind;
        EXPECT_FALSE(fs::is_symlink(instance / "saves")) << c.kind << ": released before the other took its path";
        EXPECT_EQ(state_test::read_file(instance / "saves" / "World" / "level.dat"), "the player's world") << c.kind;
        // The launcher's record of links must forget the place too. A stale entry would claim a
        // folder that is now the player's own.
        EXPECT_FALSE(launcher_.state().linked_folders->target_of(instance / "saves")) << c.kind;

        // The new target meets the player's folder, never the old link.
        for (const auto& error : target_errors(ok("sync_profile_now", {{"profileId", a.to_string()}})))
            EXPECT_EQ(error.find("is a link"), std::string::npos) << c.kind << ": " << error;

        // The pack's folder goes away here, and the world must still be readable in the profile,
        // as a folder of its own.
        ok("delete_sync_pack", {{"params", {{"pack_id", id}}}});
        EXPECT_EQ(dangling_links(instance), std::vector<fs::path>{}) << c.kind;
        EXPECT_FALSE(fs::is_symlink(instance / "saves")) << c.kind;
        EXPECT_EQ(state_test::read_file(instance / "saves" / "World" / "level.dat"), "the player's world") << c.kind;
    }
}

// A pack's deletion releases every link the record holds into its folder, also one a profile
// left behind when it let go of the pack with "leave the link".
TEST_F(SyncPackCommands, DeletingAPackReleasesTheLinksItsProfilesLeft) {
    const auto pack = make_pack("left");
    const auto a = make_profile("left-a", "1.20.1", ModLoader::Fabric, {pack});
    const std::string id = pack.to_string();
    ok("add_sync_pack_target", {{"params", {{"pack_id", id}, {"path", "saves"}, {"kind", {{"type", "dir_link"}}}}}});
    ok("sync_profile_now", {{"profileId", a.to_string()}});
    const fs::path saves = launcher_.profiles() / "left-a" / "saves";
    ASSERT_TRUE(fs::is_symlink(saves));
    state_test::write_file(saves / "World" / "level.dat", "kept");
    // The profile lets go of the pack but keeps the link. From here on no subscription leads from
    // the pack to this profile, so the deletion has to find the link another way.
    ok("set_profile_sync_packs",
       {{"params", {{"profile_id", a.to_string()}, {"pack_ids", json::array()}, {"detach_mode", "leave_link"}}}});
    ASSERT_TRUE(fs::is_symlink(saves)) << "left as asked";

    ok("delete_sync_pack", {{"params", {{"pack_id", id}}}});
    // The link has become a folder with the world in it, although the profile was no longer
    // subscribed when the pack was deleted.
    EXPECT_FALSE(fs::is_symlink(saves));
    EXPECT_EQ(state_test::read_file(saves / "World" / "level.dat"), "kept");
    EXPECT_EQ(dangling_links(launcher_.profiles()), std::vector<fs::path>{});
    EXPECT_FALSE(launcher_.state().linked_folders->target_of(saves));
}

// The regular files below `folder` (no link followed below it) by relative path, with their bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    // If `folder` is itself a link, the walk still enters it, and both sides of fs::relative are
    // resolved the same way. The keys are therefore equal for a link and for the copy that
    // replaces it, for example "World/region/r.0.mca", and the two maps can be compared directly.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (fs::is_regular_file(it->symlink_status())) out[fs::relative(it->path(), folder).string()] = state_test::read_file(it->path());
    return out;
}

// A deletion that cannot read the record of the launcher's links (a folder in its place, as a
// start meets it) finds the links into the pack's folder in the profiles' folders, the one the
// record alone knew among them, and releases them. Only while the look too cannot go through
// the profiles' folders whole does it refuse with the reason before anything is released: the
// pack's row and folder stay, and so do the links into it.
TEST_F(SyncPackCommands, ADeletionThatCannotReadTheRecordOfLinksLooksForThem) {
    const auto pack = make_pack("unread");
    const std::string id = pack.to_string();
    ok("add_sync_pack_target", {{"params", {{"pack_id", id}, {"path", "saves"}, {"kind", {{"type", "dir_link"}}}}}});
    // Two profiles for two situations: the first leaves the pack below but keeps its link, the
    // second stays subscribed. Without the record, the first link can be found only by looking
    // through the folders.
    const auto a = make_profile("unread-a", "1.20.1", ModLoader::Fabric, {pack});
    const auto b = make_profile("unread-b", "1.20.1", ModLoader::Fabric, {pack});
    ok("sync_profile_now", {{"profileId", a.to_string()}});
    ok("sync_profile_now", {{"profileId", b.to_string()}});
    const fs::path left = launcher_.profiles() / "unread-a" / "saves";
    const fs::path held = launcher_.profiles() / "unread-b" / "saves";
    ASSERT_TRUE(fs::is_symlink(left));
    ASSERT_TRUE(fs::is_symlink(held));
    state_test::write_file(left / "World" / "level.dat", "kept");
    ok("set_profile_sync_packs",
       {{"params", {{"profile_id", a.to_string()}, {"pack_ids", json::array()}, {"detach_mode", "leave_link"}}}});
    ASSERT_TRUE(fs::is_symlink(left));

    const fs::path record = launcher_.state().linked_folders->path();
    // The record is moved aside and a folder takes its name, so reading it fails with "Is a
    // directory". The object made next from the same path has to live with that failure.
    fs::rename(record, record.string() + ".kept");
    fs::create_directories(record / "inside");
    // Loaded anew, as the next start loads it.
    launcher_.state().linked_folders = std::make_shared<state::LinkedFolders>(record);
    // Three entries are too few for the two instance folders, so the look has to stop before it is
    // through. With neither the record nor a full look, the command cannot know all links and must
    // refuse.
    sync_packs::release::testing::set_look_limit(3);
    const std::string text = fails("delete_sync_pack", {{"params", {{"pack_id", id}}}});
    sync_packs::release::testing::set_look_limit(sync_packs::release::kLookLimit);
    EXPECT_NE(text.find("Sync pack " + id + " was not deleted: the record of the launcher's links into its folder "
                        "may be incomplete (it cannot be read: IO error: " + record.string() +
                        ": Is a directory (os error 21)), and "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("could not be looked through: the look for links stopped after 3 entries, the most one look takes"),
              std::string::npos)
        << text;
    EXPECT_TRUE(store().get_pack(pack).value());
    // Everything is as it was: row, folder, both links, the second profile's list and the file.
    // The deletion has to settle whether it knows all links before it changes the first one.
    EXPECT_TRUE(fs::is_directory(paths::pack_dir(pack)));
    EXPECT_TRUE(fs::is_symlink(left));
    EXPECT_TRUE(fs::is_symlink(held)) << "no profile is released";
    EXPECT_EQ(launcher_.manager().get_profile(b).value().sync_pack_ids, std::vector{pack});
    EXPECT_EQ(state_test::read_file(left / "World" / "level.dat"), "kept");
    EXPECT_EQ(dangling_links(launcher_.profiles()), std::vector<fs::path>{});

    // The same call with the normal limit goes through, though the record is still unreadable: a
    // complete look is enough in its place.
    EXPECT_TRUE(ok("delete_sync_pack", {{"params", {{"pack_id", id}}}}).is_null());
    EXPECT_FALSE(store().get_pack(pack).value());
    EXPECT_FALSE(fs::is_symlink(left));
    EXPECT_FALSE(fs::is_symlink(held));
    EXPECT_EQ(state_test::read_file(left / "World" / "level.dat"), "kept");
    // The file was written through the first profile's link, but both led to the same master, so
    // each profile ends up with its own copy.
    EXPECT_EQ(state_test::read_file(held / "World" / "level.dat"), "kept");
    EXPECT_EQ(dangling_links(launcher_.profiles()), std::vector<fs::path>{});
}

// A record of links that did not read at start (not JSON, or a FIFO in its place) is set aside
// and an empty one begins: it knows none of the links into a pack's folder. The pack is deleted
// after its subscriptions went without a release, as after a database reset: the deletion
// finds the links in the profiles' folders and gives each profile its copy, so no link leads
// into the trash and no file is there alone. Should the look also stop short, the record being
// known to have lost links, the deletion refuses and nothing changes.
TEST_F(SyncPackCommands, ADeletionFindsTheLinksADamagedRecordLost) {
    // "damage" spoils the record's file before it is loaded anew, and "look_limit" decides which
    // ending is expected: refusal for the small one, deletion for the normal one.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::uint64_t look_limit;
    };
    // The text breaks off in the middle of an object, like a file whose writing was cut short.
    const auto garbage = [](const fs::path& record) { state_test::write_file(record, "{\"links\": [{\"link\": "); };
    const auto fifo = [](const fs::path& record) {
        // mkfifo fails if the path already exists, so the record goes first. The ASSERT in this
        // lambda leaves only the lambda, not the test.
        fs::remove(record);
        ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    };
    const std::vector<Case> cases = {
        {"not JSON", garbage, sync_packs::release::kLookLimit},
        {"a FIFO", fifo, sync_packs::release::kLookLimit},
        {"a FIFO, and the look stops short", fifo, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("damaged-") + std::to_string(&c - cases.data());
        const auto pack = make_pack(name);
        const std::string id = pack.to_string();
        ok("add_sync_pack_target", {{"params", {{"pack_id", id}, {"path", "saves"}, {"kind", {{"type", "dir_link"}}}}}});
        const auto a = make_profile(name + "-a", "1.20.1", ModLoader::Fabric, {pack});
        const auto b = make_profile(name + "-b", "1.20.1", ModLoader::Fabric, {pack});
        ok("sync_profile_now", {{"profileId", a.to_string()}});
        ok("sync_profile_now", {{"profileId", b.to_string()}});
        const std::vector<fs::path> links = {launcher_.profiles() / (name + "-a") / "saves",
                                             launcher_.profiles() / (name + "-b") / "saves"};
        for (const auto& link : links) ASSERT_TRUE(fs::is_symlink(link));
        // Even numbers go through the first link and odd ones through the second, 35 and 34 files.
        // Both links lead to the same master, so all 69 can be seen through either of them, which
        // the snapshot below checks.
        for (int i = 0; i < 69; ++i)
            state_test::write_file(links[i % 2] / "World" / "region" / ("r." + std::to_string(i) + ".mca"),
                                   "region " + std::to_string(i));
        const auto files = files_below(links[0]);
        ASSERT_EQ(files.size(), 69u);

        // The next start meets the damaged record, sets it aside and begins an empty one.
        const fs::path record = launcher_.state().linked_folders->path();
        c.damage(record);
        launcher_.state().linked_folders = std::make_shared<state::LinkedFolders>(record);
        EXPECT_FALSE(launcher_.state().linked_folders->target_of(links[0])) << "the record lost the links";
        // An empty record alone would look like a launcher without links. The gaps flag says that
        // entries were lost, and it is what makes the deletion look through the folders.
        EXPECT_TRUE(launcher_.state().linked_folders->gaps());
        // The subscriptions gone without a release, as a reset database has them.
        ASSERT_TRUE(launcher_.manager().set_profile_sync_packs(a, {}));
        // Set through the manager and not through the command, so no release runs and both links
        // stay behind with neither a subscription nor a record pointing to them.
        ASSERT_TRUE(launcher_.manager().set_profile_sync_packs(b, {}));

        sync_packs::release::testing::set_look_limit(c.look_limit);
        auto answer = call("delete_sync_pack", {{"params", {{"pack_id", id}}}});
        sync_packs::release::testing::set_look_limit(sync_packs::release::kLookLimit);
        // Checked before the two endings part, since it holds for both: a refusal leaves the links
        // with their destination, and a deletion replaces them.
        EXPECT_EQ(dangling_links(launcher_.profiles()), std::vector<fs::path>{});
        // Tells the small limit of 10 from the normal one. It relies on kLookLimit being 1000 or
        // more: with a smaller one the first two cases would wrongly expect a refusal.
        if (c.look_limit < 1000) {
            EXPECT_FALSE(answer.ok);
            EXPECT_NE(answer.text.find("Sync pack " + id + " was not deleted: the record of the launcher's links into its "
                                       "folder may be incomplete (an earlier record that did not read was set aside as "),
                      std::string::npos)
                << answer.text;
            EXPECT_NE(answer.text.find("the look for links stopped after 10 entries"), std::string::npos) << answer.text;
            EXPECT_TRUE(store().get_pack(pack).value());
            for (const auto& link : links) {
                EXPECT_TRUE(fs::is_symlink(link)) << link;
                // The links still work and show the same files, so the refusal came before
                // anything was moved.
                EXPECT_EQ(files_below(link), files) << link;
            }
            continue;
        }
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_TRUE(answer.json().is_null());
        EXPECT_FALSE(store().get_pack(pack).value());
        EXPECT_FALSE(fs::exists(paths::pack_dir(pack)));
        for (const auto& link : links) {
            EXPECT_FALSE(fs::is_symlink(link)) << link;
            EXPECT_EQ(files_below(link), files) << "a whole copy: " << link;
        }
        // Every file of the pack in the trash is in the profiles too.
        std::size_t trashed = 0;
        // The deleted pack's folder lies in the trash and still holds the files. Each must also
        // exist in the profiles with the same bytes, or emptying the trash would destroy the last
        // copy.
        for (const auto& entry : fs::recursive_directory_iterator(launcher_.trash() / "sync_packs")) {
            if (!fs::is_regular_file(entry.symlink_status())) continue;
            const std::string bytes = state_test::read_file(entry.path());
            // The pack's folder may hold other files too, so the ones written by this test are
            // told by how their content begins.
            if (!bytes.starts_with("region ")) continue;
            ++trashed;
            // The test put all its files into one folder, so the file name is enough to rebuild
            // the key. at() throws for a name the profiles do not have, which fails the test as
            // well.
            EXPECT_EQ(files.at("World/region/" + entry.path().filename().string()), bytes) << entry.path();
        }
        EXPECT_EQ(trashed, 69u);
        // Emptied so that the next case counts its own files. Otherwise the second case would find
        // 138 in place of 69.
        ASSERT_TRUE(utils::file_utils::remove_tree(launcher_.trash()));
    }
}

// The deletion of a pack whose master is 3,000 levels deep gives each profile a whole copy
// (every entry counted), never a cut one.
TEST_F(SyncPackCommands, DeletingAPackWithADeepMasterCopiesItWhole) {
    const auto pack = make_pack("deep");
    const std::string id = pack.to_string();
    ok("add_sync_pack_target", {{"params", {{"pack_id", id}, {"path", "saves"}, {"kind", {{"type", "dir_link"}}}}}});
    const fs::path master = paths::pack_master_dir(pack) / "saves";
    deep_tree::make(master / "World", 3000);
    // Counted in the master before any profile links to it, as the measure for both copies.
    const deep_tree::Count whole = deep_tree::count(master);
    const std::vector<std::string> names = {"deep-a", "deep-b"};
    for (const auto& name : names) {
        const auto profile = make_profile(name, "1.20.1", ModLoader::Fabric, {pack});
        ok("sync_profile_now", {{"profileId", profile.to_string()}});
        // Both profiles must hold links and no copies here, so that the copying is done by the
        // deletion.
        ASSERT_TRUE(fs::is_symlink(launcher_.profiles() / name / "saves"));
    }
    ok("delete_sync_pack", {{"params", {{"pack_id", id}}}});
    for (const auto& name : names) {
        const fs::path copy = launcher_.profiles() / name / "saves";
        EXPECT_FALSE(fs::is_symlink(copy)) << name;
        // Comparing the counts reveals a copy that stopped at some depth, which a look at the
        // upper folders would miss.
        EXPECT_EQ(deep_tree::count(copy), whole) << name;
        // The deep trees are removed here with the launcher's own remove_tree, whose result is
        // checked as well, and are not left to the clean-up of the temporary folder. The same goes
        // for the pack's folder in the trash below.
        EXPECT_TRUE(utils::file_utils::remove_tree(copy));
    }
    EXPECT_FALSE(fs::exists(paths::pack_dir(pack)));
    EXPECT_TRUE(utils::file_utils::remove_tree(launcher_.game() / "trash"));
}

}  // namespace
