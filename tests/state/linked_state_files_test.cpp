// State files kept as links to files elsewhere in the home (as dotfile managers keep them):
// settings, accounts and the game's process records, each written by the real State through
// its link. The file the link leads to keeps its permission bits (accounts, which hold every
// token in the clear, never readable by others), and what a write killed before its rename
// left beside that file is gone at the next start, with nothing else of that folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "state/state_manager.hpp"
#include "state_test_support.hpp"
#include "support/crash_cut.hpp"
#include "support/started_state.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/instant.hpp"

namespace {
namespace linked_state_files {

namespace fs = std::filesystem;
using state_test::read_file;
using state_test::write_file;

fs::path launcher(const fs::path& root) { return root / "launcher"; }
fs::path dotfiles(const fs::path& root) { return root / "dotfiles"; }

// One kind of state file and a change the launcher writes into it; `value` tells one change
// from another, and the same value written twice gives the same bytes.
struct Kind {
    std::string name;
    std::string file;
    bool secret = false;
    std::function<std::optional<std::string>(state::State&, int value)> write;
};

std::optional<std::string> failure_of(const Result<void>& done) {
    if (!done) return done.error().message();
    return std::nullopt;
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"settings", "launcher_config.json", false,
         [](state::State& state, int value) {
             auto changed = state.config_manager->get_config();
             changed.concurrent_downloads = static_cast<std::uint64_t>(value);
             return failure_of(state.config_manager->set_config(changed));
         }},
        {"accounts", "accounts.json", true,
         [](state::State& state, int value) {
             state::Credentials c;
             c.id = *base::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
             c.username = "Alex" + std::to_string(value);
             c.access_token = "mc-token-" + std::to_string(value);
             c.refresh_token = "refresh-token-" + std::to_string(value);
             c.expires = *utils::parse_rfc3339("2030-01-01T00:00:00Z");
             c.active = true;
             return failure_of(state.minecraft_account_manager->update_or_insert(std::move(c)));
         }},
        {"process records", "processes.json", false,
         [](state::State& state, int) { return failure_of(state.process_manager->save_processes()); }},
    };
    return all;
}

