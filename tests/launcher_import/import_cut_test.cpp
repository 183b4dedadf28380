// An import from another launcher killed at its N-th file-system write, for a spread of N,
// then a new start and the import again (support/crash_cut.hpp): the player's files are whole
// in the new profile, the other launcher's folder is as it was, the profiles folder holds the
// one profile's folder and nothing else (no staging folder, no unsaved instance), and the
// profile is the one an uncut import makes.
#include <gtest/gtest.h>

#include "commands/launcher_import_preview.hpp"
#include "config/config.hpp"
#include "launcher_import/launcher_trees.hpp"
#include "state/launcher_import/pipeline.hpp"
#include "state/launcher_import/staging.hpp"
#include "state/state_manager.hpp"
#include "support/crash_cut.hpp"
#include "support/started_state.hpp"

namespace {
namespace li_cut {

namespace fs = std::filesystem;
namespace li = state::launcher_import;
namespace ps = state::profile_state;
using namespace launcher_trees;

// The instance's game folder: a few worlds' files, settings, configuration and local jars
// (no loader, so every jar stays a local file and nothing asks a platform).
std::map<std::string, std::string> instance_files() {
    // Built by fixed rules, so prepare can write these files and check can later build the same
    // map again to compare with.
    std::map<std::string, std::string> files;
    for (int w = 0; w < 2; ++w) {
        const std::string world = "saves/World " + std::to_string(w) + "/";
        files[world + "level.dat"] = std::string(3000 + w, 'L');
        // Sizes differ between the eight region files, so mixed-up files show in their length as
        // well: r.2 of World 1 has 40,000 + 14 + 1 = 40,015 bytes.
        for (int r = 0; r < 4; ++r)
            files[world + "region/r." + std::to_string(r) + ".0.mca"] = std::string(40'000 + r * 7 + w, static_cast<char>('a' + r));
    }
    for (int c = 0; c < 6; ++c) files["config/mod" + std::to_string(c) + ".toml"] = "value = " + std::to_string(c);
    files["options.txt"] = "fov:90";
    files["servers.dat"] = std::string(200, 's');
    files["resourcepacks/pack.zip"] = std::string(20'000, 'p');
    for (int j = 0; j < 3; ++j) files["mods/local" + std::to_string(j) + ".jar"] = std::string(9000 + j, 'j');
    // 22 files in total: ten in the two worlds, six configuration files, three jars, and the
    // options, servers and resource pack files.
    return files;
}

// Below one root, "prism" is the other launcher and "launcher" is this one. The same names stand
// as plain text in player_files, launcher_folders and uncounted, and must be changed there too.
fs::path prism_root(const fs::path& root) { return root / "prism"; }
fs::path instance_dir(const fs::path& root) { return prism_root(root) / "instances" / "inst"; }
fs::path launcher_root(const fs::path& root) { return root / "launcher"; }
// "game" comes from the custom_game_directory that prepare writes into launcher_config.json; the
// two have to agree.
fs::path profiles_dir(const fs::path& root) { return launcher_root(root) / "game" / "profiles"; }

// Maps each regular file's relative path to its bytes. Empty folders leave no trace here. A folder
// that cannot be opened gives an empty map, which then differs from what was expected instead of
// throwing.
std::map<std::string, std::string> read_tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = state_test::read_file(it->path());
    return out;
}

// The steps capture no outside state: each works out its paths from the root it is handed. The
// child test and the test that runs the cuts can thus build the same operation separately.
crash_cut::Operation import_operation() {
    crash_cut::Operation op;
    op.name = "launcher-import";
    op.prepare = [](const fs::path& root) {
        mmc_root(prism_root(root));
        mmc_instance(prism_root(root), {"inst", "Cut Pack", "1.20.1", std::nullopt});
        for (const auto& [rel, bytes] : instance_files()) write(instance_dir(root) / "minecraft" / rel, bytes);
        const fs::path launcher = launcher_root(root);
        fs::create_directories(launcher / "game" / "profiles");
        write(launcher / "launcher_config.json",
              "{\"custom_game_directory\": \"" + (launcher / "game").string() + "\"}");
    };
    op.start = [](const fs::path& root) {
        state::InitOptions options;
        options.root = launcher_root(root);
        // The callback reports a failure as text and success as an empty optional. A retry that
        // finds the instance imported counts as a success, since a cut may fall after the profile
        // was saved.
        return state_test::bind_state(options, [root](state::State& state) -> std::optional<std::string> {
            // What a player does again after a crash: import, unless the instance shows as
            // imported already.
            if (commands::launcher_import_preview::already_imported_at(*state.profile_manager, instance_dir(root).string()))
                return std::nullopt;
            li::ImportRequest request;
            request.launcher = li::ExternalLauncher::PrismLauncher;
            request.root = prism_root(root);
            // The same path that already_imported_at was asked about above. If the two were built
            // differently, a retry could miss the first import and make a second profile.
            request.instance_dir = instance_dir(root);
            auto imported = li::import_instance(state, request);
            if (!imported) return imported.error().message();
            return std::nullopt;
        });
    };
    // These lists hold paths relative to the root that the steps receive.
    op.player_files = {"prism/instances/inst/minecraft"};
    op.launcher_folders = {"launcher"};
    op.uncounted = {"launcher/meta/backups/db"};
    // Collects the faults it finds instead of stopping at the first, except where there is no
    // State or no profile list to go on with.
    op.check = [](const fs::path& root) {
        std::vector<std::string> faults;
        auto shared = state::State::try_get();
        if (!shared) return std::vector<std::string>{"no State after the retry"};
        const auto profiles = shared->profile_manager->list_profiles();
        if (!profiles) return std::vector<std::string>{"the profiles do not list: " + profiles.error().message()};
        // Filled from the saved profiles, then held against the disk. The first loop finds
        // profiles without a folder, the second finds folders without a profile, such as a staging
        // folder left by a cut.
        std::set<std::string> saved;
        for (const auto& p : *profiles) {
            saved.insert(p.path);
            if (!fs::is_directory(profiles_dir(root) / p.path)) faults.push_back("profile '" + p.name + "' has no folder");
            if (fs::exists(profiles_dir(root) / p.path / std::string(li::kUnsavedMarker)))
                faults.push_back("profile '" + p.name + "' still carries the unsaved marker");
        }
        // Plain files are looked at as well, so a stray file in the profiles folder is a fault
        // too.
        for (const auto& entry : fs::directory_iterator(profiles_dir(root))) {
            const std::string name = entry.path().filename().string();
            if (!saved.contains(name)) faults.push_back("the profiles folder holds '" + name + "', which no profile owns");
        }
        // Needed besides the loops: two saved profiles with a folder each would pass both of them.
        if (profiles->size() != 1) faults.push_back(std::to_string(profiles->size()) + " profiles, not one");
        // The other launcher's files are only read.
        std::map<std::string, std::string> expected;
        // The tree is read from the instance folder, one level above the game folder, hence the
        // "minecraft/" prefix.
        for (const auto& [rel, bytes] : instance_files()) expected["minecraft/" + rel] = bytes;
        auto found = read_tree(instance_dir(root));
        // These two files are not in instance_files(), so they are taken out before the comparison
        // and their content is not checked here.
        found.erase("instance.cfg");
        found.erase("mmc-pack.json");
        if (found != expected) faults.push_back("the other launcher's instance changed");
        return faults;
    };
    // Writes down what must be equal after a cut and after an uncut import: names, version, group,
    // mod counts, and the size and SHA-1 of each file. The profile's id is left out, as it may
    // differ between imports. The map keeps the files in order by path.
    op.outcome = [](const fs::path& root) {
        std::string out;
        auto shared = state::State::try_get();
        if (!shared) return out;
        for (const auto& p : shared->profile_manager->list_profiles().value_or(std::vector<ps::Profile>{})) {
            out += "profile '" + p.name + "' in '" + p.path + "', " + p.game_version + ", group " + p.group.value_or("") +
                   ", " + std::to_string(p.mods.size()) + " mods, local mods " +
                   p.extra.at("imported_from").at("localMods").dump() + "\n";
            for (const auto& [rel, bytes] : read_tree(profiles_dir(root) / p.path))
                out += "  " + rel + " " + std::to_string(bytes.size()) + " " + sha1_of(bytes) + "\n";
        }
        return out;
    };
    return op;
}

// In an ordinary test run child_main returns false and the test is skipped. Its full name is
// passed as child_test below, so renaming it means changing both.
TEST(LauncherImportCut, Child) {
    if (!crash_cut::child_main(import_operation())) GTEST_SKIP() << "runs only as a child of LauncherImportCut.Cuts";
}

TEST(LauncherImportCut, EveryCutLeavesThePlayersFilesWholeAndTheRetryEndsAsAnUncutImport) {
    const auto report = crash_cut::run_cuts(import_operation(), {.child_test = "LauncherImportCut.Child", .cuts = 20});
    // Guards against an empty pass: with no writes counted there would be no cut points, as
    // spread(0, 20) shows, and nothing would be tried.
    EXPECT_GT(report.writes, 40u) << "the import's writes were not counted";
    std::size_t killed = 0;
    for (const auto& run : report.runs) killed += run.killed;
    // A cut point may miss, but no more than five of the 20.
    EXPECT_GE(killed, 15u) << "most cut points must cut";
}

// Points run from the first write to the last: for 101 writes and 5 cuts the step is 100 / 4 = 25,
// giving 1, 26, 51, 76, 101. With fewer writes than cuts each write is taken once, and a single
// cut falls on the last write.
TEST(CrashCutSpread, CutPointsSpanTheRunEvenly) {
    EXPECT_EQ(crash_cut::spread(0, 20), std::vector<std::uint64_t>{});
    EXPECT_EQ(crash_cut::spread(3, 20), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(crash_cut::spread(100, 1), std::vector<std::uint64_t>{100});
    EXPECT_EQ(crash_cut::spread(101, 5), (std::vector<std::uint64_t>{1, 26, 51, 76, 101}));
}

}  // namespace li_cut
}  // namespace
