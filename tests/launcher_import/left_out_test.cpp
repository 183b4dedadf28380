// What an import does not bring, said the same way by the preview and the import: a "mods"
// folder that is a link out of the instance (never followed, so no jar from there reaches the
// profile or a platform), names the file-name check refuses (named in the preview; a world or
// a folder among them refuses the import, files alone are left out and recorded), and what
// imports cut short left in the profiles folder (swept into the trash at the next start).
#include <gtest/gtest.h>

#include "commands/launcher_fixture.hpp"
#include "commands/launcher_import_command.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/recording_sink.hpp"
#include "fakes/task_progress.hpp"
#include "launcher_import/launcher_trees.hpp"
#include "state/launcher_identity.hpp"
#include "state/launcher_import/leftovers.hpp"
#include "state/launcher_import/pipeline.hpp"
#include "state/launcher_import/staging.hpp"

namespace {
namespace li_left_out {

namespace fs = std::filesystem;
namespace li = state::launcher_import;
namespace ps = state::profile_state;
namespace cmd = commands::launcher_import_command;
using namespace launcher_trees;

struct Place {
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    UserHome home;
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    profile_test::Launcher launcher{std::nullopt, false, sink};

    Result<Json> preview(li::ExternalLauncher which, const fs::path& root, const fs::path& instance) {
        auto r = cmd::preview_external_instance(
            Json{{"params", {{"launcher", jr::to_value(which)}, {"root", root.string()},
                             {"instanceDir", instance.string()}, {"resolveMods", true}}}});
        if (!r) return Err(std::move(r).error());
        return Json::parse(commands::answer_text(*r));
    }
    Result<base::Uuid> import(li::ExternalLauncher which, const fs::path& root, const fs::path& instance) {
        li::ImportRequest r;
        r.launcher = which;
        r.root = root;
        r.instance_dir = instance;
        r.event_id = base::Uuid::new_v4();
        return li::import_instance(launcher.state(), r);
    }
    // Every file below the profiles folder, relative to it.
    std::set<std::string> profile_files() const {
        std::set<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(launcher.profiles(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_directory()) out.insert(fs::relative(it->path(), launcher.profiles()).string());
        return out;
    }
};

std::vector<std::string> warnings_of(const Json& preview) { return preview.at("warnings").get<std::vector<std::string>>(); }

TEST(LauncherImportLeftOut, AModsFolderLinkedOutOfTheInstanceBringsNothingFromThere) {
    struct Case {
        const char* name;
        li::ExternalLauncher launcher;
    };
    for (const Case c : {Case{"prism", li::ExternalLauncher::PrismLauncher}, Case{"atlauncher", li::ExternalLauncher::AtLauncher}}) {
        SCOPED_TRACE(c.name);
        Place p;
        // The linked folder: jars at its top and in a sub-folder, which discovery would read.
        const fs::path outside = p.home.dir / "elsewhere";
        write(outside / "outside.jar", "outside bytes");
        write(outside / "sub" / "deeper.jar", "deeper bytes");
        fs::path root, instance, game;
        if (c.launcher == li::ExternalLauncher::PrismLauncher) {
            root = mmc_root(p.home.dir / "Prism");
            instance = mmc_instance(root, {"inst", "Linked"});
            game = instance / "minecraft";
        } else {
            root = p.home.dir / "ATLauncher";
            instance = at_instance(root, "inst",
                                   {{"id", "1.20.1"},
                                    {"launcher", {{"name", "Linked"}, {"loaderVersion", {{"type", "Fabric"}, {"version", "0.15.0"}}}}}});
            game = instance;
        }
        write(game / "config" / "own.toml", "own");
        fs::create_symlink(outside, game / "mods");

        const auto shown = p.preview(c.launcher, root, instance);
        ASSERT_TRUE(shown) << shown.error().message();
        EXPECT_EQ(shown->at("modCount"), 0);
        const auto warnings = warnings_of(*shown);
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), "skipped_symlink:mods"), warnings.end());
        for (const auto& bucket : shown->at("buckets")) {
            if (bucket.at("key") == "mods") {
                EXPECT_EQ(bucket.at("bytes"), 0);
            }
        }

        const auto id = p.import(c.launcher, root, instance);
        ASSERT_TRUE(id) << id.error().message();
        const ps::Profile made = p.launcher.manager().get_profile(*id).value();
        EXPECT_TRUE(made.mods.empty());
        EXPECT_EQ(made.extra.at("imported_from").at("localMods"), 0);
        // What the preview said is what came: the instance's own file, nothing of the link's.
        EXPECT_EQ(p.profile_files(), (std::set<std::string>{"Linked/config/own.toml"}));
        // No jar of the linked folder was hashed for a platform.
        EXPECT_TRUE(p.modrinth.server.requests().empty());
        EXPECT_TRUE(p.curseforge.requests().empty());
    }
}

