// A start on a custom game directory that holds the player's own files beside the launcher's:
// worlds, and folders of the player's named as the launcher names its own ("trash", "backups",
// "replacements", a "render_cache" with a wallpaper), next to the launcher's expired trash
// entries and renders and what a killed write of the migration ledger left. The start is killed
// at each of its writes in that folder (support/crash_cut.hpp), then the launcher starts again:
// the player's files are whole and in place, the launcher's expired entries are gone, no
// temporary is left, and the folder ends as an uncut start leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "commands/skin_render_command.hpp"
#include "state/profiles/migration_utils.hpp"
#include "state/state_manager.hpp"
#include "support/crash_cut.hpp"
#include "support/started_state.hpp"
#include "utils/file_utils.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/hash_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/trash_utils.hpp"

namespace {
namespace custom_start_cut {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;
using state_test::read_file;
using state_test::write_file;

fs::path game(const fs::path& root) { return root / "game"; }

// The launcher's expired trash entries and renders (40 days old), by their paths below the game
// directory.
std::vector<std::string> launchers_expired() {
    return {"trash/worlds/20200101T000000Z__0123456789abcdef0123456789abcdef__Old World",
            "trash/files/20200102T000000Z__fedcba9876543210fedcba9876543210__options.txt",
            "render_cache/3f786850e387550fdab836ed7e6dc881de23001b.png",
            "render_cache/da39a3ee5e6b4b0d3255bfef95601890afd80709.webp"};
}

void lay_out(const fs::path& root) {
    const auto old = system_clock::now() - 40 * 24h;
    const fs::path g = game(root);
    // The player's, all of it old.
    write_file(g / "saves" / "My World" / "level.dat", std::string(3000, 'L'));
    write_file(g / "saves" / "My World" / "region" / "r.0.0.mca", std::string(20000, 'r'));
    write_file(g / "trash" / "Old Photos" / "beach.png", "beach");
    write_file(g / "trash" / "worlds" / "My Old World" / "level.dat", "kept on purpose");
    write_file(g / "trash" / "worlds" / "My Old World" / ".trashed_at", "20200101T000000Z");
    write_file(g / "backups" / "world-2020" / "level.dat", "backup of the player's");
    write_file(g / "replacements" / "mods.txt", "a list of the player's");
    write_file(g / "render_cache" / "wallpaper.png", "\x89PNG the player's wallpaper");
    for (const char* folder : {"trash/Old Photos", "trash/worlds/My Old World", "backups/world-2020"})
        ASSERT_TRUE(fs_fixture::set_mtime(g / folder, old));
    ASSERT_TRUE(fs_fixture::set_mtime(g / "render_cache" / "wallpaper.png", old));
    // The launcher's: expired trash entries with their markers, expired renders.
    const auto expired = launchers_expired();
    for (int i = 0; i < 6; ++i) write_file(g / expired[0] / "Old World" / "region" / ("r." + std::to_string(i) + ".0.mca"), std::string(4000, 'w'));
    write_file(g / expired[0] / "Old World" / "level.dat", "old");
    write_file(g / expired[0] / ".trashed_at", "20200101T000000Z");
    write_file(g / expired[1] / "options.txt", "old options");
    write_file(g / expired[1] / ".trashed_at", "20200102T000000Z");
    write_file(g / expired[2], "\x89PNG render");
    write_file(g / expired[3], "RIFF....WEBP render");
    for (const auto& rel : {expired[0], expired[1], expired[2], expired[3]}) ASSERT_TRUE(fs_fixture::set_mtime(g / rel, old));
    // A write of the migration ledger killed before its rename, at an earlier start.
    write_file(g / ".applied_migrations.json.tmpAb3dE9", "{\"applied\":[]}");
    write_file(root / "launcher" / "launcher_config.json",
               "{\"custom_game_directory\": \"" + g.string() + "\"}");
}

// A whole start: the State (its profile load with the migrations, its trash purge and backup
// clean-up) and the shell's sweeps of the game directory, one after another.
std::optional<std::string> start_once(const fs::path& root) {
    state::InitOptions options;
    options.root = root / "launcher";
    std::string why;
    auto state = state_test::start_state(options, why);
    if (!state) return why;
    if (!state_test::settle_start(*state, why)) {
        state_test::stop_state(state);
        return why;
    }
    std::optional<std::string> failed;
    if (auto pruned = commands::skin_render_command::prune_skin_renders(30); !pruned) failed = pruned.error().message();
    (void)utils::path_utils::finish_interrupted_replacements();
    state_test::stop_state(state);
    return failed;
}

// Every regular file and link below the game directory with its bytes' digest, the folders
// the start makes for itself left out.
std::string described(const fs::path& root) {
    std::vector<std::string> lines;
    const fs::path g = game(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(g, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), g).string();
        if (it->is_symlink()) lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        else if (it->is_regular_file())
            lines.push_back(rel + " " + utils::hash_utils::calculate_sha1_from_bytes(read_file(it->path())));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::vector<std::string> faults_of(const fs::path& root) {
    std::vector<std::string> faults;
    const fs::path g = game(root);
    for (const auto& rel : launchers_expired())
        if (fs::exists(fs::symlink_status(g / rel))) faults.push_back("the launcher's expired " + rel + " stays");
    if (read_file(g / "render_cache" / "wallpaper.png") != "\x89PNG the player's wallpaper")
        faults.push_back("the player's wallpaper is not in its place");
    if (read_file(g / "trash" / "worlds" / "My Old World" / ".trashed_at") != "20200101T000000Z")
        faults.push_back("the player's folder in the trash lost its file");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(g, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (utils::file_utils::is_atomic_temp_name(it->path().filename().string()))
            faults.push_back("a temporary stays: " + it->path().string());
    if (read_file(g / state::migration_utils::kLedgerFileName).find("memory_default_2gb") == std::string::npos)
        faults.push_back("the migration ledger does not record its migration");
    return faults;
}

crash_cut::Operation start_operation() {
    crash_cut::Operation op;
    op.name = "start-on-custom-game-dir";
    op.prepare = lay_out;
    // The start is the operation: nothing runs before the counter is armed, and the next start
    // is the retry.
    op.start = [](const fs::path& root) {
        return crash_cut::Started{[root] { return start_once(root); }, [] {}};
    };
    op.player_files = {"game/saves",   "game/trash/Old Photos", "game/trash/worlds/My Old World",
                       "game/backups", "game/replacements"};
    op.launcher_folders = {"game"};
    op.check = faults_of;
    op.outcome = described;
    return op;
}

TEST(CustomGameDirStartCut, Child) {
    if (!crash_cut::child_main(start_operation())) GTEST_SKIP() << "runs only as a child of CustomGameDirStartCut";
}

TEST(CustomGameDirStartCut, EveryCutLeavesThePlayersFilesAndTakesOnlyTheLaunchersExpiredEntries) {
    const auto report = crash_cut::run_cuts(start_operation(), {.child_test = "CustomGameDirStartCut.Child"});
    EXPECT_GE(report.writes, 10u) << "the start's writes were not counted";
    std::size_t killed = 0;
    for (const auto& run : report.runs) killed += run.killed;
    EXPECT_GE(killed, report.runs.size() - 2) << "the cut points must cut";
}

}  // namespace custom_start_cut
}  // namespace
