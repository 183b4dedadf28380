// The sync packs' folders and path rules: target paths, external masters judged by what is on
// disk, the OS roots of the environment, throw-away profiles and the pack-local jars.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "config/config.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/state_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace paths = sync_packs::paths;
namespace model = sync_packs::model;
using state_test::ScopedCapture;
using state_test::TempDir;

// These three build a kind with its default options, as the path rules under test need only the
// kind.
model::SyncTargetKind dir_link() { return model::SyncTargetKind{model::SyncTargetKind::DirLink{}}; }
model::SyncTargetKind file_copy() { return model::SyncTargetKind{model::SyncTargetKind::FileCopy{}}; }
model::SyncTargetKind mods_kind() { return model::SyncTargetKind{model::SyncTargetKind::Mods{}}; }

// Puts success and failure into one string for the tables; "ok " marks a success, so a returned
// path cannot be mistaken for a message.
std::string outcome(const Result<std::string>& r) { return r ? "ok " + *r : r.error().message(); }
// The same for results that hold a path, given in the platform's own spelling, so a changed
// separator or a trailing slash shows up in the comparison.
std::string outcome(const Result<fs::path>& r) { return r ? "ok " + r->native() : r.error().message(); }

// Each row checks two things: the cleaned path or the error, and whether a warning was logged. A
// warning does not refuse the path; the row still expects "ok".
TEST(SyncPackPaths, TargetPathTable) {
    struct Case {
        const char* raw;
        model::SyncTargetKind kind;
        std::string want;
        const char* warned_about = nullptr;  // the first segment a warning names
    };
    // A std::string and not a literal, so that the rows can append to it with +.
    const std::string unsafe = "Other error: Unsafe relative path ";
    // Backslashes count as separators and empty segments fall away, so "config//" becomes "config"
    // and "a\b" becomes "a/b"; "//" has nothing left and is refused. "." and ".." are refused, not
    // resolved. The folders managed by the launcher are matched on the first segment without
    // regard to letter case, and only a mods target may name "mods". The warning also looks at the
    // first segment alone: "logs/x" warns, "config/logs" does not.
    const std::vector<Case> cases = {
        {"config\\", dir_link(), "ok config"},
        {"/config/", dir_link(), "ok config"},
        {"config//", dir_link(), "ok config"},
        {"a\\b", file_copy(), "ok a/b"},
        {"..", dir_link(), unsafe + "'..': contains a segment that is not a plain name"},
        {"../config", dir_link(), unsafe + "'../config': contains a segment that is not a plain name"},
        {"config/./x", dir_link(), unsafe + "'config/./x': contains a segment that is not a plain name"},
        {"//", dir_link(), unsafe + "'//': resolves to no path segments"},
        {"Mods/x", dir_link(),
         "Other error: Sync target path 'Mods/x' is not allowed: 'mods' is managed by the launcher"},
        {"VERSIONS", file_copy(),
         "Other error: Sync target path 'VERSIONS' is not allowed: 'versions' is managed by the launcher"},
        {"mods", mods_kind(), "ok mods"},
        {"logs/x", file_copy(), "ok logs/x", "logs"},
        {"Crash-Reports", dir_link(), "ok Crash-Reports", "crash-reports"},
        {"config/logs", dir_link(), "ok config/logs"},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so that warnings of an earlier row are not counted, and made
        // before the call, so that its warning is caught.
        ScopedCapture log;
        EXPECT_EQ(outcome(paths::validate_target_path(c.raw, c.kind)), c.want) << c.raw;
        const auto warnings = log->messages(tandel_logging::Level::Warn);
        if (c.warned_about) {
            // Stops the test unless there is exactly one warning, since the next line reads the
            // first element. The message quotes the path as typed but the folder in lower case.
            ASSERT_EQ(warnings.size(), 1u) << c.raw;
            EXPECT_EQ(warnings[0], "Sync target path '" + std::string(c.raw) + "' points at '" + c.warned_about +
                                       "', which is rewritten by the game on every launch");
        } else {
            EXPECT_TRUE(warnings.empty()) << c.raw;
        }
    }
}

