// The game processes' hand-over to the capture supervisor: a started game becomes the capture
// target while clips are on, and its exit clears the target.

#include <gtest/gtest.h>

#include "process_fixture.hpp"

namespace {

using process_test::ProcessFixture;

// Takes the shared lock because the manager also changes this map. The lookup throws for an id
// that is not in the map, so call it while the game still runs.
std::uint32_t pid_of(ProcessFixture& f, const base::Uuid& id) {
    std::shared_lock read(f.manager->processes()->mutex);
    return f.manager->processes()->map.at(id).metadata.pid;
}

TEST(CaptureHook, ClipsOnAttachesTheGameAndItsExitClearsTheTarget) {
    ProcessFixture f;
    f.config.clips.enabled = true;
    // The game blocks until f.go(), so it is still alive while its pid and the attached target are
    // compared; with a plain "exit 0" it could end first and clear both.
    auto started = f.manager->start_process(f.shell_game(f.wait_for_go() + "exit 0"));
    ASSERT_TRUE(started) << started.error().message();
    const std::uint32_t pid = pid_of(f, *started);

    EXPECT_EQ(f.capture->attached(), pid);
    const auto remembered = f.capture->remembered();
    EXPECT_EQ(remembered.target_name, "Minecraft");
    EXPECT_TRUE(remembered.since.has_value());
    // Receiving removes the message, so the next receive after the exit must yield TargetCleared,
    // and a third finds the queue empty.
    auto first = f.capture->try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value, state::LauncherToCapture::Value(state::LauncherToCapture::GameStarted{pid}));

    f.go();
    ASSERT_TRUE(f.wait_exit(*started));
    EXPECT_EQ(f.capture->attached(), std::nullopt);
    EXPECT_EQ(f.capture->remembered().target_name, std::nullopt);
    auto second = f.capture->try_recv();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value, state::LauncherToCapture::Value(state::LauncherToCapture::TargetCleared{}));
    EXPECT_FALSE(f.capture->try_recv());
}

TEST(CaptureHook, ClipsOffQueuesNothing) {
    ProcessFixture f;
    auto started = f.manager->start_process(f.shell_game("exit 0"));
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(f.wait_exit(*started));
    // Checked after the exit, so this covers both ends of the run: neither GameStarted nor
    // TargetCleared was queued.
    EXPECT_FALSE(f.capture->try_recv());
    EXPECT_EQ(f.capture->attached(), std::nullopt);
    EXPECT_EQ(f.capture->remembered().target_name, std::nullopt);
}

}  // namespace