TEST(LauncherImportLeftOut, RefusedNamesAreNamedByThePreviewAndTheImport) {
    Place p;
    const fs::path root = mmc_root(p.home.dir / "Prism");
    const fs::path instance = mmc_instance(root, {"inst", "Odd names", "1.20.1", std::nullopt});
    const fs::path game = instance / "minecraft";
    write(game / "saves" / "World" / "level.dat", "fine");
    write(game / "saves" / "My World." / "level.dat", "lvl");
    write(game / "saves" / "My World." / "region" / "r.0.0.mca", "region");
    write(game / "config" / "a:b.txt", "colon");
    write(game / "config" / "kept.txt", "kept");
    write(game / "screenshots" / "what?.png", "not selected");

    const auto shown = p.preview(li::ExternalLauncher::PrismLauncher, root, instance);
    ASSERT_TRUE(shown) << shown.error().message();
    const auto warnings = warnings_of(*shown);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "left_out_folder:2:saves/My World."), warnings.end());
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "left_out_name:config/a:b.txt"), warnings.end());
    // Screenshots are not selected: nothing of them would be imported, so nothing is named.
    for (const auto& w : warnings) EXPECT_EQ(w.find("screenshots"), std::string::npos) << w;

    // A world would be left out: the import refuses before anything is written, naming both.
    const auto refused = p.import(li::ExternalLauncher::PrismLauncher, root, instance);
    ASSERT_FALSE(refused);
    const std::string why = refused.error().message();
    EXPECT_NE(why.find("'saves/My World.' (a world of 2 files)"), std::string::npos) << why;
    EXPECT_NE(why.find("'config/a:b.txt'"), std::string::npos) << why;
    EXPECT_NE(why.find("Rename these in Prism Launcher"), std::string::npos) << why;
    EXPECT_TRUE(p.profile_files().empty());
    EXPECT_TRUE(p.launcher.manager().list_profiles().value().empty());

    // Files alone: the import goes on without them, records them and says so at its end.
    fs::rename(game / "saves" / "My World.", game / "saves" / "My World");
    write(game / "config" / "con", "reserved");
    const auto shown_again = p.preview(li::ExternalLauncher::PrismLauncher, root, instance);
    ASSERT_TRUE(shown_again);
    const auto second = warnings_of(*shown_again);
    EXPECT_NE(std::find(second.begin(), second.end(), "left_out_name:config/con"), second.end());
    const auto id = p.import(li::ExternalLauncher::PrismLauncher, root, instance);
    ASSERT_TRUE(id) << id.error().message();
    const ps::Profile made = p.launcher.manager().get_profile(*id).value();
    auto left_out = made.extra.at("imported_from").at("leftOut").get<std::vector<std::string>>();
    std::sort(left_out.begin(), left_out.end());
    EXPECT_EQ(left_out, (std::vector<std::string>{"config/a:b.txt", "config/con"}));
    EXPECT_TRUE(p.profile_files().contains("Odd names/config/kept.txt"));
    EXPECT_TRUE(p.profile_files().contains("Odd names/saves/My World/region/r.0.0.mca"));
    EXPECT_FALSE(p.profile_files().contains("Odd names/config/a:b.txt"));
    const auto events = fakes::task_progress(*p.sink);
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().second.find("without 2 files whose names cannot be used here"), std::string::npos)
        << events.back().second;
    EXPECT_NE(events.back().second.find("'config/a:b.txt'"), std::string::npos) << events.back().second;
}

// ---- what cut-short imports leave, swept at the next start ----

// Staging folders' names as StagingDir makes them.
const std::string kStagingA = ".import-0b7f3c1e-5d2a-4e8b-9c6f-1a2b3c4d5e6f";
const std::string kStagingB = ".import-7e1d2c3b-4a59-4687-a9b8-c7d6e5f40312";

// A start of a State on the launcher folder `root` (its start-up sweeps run), `meanwhile` run on
// it, and its stop.
void start_and_stop(const fs::path& root, const std::function<void(state::State&)>& meanwhile = {}) {
    state::testing::reset_state();
    state::InitOptions options;
    options.root = root;
    auto started = state::State::init(nullptr, options);
    ASSERT_TRUE(started) << started.error().message();
    if (meanwhile) meanwhile(**started);
    started->reset();
    state::testing::reset_state();
    EXPECT_TRUE(state_test::background_settled(std::chrono::seconds(60)));
}