TEST(SyncPackPaths, FoldersUnderTheGameData) {
    TempDir dir;
    // Changes a setting that outlives this test's objects; the last line of the test clears it
    // again, so that later tests do not see the temporary folder.
    config::update_custom_game_dir(dir / "game");
    const auto id = *base::Uuid::parse("6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11");
    EXPECT_EQ(paths::sync_packs_root(), dir / "game" / "sync_packs");
    EXPECT_EQ(paths::pack_master_dir(id), dir / "game/sync_packs/6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11/master");
    // Master and instance paths pass through the same cleaning as target paths: the backslash of
    // "config\sub" turns into a folder level.
    EXPECT_EQ(outcome(paths::master_path_for(id, "config\\sub")),
              "ok " + (dir / "game/sync_packs/6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11/master/config/sub").native());
    EXPECT_EQ(outcome(paths::instance_path_for(dir / "inst", "/a/b/")), "ok " + (dir / "inst/a/b").native());
    // The ".." segments are refused before the path is joined, so the result cannot leave the
    // instance folder.
    EXPECT_FALSE(paths::instance_path_for(dir / "inst", "a/../../b"));
    // One call has to create both the master and the mods folder; the two checks below look for
    // them on disk.
    ASSERT_TRUE(paths::ensure_pack_dirs(id));
    EXPECT_TRUE(fs::is_directory(paths::pack_master_dir(id)));
    EXPECT_TRUE(fs::is_directory(paths::pack_mods_dir(id)));
    config::update_custom_game_dir(std::nullopt);
}

TEST(SyncPackPaths, PackLocalJars) {
    TempDir dir;
    config::update_custom_game_dir(dir / "game");
    const auto id = base::Uuid::new_v4();
    // Uses EXPECT and returns an empty list on failure, because ASSERT leaves with a plain return,
    // which a lambda that returns a value cannot have.
    auto names = [&] {
        auto r = paths::list_pack_local_jar_names(id);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::vector<std::string>{};
    };
    // Has to run before the folders are made: a pack that never stored a jar has no mods folder,
    // and that is no error.
    EXPECT_TRUE(names().empty()) << "a missing mods folder lists none";
    ASSERT_TRUE(paths::ensure_pack_dirs(id));
    EXPECT_TRUE(names().empty()) << "an empty mods folder lists none";

    const fs::path mods = paths::pack_mods_dir(id);
    // Two files that count and three entries that do not. The extension is matched in either
    // letter case, a name ending in ".disabled" or ".txt" is left out, and so is a folder, even
    // one called "x.jar".
    state_test::write_file(mods / "b.jar", "b");
    state_test::write_file(mods / "A.JAR", "a");
    state_test::write_file(mods / "c.jar.disabled", "c");
    state_test::write_file(mods / "readme.txt", "r");
    fs::create_directories(mods / "x.jar");
    // The list comes back sorted, independent of the order in which the file system returns the
    // entries.
    EXPECT_EQ(names(), (std::vector<std::string>{"A.JAR", "b.jar"}));
    auto full = paths::list_pack_local_jars(id);
    ASSERT_TRUE(full);
    // The full paths come in the same order as the names, each below the pack's mods folder.
    EXPECT_EQ(*full, (std::vector<fs::path>{mods / "A.JAR", mods / "b.jar"}));

    // A mods folder that is a file cannot be listed: that is an error, not an empty list.
    fs::remove_all(mods);
    // Puts a file where the folder was, so the path exists but cannot be read as a folder. This
    // sets the case apart from the missing folder above, which lists nothing.
    state_test::write_file(mods, "not a folder");
    EXPECT_FALSE(paths::list_pack_local_jars(id));
    config::update_custom_game_dir(std::nullopt);
}

