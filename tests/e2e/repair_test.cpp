// Repairing an installed profile end to end: damaged game files are fetched again, the mods
// folder goes to the trash, and an unknown version fails before anything is changed.
#include <gtest/gtest.h>

#include "commands/repair_command.hpp"
#include "e2e_world.hpp"

namespace e2e {
namespace {

// The same number of bytes, none of them right.
void damage(const fs::path& file) {
    // Bitwise NOT changes each byte, for example 0x50 to 0xAF, so a check of the size alone would
    // still accept the file and only a look at its content finds the damage. A failed assertion
    // here leaves this helper, not the test that called it.
    std::string bytes = state_test::read_file(file);
    ASSERT_FALSE(bytes.empty()) << file;
    for (auto& c : bytes) c = static_cast<char>(~c);
    state_test::write_file(file, bytes);
}

// Counts direct children only. A folder that cannot be opened sets ec and gives 0, so a trash
// folder that does not exist yet is a valid starting point.
std::size_t entries(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
}

TEST(Repair, DamagedFilesAreFetchedAgainAndTheModsGoToTheTrash) {
    World& w = world();
    const auto p = make_profile("Repair");
    auto installed = launch_and_wait(p.id);
    ASSERT_TRUE(installed && installed->type == "launch_successful") << (installed ? installed->message : "");
    auto game = wait_game(p.id);
    ASSERT_TRUE(game && wait_exit(*game));

    const std::string lib_rel = "com/example/lib/1.0/lib-1.0.jar";
    const fs::path lib = w.meta() / "libraries" / lib_rel;
    const fs::path client = w.meta() / "versions" / kVersion / (std::string(kVersion) + ".jar");
    damage(lib);
    damage(client);
    const fs::path mods = instance_dir(p.id) / "mods";
    state_test::write_file(mods / "my-own.jar", "a jar the player put here");
    const std::size_t trashed_before = entries(w.meta() / "trash" / "managed_mods");
    // Forgets the downloads of the first install, so the counts of exactly one below belong to the
    // repair alone.
    w.server->clear_requests();

    auto r = commands::repair_command::repair_profile({{"id", p.id.to_string()}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(w.server->requests_to("/libraries/" + lib_rel).size(), 1u);
    EXPECT_EQ(w.server->requests_to(install_fixture::GameFixture::kClientPath).size(), 1u);
    EXPECT_EQ(state_test::read_file(lib), w.game->library_files.at(lib_rel));
    EXPECT_EQ(state_test::read_file(client), w.game->client_jar);
    // The folder moves as a whole: it is gone from the instance and the trash gains a single
    // entry, however many jars were inside.
    EXPECT_FALSE(fs::exists(mods));
    EXPECT_EQ(entries(w.meta() / "trash" / "managed_mods"), trashed_before + 1);
}

TEST(Repair, AnUnknownVersionFailsBeforeAnyChange) {
    World& w = world();
    auto p = make_profile("Repair Unknown");
    p.game_version = "0.0.0-unknown";
    // The repair gets only the id, so the changed version has to be stored first.
    ASSERT_TRUE(w.st->profile_manager->update_profile(p.id, p));
    const fs::path mods = instance_dir(p.id) / "mods";
    state_test::write_file(mods / "keep.jar", "keep me");

    auto r = commands::repair_command::repair_profile({{"id", p.id.to_string()}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("Version 0.0.0-unknown not found"), std::string::npos) << r.error().message();
    // The jar still in place shows that the version is looked up before the mods folder is moved.
    EXPECT_EQ(state_test::read_file(mods / "keep.jar"), "keep me");
}

}  // namespace
}  // namespace e2e
