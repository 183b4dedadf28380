// A link to a shared file placed over the player's own "options.txt", its removal, and both in
// a row, each killed at every write (support/crash_cut.hpp), then a new start and the same again
// as a player would: the player's options are back at their place or the link is whole, and the
// end is the one an uncut run leaves (the record agreeing with the disk, no backup left that no
// record names, no temporary beside the record).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/launcher_fixture.hpp"
#include "commands/profile_files_command.hpp"
#include "state/state_manager.hpp"
#include "support/crash_cut.hpp"
#include "support/started_state.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"

namespace {
namespace links_cut {

namespace fs = std::filesystem;
namespace pc = commands::profile_command;
using nlohmann::json;
using state_test::read_file;
using state_test::write_file;

const std::string kOwnOptions = "fov:90\nrenderDistance:16\nkey_key.jump:key.keyboard.space\n";
const std::string kSharedOptions = "fov:70\nguiScale:2\n";

fs::path launcher(const fs::path& root) { return root / "launcher"; }
fs::path shared_options(const fs::path& root) { return root / "outside" / "options.txt"; }

state::InitOptions options_of(const fs::path& root) {
    state::InitOptions options;
    options.root = launcher(root);
    return options;
}

base::Uuid profile_of(const fs::path& root) { return *base::Uuid::parse(read_file(root / "profile-id")); }
fs::path game_folder(const fs::path& root) { return read_file(root / "game-folder"); }

std::optional<std::string> failure(const Result<json>& r) {
    if (!r) return r.error().message();
    return std::nullopt;
}

std::optional<std::string> link(const fs::path& root) {
    return failure(pc::add_profile_symlink(json{{"params",
                                                 {{"profile_id", profile_of(root).to_string()},
                                                  {"relative_path", "options.txt"},
                                                  {"external_path", shared_options(root).string()}}}}));
}

// What a player does again after a crash: remove the link the page still lists.
std::optional<std::string> unlink(const fs::path& root) {
    if (!fs::is_symlink(game_folder(root) / "options.txt")) return std::nullopt;
    return failure(pc::remove_profile_symlink(
        json{{"profileId", profile_of(root).to_string()}, {"relativePath", "options.txt"}}));
}

// A launcher with one profile whose game folder holds the player's options, and a shared
// options file outside; `linked`: the link is placed already.
void lay_out(const fs::path& root, bool linked) {
    write_file(launcher(root) / "launcher_config.json",
               "{\"custom_game_directory\": \"" + (launcher(root) / "game").string() + "\"}");
    write_file(shared_options(root), kSharedOptions);
    std::string why;
    auto state = state_test::start_state(options_of(root), why);
    ASSERT_TRUE(state) << why;
    auto made = profile_test::plain(
        pc::create_profile(json{{"params", {{"name", "Cut"}, {"game_version", "1.20.1"}, {"loader", "vanilla"}}}}));
    ASSERT_TRUE(made) << made.error().message();
    const auto id = *base::Uuid::parse(made->get<std::string>());
    const fs::path game = *state->profile_manager->get_profile_instance_path(id);
    write_file(root / "profile-id", id.to_string());
    write_file(root / "game-folder", game.string());
    write_file(game / "options.txt", kOwnOptions);
    write_file(game / "saves" / "World" / "level.dat", "level");
    if (linked) {
        ASSERT_EQ(link(root), std::nullopt);
    }
    state_test::stop_state(state);
}

// The game folder's entries (a link as its text), and the record's entries, in words.
std::string described(const fs::path& root) {
    std::string out;
    const fs::path game = game_folder(root);
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(game); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), game).string();
        if (it->is_symlink()) lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        else if (it->is_regular_file())
            lines.push_back(rel + " " + utils::hash_utils::calculate_sha1_from_bytes(read_file(it->path())));
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) out += l + "\n";
    if (auto shared = state::State::try_get()) {
        std::vector<std::string> records;
        for (const auto& target : shared->linked_folders->targets()) records.push_back("record -> " + target.string());
        if (auto r = shared->linked_folders->record_of(game / "options.txt"); r && *r)
            records.push_back(fmt::format("record of options.txt: backup {}, pending {}",
                                          (*r)->backup ? fs::path(*(*r)->backup).filename().string() : "none",
                                          (*r)->pending.value_or("none")));
        for (const auto& l : records) out += l + "\n";
    }
    return out;
}

