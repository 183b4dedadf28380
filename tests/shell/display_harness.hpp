#pragma once
// Runs a test of this binary again inside its own X server and session bus
// (xvfb-run -a, dbus-run-session) with temporary HOME and XDG folders.

#include <string>

namespace shell_test {

struct DisplayRun {
    bool server_started = false;  // false: no X server could be started at all
    int exit_code = -1;
    std::string output;
};

// Runs `<this binary> --gtest_filter=<filter> --gtest_also_run_disabled_tests` under a fresh
// display; retries when the X server did not come up (parallel xvfb-run may race for a number).
DisplayRun run_under_display(const std::string& filter, int timeout_seconds = 90);

// Set by the harness in the inner process: a folder private to this run.
std::string inner_scratch_dir();
// The inner process calls this once the display is open, so the harness can tell an X server
// failure from a test failure.
void mark_display_up();

}  // namespace shell_test
