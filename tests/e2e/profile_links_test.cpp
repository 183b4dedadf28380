// A file of the player's linked into two profiles, end to end: each profile's game (the
// fixture's Java game, started by the real launch) saves its options into the one outside
// "options.txt"; removing one profile's link gives that profile back the options it had, and
// deleting the other profile leaves the shared file as it is.
#include <gtest/gtest.h>

#include "commands/profile_files_command.hpp"
#include "e2e_world.hpp"

namespace e2e {
namespace {

namespace pf = commands::profile_command;

struct ProfileLinks : ::testing::Test {
    World& w = world();
};

TEST_F(ProfileLinks, TwoGamesWriteTheOneLinkedOptionsFile) {
    const fs::path shared = w.dir / ("shared-options-" + base::Uuid::new_v4().to_string()) / "options.txt";
    state_test::write_file(shared, "lang:en_us\n");
    const auto a = make_profile("Linked A", "options");
    const auto b = make_profile("Linked B", "options");
    for (const auto* p : {&a, &b}) {
        state_test::write_file(instance_dir(p->id) / "options.txt", "own of " + p->name + "\n");
        auto linked = pf::add_profile_symlink({{"params", {{"profile_id", p->id.to_string()},
                                                           {"relative_path", "options.txt"},
                                                           {"external_path", shared.string()}}}});
        ASSERT_TRUE(linked) << linked.error().message();
    }

    std::string expected = "lang:en_us\n";
    for (const auto* p : {&a, &b}) {
        SCOPED_TRACE(p->name);
        auto game = launch_game(p->id);
        ASSERT_TRUE(game);
        ASSERT_TRUE(wait_exit(*game));
        EXPECT_NE(game->output().find("OPTIONS "), std::string::npos) << game->output();
        expected += "written by " + instance_dir(p->id).filename().string() + "\n";
        // The game wrote through its profile's path into the one file; the link stays a link.
        EXPECT_EQ(state_test::read_file(shared), expected);
        EXPECT_TRUE(fs::is_symlink(instance_dir(p->id) / "options.txt"));
        ASSERT_TRUE(wait_until([&] { return w.st->process_manager->get_process_metadata_by_profile(p->id).empty(); }));
    }

    // A's link goes: A has its own options back, B still shares the file.
    ASSERT_TRUE(pf::remove_profile_symlink({{"profileId", a.id.to_string()}, {"relativePath", "options.txt"}}));
    EXPECT_FALSE(fs::is_symlink(instance_dir(a.id) / "options.txt"));
    EXPECT_EQ(state_test::read_file(instance_dir(a.id) / "options.txt"), "own of " + a.name + "\n");
    EXPECT_FALSE(fs::exists(instance_dir(a.id) / "options.backup"));
    EXPECT_EQ(state_test::read_file(instance_dir(b.id) / "options.txt"), expected);
    EXPECT_EQ(state_test::read_file(instance_dir(b.id) / "options.backup"), "own of " + b.name + "\n");

    // B goes: its folder goes to the trash with the link in it, and the file it shared stays.
    const fs::path b_dir = instance_dir(b.id);
    ASSERT_TRUE(w.st->profile_manager->delete_profile(b.id));
    EXPECT_FALSE(fs::exists(fs::symlink_status(b_dir)));
    EXPECT_EQ(state_test::read_file(shared), expected);
}

}  // namespace
}  // namespace e2e
