// A launcher started again while a game of its earlier run still plays: the process file is
// read, the live game is taken back (judged by the operating system's own start time of the
// Java process), a record whose pid now belongs to another program is ended and leaves the
// file, and the taken back game leaves the table at its exit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>

#include "e2e_world.hpp"

namespace e2e {
namespace {

TEST(Restart, ALiveGameIsTakenBackAndAStaleRecordDropped) {
    World& w = world();
    const auto p = make_profile("Restart", "wait");
    auto game = launch_game(p.id);
    ASSERT_TRUE(game);
    ASSERT_TRUE(game->wait_output("WAITING")) << game->output();

    // The next run reads what this one saved (a copy, so the running manager keeps its file),
    // plus a record whose pid is now some other program: this test process.
    auto records = state::processes_from_text(state_test::read_file(w.root() / "processes.json"));
    ASSERT_TRUE(records) << records.error().message();
    ASSERT_EQ(records->size(), 1u);
    state::ProcessMetadata stale = records->front();
    stale.id = base::Uuid::new_v4();
    stale.pid = static_cast<std::uint32_t>(::getpid());
    stale.start_time = utils::Instant::now();
    stale.start_time.seconds -= 3600;
    records->push_back(stale);
    const fs::path file = w.dir / ("next-run-" + p.id.to_string()) / "processes.json";
    state_test::write_file(file, state::processes_to_text(*records));

    auto next = std::make_shared<state::ProcessManager>(file);
    // Called last in the handling of a game's end, once the table and the file are updated.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    next->set_exit_listener([handled, game_id = game->record.id](const base::Uuid& id) {
        if (id == game_id) handled->store(true);
    });
    ASSERT_TRUE(next->on_state_ready(w.app));
    const auto taken = next->list_processes();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].id, game->record.id);
    EXPECT_EQ(taken[0].pid, game->record.pid);
    EXPECT_EQ(taken[0].state, state::ProcessState::running());
    EXPECT_TRUE(next->has_crash_report_watcher(game->record.id));
    // Dropping the stale record rewrote the file.
    auto saved = state::processes_from_text(state_test::read_file(file));
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ(saved->front().id, game->record.id);

    // The game ends; the next run, which waits for the game it took back, forgets it at its exit.
    game->release();
    ASSERT_TRUE(wait_exit(*game));
    ASSERT_TRUE(wait_until([&] { return !pid_alive(game->record.pid); }));
    ASSERT_TRUE(wait_until([&] { return handled->load(); }));
    EXPECT_TRUE(next->list_processes().empty());
    EXPECT_FALSE(next->has_crash_report_watcher(game->record.id));
    EXPECT_EQ(nlohmann::json::parse(state_test::read_file(file)), nlohmann::json::array());
}

}  // namespace
}  // namespace e2e