state::InitOptions launcher_options(const fs::path& root) {
    state::InitOptions options;
    options.root = launcher(root);
    return options;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The launcher's folder with its game folder inside, and the kind's file written once by the
// launcher, then moved to the dotfiles folder with mode `mode` and linked from its place.
void lay_out(const fs::path& root, const Kind& kind, unsigned mode) {
    fs::create_directories(launcher(root) / "game");
    fs::create_directories(dotfiles(root));
    write_file(launcher(root) / "launcher_config.json",
               "{\"custom_game_directory\": \"" + (launcher(root) / "game").string() + "\"}");
    std::string why;
    auto state = state_test::start_state(launcher_options(root), why);
    ASSERT_TRUE(state) << why;
    ASSERT_EQ(kind.write(*state, 1), std::nullopt);
    state_test::stop_state(state);
    const fs::path kept = dotfiles(root) / kind.file;
    fs::rename(launcher(root) / kind.file, kept);
    fs::create_symlink("../dotfiles/" + kind.file, launcher(root) / kind.file);
    ASSERT_EQ(::chmod(kept.c_str(), mode), 0);
}

// The mode the kept file must have after a write through the link.
unsigned expected_mode(const Kind& kind, unsigned mode) { return kind.secret ? mode & 0600 : mode; }

// Every leftover of an atomic write below the folder.
std::vector<std::string> temporaries_below(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (utils::file_utils::is_atomic_temp_name(it->path().filename().string())) out.push_back(it->path().string());
    return out;
}

TEST(LinkedStateFiles, AWriteThroughTheLinkKeepsTheTargetsModeAndAccountsStayTheOwnersAlone) {
    for (const auto& kind : kinds()) {
        for (const unsigned mode : {0644u, 0640u, 0600u, 0400u}) {
            SCOPED_TRACE(kind.name + ", a target of mode 0" + fmt::format("{:o}", mode));
            state_test::TempDir root;
            lay_out(root.path(), kind, mode);
            if (HasFatalFailure()) return;
            const fs::path kept = dotfiles(root.path()) / kind.file;
            struct stat before {};
            ASSERT_EQ(::stat(kept.c_str(), &before), 0);

            std::string why;
            auto state = state_test::start_state(launcher_options(root.path()), why);
            ASSERT_TRUE(state) << why;
            ASSERT_EQ(kind.write(*state, 2), std::nullopt);
            state_test::stop_state(state);

            EXPECT_TRUE(fs::is_symlink(launcher(root.path()) / kind.file));
            struct stat after {};
            ASSERT_EQ(::stat(kept.c_str(), &after), 0);
            EXPECT_NE(after.st_ino, before.st_ino) << "the kept file was replaced: the write went through the link";
            EXPECT_EQ(mode_of(kept), expected_mode(kind, mode)) << fmt::format("0{:o}", mode_of(kept));
            EXPECT_EQ(temporaries_below(root.path()), std::vector<std::string>{});
        }
    }
}

TEST(LinkedStateFiles, TheStartRemovesTheWritersTemporariesBesideTheTargetAndNothingElse) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        state_test::TempDir root;
        lay_out(root.path(), kind, 0644);
        if (HasFatalFailure()) return;
        const fs::path beside = dotfiles(root.path());
        // As a killed writer leaves them: the whole new content, in the clear.
        const std::vector<std::string> leftovers = {"." + kind.file + ".tmpAb3dE9", "." + kind.file + ".tmp000000"};
        // What the player keeps there under like names.
        const std::vector<std::string> others = {
            kind.file + ".tmpAb3dE9",          // not hidden
            "." + kind.file + ".tmpAb3dE",     // five characters
            ".other.json.tmpAb3dE9",           // another file's
            ".tmpAb3dE9",                      // named after no file
            "notes.txt",
        };
        for (const auto& name : leftovers) write_file(beside / name, R"({"accounts":[{"access_token":"old"}]})");
        for (const auto& name : others) write_file(beside / name, "mine");
        fs::create_directory(beside / ("." + kind.file + ".tmpF0ld3r"));  // a folder is no writer's file
        fs::create_symlink(beside / "notes.txt", beside / ("." + kind.file + ".tmpL1nk00"));  // nor a link

        state_test::ScopedCapture log;
        std::string why;
        auto state = state_test::start_state(launcher_options(root.path()), why);
        ASSERT_TRUE(state) << why;
        for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(beside / name)) << name;
        for (const auto& name : others) EXPECT_EQ(read_file(beside / name), "mine") << name;
        EXPECT_TRUE(fs::is_directory(beside / ("." + kind.file + ".tmpF0ld3r")));
        EXPECT_TRUE(fs::is_symlink(beside / ("." + kind.file + ".tmpL1nk00")));
        EXPECT_TRUE(log->has("Removed 2 left-over temporary file(s) of interrupted writes of \"" + kind.file + "\" in "));
        // The store read its file through the link as before.
        EXPECT_TRUE(fs::is_symlink(launcher(root.path()) / kind.file));
        state_test::stop_state(state);
    }
}

// The catalogues' files of the other mode are linked state files too: a start in one mode takes
// what a run in the other left beside their targets.
TEST(LinkedStateFiles, TheStartRemovesWhatTheOtherModesCataloguesLeftBesideTheirTargets) {
    state_test::TempDir root;
    fs::create_directories(launcher(root.path()) / "game");
    write_file(launcher(root.path()) / "launcher_config.json",
               "{\"custom_game_directory\": \"" + (launcher(root.path()) / "game").string() + "\"}");
    const fs::path beside = dotfiles(root.path());
    for (const std::string file : {"tandel_modpacks_exp.json", "tandel_versions_exp.json"}) {
        write_file(beside / file, "{}");
        fs::create_symlink("../dotfiles/" + file, launcher(root.path()) / file);
        write_file(beside / ("." + file + ".tmpAb3dE9"), "{}");
    }
    write_file(beside / ".other.json.tmpAb3dE9", "mine");

    std::string why;
    auto state = state_test::start_state(launcher_options(root.path()), why);
    ASSERT_TRUE(state) << why;
    EXPECT_EQ(temporaries_below(beside), std::vector<std::string>{(beside / ".other.json.tmpAb3dE9").string()});
    state_test::stop_state(state);
}

