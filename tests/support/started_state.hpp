#pragma once
// A launcher State started on a launcher folder as the launcher's start makes it (its start-up
// sweeps included), and let go with its background work ended; and the same bound to an
// operation of the crash-cut harness (crash_cut.hpp).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/config.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "support/crash_cut.hpp"

namespace state_test {

// The State `options` start; none, with the reason in `why`, when it does not start.
inline std::shared_ptr<state::State> start_state(state::InitOptions options, std::string& why) {
    state::testing::reset_state();
    auto started = state::State::init(nullptr, options);
    if (!started) {
        why = "State::init failed: " + started.error().message();
        return nullptr;
    }
    return *started;
}

// Lets the State go, waits for its background work and unsets the game folder it named.
inline void stop_state(std::shared_ptr<state::State>& state) {
    state.reset();
    state::testing::reset_state();
    EXPECT_TRUE(background_settled(std::chrono::seconds(60)));
    config::update_custom_game_dir(std::nullopt);
}

// Waits until the work the State's start left running beside it has ended: the sync packs'
// repair, the profiles' clean-up, the content cache's upkeep and the skin reconcile. That work
// uses the database (connections of its own, its sweeps) at a time that depends on the
// machine's load; an operation's writes counted while it still runs would be counted
// differently from run to run. (The shared
// runtime as a whole is never idle while a State lives: the presence loop and the account
// hand-back watcher hold jobs there for the State's life.)
// False, with the reason in `why`, when it has not ended within `limit`.
inline bool settle_start(state::State& state, std::string& why,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    state.sync_pack_manager->wait_for_repair();
    state.profile_manager->wait_for_cleanup();
    if (!state.content_cache_manager->background().wait_idle(limit) || !state.background().wait_idle(limit)) {
        why = "the start's background work did not end within " + std::to_string(limit.count()) + " ms";
        return false;
    }
    return true;
}

// `step` bound to the State `options` start (a State that does not start makes `step` fail with
// the reason), returned once the start's background work has ended (settle_start), so the
// harness counts the operation's writes alone; `after_stop` runs once the State is let go.
inline crash_cut::Started bind_state(state::InitOptions options,
                                     std::function<std::optional<std::string>(state::State&)> step,
                                     std::function<void()> after_stop = {}) {
    crash_cut::Started started;
    std::string why;
    auto state = start_state(std::move(options), why);
    if (state && !settle_start(*state, why)) stop_state(state);
    if (!state) {
        started.run = [why] { return std::optional<std::string>(why); };
        started.stop = [after_stop] {
            state::testing::reset_state();
            config::update_custom_game_dir(std::nullopt);
            if (after_stop) after_stop();
        };
        return started;
    }
    started.run = [state, step] { return step(*state); };
    started.stop = [state, after_stop]() mutable {
        stop_state(state);
        if (after_stop) after_stop();
    };
    return started;
}

}  // namespace state_test
