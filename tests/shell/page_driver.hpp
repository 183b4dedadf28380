#pragma once
// Drives the pages of a real shell from a thread of its own while the shell's loop runs on the
// test's thread: script calls into a window's page, waits on a condition in it, and the run of
// the whole scenario, which ends the program when its steps are done. The scenario runs as a
// disabled test of the binary that its outer test starts again in a display of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/display_session.hpp"
#include "shell/shell.hpp"
#include "tandel_logging/log.hpp"

namespace shell_test {

// The outer test: the disabled test `filter` names, run in its own X server and session bus,
// passes (skipped when no X server can be started at all).
inline void expect_passes_in_display(const std::string& filter) {
    auto run = fakes::run_in_display(fakes::self_test_command(filter));
    if (!run.server_started) GTEST_SKIP() << "no X server could be started:\n" << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

struct PageDriver {
    shell::App* app = nullptr;

    // The body of an async function run in the page of `label`; its value as JSON.
    nlohmann::json call(const std::string& label, const std::string& body) {
        auto r = app->call_function(label, body);
        EXPECT_TRUE(r.has_value()) << label << ": " << (r ? "" : r.error().message()) << "\n" << body;
        return r ? nlohmann::json::parse(*r, nullptr, false) : nlohmann::json();
    }
    bool wait_for(const std::string& label, const std::string& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto r = app->evaluate(label, "!!(" + condition + ")");
            if (r && *r == "true") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "timed out in " << label << " waiting for " << condition;
        return false;
    }
};

// Builds the shell from `builder` and `context`, runs `steps` once the loop is ready (the
// setup step starts them) and ends the program after them with code 0.
inline void run_scenario(shell::Builder& builder, shell::AppContext context, PageDriver& driver,
                         const std::function<void()>& steps) {
    std::thread thread;
    builder.setup([&](desktop::AppHandle& handle) -> Result<void> {
        thread = std::thread([&steps, &handle] {
            steps();
            handle.exit(0);
        });
        return {};
    });
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.has_value()) << app.error().message();
    driver.app = app->get();
    EXPECT_EQ((*app)->run(), 0);
    thread.join();
    tandel_logging::set_logger(nullptr);
}

}  // namespace shell_test
