/*
 * Runs a shell command under a private session bus and Xvfb server by assembling one nested
 * command line for std::system. Each attempt gets a new root whose subfolders become HOME, the XDG
 * folders and the scratch folder. A marker file in scratch tells a server that never started from
 * a command that failed, and only the former leads to another attempt.
 */
#include "fakes/display_session.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace fakes {
namespace fs = std::filesystem;

namespace {

bool on_path(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

// Single quotes stop the shell from expanding anything. A quote inside closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The link is resolved here because /proc/self/exe in the started shell would name the shell's own
// binary.
std::string self_test_command(const std::string& gtest_filter) {
    return shell_quote(fs::read_symlink("/proc/self/exe").string()) +
           " --gtest_also_run_disabled_tests --gtest_filter=" + shell_quote(gtest_filter);
}

// The name is matched with its surrounding quotes and the following ": (", so a window whose title
// merely contains it does not count.
std::string viewable_function() {
    return "viewable() { for id in $(xwininfo -root -children 2>/dev/null | grep -F \"\\\"$1\\\": (\" | "
           "awk '{print $1}'); do xwininfo -id \"$id\" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0; "
           "done; return 1; }\n";
}

fs::path display_scratch_dir() {
    const char* d = std::getenv("TDX_SMOKE_DIR");
    return d ? fs::path(d) : fs::temp_directory_path();
}

DisplaySession run_in_display(const std::string& command, const DisplayOptions& options) {
    DisplaySession result;
    // Missing tools leave the defaults, server_started false and exit code -1, which callers read
    // as a reason to skip.
    if (!on_path("xvfb-run") || !on_path("Xvfb") || !on_path("dbus-run-session")) return result;
    std::random_device rd;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const fs::path root = fs::temp_directory_path() / ("tdx-display-" + std::to_string(rd()) + std::to_string(rd()));
        for (const char* sub : {"home", "config", "data", "cache", "runtime", "scratch"}) fs::create_directories(root / sub);
        fs::permissions(root / "runtime", fs::perms::owner_all);
        if (options.prepare) options.prepare(root);
        const fs::path log = root / "output.txt";
        std::string env = "HOME=" + shell_quote((root / "home").string()) +
                          " XDG_CONFIG_HOME=" + shell_quote((root / "config").string()) +
                          " XDG_DATA_HOME=" + shell_quote((root / "data").string()) +
                          " XDG_CACHE_HOME=" + shell_quote((root / "cache").string()) +
                          " XDG_RUNTIME_DIR=" + shell_quote((root / "runtime").string()) +
                          " TDX_SMOKE_DIR=" + shell_quote((root / "scratch").string()) + " NO_AT_BRIDGE=1";
        for (const auto& [k, v] : options.env) env += " " + k + "=" + shell_quote(v);
        // The marker shows that the X server came up and the command started. "-noreset": by
        // default the server resets whenever its last client leaves, and a client connecting
        // during that reset is refused ("cannot open a display"); the scripts' window polls
        // (xwininfo) come and go while a program opens its display.
        const std::string inner = "touch \"$TDX_SMOKE_DIR/display-up\" && " + command;
        // inner is quoted as a single argument, so TDX_SMOKE_DIR in it expands in the innermost
        // shell, where env has set it. timeout sends KILL 5 seconds after its first signal if the
        // command is still running.
        const std::string cmd = "cd " + shell_quote(root.string()) + " && env " + env + " timeout -k 5 " +
                                std::to_string(options.timeout_seconds) +
                                " dbus-run-session -- xvfb-run -a -s '-screen 0 1920x1080x24 -nolisten tcp -noreset' sh -c " +
                                shell_quote(inner) + " > " + shell_quote(log.string()) + " 2>&1";
        const int status = std::system(cmd.c_str());
        std::ifstream in(log);
        result.output.assign(std::istreambuf_iterator<char>(in), {});
        // A shell ended by a signal is reported as 128 plus the signal number, so signal 9 gives
        // 137.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.server_started = fs::exists(root / "scratch" / "display-up");
        result.root = root;
        // Attempts without a server drop their folders even when keep_root is set.
        if (!options.keep_root || !result.server_started) {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
        if (result.server_started) return result;
    }
    return result;
}

}  // namespace fakes
