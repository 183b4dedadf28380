/*
 * Starts the running test binary a second time through the shell, inside its own X server and
 * session bus, and hands back its exit code and output. The parent builds a throwaway folder tree
 * and points HOME, the XDG variables and TDX_SMOKE_DIR into it. The child leaves a marker file in
 * its scratch folder once its display is open, and the parent looks for that file before it
 * deletes the tree. A run without the marker counts as a display failure and is tried again, while
 * a run with it is final, even if its tests failed.
 */
#include "display_harness.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace shell_test {
namespace fs = std::filesystem;

namespace {

// A single quote can't be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool on_path(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The link gives an absolute path, which still holds after the command has changed into the run's
// folder.
fs::path self_exe() { return fs::read_symlink("/proc/self/exe"); }

}  // namespace

std::string inner_scratch_dir() {
    const char* d = std::getenv("TDX_SMOKE_DIR");
    return d ? d : fs::temp_directory_path().string();
}

void mark_display_up() {
    if (const char* d = std::getenv("TDX_SMOKE_DIR")) std::ofstream(fs::path(d) / "display-up") << "1";
}

DisplayRun run_under_display(const std::string& filter, int timeout_seconds) {
    DisplayRun result;
    // Without the tools the defaults go back: no server started, exit code -1, empty output.
    if (!on_path("xvfb-run") || !on_path("Xvfb") || !on_path("dbus-run-session")) return result;
    std::random_device rd;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const fs::path root = fs::temp_directory_path() / ("tdx-shell-smoke-" + std::to_string(rd()));
        for (const char* sub : {"home", "config", "data", "cache", "runtime", "scratch"})
            fs::create_directories(root / sub);
        // The XDG rules want the runtime folder open to its owner alone.
        fs::permissions(root / "runtime", fs::perms::owner_all);
        const fs::path log = root / "output.txt";
        std::string cmd = "cd " + shell_quote(root.string()) + " && env HOME=" + shell_quote((root / "home").string()) +
                          " XDG_CONFIG_HOME=" + shell_quote((root / "config").string()) +
                          " XDG_DATA_HOME=" + shell_quote((root / "data").string()) +
                          " XDG_CACHE_HOME=" + shell_quote((root / "cache").string()) +
                          " XDG_RUNTIME_DIR=" + shell_quote((root / "runtime").string()) +
                          " TDX_SMOKE_DIR=" + shell_quote((root / "scratch").string()) +
                          " NO_AT_BRIDGE=1 GTK_A11Y=none" +
                          " timeout -k 5 " + std::to_string(timeout_seconds) +
                          " dbus-run-session -- xvfb-run -a -s '-screen 0 1920x1080x24 -nolisten tcp' " +
                          shell_quote(self_exe().string()) + " --gtest_also_run_disabled_tests --gtest_filter=" +
                          shell_quote(filter) + " > " + shell_quote(log.string()) + " 2>&1";
        const int status = std::system(cmd.c_str());
        std::ifstream in(log);
        result.output.assign(std::istreambuf_iterator<char>(in), {});
        // A shell ended by a signal is reported the way shells do it, for example 128 + 9 = 137
        // for SIGKILL.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // This has to be read before the tree is removed below.
        result.server_started = fs::exists(root / "scratch" / "display-up");
        std::error_code ec;
        fs::remove_all(root, ec);
        if (result.server_started) return result;
    }
    return result;
}

}  // namespace shell_test
