// The program's start, beside the floors it cannot beat, in one run:
//  (a) `rivedovuzod-launcher version` and `--help` (the front program people start), and the
//      window program answering `version` itself, beside /bin/true; the median of the rounds,
//      taken in turn. Target: within 3x of /bin/true.
//  (b) exec of the front program -> "Main window shown successfully." (its console copy of the
//      log), under Xvfb, with a fresh data folder that already ran once, beside a minimal GTK
//      and WebKitGTK program showing a blank page (bench_window_floor: exec -> mapped window,
//      and -> page loaded). Where the launcher's time goes is printed beside it: exec -> first
//      log line (loading the libraries and everything before main's first line), -> main
//      window created, -> State ready, -> shown. Target: within 1.5x of the floor.
// The machine's load is printed with the figures.
//
//   bench_start_bench [rounds]      (default 20 for (a), rounds / 4 (at least 3) for (b))
//
// Without Xvfb (and no DISPLAY) part (b) is skipped with a note.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "install_reference.hpp"
#include "window_start.hpp"
#include "test_paths.hpp"

extern char** environ;

namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;
using bench::XServer;
using bench::Watched;
using bench::environment;

namespace {

// Runs `argv` to its end with its output thrown away; the wall time in ms, or -1.
double run_once(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> a = args;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = ms_since(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double median_of(std::vector<double> v) { return v.empty() ? 0 : bench::median(std::move(v)); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string front = TDX_LAUNCHER_FRONT, window = TDX_LAUNCHER_BINARY;
    const bench::WorkFolder work("tdx-start-bench");
    const fs::path& root = work.path;
    fs::create_directories(root / "home");
    const auto env = environment({{"HOME", (root / "home").string()}, {"XDG_DATA_HOME", (root / "data").string()}},
                                 {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});

    // (a) the terminal answers, in turn with /bin/true.
    std::map<std::string, std::vector<double>> times;
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"/bin/true", {"/bin/true"}},
        {"front version", {front, "version"}},
        {"front --help", {front, "--help"}},
        {"window program version", {window, "version"}},
    };
    printf("start_bench: %d rounds, load %s\n", rounds, bench::load_average().c_str());
    for (int i = 0; i < rounds; ++i)
        for (const auto& [name, args] : runs) {
            const double ms = run_once(args, env);
            if (ms < 0) {
                fprintf(stderr, "%s failed\n", name.c_str());
                return 1;
            }
            times[name].push_back(ms);
        }
    const double floor_ms = median_of(times["/bin/true"]);
    for (const auto& [name, args] : runs)
        printf("(a) %-24s median %7.2f ms  %.2fx /bin/true%s\n", name.c_str(), median_of(times[name]),
               median_of(times[name]) / floor_ms, name.starts_with("front") ? " (target <= 3x)" : "");
    printf("(a) load %s\n", bench::load_average().c_str());
    fflush(stdout);

    // (b) the window, in turn with the toolkit's floor.
    const XServer display;
    if (display.name().empty()) {
        printf("(b) skipped: no DISPLAY and no Xvfb (apt-get install xvfb; scripts/setup does)\n");
        return 0;
    }
    std::error_code ec;
    const fs::path floor = fs::read_symlink("/proc/self/exe", ec).parent_path() / "bench_window_floor";
    const auto window_env = environment({{"HOME", (root / "home").string()},
                                         {"XDG_DATA_HOME", (root / "data").string()},
                                         {"DISPLAY", display.name()},
                                         {"RIVEDOVUZOD_UPDATE_URL", "https://127.0.0.1:9/latest.json"},
                                         {"TDX_LOG_LEVEL", "debug"}},
                                        {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
    constexpr const char* kShown = "Main window shown successfully.";
    {
        // The first start makes the data folder; not timed.
        Watched first({front}, window_env);
        if (!first.started() || !first.until(kShown, 120'000)) {
            printf("(b) skipped: the launcher's first start did not show its window\n");
            return 0;
        }
    }
    const int window_rounds = std::max(3, rounds / 4);
    std::vector<double> shown, first_line, created, state, floor_shown, floor_loaded;
    for (int i = 0; i < window_rounds; ++i) {
        {
            Watched w({front}, window_env);
            const auto at = w.until(kShown, 120'000);
            if (!at) {
                printf("(b) the launcher did not show its window\n");
                return 0;
            }
            shown.push_back(*at);
            first_line.push_back(w.seen("Starting RivedOvuzod Launcher...").value_or(0));
            created.push_back(w.seen("Window main created").value_or(0));
            state.push_back(w.seen("State initialization finished successfully.").value_or(0));
        }
        if (::access(floor.c_str(), X_OK) == 0) {
            Watched f({floor.string()}, window_env);
            const auto at = f.until("shown", 60'000);
            const auto loaded = f.until("loaded", 60'000);
            if (at) floor_shown.push_back(*at);
            if (loaded) floor_loaded.push_back(*loaded);
        }
    }
    const double launcher_ms = median_of(shown);
    printf("(b) exec -> \"%s\": median %.0f ms of %d; where it goes: first log line %.0f ms, main window created %.0f ms, "
           "State ready %.0f ms\n",
           kShown, launcher_ms, window_rounds, median_of(first_line), median_of(created), median_of(state));
    if (floor_shown.empty()) {
        printf("(b) the floor program is missing (%s): no ratio\n", floor.c_str());
    } else {
        printf("(b) GTK + WebKitGTK blank page: exec -> window mapped median %.0f ms, -> page loaded %.0f ms; ratio %.2fx of "
               "mapped (target <= 1.5x), %.2fx of loaded; load %s\n",
               median_of(floor_shown), median_of(floor_loaded), launcher_ms / median_of(floor_shown),
               launcher_ms / median_of(floor_loaded), bench::load_average().c_str());
    }
    return 0;
}
