// A State bound to an operation of the crash-cut harness (support/started_state.hpp): it is
// handed over only once the work its start left running beside it has ended, so the harness,
// which arms its write counter right then, counts the operation's writes alone, however long
// that work takes on a loaded machine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "state/state_manager.hpp"
#include "state_test_support.hpp"
#include "support/started_state.hpp"

namespace {
namespace started_state {

namespace fs = std::filesystem;

TEST(StartedState, TheBoundStateIsHandedOverOnceItsStartsBackgroundWorkHasEnded) {
    state_test::TempDir root;
    const fs::path launcher = root.path() / "launcher";
    fs::create_directories(launcher / "game");
    state_test::write_file(launcher / "launcher_config.json",
                           "{\"custom_game_directory\": \"" + (launcher / "game").string() + "\"}");

    // The sync packs' repair, which the start leaves running, is held at its last step as a
    // busy machine would hold it.
    std::atomic<bool> repair_past_its_last_step{false};
    state::InitOptions options;
    options.root = launcher;
    options.before_step = [&](std::string_view step) -> Result<void> {
        if (step == "SyncPackManager")
            state::State::try_get()->sync_pack_manager->set_pause_point([&](std::string_view point) {
                if (point != "repair:packs_listed") return;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                repair_past_its_last_step = true;
            });
        return {};
    };
    auto started = state_test::bind_state(options, [&](state::State& state) -> std::optional<std::string> {
        if (!repair_past_its_last_step) return "the sync packs' repair still runs";
        if (state.content_cache_manager->background().running() != 0) return "the content cache's upkeep still runs";
        if (state.background().running() != 0) return "the skin reconcile still runs";
        return std::nullopt;
    });
    EXPECT_EQ(started.run(), std::nullopt);
    started.run = nullptr;
    started.stop();
}

}  // namespace started_state
}  // namespace
