// The repair_profile command over a whole launcher State: a stored profile's game files are
// installed and its mods folder goes to the trash; a bad id is refused before anything runs.
#include <gtest/gtest.h>

#include "commands/launcher_fixture.hpp"
#include "commands/repair_command.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "utils/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(RepairCommand, RepairsAStoredProfile) {
    profile_test::Launcher launcher;
    fakes::FakeServer server;
    install_fixture::GameFixture game{server, 2};
    game.use_endpoints();
    game.serve();
    state::profile_state::Profile p;
    p.name = "Kaputt";
    p.path = "kaputt";
    p.game_version = "1.20.1";
    p.selected_tandel_pack_id = "tdx-main";
    auto id = launcher.manager().create_profile(p);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    state_test::write_file(launcher.profiles() / "kaputt" / "mods" / "mine.jar", "x");
    fs::create_directories(launcher.game() / "mod_cache");
    state_test::ScopedCapture log;

    auto r = commands::repair_command::repair_profile(json{{"id", id->to_string()}});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(log->has("Executing repair_profile command for profile " + id->to_string()));
    EXPECT_EQ(state_test::read_file(launcher.game() / "versions" / "1.20.1" / "1.20.1.jar"), game.client_jar);
    EXPECT_FALSE(fs::exists(launcher.profiles() / "kaputt" / "mods"));
    EXPECT_EQ(launcher.trashed("managed_mods"), 1u);
    // No curated pack catalogue yet: the pack's clean-up is a counted error, not a failure.
    EXPECT_TRUE(log->has("Failed to get Tandel pack definition for tdx-main: Other error: Pack ID 'tdx-main' not found"));
    EXPECT_TRUE(log->has("Cache cleanup completed: 0 files removed, 1 errors"));
    utils::Endpoints::reset();
}

TEST(RepairCommand, BadIdsAreRefused) {
    profile_test::Launcher launcher;
    auto bad = commands::repair_command::repair_profile(json{{"id", "not-a-uuid"}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message().find("invalid args `id`"), std::string::npos) << bad.error().message();
    const auto unknown = base::Uuid::new_v4();
    auto missing = commands::repair_command::repair_profile(json{{"id", unknown.to_string()}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::ProfileNotFound);
}

}  // namespace
