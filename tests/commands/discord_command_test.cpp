// set_discord_state: the page's text becomes the custom presence; presence errors never
// reach the page.
#include <gtest/gtest.h>

#include "commands/discord_command.hpp"
#include "fakes/fake_discord.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"

namespace {

using nlohmann::json;

// Only the "SkinReconcile" step gets an error, and other steps get an empty success and go ahead.
// The test discards the result of init, so what counts afterwards is whether try_get returns a
// state.
Result<void> skip_reconcile(std::string_view step) {
    if (step == "SkinReconcile") return Err(AppError::other("not in this test"));
    return {};
}

TEST(DiscordCommand, PresenceOffAnswersNullAndStoresNothing) {
    state::testing::reset_state();
    state_test::TempDir root;
    state::InitOptions o;
    o.root = root.path();
    o.before_step = skip_reconcile;
    (void)state::State::init(nullptr, o);
    auto st = state::State::try_get();
    ASSERT_NE(st, nullptr);
    ASSERT_TRUE(st->discord_manager->set_enabled(false).has_value());

    auto r = commands::discord_command::set_discord_state(json{{"stateType", "Im Menü"}, {"profileName", nullptr}});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
    // The call succeeds with presence off, but the text must not be kept for later: the manager
    // still reports idle.
    EXPECT_EQ(st->discord_manager->current_state(), state::DiscordState::idle());

    // stateType is required even while presence is off, so a missing key is an error and not the
    // null answer above.
    auto missing = commands::discord_command::set_discord_state(json{{"profileName", "Survival"}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message().find("missing required key stateType"), std::string::npos);
    state::testing::reset_state();
}

TEST(DiscordCommand, TheTextIsShownAsTheCustomState) {
    state_test::TempDir root;
    state_test::ScopedCapture log;
    fakes::FakeDiscord discord(root / "run");
    // The manager's options hold a pointer to this clock, so it is declared before the manager and
    // outlives it.
    utils::ManualClock clock;
    state::DiscordManager::Options o;
    o.clock = &clock;
    o.presence_dir = root / "discord";
    o.socket_dirs = {root / "run"};
    state::DiscordManager manager(false, o);
    ASSERT_TRUE(manager.set_enabled(true).has_value());
    manager.wait_for_background();

    auto r = commands::discord_command::set_discord_state_on(json{{"stateType", "Im Menü"}, {"profileName", "Survival"}},
                                                             manager);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
    // Two activities must have arrived before the last one is read. Reading after the first could
    // still find an earlier state and not the text sent by the command.
    ASSERT_TRUE(discord.wait_for_activities(2));
    EXPECT_EQ(discord.activities().back()["state"], "Im Menü");
    EXPECT_TRUE(log->has(R"([Discord RPC] set_discord_state called: state_type='Im Menü', profile_name=Some("Survival"))"));
}

}  // namespace
