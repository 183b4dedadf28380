// Work that other threads hand to the shell's main thread runs there and nowhere else, also while
// the loop is not running: before it starts and after it ended; an exit ends the loop at once
// while such work keeps coming. Under Xvfb, each in a process of its own (the shell is built once
// per process).

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/display_session.hpp"
#include "page_driver.hpp"
#include "shell/shell.hpp"

namespace {

TEST(ShellMainThread, WorkFromOtherThreadsRunsOnlyOnTheMainThread) {
    shell_test::expect_passes_in_display("ShellMainThreadInner.*");
}

// The listener of an event records each payload it hears with the thread it ran on. Events
// emitted from another thread reach listeners through the main thread's loop.
TEST(ShellMainThreadInner, DISABLED_Scenario) {
    const std::thread::id main_thread = std::this_thread::get_id();
    std::mutex mu;
    std::vector<std::string> heard;

    shell::Builder builder;
    auto app = builder.build(shell::AppContext{});
    ASSERT_TRUE(app.has_value()) << app.error().message();
    desktop::AppHandle& handle = (*app)->handle();
    handle.on_event("probe", [&](const std::string& payload) {
        const bool on_main = std::this_thread::get_id() == main_thread;
        {
            std::lock_guard lock(mu);
            heard.push_back(payload + (on_main ? " on the main thread" : " on another thread"));
        }
        handle.exit(0);
    });

    // Before the loop runs: the listener waits for the loop.
    std::thread([&] { (void)handle.emit_all("probe", "\"before\""); }).join();
    {
        std::lock_guard lock(mu);
        EXPECT_TRUE(heard.empty()) << heard.front();
    }
    EXPECT_EQ((*app)->run(), 0);

    // After the loop ended (as while the program exits): nothing runs any more.
    std::thread([&] { (void)handle.emit_all("probe", "\"after\""); }).join();
    std::lock_guard lock(mu);
    EXPECT_EQ(heard, std::vector<std::string>{"\"before\" on the main thread"});
}

TEST(ShellMainThread, AnExitEndsTheLoopWhileWorkKeepsComing) {
    shell_test::expect_passes_in_display("ShellExitInner.*");
}

// Work for the main thread keeps coming without a pause (as the events of a game's output or of a
// page's frames, which other threads hand it at the default priority) when the exit is asked for
// on the main thread, as the window's close does: the loop ends then, not once the work stops
// coming. The work is a source of the main thread's own that is ready again after each run, so
// the loop is never idle, however few processors the test gets (work flooded in from another
// thread leaves the loop idle now and then on one or two). It stops by itself after 20 s, which
// only turns a loop that never ended into a failure.
TEST(ShellExitInner, DISABLED_Scenario) {
    using namespace std::chrono_literals;
    shell::Builder builder;
    auto app = builder.build(shell::AppContext{});
    ASSERT_TRUE(app.has_value()) << app.error().message();
    desktop::AppHandle& handle = (*app)->handle();
    struct Work {
        desktop::AppHandle& handle;
        std::chrono::steady_clock::time_point limit;
        int runs = 0;
        bool gave_up = false;
    } work{handle, std::chrono::steady_clock::now() + 20s};
    // The priority at which work handed from other threads waits for the main thread.
    const guint source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto& w = *static_cast<Work*>(data);
            // The exit is asked for once the loop is busy with the work.
            if (++w.runs == 1000) w.handle.exit(0);
            if (std::chrono::steady_clock::now() < w.limit) return G_SOURCE_CONTINUE;
            w.gave_up = true;
            return G_SOURCE_REMOVE;
        },
        &work, nullptr);
    EXPECT_EQ((*app)->run(), 0);
    if (!work.gave_up) g_source_remove(source);
    EXPECT_GE(work.runs, 1000);
    EXPECT_FALSE(work.gave_up) << "the loop ended only once the work stopped coming (" << work.runs << " runs)";
}

}  // namespace
