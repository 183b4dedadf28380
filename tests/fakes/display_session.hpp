#pragma once
// Runs a command inside its own X server and session bus (xvfb-run -a, dbus-run-session) with
// temporary HOME and XDG folders, for tests of real windows. Skip a test only when
// `server_started` is false: then no X server could be started at all.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakes {

struct DisplaySession {
    bool server_started = false;
    int exit_code = -1;
    std::string output;                    // standard output and error of the command
    std::filesystem::path root;            // holds home/, config/, data/, cache/, runtime/, scratch/
};

struct DisplayOptions {
    // Generous: a web view under Xvfb on a loaded two-core machine took over 90 s.
    int timeout_seconds = 240;
    // Runs before the command with the session's root (make files, folders, FIFOs).
    std::function<void(const std::filesystem::path& root)> prepare;
    std::vector<std::pair<std::string, std::string>> env;  // extra variables
    bool keep_root = false;  // leave the folders for the test to inspect (it removes them)
};

// `command` is a shell command line; TDX_SMOKE_DIR names <root>/scratch inside it. Retries when
// the X server did not come up (parallel xvfb-run runs may race for a display number).
DisplaySession run_in_display(const std::string& command, const DisplayOptions& options = {});

std::string shell_quote(const std::string& text);

// For a test binary that re-runs some of its own disabled tests inside a display.
std::string self_test_command(const std::string& gtest_filter);

// A shell function for scripts run in the display: `viewable NAME` succeeds when a top-level
// window with exactly that name is mapped and viewable (several windows may share a name,
// such as a tray icon's).
std::string viewable_function();

// Whether a program's output (`DisplaySession::output`) holds `needle`.
inline bool has(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// In the inner process: the private scratch folder of the run.
std::filesystem::path display_scratch_dir();

}  // namespace fakes