std::vector<std::string> faults_of(const fs::path& root) {
    std::vector<std::string> faults;
    const fs::path game = game_folder(root);
    const fs::path options = game / "options.txt";
    auto shared = state::State::try_get();
    if (!shared) return {"no State after the retry"};
    const auto record = shared->linked_folders->record_of(options);
    if (!record) return {"the record does not read: " + record.error().message()};
    // The player's options: at their place, or in the backup the record names beside a whole link.
    if (fs::is_symlink(options)) {
        if (!*record || (*record)->pending) faults.push_back("the link stands without a settled record");
        else if (!(*record)->backup || read_file(*(*record)->backup) != kOwnOptions)
            faults.push_back("the player's options are in no backup the record names");
        if (read_file(options) != kSharedOptions) faults.push_back("the link does not lead to the shared options");
    } else {
        if (read_file(options) != kOwnOptions) faults.push_back("the player's options are not at their place");
        if (*record) faults.push_back("a record stays for a link that is gone");
    }
    for (const auto& entry : fs::directory_iterator(game))
        if (entry.path().filename().string().starts_with("options.backup") &&
            !(*record && (*record)->backup && fs::path(*(*record)->backup) == entry.path()))
            faults.push_back("a backup no record names: " + entry.path().string());
    if (read_file(shared_options(root)) != kSharedOptions) faults.push_back("the shared options changed");
    for (const auto& entry : fs::directory_iterator(launcher(root)))
        if (utils::file_utils::is_atomic_temp_name(entry.path().filename().string()))
            faults.push_back("a temporary stays: " + entry.path().string());
    return faults;
}

enum class Steps { Link, Unlink, Both };

crash_cut::Operation operation(Steps steps) {
    crash_cut::Operation op;
    op.name = steps == Steps::Link ? "link-over-own-file" : steps == Steps::Unlink ? "unlink" : "link-then-unlink";
    op.prepare = [steps](const fs::path& root) { lay_out(root, steps == Steps::Unlink); };
    op.start = [steps](const fs::path& root) {
        return state_test::bind_state(options_of(root), [steps, root](state::State&) -> std::optional<std::string> {
            if (steps != Steps::Unlink)
                if (auto failed = link(root)) return failed;
            if (steps != Steps::Link) return unlink(root);
            return std::nullopt;
        });
    };
    // The player's options change their name while they wait in the backup: `check` finds them
    // there or at their place; the rest of the game folder is checked as it is.
    op.player_files = {"launcher/game/profiles/Cut/saves"};
    op.launcher_folders = {"launcher"};
    op.uncounted = {"launcher/meta/backups/db"};
    op.check = faults_of;
    op.outcome = described;
    return op;
}

TEST(ProfileLinkCut, LinkChild) {
    if (!crash_cut::child_main(operation(Steps::Link))) GTEST_SKIP() << "runs only as a child of ProfileLinkCut";
}
TEST(ProfileLinkCut, UnlinkChild) {
    if (!crash_cut::child_main(operation(Steps::Unlink))) GTEST_SKIP() << "runs only as a child of ProfileLinkCut";
}
TEST(ProfileLinkCut, BothChild) {
    if (!crash_cut::child_main(operation(Steps::Both))) GTEST_SKIP() << "runs only as a child of ProfileLinkCut";
}

// Every write of each, cut: the player's options are back at their place, or the link is whole
// with them in the recorded backup, and the retry ends as the uncut run.
TEST(ProfileLinkCut, EveryCutLeavesThePlayersOptionsInPlaceOrTheLinkWhole) {
    const std::vector<std::pair<Steps, std::string>> rows = {
        {Steps::Link, "ProfileLinkCut.LinkChild"},
        {Steps::Unlink, "ProfileLinkCut.UnlinkChild"},
        {Steps::Both, "ProfileLinkCut.BothChild"},
    };
    for (const auto& [steps, child] : rows) {
        SCOPED_TRACE(child);
        const auto report = crash_cut::run_cuts(operation(steps), {.child_test = child});
        EXPECT_GE(report.writes, 5u) << "the writes were not counted";
        std::size_t killed = 0;
        for (const auto& run : report.runs) killed += run.killed;
        EXPECT_EQ(killed, report.runs.size() - 1) << "every cut point must cut";
    }
}

}  // namespace links_cut
}  // namespace