TEST(SyncPackPaths, ProtectedOsRootsTakeSetNonEmptyValuesInOrder) {
    // One variable is set but empty, which must count as not set; otherwise an empty root would
    // enter the list.
    std::map<std::string, std::string> env = {
        {"ProgramData", "C:\\ProgramData"}, {"SystemRoot", "C:\\Windows"}, {"ProgramFiles", ""},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"}};
    // Stands in for the process environment, so the test runs on every platform and leaves real
    // variables alone. It captures the map by reference, so the edits further down are seen by the
    // next call.
    auto var = [&](const char* name) -> std::optional<std::string> {
        if (auto it = env.find(name); it != env.end()) return it->second;
        return std::nullopt;
    };
    // The order is the function's own: the map is sorted by name and would put "ProgramData"
    // first, yet it comes last here.
    EXPECT_EQ(paths::protected_os_roots_from(var),
              (std::vector<std::string>{"C:\\Windows", "C:\\Program Files (x86)", "C:\\ProgramData"}));
    // A value that is not valid UTF-8 is skipped like an empty one. With "ProgramData" erased as
    // well, one root is left.
    env["SystemRoot"] = "\xff\xfe";  // not UTF-8
    env.erase("ProgramData");
    EXPECT_EQ(paths::protected_os_roots_from(var), (std::vector<std::string>{"C:\\Program Files (x86)"}));
    env.clear();
    EXPECT_TRUE(paths::protected_os_roots_from(var).empty());
    // Built once: the same list object every time.
    EXPECT_EQ(&paths::PROTECTED_OS_ROOTS(), &paths::PROTECTED_OS_ROOTS());
}

// A path counts when a whole segment is "temp", in any letter case and with either separator, and
// something follows it. So "profiles/temp" fails for want of a child, and "my temp" and
// "temporary" fail because they only contain the word.
TEST(SyncPackPaths, TempProfilePaths) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"tandelclient/temp/abc", true},
        {"TandelClient\\Temp\\abc", true},
        {"temp/abc", true},
        {"/home/u/profiles/tandelclient/temp/x", true},
        {"profiles/temp", false},
        {"my temp/x", false},
        {"tandelclient/temporary/x", false},
        {"", false},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(paths::is_temp_profile_path(path), want) << path;
}

// A launcher laid out in a temporary "home": root in home/.local/share/launcher, game data in
// its "meta", profiles beside it.
class ExternalMaster : public ::testing::Test {
protected:
    // Builds the folders on disk, since the guard judges a path by what exists there and where
    // links lead.
    void SetUp() override {
        // Resolved first, because the system's temporary folder may itself be reached through a
        // link. The refusals name resolved paths, and the expected texts are built from this one.
        home_ = fs::canonical(dir_.path()) / "home";
        root_ = home_ / ".local/share/launcher";
        // A custom game directory: the game data apart from the standard "meta".
        for (const fs::path& p : {root_ / "game/sync_packs/pack/master", root_ / "game/libraries", root_ / "meta",
                                  root_ / "profiles/Alpha", home_ / ".ssh", home_ / "Music", home_ / "shared"})
            fs::create_directories(p);
        // Filled in by hand and not taken from the environment, so a test can move single places
        // before it judges a path.
        places_.sync_packs_root = root_ / "game/sync_packs";
        places_.standard_meta = root_ / "meta";
        places_.game_data = root_ / "game";
        places_.home = home_;
        places_.profiles_root = root_ / "profiles";
        places_.launcher_root = root_;
        // A link into the sync packs root from a harmless-looking place.
        fs::create_directory_symlink(root_ / "game/sync_packs", home_ / "shared/into_packs");
    }
    // The guard is built afresh for each call, so changes a test makes to `places_` take effect at
    // once.
    std::string judge(const std::string& raw) {
        return outcome(paths::validate_external_master(raw, paths::MasterGuard::of(places_)));
    }
    // The full error text for a reason. The path given here is the one the message shows, which
    // after following a link differs from the path that was typed.
    std::string refused(const std::string& path, const std::string& reason) {
        return "Other error: '" + path + "' cannot be used as a shared folder: " + reason;
    }

    TempDir dir_;
    fs::path home_, root_;
    paths::LauncherPlaces places_;
};