TEST(LauncherImportLeftOut, AStartSweepsWhatCutShortImportsLeft) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& profiles)> make;  // the state after the cut, by hand
        std::vector<std::string> trashed;                      // folder names in the trash after the start
        std::vector<std::string> kept;                         // folder names still in the profiles folder
    };
    const auto marked = [](const fs::path& folder) {
        write(folder / "saves" / "W" / "level.dat", "lvl");
        write(folder / std::string(li::kUnsavedMarker), "");
    };
    const std::vector<Case> cases = {
        {"a staging folder half filled",
         [&](const fs::path& profiles) {
             write(profiles / kStagingA / "config" / "a.toml", "half");
             write(profiles / kStagingA / std::string(li::kUnsavedMarker), "");
         },
         {kStagingA},
         {}},
        {"a staging folder cut short before its marker",
         [](const fs::path& profiles) { fs::create_directories(profiles / kStagingB); },
         {kStagingB},
         {}},
        {"folders named like the import's own but without its marker stay",
         [](const fs::path& profiles) {
             write(profiles / ".import-backup" / "saves" / "W" / "level.dat", "mine");
             write(profiles / kStagingB / "options.txt", "mine");
             fs::create_directories(profiles / ".import-empty");
         },
         {},
         {kStagingB, ".import-backup", ".import-empty"}},
        {"an instance put in place, its profile never saved",
         [&](const fs::path& profiles) { marked(profiles / "Imported"); },
         {"Imported"},
         {}},
        {"both at once",
         [&](const fs::path& profiles) {
             marked(profiles / kStagingA);
             marked(profiles / "Pack-1");
         },
         {kStagingA, "Pack-1"},
         {}},
        {"a profile's own folder and a player's folder stay",
         [](const fs::path& profiles) {
             write(profiles / "Mine" / "options.txt", "mine");
             write(profiles / ".hidden" / "x", "x");
         },
         {},
         {".hidden", "Mine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_test::TempDir root;
        // The standard game folder, inside the launcher's own root: every marker there is this
        // launcher folder's (those of earlier versions name none).
        const fs::path game = root / "meta";
        const fs::path profiles = game / "profiles";
        fs::create_directories(profiles);
        c.make(profiles);
        state_test::ScopedCapture log;
        state_test::write_file(root / "launcher_config.json", "{\"custom_game_directory\": \"" + game.string() + "\"}");
        start_and_stop(root.path());
        config::update_custom_game_dir(std::nullopt);
        std::vector<std::string> in_trash;
        std::error_code ec;
        for (auto it = fs::directory_iterator(game / "trash" / std::string(li::kLeftoverTrashCategory), ec);
             !ec && it != fs::directory_iterator(); ++it)
            for (const auto& item : fs::directory_iterator(it->path()))
                if (item.path().filename() != ".trashed_at") in_trash.push_back(item.path().filename().string());
        std::sort(in_trash.begin(), in_trash.end());
        EXPECT_EQ(in_trash, c.trashed);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(profiles)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.kept);
        const auto lines = log->messages(tandel_logging::Level::Info);
        EXPECT_EQ(count_lines(lines, "folders that cut-short imports left"), c.trashed.empty() ? 0u : 1u);
    }
}

// Which launcher folder's import a leftover is, by the marker: in a custom game folder, which
// other launcher folders may name too, only this launcher folder's goes to the trash; one of
// another's stays, and so does one whose marker an earlier version wrote (naming none), each
// named in the log. In the standard game folder, inside the launcher's own root, an earlier
// version's marker is this launcher folder's. A staging folder cut short before its marker
// holds nothing of anyone's and goes wherever it is.
TEST(LauncherImportLeftOut, AStartTrashesOnlyWhatItsOwnImportsLeft) {
    enum class Marker { Own, Another, Earlier };
    struct Case {
        const char* name;
        bool standard;
        std::optional<Marker> marker;  // of the instance "Imported"; none: a staging folder cut short
        bool trashed;
    };
    const std::vector<Case> cases = {
        {"own, custom game folder", false, Marker::Own, true},
        {"another's, custom game folder", false, Marker::Another, false},
        {"an earlier version's, custom game folder", false, Marker::Earlier, false},
        {"own, standard game folder", true, Marker::Own, true},
        {"another's, standard game folder", true, Marker::Another, false},
        {"an earlier version's, standard game folder", true, Marker::Earlier, true},
        {"a staging folder cut short before its marker, custom game folder", false, std::nullopt, true},
    };
    const auto another = *base::Uuid::parse("8d7c6b5a-4938-4271-a6b5-c4d3e2f10987");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_test::TempDir root;
        const fs::path game = c.standard ? root / "meta" : root / "game";
        const fs::path profiles = game / "profiles";
        state_test::write_file(root / "launcher_config.json", "{\"custom_game_directory\": \"" + game.string() + "\"}");
        start_and_stop(root.path());  // the launcher folder's first start makes its identity
        const auto self = state::launcher_identity::parse_marker(state_test::read_file(root / "launcher_id"));
        ASSERT_TRUE(self);
        std::string left_behind;
        if (c.marker) {
            left_behind = "Imported";
            write(profiles / left_behind / "saves" / "W" / "level.dat", "lvl");
            const std::string text = *c.marker == Marker::Own       ? state::launcher_identity::marker_text(*self)
                                     : *c.marker == Marker::Another ? state::launcher_identity::marker_text(another)
                                                                    : std::string();
            write(profiles / left_behind / std::string(li::kUnsavedMarker), text);
        } else {
            // Killed while the marker was written: only the write's temporary file is there.
            left_behind = kStagingA;
            write(profiles / left_behind / (std::string(".") + std::string(li::kUnsavedMarker) + ".tmpAb12Cd"), "");
        }
        state_test::ScopedCapture log;
        start_and_stop(root.path());
        config::update_custom_game_dir(std::nullopt);
        EXPECT_EQ(fs::exists(profiles / left_behind), !c.trashed);
        EXPECT_EQ(fs::exists(game / "trash" / std::string(li::kLeftoverTrashCategory)), c.trashed);
        EXPECT_EQ(log->count("Left the folder '" + left_behind + "'"), c.trashed ? 0 : 1);
        if (!c.trashed) {
            EXPECT_EQ(state_test::read_file(profiles / left_behind / "saves" / "W" / "level.dat"), "lvl");
        }
    }
}

