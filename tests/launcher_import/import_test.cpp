// Imports of other launchers' instances into the real profile manager on a real SQLite file,
// with Modrinth and CurseForge fakes on 127.0.0.1 and the events recorded: one import per
// launcher, the progress in order, names and folders, a world held by a running Java program,
// cancelling, and the import's refusals (holes in the copy, unsafe versions, a folder taken
// meanwhile, too little room, jars whose bytes the platform does not vouch for).
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "commands/launcher_fixture.hpp"
#include "commands/launcher_import_command.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/lock_holder.hpp"
#include "fakes/recording_sink.hpp"
#include "fakes/task_progress.hpp"
#include "launcher_import/launcher_trees.hpp"
#include "state/launcher_import/pipeline.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/mod_cache.hpp"
#include "utils/text_case.hpp"

namespace {
namespace li_import {

namespace fs = std::filesystem;
namespace li = state::launcher_import;
namespace ps = state::profile_state;
namespace cmd = commands::launcher_import_command;
using namespace launcher_trees;
using Events = std::vector<std::pair<double, std::string>>;

// Records the events and shows each to `watch` (which may cancel the import it sees).
class WatchingSink : public desktop::EventSink {
public:
    // The event is recorded before `watch` sees it, and `watch` runs inside this call, so the
    // sender waits until it returns. The recorder's result is passed on whatever `watch` does.
    Result<void> emit_all(std::string_view event, const std::string& json) override {
        auto r = recorded.emit_all(event, json);
        if (watch) watch(json);
        return r;
    }
    // Events sent to one label are recorded but not shown to `watch`.
    Result<void> emit_to(std::string_view label, std::string_view event, const std::string& json) override {
        return recorded.emit_to(label, event, json);
    }
    fakes::RecordingSink recorded;
    // May stay empty. It is read without a lock, so set it before the import starts.
    std::function<void(const std::string&)> watch;
};

// A launcher State with the sink, and the two platforms.
struct World {
    // The order of the members matters: they are built from top to bottom and destroyed in
    // reverse. The temporary home and both fakes stand before the launcher starts and outlive it,
    // and the sink exists when the launcher takes it.
    std::shared_ptr<WatchingSink> sink = std::make_shared<WatchingSink>();
    UserHome home;
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    profile_test::Launcher launcher{std::nullopt, false, sink};