TEST_F(ExternalMaster, Table) {
    const std::string packs = (root_ / "game/sync_packs").native();
    const std::string h = home_.native();
    // Holds strings and not pointers, as most rows are put together at run time from the temporary
    // folder.
    struct Case {
        std::string raw;
        std::string want;
    };
    // Three refusals are told apart: the path is a protected folder, lies inside one, or contains
    // one. The last matters because sharing a parent would share the protected folder too.
    // Protection does not depend on the folder being there: "game/versions" is refused although
    // the set-up never creates it.
    const std::vector<Case> cases = {
        {"", "Other error: A shared folder needs a path"},
        {"  \t", "Other error: A shared folder needs a path"},
        {"relative/dir", refused("relative/dir", "it is not an absolute path")},
        {"/", refused("/", "it is the root of a drive")},
        {packs, refused(packs, "it is a protected folder")},
        {packs + "/pack/master", refused(packs + "/pack/master", "it is inside the protected folder '" + packs + "'")},
        // The game-data folder contains the sync packs root (the first root decides).
        {(root_ / "game").native(), refused((root_ / "game").native(), "it contains the protected folder '" + packs + "'")},
        {(root_ / "meta").native(), refused((root_ / "meta").native(), "it is a protected folder")},
        {"/etc", refused("/etc", "it is a protected folder")},
        {"/usr/share/x", refused("/usr/share/x", "it is inside the protected folder '/usr'")},
        {(root_ / "game/libraries/x").native(),
         refused((root_ / "game/libraries/x").native(),
                 "it is inside the protected folder '" + (root_ / "game/libraries").native() + "'")},
        {(root_ / "game/versions").native(), refused((root_ / "game/versions").native(), "it is a protected folder")},
        {"/run", refused("/run", "it is a protected folder")},
        {"/run/user/1000", refused("/run/user/1000", "it is inside the protected folder '/run'")},
        // The home folder and the launcher root hold the sync packs root, which decides first.
        {h, refused(h, "it contains the protected folder '" + packs + "'")},
        {h + "/.ssh/k", refused(h + "/.ssh/k", "it is inside the protected folder '" + h + "/.ssh'")},
        {h + "/.ssh", refused(h + "/.ssh", "it is a protected folder")},
        {root_.native(), refused(root_.native(), "it contains the protected folder '" + packs + "'")},
        // A missing folder under a link into the sync packs root is judged where it really is.
        {h + "/shared/into_packs/new", refused(packs + "/new", "it is inside the protected folder '" + packs + "'")},
        // A missing path is judged as typed below its existing part: ".." there stays refused.
        {h + "/Music/../shared/new/../x", refused(h + "/Music/../shared/new/../x", "it steps out of itself with '..'")},
        // Accepted: a folder in the home folder (missing: as typed), an instance folder.
        {h + "/Music", "ok " + h + "/Music"},
        {h + "/Music/new folder", "ok " + h + "/Music/new folder"},
        {(root_ / "profiles/Alpha").native(), "ok " + (root_ / "profiles/Alpha").native()},
        {(root_ / "profiles/Alpha/config").native(), "ok " + (root_ / "profiles/Alpha/config").native()},
    };
    for (const auto& c : cases) EXPECT_EQ(judge(c.raw), c.want) << c.raw;
}