// ---- killed while writing through the link ----

crash_cut::Operation write_through_link(const Kind& kind) {
    crash_cut::Operation op;
    op.name = "linked-" + kind.file;
    op.prepare = [&kind](const fs::path& root) { lay_out(root, kind, 0644); };
    op.start = [&kind](const fs::path& root) {
        return state_test::bind_state(launcher_options(root),
                                      [&kind](state::State& state) { return kind.write(state, 2); });
    };
    op.launcher_folders = {"launcher", "dotfiles"};
    op.uncounted = {"launcher/meta/backups/db"};
    op.check = [&kind](const fs::path& root) {
        std::vector<std::string> faults;
        for (const auto& left : temporaries_below(root)) faults.push_back("a leftover stays: " + left);
        const fs::path link = launcher(root) / kind.file;
        std::error_code ec;
        if (!fs::is_symlink(link) || fs::canonical(link, ec) != fs::canonical(dotfiles(root) / kind.file, ec))
            faults.push_back(link.string() + " no longer leads to the kept file");
        if (mode_of(dotfiles(root) / kind.file) != expected_mode(kind, 0644))
            faults.push_back(fmt::format("the kept file has mode 0{:o}", mode_of(dotfiles(root) / kind.file)));
        return faults;
    };
    op.outcome = [&kind](const fs::path& root) {
        const std::string bytes = read_file(dotfiles(root) / kind.file);
        return fmt::format("{} bytes, sha1 {}, mode 0{:o}", bytes.size(),
                           utils::hash_utils::calculate_sha1_from_bytes(bytes), mode_of(dotfiles(root) / kind.file));
    };
    return op;
}

TEST(LinkedStateFileCut, SettingsChild) {
    if (!crash_cut::child_main(write_through_link(kinds()[0]))) GTEST_SKIP() << "runs only as a child of LinkedStateFileCut.Cuts";
}
TEST(LinkedStateFileCut, AccountsChild) {
    if (!crash_cut::child_main(write_through_link(kinds()[1]))) GTEST_SKIP() << "runs only as a child of LinkedStateFileCut.Cuts";
}
TEST(LinkedStateFileCut, ProcessRecordsChild) {
    if (!crash_cut::child_main(write_through_link(kinds()[2]))) GTEST_SKIP() << "runs only as a child of LinkedStateFileCut.Cuts";
}

// Killed at every write of the change, then started again and the change made again: no
// temporary stays beside the kept file, the link leads to it, its mode is kept.
TEST(LinkedStateFileCut, Cuts) {
    const std::vector<std::string> children = {"LinkedStateFileCut.SettingsChild", "LinkedStateFileCut.AccountsChild",
                                               "LinkedStateFileCut.ProcessRecordsChild"};
    for (std::size_t i = 0; i < kinds().size(); ++i) {
        SCOPED_TRACE(kinds()[i].name);
        const auto report = crash_cut::run_cuts(write_through_link(kinds()[i]), {.child_test = children[i], .cuts = 100});
        EXPECT_GE(report.writes, 3u) << "the write's calls were not counted";
        ASSERT_EQ(report.runs.size(), report.writes + 1);
        for (const auto& run : report.runs) {
            if (run.cut_at != 0) {
                EXPECT_TRUE(run.killed) << "cut point " << run.cut_at;
            }
        }
    }
}

}  // namespace linked_state_files
}  // namespace