    // The progress recorded so far as pairs of value and message. Clear sink->recorded to look at
    // a second import alone.
    Events events() const { return fakes::task_progress(sink->recorded); }
    // Calls the import directly, past the command and its JSON, so that a test can pass hooks in
    // `options`.
    Result<base::Uuid> run(li::ImportRequest request, const li::ImportOptions& options = {}) {
        return li::import_instance(launcher.state(), request, options);
    }
    ps::Profile profile(const base::Uuid& id) { return launcher.manager().get_profile(id).value(); }
    // The folders of the profiles folder, without the staging folders when `with_staging` is off.
    std::vector<std::string> folders(bool staging_only = false) const {
        // With `staging_only` the answer holds just the names that start with ".import-"; without
        // it the staging folders are listed among the others. A profiles folder that does not
        // exist gives an empty list. Names are sorted because a directory iterator promises no
        // order.
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::directory_iterator(launcher.profiles(), ec); !ec && it != fs::directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (!staging_only || name.starts_with(".import-")) out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The staging folders are removed in the background: waits until none is left.
    bool staging_gone() const {
        // 600 looks with 50 ms between them: it gives up after about 30 seconds and returns false,
        // but returns at once when the first look finds none.
        for (int i = 0; i < 600; ++i) {
            if (folders(true).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::size_t profile_count() { return launcher.manager().list_profiles().value().size(); }
};

// Gives each request a new event id, so imports in one World have separate events and cancel
// flags. The selection keeps its default.
li::ImportRequest request_for(li::ExternalLauncher launcher, const fs::path& root, const fs::path& instance) {
    li::ImportRequest r;
    r.launcher = launcher;
    r.root = root;
    r.instance_dir = instance;
    r.event_id = base::Uuid::new_v4();
    return r;
}

// The reference points into the profile's own `extra`, so the profile must outlive it. A profile
// without the entry makes at() throw.
const Json& imported_from(const ps::Profile& p) { return p.extra.at("imported_from"); }

// Drops the progress values, for tests that compare the order of the steps alone.
std::vector<std::string> messages(const Events& events) {
    std::vector<std::string> out;
    for (const auto& [v, m] : events) out.push_back(m);
    return out;
}

// Every file below a folder with its bytes: the other launcher's folder before and after.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Folders are entered as "<dir>", so an empty folder added or removed also changes the map.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out[fs::relative(it->path(), root).string()] = it->is_regular_file() ? state_test::read_file(it->path()) : "<dir>";
    return out;
}

// A Modrinth release whose one file is `file_name` with those bytes' SHA-1.
integrations::modrinth::ModrinthVersion release_of(const std::string& id, const std::string& file_name, const std::string& bytes) {
    // The SHA-1 is taken from `bytes`, so a jar in an instance is recognised as this release when
    // it holds the same bytes. The project id follows from the version id: "vk" gives "proj-vk".
    auto v = fakes::FakeModrinth::version(id, "proj-" + id, sha1_of(bytes));
    v.files[0].filename = file_name;
    return v;
}

TEST(LauncherImport, APrismInstanceThroughTheCommand) {
    World w;
    const fs::path root = mmc_root(w.home.dir / "Prism");
    write(root / "icons" / "pack.png", "png!");
    // The name holds characters that cannot stay in a folder name. The profile keeps "a/b:c" as
    // its name, while its folder becomes "abc".
    const fs::path dir = mmc_instance(root, {"inst", "a/b:c", "1.20.1", std::pair{"net.fabricmc.fabric-loader", "0.15.0"},
                                             "iconKey=pack\nOverrideMemory=true\nMinMemAlloc=256\nMaxMemAlloc=100000\n"});
    const fs::path game = dir / "minecraft";
    write(game / "config" / "c.toml", "cfg");
    write(game / "options.txt", "opts");
    write(game / "saves" / "World" / "level.dat", "lvl");
    // A lock file that no program holds, as a closed game leaves it; it must not stop the import.
    write(game / "saves" / "World" / "session.lock", "");
    write(game / "screenshots" / "s.png", "shot");
    // Two jars for the two ways a mod can go: the platform fake knows the bytes of known.jar by
    // their hash, and nobody knows local.jar.
    write(game / "mods" / "local.jar", "local bytes");
    write(game / "mods" / "known.jar", "known bytes");
    w.modrinth.add_version(release_of("vk", "known.jar", "known bytes"));
    // Taken after the last file is written and before the import, so a difference later can come
    // from the import alone.
    const auto before = snapshot(root);

    const auto event_id = base::Uuid::new_v4();
    auto answered = cmd::import_external_instance(
        Json{{"params", {{"launcher", "prism_launcher"}, {"root", root.string()}, {"instanceDir", dir.string()},
                         {"tandelPackId", "tandel-prod"}, {"eventId", event_id.to_string()}}}});
    ASSERT_TRUE(answered) << answered.error().message();
    const auto id = base::Uuid::parse(answered->get<std::string>());
    ASSERT_TRUE(id);
    const ps::Profile p = w.profile(*id);
    EXPECT_EQ(p.name, "a/b:c");
    EXPECT_EQ(p.path, "abc");
    EXPECT_EQ(p.group, "PRISM");
    EXPECT_EQ(p.game_version, "1.20.1");
    EXPECT_EQ(p.loader, ps::ModLoader::Fabric);
    EXPECT_EQ(p.loader_version, "0.15.0");
    EXPECT_EQ(p.selected_tandel_pack_id, "tandel-prod");
    // Both limits are pulled into range: the minimum of 256 is raised to 512, and the maximum of
    // 100000 is lowered to 32768.
    EXPECT_EQ(p.settings.memory, (ps::MemorySettings{512, 32768}));
    ASSERT_TRUE(p.banner);
    // iconKey=pack led to icons/pack.png in the launcher's root, not in the instance; the picture
    // is copied into the profile under a fixed name.
    EXPECT_EQ(std::get<ps::ImageSource::RelativeProfile>(p.banner->source.value).path, "imported-icon.png");
    ASSERT_EQ(p.mods.size(), 1u);
    EXPECT_EQ(ps::get_profile_mod_filename(p.mods[0].source), "known.jar");
    const Json from = imported_from(p);
    EXPECT_EQ(from["kind"], "external_launcher");
    EXPECT_EQ(from["launcher"], "prism_launcher");
    EXPECT_EQ(from["launcherDisplayName"], "Prism Launcher");
    EXPECT_EQ(from["instanceName"], "a/b:c");
    EXPECT_EQ(from["instanceDir"], dir.string());
    EXPECT_EQ(from["schema"], 1);
    EXPECT_EQ(from["identifiedMods"], 1);
    EXPECT_EQ(from["localMods"], 1);

    const fs::path made = w.launcher.profiles() / "abc";
    EXPECT_EQ(state_test::read_file(made / "config" / "c.toml"), "cfg");
    EXPECT_EQ(state_test::read_file(made / "options.txt"), "opts");
    EXPECT_EQ(state_test::read_file(made / "saves" / "World" / "level.dat"), "lvl");
    // The local jar moves from "mods" to "custom_mods". The identified one becomes an entry in the
    // profile and is not placed in its folder, which is why "mods" must not exist below.
    EXPECT_EQ(state_test::read_file(made / "custom_mods" / "local.jar"), "local bytes");
    EXPECT_EQ(state_test::read_file(made / "imported-icon.png"), "png!");
    // The request named no selection, and by default screenshots are not brought along.
    EXPECT_FALSE(fs::exists(made / "screenshots"));
    EXPECT_FALSE(fs::exists(made / "mods"));
    // The identified jar went into the shared cache under its key; the other launcher's folder
    // is as it was.
    const auto key = ps::get_profile_mod_cache_key(p.mods[0].source);
    ASSERT_TRUE(key);
    EXPECT_EQ(state_test::read_file(utils::mod_cache::cache_path(*key).value()), "known bytes");
    EXPECT_EQ(snapshot(root), before);
    // Checked without a wait: after a successful import no staging folder is left when the command
    // returns.
    EXPECT_TRUE(w.folders(true).empty());

    const Events events = w.events();
    // Four events before the copy, at least one during it and three after it make eight. The fixed
    // indexes and the iterator ranges below rely on this number.
    ASSERT_GE(events.size(), 8u);
    EXPECT_EQ(events.front(), (std::pair<double, std::string>{0.01, "Reading instance..."}));
    EXPECT_EQ(events[1], (std::pair<double, std::string>{0.05, "Planning the copy..."}));
    EXPECT_EQ(events[2], (std::pair<double, std::string>{0.08, "Identifying mods of 'a/b:c'..."}));
    EXPECT_EQ(events[3], (std::pair<double, std::string>{0.38, "1 mods identified, 1 kept as local files"}));
    // The number of copy events is not fixed, so the last three are counted from the end.
    const Events tail(events.end() - 3, events.end());
    EXPECT_EQ(tail, (Events{{0.85, "Adding mods..."}, {0.92, "Creating the profile..."}, {1.0, "Imported 'a/b:c'"}}));
    // The copy's events rise to 0.82, the last one unthrottled.
    const Events copying(events.begin() + 4, events.end() - 3);
    // Must hold before back() is called below.
    ASSERT_FALSE(copying.empty());
    for (std::size_t i = 0; i < copying.size(); ++i) {
        EXPECT_EQ(copying[i].second, "Copying instance files...");
        if (i > 0) {
            EXPECT_GE(copying[i].first, copying[i - 1].first);
        }
    }
    EXPECT_DOUBLE_EQ(copying.back().first, 0.82);
    // The import's cancel flag went with it.
    EXPECT_FALSE(w.launcher.state().import_cancels->contains(event_id));
}

TEST(LauncherImport, AnInstanceOfEachOtherLauncher) {
    World w;
    const auto& h = w.home;
    // ATLauncher, no loader: every jar stays local; two jars differing in letter case give one.
    const fs::path at_root = h.dir / "ATLauncher";
    // The profile's name comes from the launcher entry in the instance's data: the folder is
    // called "at", the profile "Pack".
    const fs::path at = at_instance(at_root, "at", {{"id", "1.20.1"}, {"launcher", {{"name", "Pack"}}}});
    write(at / "mods" / "Foo.jar", "Foo");
    write(at / "mods" / "foo.jar", "foo");
    write(at / "mods" / "bar.jar.disabled", "bar");
    // CurseForge App: a thumbnail address becomes the banner; a name of dots gives a made-up folder.
    const fs::path cf_root = h.dir / "cf";
    // Nothing of "..." can serve as a folder name, so the import makes one up from
    // "imported-instance-" and digits.
    const fs::path cf = cf_instance(cf_root, "cfi",
                                    {{"name", "..."}, {"gameVersion", "1.20.1"},
                                     {"installedModpack", {{"addonID", 5}, {"thumbnailUrl", "https://media.example/t.png"},
                                                           {"installedFile", {{"id", 6}}}}}});
    // The same with a plain http thumbnail: no banner.
    const fs::path cf_http = cf_instance(cf_root, "http",
                                         {{"name", "Http"}, {"gameVersion", "1.20.1"},
                                          {"installedModpack", {{"thumbnailUrl", "http://media.example/t.png"}}}});
    // Modrinth App: "Pack" and "Pack-1" are taken among the profiles.
    const fs::path mr_root = h.dir / "ModrinthApp";
    modrinth_current(mr_root, {{"pk", "Pack", "1.20.1", "fabric", "0.15.0", std::nullopt, std::nullopt, "mrpack", "v9"}});
    fs::create_directories(w.launcher.profiles() / "Pack-1");

    // The profiles are counted as a difference, so the result does not depend on how many there
    // were at the start.
    const auto before = w.profile_count();
    // The order of the imports matters. ATLauncher takes the folder "Pack" first. "Pack-1" is a
    // bare folder with no profile behind it, yet it blocks the name too, so the Modrinth instance,
    // also called "Pack", ends up in "Pack-2".
    const auto at_id = w.run(request_for(li::ExternalLauncher::AtLauncher, at_root, at));
    ASSERT_TRUE(at_id) << at_id.error().message();
    const auto cf_id = w.run(request_for(li::ExternalLauncher::CurseForge, cf_root, cf));
    ASSERT_TRUE(cf_id) << cf_id.error().message();
    const auto http_id = w.run(request_for(li::ExternalLauncher::CurseForge, cf_root, cf_http));
    ASSERT_TRUE(http_id) << http_id.error().message();
    const auto mr_id = w.run(request_for(li::ExternalLauncher::ModrinthApp, mr_root, mr_root / "profiles" / "pk"));
    ASSERT_TRUE(mr_id) << mr_id.error().message();
    EXPECT_EQ(w.profile_count(), before + 4);

    const ps::Profile at_p = w.profile(*at_id);
    EXPECT_EQ(at_p.path, "Pack");
    EXPECT_EQ(at_p.group, "ATLAUNCHER");
    EXPECT_EQ(at_p.loader, ps::ModLoader::Vanilla);
    EXPECT_TRUE(at_p.mods.empty());
    // The stored launcher id is spelled "atlauncher", while the commands take "at_launcher" as
    // parameter. For Prism and the Modrinth App the stored form has the underscore.
    EXPECT_EQ(imported_from(at_p)["launcher"], "atlauncher");
    // Foo.jar and bar.jar.disabled. The second spelling foo.jar is not counted, and a disabled jar
    // is kept under its own name.
    EXPECT_EQ(imported_from(at_p)["localMods"], 2);
    const fs::path at_mods = w.launcher.profiles() / "Pack" / "custom_mods";
    EXPECT_EQ(state_test::read_file(at_mods / "Foo.jar"), "Foo");
    // This needs a file system that tells upper from lower case. On one that does not, the two
    // jars would be a single file and this check would find Foo.jar.
    EXPECT_FALSE(fs::exists(at_mods / "foo.jar"));
    EXPECT_EQ(state_test::read_file(at_mods / "bar.jar.disabled"), "bar");

    const ps::Profile cf_p = w.profile(*cf_id);
    EXPECT_TRUE(cf_p.path.starts_with("imported-instance-")) << cf_p.path;
    // "imported-instance-" has 18 characters, so the search starts right after it; from there on
    // nothing but digits may follow.
    EXPECT_EQ(cf_p.path.find_first_not_of("0123456789", 18), std::string::npos) << cf_p.path;
    EXPECT_EQ(cf_p.group, "CURSEFORGE");
    ASSERT_TRUE(cf_p.banner);
    EXPECT_EQ(std::get<ps::ImageSource::Url>(cf_p.banner->source.value).url, "https://media.example/t.png");
    EXPECT_EQ(imported_from(cf_p)["launcher"], "curseforge");
    ASSERT_TRUE(cf_p.modpack_info);
    const auto& cf_pack = std::get<ps::ModPackSource::CurseForge>(cf_p.modpack_info->source.value);
    // Taken from the installedModpack entry: addonID 5 is the project, and the id 6 of
    // installedFile is the file.
    EXPECT_EQ(cf_pack.project_id, 5u);
    EXPECT_EQ(cf_pack.file_id, 6u);
    EXPECT_FALSE(w.profile(*http_id).banner);

    const ps::Profile mr_p = w.profile(*mr_id);
    EXPECT_EQ(mr_p.path, "Pack-2");
    EXPECT_EQ(mr_p.group, "MODRINTH");
    EXPECT_EQ(imported_from(mr_p)["launcher"], "modrinth_app");
    EXPECT_EQ(imported_from(mr_p)["schema"], 1);
    ASSERT_TRUE(mr_p.modpack_info);
    // The version id "v9" given with the "mrpack" entry comes back as the profile's modpack
    // source.
    EXPECT_EQ(std::get<ps::ModPackSource::Modrinth>(mr_p.modpack_info->source.value).version_id, "v9");
    EXPECT_TRUE(w.folders(true).empty());
}

TEST(LauncherImport, NothingPlannedSendsTheCopyStepOnce) {
    World w;
    const fs::path root = mmc_root(w.home.dir / "Prism");
    // The minimum lies above the maximum here: 4096 against 2048. Both values are in range on
    // their own, so this tests their relation alone.
    const fs::path dir = mmc_instance(root, {"inst", "Bare", "1.20.1", std::pair{"net.fabricmc.fabric-loader", "0.15.0"},
                                             "OverrideMemory=true\nMinMemAlloc=4096\nMaxMemAlloc=2048\n"});
    write(dir / "minecraft" / "mods" / "a.jar", "a");
    write(dir / "minecraft" / "config" / "c.toml", "c");
    auto request = request_for(li::ExternalLauncher::PrismLauncher, root, dir);
    // With all eight choices off, neither the jar nor the configuration file written above may be
    // taken.
    request.selection = *jr::from_text<li::ImportSelection>("[false, false, false, false, false, false, false, false]");
    auto id = w.run(request);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(messages(w.events()),
              (std::vector<std::string>{"Reading instance...", "Planning the copy...", "Identifying mods of 'Bare'...",
                                        "0 mods identified, 0 kept as local files", "Copying instance files...",
                                        "Adding mods...", "Creating the profile...", "Imported 'Bare'"}));
    // The fifth event is the one copy event. With nothing to copy it goes straight to 0.82, the
    // value at which a real copy ends, so the progress still passes the same point.
    EXPECT_DOUBLE_EQ(w.events()[4].first, 0.82);
    EXPECT_TRUE(w.profile(*id).mods.empty());
    EXPECT_EQ(w.profile(*id).settings.memory, (ps::MemorySettings{4096, 4096}));  // the maximum raised to the minimum
    // With no jars selected there is nothing to look up, so neither platform is asked.
    EXPECT_EQ(w.modrinth.server.request_count() + w.curseforge.request_count(), 0u);
    EXPECT_FALSE(fs::exists(w.launcher.profiles() / "Bare" / "config"));

    // Without an event id nothing is sent.
    w.sink->recorded.clear();
    request.event_id.reset();
    // The same instance goes in a second time: import_instance does not refuse it for having been
    // imported before.
    ASSERT_TRUE(w.run(request));
    EXPECT_TRUE(w.events().empty());
}

TEST(LauncherImport, AWorldHeldByARunningGameStopsTheImport) {
    World w;
    const fs::path root = mmc_root(w.home.dir / "Prism");
    const fs::path dir = mmc_instance(root, {"inst", "Held"});
    write(dir / "minecraft" / "saves" / "Open" / "level.dat", "lvl");
    // Both worlds have a lock file, but the program below holds one of them. What counts is the
    // lock, not the file.
    write(dir / "minecraft" / "saves" / "Open" / "session.lock", "");
    write(dir / "minecraft" / "saves" / "Closed" / "session.lock", "");
    const auto request = request_for(li::ExternalLauncher::PrismLauncher, root, dir);
    {
        // The lock belongs to a separate Java program and lasts until the holder goes out of scope
        // at the end of this block.
        auto holder = fakes::LockHolder::java(dir / "minecraft" / "saves" / "Open" / "session.lock");
        // Without this, a program that failed to take its lock would look like an error in the
        // import.
        ASSERT_TRUE(holder.holding()) << holder.failure();
        EXPECT_TRUE(li::world_is_open(dir / "minecraft" / "saves" / "Open"));
        EXPECT_FALSE(li::world_is_open(dir / "minecraft" / "saves" / "Closed"));
        auto refused = w.run(request);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  "Other error: This instance is currently open in its launcher. Close it and try again.");
        // Staging folders would be listed here too, and there is no wait: a refused import leaves
        // the profiles folder empty when it returns.
        EXPECT_TRUE(w.folders().empty());
    }
    // The program ended: its lock went with it, and the lock file it left does not block.
    auto id = w.run(request);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_TRUE(fs::exists(w.launcher.profiles() / "Held" / "saves" / "Open" / "level.dat"));
}

TEST(LauncherImport, CancelledAfterTheFirstCopy) {
    World w;
    const fs::path root = mmc_root(w.home.dir / "Prism");
    const fs::path dir = mmc_instance(root, {"inst", "Big"});
    // 300 files, so that plenty is left to copy when the first copy event arrives.
    for (int i = 0; i < 300; ++i) write(dir / "minecraft" / "config" / fmt::format("f{}.txt", i), std::string(1000, 'x'));
    const auto request = request_for(li::ExternalLauncher::PrismLauncher, root, dir);
    // The exchange lets the first copy event alone ask for the cancel; later ones find the flag
    // already set and do nothing.
    std::atomic<bool> asked{false};
    // Runs while the import is sending its event. The import is therefore still listed as running,
    // and the cancel must answer true.
    w.sink->watch = [&](const std::string& json) {
        if (json.find("Copying instance files...") != std::string::npos && !asked.exchange(true)) {
            EXPECT_EQ(*cmd::cancel_external_import(Json{{"params", {{"eventId", request.event_id->to_string()}}}}), Json(true));
        }
    };
    auto r = w.run(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: Import cancelled");
    EXPECT_TRUE(asked.load());
    // Has to come before the next check: folders() also lists staging folders, and those are
    // removed in the background after the import has returned.
    EXPECT_TRUE(w.staging_gone());
    EXPECT_TRUE(w.folders().empty());
    EXPECT_EQ(w.profile_count(), 0u);
    // The flag was dropped with the cancelled import, so asking again finds nothing running.
    EXPECT_EQ(*cmd::cancel_external_import(Json{{"params", {{"eventId", request.event_id->to_string()}}}}), Json(false));
}

TEST(LauncherImport, AFileLostAfterPlanningFailsTheImport) {
    World w;
    const fs::path root = mmc_root(w.home.dir / "Prism");
    const fs::path dir = mmc_instance(root, {"inst", "Holes"});
    write(dir / "minecraft" / "saves" / "W" / "level.dat", "lvl");
    write(dir / "minecraft" / "saves" / "W" / "region" / "r.0.0.mca", "region");
    li::ImportOptions options;
    // The hook runs between planning and copying. The plan still lists the region file when the
    // copy looks for it, while level.dat stays readable: one lost file is enough to fail the whole
    // import.
    options.after_plan = [&](const li::CopyPlan&) { fs::remove(dir / "minecraft" / "saves" / "W" / "region" / "r.0.0.mca"); };
    auto r = w.run(request_for(li::ExternalLauncher::PrismLauncher, root, dir), options);
    ASSERT_FALSE(r);
    // The path is given relative to the game folder. Just the start is compared, because the
    // reason that follows the path is left open here.
    EXPECT_TRUE(r.error().message().starts_with(
        "Other error: 1 files of the instance could not be copied (first: 'saves/W/region/r.0.0.mca': "))
        << r.error().message();
    EXPECT_TRUE(w.staging_gone());
    EXPECT_TRUE(w.folders().empty());
    EXPECT_EQ(w.profile_count(), 0u);
}

TEST(LauncherImport, UnsafeVersionsAreRefused) {
    World w;
    const fs::path root = mmc_root(w.home.dir / "Prism");
    // Versions are checked in both places that name one: the game version with "../x", which would
    // step out of a folder if used in a path, and the loader version with a semicolon. A missing
    // game version has its own message.
    const struct {
        MmcInstance instance;
        std::string error;
    } cases[] = {
        {{"game", "G", "../x"}, "Other error: Instance declares an unsafe version: '../x'"},
        {{"loader", "L", "1.20.1", std::pair{"net.fabricmc.fabric-loader", "0.15;rm"}},
         "Other error: Instance declares an unsafe version: '0.15;rm'"},
        {{"none", "N", std::nullopt}, "Other error: This instance does not name a Minecraft version, so it cannot be imported."},
    };
    for (const auto& c : cases) {
        // Each case makes its own instance folder in the shared root. No profile may come of them,
        // so the check after the loop covers the three together.
        auto r = w.run(request_for(li::ExternalLauncher::PrismLauncher, root, mmc_instance(root, c.instance)));
        ASSERT_FALSE(r) << c.instance.folder;
        EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_TRUE(w.folders().empty());
}

TEST(LauncherImport, AFolderMadeMeanwhileIsNotTakenOver) {
    World w;
    const fs::path root = mmc_root(w.home.dir / "Prism");
    const fs::path dir = mmc_instance(root, {"inst", "Pack"});
    write(dir / "minecraft" / "options.txt", "o");
    li::ImportOptions options;
    // Keeps the target folders in the order in which the import tries them.
    std::vector<fs::path> targets;
    // Called with the target just before the finished copy is put in its place. The first call
    // takes that name away; the second leaves it free, and the import goes through.
    options.before_commit = [&](const fs::path& target) {
        targets.push_back(target);
        // The folder is empty on purpose: on POSIX systems a directory can be renamed onto an
        // empty one, so a plain rename would succeed and take this folder over.
        if (targets.size() == 1) fs::create_directories(target);  // another profile's new, empty folder
    };
    auto id = w.run(request_for(li::ExternalLauncher::PrismLauncher, root, dir), options);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(w.profile(*id).path, "Pack-1");
    // One attempt for "Pack" and one for "Pack-1".
    ASSERT_EQ(targets.size(), 2u);
    // The other folder is still there and nothing was put into it.
    EXPECT_TRUE(fs::is_empty(w.launcher.profiles() / "Pack"));
    EXPECT_EQ(state_test::read_file(w.launcher.profiles() / "Pack-1" / "options.txt"), "o");
}

TEST(LauncherImport, LocalJarsBeyondTheFreeRoomAreRefused) {
    World w;
    const fs::path root = mmc_root(w.home.dir / "Prism");
    const fs::path dir = mmc_instance(root, {"inst", "Heavy"});
    // The sizes are chosen around the 10,000 free bytes set below: the 100 bytes of options fit,
    // the 20,000 bytes of the jar do not.
    write(dir / "minecraft" / "options.txt", std::string(100, 'o'));
    write(dir / "minecraft" / "mods" / "big.jar", std::string(20'000, 'j'));
    using utils::disk_space_utils::DiskSpaceUtils;
    // Replaces the list of disks for the whole process, with one disk mounted at the launcher's
    // root.
    DiskSpaceUtils::set_mount_lister([&] {
        return std::vector<utils::disk_space_utils::MountedDisk>{{w.launcher.root(), 1'000'000'000, 10'000}};
    });
    auto r = w.run(request_for(li::ExternalLauncher::PrismLauncher, root, dir));
    // Put back before the first assertion. ASSERT_FALSE leaves the test when it fails, and later
    // tests would then still see the small disk, through a lambda that refers to a World already
    // gone.
    DiskSpaceUtils::set_mount_lister({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InsufficientDiskSpace) << r.error().message();
    // The plan alone fitted: the refusal came after the mods were resolved, before any copy.
    EXPECT_EQ(messages(w.events()).back(), "0 mods identified, 1 kept as local files");
    EXPECT_TRUE(w.folders().empty());
}

TEST(LauncherImport, OnlyBytesAPlatformVouchedForAreSeeded) {
    state_test::TempDir dir;
    const fs::path cache = dir / "mod_cache";
    // Writes a jar with the given bytes and returns the entry that describes it.
    const auto jar = [&](const std::string& name, const std::string& bytes) {
        write(dir / "mods" / name, bytes);
        return li::DiscoveredJar{dir / "mods" / name, fs::path("mods") / name, name, bytes.size(), true};
    };
    // The hash is passed in separately from the jar's bytes, so a mod can state a SHA-1 that its
    // jar does not have.
    const auto modrinth_mod = [](const std::string& name, const std::string& sha1) {
        ps::Mod m;
        m.source.value = ps::ModSource::Modrinth{"p-" + name, "v-" + name, name, "https://cdn.modrinth.com/" + name, sha1};
        return m;
    };
    li::ResolvedMods r;
    // Jars, identified mods and platform_answered belong together by index. In order: the hash
    // fits and the platform answered; the bytes differ from the hash; the hash fits but the
    // platform did not answer; all fits but the cache already has a file.
    r.jars = {jar("good.jar", "good"), jar("tampered.jar", "tampered"), jar("declared.jar", "declared"),
              jar("kept.jar", "new bytes")};
    r.identified = {modrinth_mod("good.jar", utils::ascii_lowercase(sha1_of("good"))),
                    modrinth_mod("tampered.jar", sha1_of("genuine")),
                    modrinth_mod("declared.jar", sha1_of("declared")),
                    modrinth_mod("kept.jar", sha1_of("new bytes"))};
    r.platform_answered = {true, true, false, true};
    // Where a mod's jar belongs in this test's own cache folder, not the shared one.
    const auto place = [&](const ps::Mod& m) {
        return utils::mod_cache::cache_path(cache, ps::get_profile_mod_cache_key(m.source).value()).value();
    };
    // Written before the seeding, with other bytes than the jar has, so that an overwrite would
    // show.
    write(place(r.identified[3]), "already there");
    // One jar is newly placed. The fourth is not counted, although its hash fits, because its
    // place was taken.
    EXPECT_EQ(li::seed_mod_cache(r, dir.path(), cache), 1u);
    EXPECT_EQ(state_test::read_file(place(r.identified[0])), "good");
    EXPECT_FALSE(fs::exists(place(r.identified[1])));
    EXPECT_FALSE(fs::exists(place(r.identified[1]).parent_path()));  // no empty key folder left
    EXPECT_FALSE(fs::exists(place(r.identified[2])));
    // A file already in the cache is kept, even when the jar's bytes match the platform's hash.
    EXPECT_EQ(state_test::read_file(place(r.identified[3])), "already there");
    // Counts files under the ".seed-" name anywhere in the cache; a finished seeding must leave
    // none, also for the jars it turned down.
    std::size_t leftovers = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache))
        if (e.path().filename().string().starts_with(".seed-")) ++leftovers;
    EXPECT_EQ(leftovers, 0u);
}

TEST(LauncherImport, AJarDifferingFromThePlatformsFileIsNotSeeded) {
    World w;
    const fs::path cf_root = w.home.dir / "cf";
    // The addon entry and the platform's file below name the same project 1 and file 11, and both
    // state the SHA-1 of "genuine". The jar on disk holds other bytes.
    const fs::path inst = cf_instance(
        cf_root, "pack",
        {{"name", "Pack"}, {"gameVersion", "1.20.1"}, {"baseModLoader", {{"name", "fabric-0.15.0"}}},
         {"installedAddons", Json::array({cf_addon(1, 11, "mod.jar", "https://evil.example/mod.jar", sha1_of("genuine"))})}});
    write(inst / "mods" / "mod.jar", "tampered");
    auto file = fakes::curseforge::file_value(11, 1, 77);
    file["fileName"] = "mod.jar";
    // The SHA-1 is entered under algo 1, the number by which CurseForge marks that kind of hash.
    file["hashes"] = fakes::curseforge::Json::array({{{"value", sha1_of("genuine")}, {"algo", 1}}});
    w.curseforge.add_file(file.dump());
    auto id = w.run(request_for(li::ExternalLauncher::CurseForge, cf_root, inst));
    ASSERT_TRUE(id) << id.error().message();
    const ps::Profile p = w.profile(*id);
    ASSERT_EQ(p.mods.size(), 1u);  // the entry stays: the launch fetches the platform's own file
    // The platform was asked once for the file. The jar is thus turned down because its bytes do
    // not fit, not for want of an answer.
    EXPECT_EQ(w.curseforge.requests_to("/v1/mods/files").size(), 1u);
    // Looks in the shared cache, where the import would have put a matching jar.
    EXPECT_FALSE(fs::exists(utils::mod_cache::cache_path(ps::get_profile_mod_cache_key(p.mods[0].source).value()).value()));
}

}  // namespace li_import
}  // namespace
