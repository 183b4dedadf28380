// Work that other threads hand to the shell's main thread runs there and nowhere else, also while
// the loop is not running: before it starts and after it ended. Under Xvfb, in a process of its
// own (the shell is built once per process).

#include <gtest/gtest.h>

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

}  // namespace