// A profile whose folder an older launcher named ".import-backup" as typed keeps the folder and
// its world across starts: the sweep goes by the import's marker and the saved profiles, not by
// the name.
TEST(LauncherImportLeftOut, AProfileNamedLikeTheImportsOwnKeepsItsFolderAcrossStarts) {
    state_test::TempDir root;
    const fs::path game = root / "game";
    const fs::path folder = game / "profiles" / ".import-backup";
    state_test::write_file(root / "launcher_config.json", "{\"custom_game_directory\": \"" + game.string() + "\"}");
    start_and_stop(root.path(), [&](state::State& st) {
        ps::Profile p;
        p.name = ".import-backup";
        p.path = ".import-backup";
        p.game_version = "1.20.1";
        ASSERT_TRUE(st.profile_manager->create_profile(p));
        write(folder / "saves" / "World" / "level.dat", "the world");
        write(folder / "options.txt", "fov:90");
    });
    for (int i = 0; i < 2; ++i) start_and_stop(root.path());
    config::update_custom_game_dir(std::nullopt);
    EXPECT_EQ(state_test::read_file(folder / "saves" / "World" / "level.dat"), "the world");
    EXPECT_EQ(state_test::read_file(folder / "options.txt"), "fov:90");
    EXPECT_FALSE(fs::exists(game / "trash" / std::string(li::kLeftoverTrashCategory)));
}

TEST(LauncherImportLeftOut, AMarkedFolderWhoseProfileWasSavedOnlyLosesItsMarker) {
    Place p;
    const fs::path root = mmc_root(p.home.dir / "Prism");
    const fs::path instance = mmc_instance(root, {"inst", "Saved", "1.20.1", std::nullopt});
    write(instance / "minecraft" / "options.txt", "o");
    const auto id = p.import(li::ExternalLauncher::PrismLauncher, root, instance);
    ASSERT_TRUE(id) << id.error().message();
    const fs::path folder = p.launcher.profiles() / "Saved";
    EXPECT_FALSE(fs::exists(folder / std::string(li::kUnsavedMarker)));
    // Cut between the profile's save and the marker's removal.
    write(folder / std::string(li::kUnsavedMarker), "");
    const auto owner = p.launcher.state().identity.here();
    const auto swept = li::sweep_import_leftovers(*p.launcher.state().folder_lock, p.launcher.manager(), owner);
    EXPECT_TRUE(swept.trashed.empty());
    EXPECT_EQ(swept.unmarked, std::vector<std::string>{"Saved"});
    EXPECT_FALSE(fs::exists(folder / std::string(li::kUnsavedMarker)));
    EXPECT_EQ(state_test::read_file(folder / "options.txt"), "o");
    // A folder an import of this process still fills is never swept.
    const auto staging = li::StagingDir::create(p.launcher.profiles(), p.launcher.state().identity.id);
    ASSERT_TRUE(staging);
    EXPECT_TRUE(li::sweep_import_leftovers(*p.launcher.state().folder_lock, p.launcher.manager(), owner).trashed.empty());
    EXPECT_TRUE(fs::exists(staging->path()));
}

}  // namespace li_left_out
}  // namespace