// A custom game folder outside the launcher root: every folder the launcher keeps there is
// refused, and the profiles folder as a whole; its instance folders stay allowed.
TEST_F(ExternalMaster, EveryFolderTheLauncherKeepsInACustomGameFolder) {
    // Beside the home folder and not below it, so none of the launcher root's folders contains it
    // and each refusal comes from the game-data rules.
    const fs::path games = fs::canonical(dir_.path()) / "games";
    fs::create_directories(games / "profiles/Alpha");
    // All three places have to move together; one left at its old value would keep guarding the
    // folder of the standard layout.
    places_.game_data = games;
    places_.sync_packs_root = games / "sync_packs";
    places_.profiles_root = games / "profiles";
    const std::string g = games.native();
    // Pins the size of the list, so that adding or removing an entry fails here and gets a
    // deliberate look.
    EXPECT_EQ(paths::game_data_entries().size(), 23u);
    // Each entry is checked as the folder itself and as the parent of something, since the two
    // give different reasons. None of these folders was created, so they are judged by name.
    for (const auto entry : paths::game_data_entries()) {
        const std::string path = g + "/" + std::string(entry);
        EXPECT_EQ(judge(path), refused(path, "it is a protected folder")) << entry;
        EXPECT_EQ(judge(path + "/x"), refused(path + "/x", "it is inside the protected folder '" + path + "'")) << entry;
    }
    // Spot checks that certain entries are really in the list: the loop above tests only what the
    // list holds and would not notice one that was swapped for another.
    for (const char* name : {"auth", "backups", "discord", "replacements", "trash"})
        EXPECT_NE(std::find(paths::game_data_entries().begin(), paths::game_data_entries().end(), name),
                  paths::game_data_entries().end())
            << name;
    EXPECT_EQ(judge(g + "/profiles"), refused(g + "/profiles", "it is a protected folder"));
    // The profiles folder is guarded only as a whole. A folder inside it passes, unlike one inside
    // an entry of the list above.
    EXPECT_EQ(judge(g + "/profiles/Alpha"), "ok " + g + "/profiles/Alpha");
    EXPECT_EQ(judge(g + "/My Music"), "ok " + g + "/My Music") << "the player's own folder beside the launcher's";
    EXPECT_EQ(judge(g), refused(g, "it contains the protected folder '" + g + "/sync_packs'"));
}

// The home folder as a whole, where the launcher keeps its data outside it.
TEST_F(ExternalMaster, HomeFolderAsAWhole) {
    // With all launcher folders moved here, the home folder no longer contains the sync packs
    // root, which would otherwise decide the refusal first.
    const fs::path elsewhere = fs::canonical(dir_.path()) / "elsewhere";
    fs::create_directories(elsewhere / "data/meta");
    places_.sync_packs_root = elsewhere / "data/meta/sync_packs";
    places_.standard_meta = places_.game_data = elsewhere / "data/meta";
    places_.profiles_root = elsewhere / "data/profiles";
    places_.launcher_root = elsewhere / "data";
    const std::string h = home_.native();
    // Its folders of secrets are named first.
    EXPECT_EQ(judge(h), refused(h, "it contains the protected folder '" + h + "/.ssh'"));
    // "/home", the folder of the homes, is none of a player's.
    EXPECT_EQ(judge("/home"), refused("/home", "it is a protected folder"));
}

