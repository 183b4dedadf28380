// The launcher folder's identity in "launcher_id": made once and read back at every start; a
// file that names no launcher folder is replaced, one reached through a link is read through,
// and what cannot be read as a file leaves the run without an identity (so nothing is claimed)
// rather than waiting on it or writing over it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "state/launcher_identity.hpp"
#include "state/state_test_support.hpp"

namespace {
namespace launcher_identity_file {

namespace fs = std::filesystem;
namespace identity = state::launcher_identity;
using state_test::read_file;
using state_test::TempDir;
using state_test::write_file;

const base::Uuid kKept = *base::Uuid::parse("2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901");

TEST(LauncherIdentity, MadeOnceReadBackAndReplacedOnlyWhenItNamesNone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& elsewhere)> lay_out;
        // kKept: that identity is read; "new": a new one is made and kept; none: no identity.
        std::optional<std::string> outcome;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&, const fs::path&) {}, "new"},
        {"kept", [](const fs::path& root, const fs::path&) { write_file(root / "launcher_id", identity::marker_text(kKept)); },
         kKept.to_string()},
        {"kept without its line end, in upper case",
         [](const fs::path& root, const fs::path&) {
             std::string text = kKept.to_string();
             for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             write_file(root / "launcher_id", text);
         },
         kKept.to_string()},
        {"a link to a file elsewhere that names it",
         [](const fs::path& root, const fs::path& elsewhere) {
             write_file(elsewhere / "id", identity::marker_text(kKept));
             fs::create_symlink(elsewhere / "id", root / "launcher_id");
         },
         kKept.to_string()},
        {"naming none", [](const fs::path& root, const fs::path&) { write_file(root / "launcher_id", "not an id\n"); }, "new"},
        {"empty", [](const fs::path& root, const fs::path&) { write_file(root / "launcher_id", ""); }, "new"},
        {"larger than an identity",
         [](const fs::path& root, const fs::path&) { write_file(root / "launcher_id", std::string(4096, 'a')); }, "new"},
        {"the nil identity",
         [](const fs::path& root, const fs::path&) { write_file(root / "launcher_id", identity::marker_text(base::Uuid())); },
         "new"},
        {"a FIFO", [](const fs::path& root, const fs::path&) { ASSERT_EQ(::mkfifo((root / "launcher_id").c_str(), 0600), 0); },
         "new"},
        {"a folder", [](const fs::path& root, const fs::path&) { fs::create_directories(root / "launcher_id" / "inside"); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        TempDir elsewhere;
        c.lay_out(root.path(), elsewhere.path());
        const auto loaded = identity::load(root.path());
        EXPECT_EQ(loaded.root, root.path());
        if (!c.outcome) {
            EXPECT_FALSE(loaded.id);
            EXPECT_TRUE(fs::is_directory(root / "launcher_id" / "inside")) << "left as it was";
            continue;
        }
        ASSERT_TRUE(loaded.id);
        if (*c.outcome == "new") {
            EXPECT_NE(*loaded.id, kKept);
        } else {
            EXPECT_EQ(loaded.id->to_string(), *c.outcome);
        }
        // The next start reads the same.
        const auto again = identity::load(root.path());
        EXPECT_EQ(again.id, loaded.id);
        if (*c.outcome == "new") {
            EXPECT_EQ(read_file(root / "launcher_id"), identity::marker_text(*loaded.id));
        }
    }
}

TEST(LauncherIdentity, TheStandardGameFolderIsTheRootsOwnMeta) {
    TempDir root;
    TempDir games;
    fs::create_directories(root / "meta");
    fs::create_directory_symlink(root / "meta", games / "meta-link");
    EXPECT_TRUE(identity::is_standard_game_folder(root.path(), root / "meta"));
    EXPECT_TRUE(identity::is_standard_game_folder(root.path(), root / "x" / ".." / "meta"));
    EXPECT_TRUE(identity::is_standard_game_folder(root.path(), games / "meta-link")) << "the same folder";
    EXPECT_FALSE(identity::is_standard_game_folder(root.path(), root / "game")) << "inside the root, yet custom";
    EXPECT_FALSE(identity::is_standard_game_folder(root.path(), games.path()));
}

}  // namespace launcher_identity_file
}  // namespace
