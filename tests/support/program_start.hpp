#pragma once
// The launcher started as the program starts it (the start-up's own init_state) with a window
// shell that records what it is told, on the test's launcher folder; let go with its background
// work ended; and that folder emptied between runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "fakes/recording_app_handle.hpp"
#include "main/startup.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"

namespace program_start {

// Empties the launcher folder (config::root_dir()).
inline void clear_root() {
    const std::filesystem::path root = config::root_dir();
    std::filesystem::create_directories(root);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(entry.path(), ec);
}

// A start as the program starts: `st` is its State, `shell` its window shell. A start that
// fails fails the test.
inline void start(std::shared_ptr<state::State>& st, std::shared_ptr<fakes::RecordingAppHandle>& shell) {
    shell = std::make_shared<fakes::RecordingAppHandle>();
    auto started = app::startup::default_env().init_state(shell);
    ASSERT_TRUE(started) << started.error().message();
    st = state::State::try_get();
    ASSERT_NE(st, nullptr);
}

// Lets the start go and waits for its background work.
inline void stop(std::shared_ptr<state::State>& st, std::shared_ptr<fakes::RecordingAppHandle>& shell) {
    st.reset();
    shell.reset();
    state::testing::reset_state();
    EXPECT_TRUE(state_test::background_settled(std::chrono::seconds(60)));
}

// The profile's play time as the database holds it; -1 when it cannot be read.
inline std::int64_t stored_playtime(state::State& st, const base::Uuid& profile_id) {
    auto pool = state::db::pool_of(st.db);
    if (!pool) return -1;
    auto conn = pool->acquire();
    if (!conn) return -1;
    auto v = (*conn)->query_int64("SELECT playtime_seconds FROM profiles WHERE id = '" + profile_id.to_string() + "'");
    return v && *v ? **v : -1;
}

}  // namespace program_start