// The guard's folders come from the directory set the environment gives (config/), so each row
// here moves HOME and the XDG folders; the layouts as a player meets them, through every place
// that takes a path, are in tests/commands/player_folders_test.cpp.
TEST(SyncPackPathsEnvironment, EachFolderIsJudgedByWhatTheEnvironmentMakesIt) {
    TempDir dir;
    const fs::path s = fs::canonical(dir.path());
    // Some rows judge folders made here and others judge missing ones, so both ways of resolving a
    // path are covered.
    for (const fs::path& p : {s / "home/.config", s / "home/.local/share/keyrings", s / "home/.local/share/other/instances/i",
                              s / "home/.minecraft/saves", s / "cfg/tok", s / "data/keyrings", s / "data/other/instances/i",
                              s / "cache"})
        fs::create_directories(p);
    // `env` holds only what a row changes; HOME is added in the loop. `want` gives the bare
    // reason, and the loop puts the common start of the message before it.
    struct Row {
        const char* what;
        std::map<std::string, std::string> env;
        std::string path;  // below the scratch folder, or absolute
        std::string want;  // "ok", or the refusal's reason
    };
    const std::string share = "home/.local/share";
    // The launcher's own folder below both the data folder and the cache folder, with its leading
    // slash, so it can be appended directly to either.
    const std::string root = "/zovedozarivariviror";
    // Many rows come in pairs that mark a border: "/run/media" is refused but a folder two levels
    // below it passes, and "/libx32" is protected while "/libretro" is not. With a moved XDG
    // folder, the usual place stays protected next to the new one, as the rows for "home/.config"
    // and the KDE wallet show.
    const std::vector<Row> rows = {
        {"a dot-folder of the home", {}, "home/.minecraft/saves", "ok"},
        {"another launcher's instances", {}, share + "/other/instances/i", "ok"},
        {"the keyrings", {}, share + "/keyrings", "it is a protected folder"},
        {"the data folder as a whole", {}, share, "it contains the protected folder '" + (s / share).native() + root + "/meta/sync_packs'"},
        {"the launcher's logs", {}, share + root + "/logs", "it is inside the protected folder '" + (s / share).native() + root + "'"},
        {"the launcher's cache folder", {}, "home/.cache" + root, "it is a protected folder"},
        {"a moved config folder", {{"XDG_CONFIG_HOME", (s / "cfg").native()}}, "cfg/tok",
         "it is inside the protected folder '" + (s / "cfg").native() + "'"},
        {"~/.config with the config folder moved", {{"XDG_CONFIG_HOME", (s / "cfg").native()}}, "home/.config", "it is a protected folder"},
        {"moved keyrings", {{"XDG_DATA_HOME", (s / "data").native()}}, "data/keyrings", "it is a protected folder"},
        {"another launcher in a moved data folder", {{"XDG_DATA_HOME", (s / "data").native()}}, "data/other/instances/i", "ok"},
        {"the launcher's logs in a moved data folder", {{"XDG_DATA_HOME", (s / "data").native()}}, "data" + root + "/logs",
         "it is inside the protected folder '" + (s / "data").native() + root + "'"},
        {"the moved cache folder", {{"XDG_CACHE_HOME", (s / "cache").native()}}, "cache" + root, "it is a protected folder"},
        {"a library folder", {}, "/libx32/x", "it is inside the protected folder '/libx32'"},
        {"the runtime folder of a user", {}, "/run/user/1000", "it is inside the protected folder '/run'"},
        {"the portal's folder itself", {}, "/run/user/1000/doc", "it is inside the protected folder '/run'"},
        {"a document the portal hands over", {}, "/run/user/1000/doc/3f2a/Worlds", "ok"},
        {"a share the file manager mounted", {}, "/run/user/1000/gvfs/smb-share:server=nas,share=games/mc", "ok"},
        {"no user of that name", {}, "/run/user/me/doc/3f2a", "it is inside the protected folder '/run'"},
        {"a drive in /run/media", {}, "/run/media/ana/Games/mc", "ok"},
        {"/run/media itself", {}, "/run/media", "it is inside the protected folder '/run'"},
        // Image-based systems' guides mount drives in /var/mnt, whatever this system's /mnt is.
        {"a drive in /var/mnt", {}, "/var/mnt/Games Drive/mc", "ok"},
        {"/var/mnt itself", {}, "/var/mnt", "it is inside the protected folder '/var'"},
        {"/var/lib beside it", {}, "/var/lib/mnt", "it is inside the protected folder '/var'"},
        // Paths as Linux spells them: other letters are other folders.
        {"a folder named Library", {}, "/Library/Games", "ok"},
        {"a folder whose name begins with lib", {}, "/libretro/saves", "ok"},
        {"/var in capitals", {}, "/VAR/HOME/ana/Games", "ok"},
        {"a folder beside ~/.ssh in capitals", {}, "home/.SSH", "ok"},
        {"a name holding a backslash beside ~/.ssh", {}, "home/.ssh\\x", "ok"},
        // The well-known stores of credentials and browser profiles, with what they hold.
        {"~/.aws", {}, "home/.aws", "it is a protected folder"},
        {"~/.aws/credentials", {}, "home/.aws/credentials",
         "it is inside the protected folder '" + (s / "home/.aws").native() + "'"},
        {"a Firefox profile", {}, "home/.mozilla/firefox/x.default", "it is inside the protected folder '" + (s / "home/.mozilla").native() + "'"},
        {"~/.thunderbird", {}, "home/.thunderbird", "it is a protected folder"},
        {"~/.azure", {}, "home/.azure", "it is a protected folder"},
        {"~/.kube", {}, "home/.kube/config", "it is inside the protected folder '" + (s / "home/.kube").native() + "'"},
        {"~/.docker", {}, "home/.docker", "it is a protected folder"},
        {"~/.password-store", {}, "home/.password-store", "it is a protected folder"},
        {"~/.netrc", {}, "home/.netrc", "it is a protected folder"},
        {"~/.git-credentials", {}, "home/.git-credentials", "it is a protected folder"},
        {"the KDE wallet", {}, share + "/kwalletd", "it is a protected folder"},
        {"the certificate store of newer NSS", {}, share + "/pki/nssdb", "it is inside the protected folder '" + (s / share).native() + "/pki'"},
        {"a moved KDE wallet", {{"XDG_DATA_HOME", (s / "data").native()}}, "data/kwalletd", "it is a protected folder"},
        {"the KDE wallet's usual place with the data folder moved", {{"XDG_DATA_HOME", (s / "data").native()}}, share + "/kwalletd",
         "it is a protected folder"},
        {"an ordinary dot-folder beside them", {}, "home/.awsome", "ok"},
    };
    for (const auto& row : rows) {
        // A copy, as the row is const and HOME has to be added.
        std::map<std::string, std::string> env = row.env;
        env["HOME"] = (s / "home").native();
        // The lookup answers from this row's map alone, so variables of the machine running the
        // tests cannot change a verdict. It refers to `env`, which therefore has to live as long
        // as the lookup is used.
        const config::DirectoryEnvironment environment{
            [&](const char* name) -> std::optional<std::string> {
                auto it = env.find(name);
                if (it == env.end()) return std::nullopt;
                return it->second;
            },
            [] { return std::nullopt; }};
        const auto dirs = config::LauncherDirectory::build(environment);
        // Names the row, because without a directory set there is nothing to build a guard from
        // and the test has to end.
        ASSERT_TRUE(dirs) << row.what;
        // The same chain from environment to directories to places to guard, run once per row; no
        // custom game folder is given, so the sync packs root lies in the launcher's "meta".
        const auto guard = paths::MasterGuard::of(paths::LauncherPlaces::of(*dirs, std::nullopt));
        // Rows starting with "/" are taken as they are, the others go below the scratch folder:
        // "home/.aws" becomes the scratch folder plus "/home/.aws".
        const std::string path = row.path.starts_with('/') ? row.path : (s / row.path).native();
        const auto judged = paths::validate_outside_path(path, "a test", guard);
        // Reduces a success to "ok", so accepted rows do not have to repeat their path.
        const std::string got = judged ? "ok" : judged.error().message();
        // The "a test" passed to the check comes back in the message, which shows that the wording
        // follows the caller's use and is not fixed to shared folders.
        const std::string want = row.want == "ok" ? "ok" : "Other error: '" + path + "' cannot be used as a test: " + row.want;
        EXPECT_EQ(got, want) << row.what;
    }
}

TEST(SyncPackPathsComparable, ComparableAndWithin) {
    // Letter case and backslashes as they are: only the extended-length prefix and trailing
    // "/" go.
    EXPECT_EQ(paths::comparable("\\\\?\\C:\\Games\\X\\"), "C:\\Games\\X\\");
    // Trailing slashes go, however many there are, so two spellings of one folder compare equal.
    EXPECT_EQ(paths::comparable("/Library/Games//"), "/Library/Games");
    EXPECT_EQ(paths::strip_unc_prefix("\\\\?\\a"), "a");
    // Being within needs a whole segment below the parent: "/ab" merely begins with the letters of
    // "/a", and a folder is not within itself. That is why equality gets a reason of its own in
    // the refusals.
    EXPECT_TRUE(paths::is_within("/a/b", "/a"));
    EXPECT_FALSE(paths::is_within("/ab", "/a"));
    EXPECT_FALSE(paths::is_within("/a", "/a"));
}

}  // namespace
