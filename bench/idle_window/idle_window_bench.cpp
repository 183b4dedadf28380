// What a window that sits idle costs: the processor time of the launcher's whole tree (the
// window program and the WebKit web, network and other helper processes it starts) over a
// stretch of seconds after it has settled, under an Xvfb of its own (software GL), beside a GTK
// window with a blank WebKitGTK page (`bench_window_floor idle`) measured the same way.
//   welcome        a first start (no account): the welcome screen, the window focused
//   start page     a start with a signed-in account (its services unreachable): the start page
//                  with the player's figure (and the snow in December, when it is on by
//                  default), focused; then unfocused (the focus given to a window of the
//                  benchmark's own); then minimised (its window unmapped, as a window manager
//                  iconifies it; a window the launcher hides while a game runs is unmapped too)
// Each figure is the tree's processor time over the stretch as a share of one core (100 % is one
// core busy all the time), with the share of each kind of process. Goals: the welcome and the
// unfocused or minimised window at most 5 % of one core; the focused start page as low as its
// figure (60 frames per second) and snow allow. The machine's load is printed with the figures;
// nothing fails on them.
//
//   bench_idle_window_bench [seconds] [settle] [launcher]
//     seconds    the stretch measured in each state (default 20)
//     settle     the seconds waited after the window is up, and after each change of state,
//                before the stretch begins (default 10; 3 after a change of state)
//     launcher   the window program with the real pages (default: rivedovuzod-launcher-ui
//                beside the test build's window program)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "install_reference.hpp"
#include "test_paths.hpp"
#include "window_start.hpp"

namespace fs = std::filesystem;
using bench::Clock;

namespace {

constexpr int kWidth = 1280, kHeight = 800;

// One process's processor time so far (user and system, in clock ticks) and its name.
struct ProcessTime {
    std::string name;
    unsigned long long ticks = 0;
};

// The processor time of `root` and all its descendants at one moment.
struct TreeSample {
    Clock::time_point at;
    std::map<pid_t, ProcessTime> processes;
};

// Reads "/proc/<pid>/stat": its name, parent and processor time.
bool read_stat(pid_t pid, std::string& name, pid_t& parent, unsigned long long& ticks) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text;
    if (!std::getline(in, text)) return false;
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // After the name: state(0) ppid(1) ... utime(11) stime(12).
    if (fields.size() < 13) return false;
    parent = static_cast<pid_t>(std::stol(fields[1]));
    ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
    return true;
}

TreeSample sample_tree(pid_t root) {
    TreeSample out;
    out.at = Clock::now();
    std::map<pid_t, std::pair<pid_t, ProcessTime>> all;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (!end || *end || pid <= 0) continue;
            ProcessTime t;
            pid_t parent = 0;
            if (read_stat(static_cast<pid_t>(pid), t.name, parent, t.ticks)) all[static_cast<pid_t>(pid)] = {parent, t};
        }
        ::closedir(proc);
    }
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        auto it = all.find(p);
        if (it == all.end()) continue;
        out.processes[p] = it->second.second;
        for (const auto& [child, entry] : all)
            if (entry.first == p) todo.push_back(child);
    }
    return out;
}

// The kind of a process of the tree, for the breakdown.
std::string kind_of(const std::string& name, pid_t pid, pid_t root) {
    if (pid == root) return "window program";
    if (name.starts_with("WebKitWebProces")) return "web";
    if (name.starts_with("WebKitNetworkPr")) return "network";
    if (name.starts_with("WebKitGPUProces")) return "GPU";
    return "other";
}

struct Share {
    double total = 0;                   // % of one core
    std::map<std::string, double> kinds;  // the same by kind of process
};

// The tree's processor time between two samples, as a share of one core. A process that
// ended in between is not counted; one that started counts from nothing.
Share share_between(const TreeSample& a, const TreeSample& b, pid_t root) {
    static const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double seconds = std::chrono::duration<double>(b.at - a.at).count();
    Share out;
    if (seconds <= 0) return out;
    for (const auto& [pid, t] : b.processes) {
        const auto before = a.processes.find(pid);
        const unsigned long long from = before == a.processes.end() ? 0 : before->second.ticks;
        const double pct = static_cast<double>(t.ticks - std::min(from, t.ticks)) / hz / seconds * 100.0;
        out.total += pct;
        out.kinds[kind_of(t.name, pid, root)] += pct;
    }
    return out;
}

// The X server seen as a client of its own: the launcher's window found by its title, and a
// small window of the benchmark's that can take the focus away from it.
class Desk {
public:
    explicit Desk(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        own_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), kWidth - 2, kHeight - 2, 1, 1, 0,
                                   BlackPixel(display_, screen), BlackPixel(display_, screen));
        XSelectInput(display_, own_, StructureNotifyMask);
        XMapWindow(display_, own_);
        for (XEvent e;;) {
            XNextEvent(display_, &e);
            if (e.type == MapNotify && e.xmap.window == own_) break;
        }
    }
    ~Desk() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // The viewable top-level window of that title, or 0.
    ::Window find(const std::string& title) {
        ::Window root_return = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        ::Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &n)) return 0;
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) && name) {
                if (title == name) found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }
    void focus(::Window w) {
        XRaiseWindow(display_, w);
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    void focus_own() { focus(own_); }
    // As a window manager iconifies a window: unmapped while the program still shows it.
    void unmap(::Window w) {
        XUnmapWindow(display_, w);
        XSync(display_, False);
    }

private:
    ::Display* display_ = nullptr;
    ::Window own_ = 0;
};

void print_share(const std::string& what, const Share& s) {
    std::string kinds;
    for (const auto& [kind, pct] : s.kinds) kinds += fmt::format("  {} {:.1f}", kind, pct);
    printf("%-40s %7.1f %%  (%s )\n", what.c_str(), s.total, kinds.c_str());
    fflush(stdout);
}

// The measured stretch: `seconds` of the tree of `pid`.
Share measure(pid_t pid, double seconds) {
    const TreeSample a = sample_tree(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const TreeSample b = sample_tree(pid);
    return share_between(a, b, pid);
}

std::vector<std::string> environment_of(const fs::path& root, const std::string& display_name) {
    for (const char* d : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // Every service the pages and the core would ask is a closed port on this machine: the
    // figures are of the window, not of a network.
    return bench::environment({{"HOME", (root / "home").string()},
                               {"XDG_DATA_HOME", (root / "data").string()},
                               {"XDG_CONFIG_HOME", (root / "config").string()},
                               {"XDG_CACHE_HOME", (root / "cache").string()},
                               {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                               {"DISPLAY", display_name},
                               {"NO_AT_BRIDGE", "1"},
                               {"RIVEDOVUZOD_UPDATE_URL", "https://127.0.0.1:9/latest.json"},
                               {"RIVEDOVUZOD_LAUNCHER_API", "https://127.0.0.1:9/mod/api/launcher"}},
                              {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
}

// A signed-in account whose tokens do not run out: the start page shows without the welcome.
void seed_account(const fs::path& data_home) {
    const fs::path launcher_root = data_home / config::LauncherDirectory::project_folder_name();
    fs::create_directories(launcher_root);
    const std::string far = "2099-01-01T00:00:00Z";
    std::ofstream(launcher_root / "accounts.json")
        << fmt::format(R"({{"accounts":[{{"id":"3f6c2a1e-9b7d-4c58-a0e1-f2d3c4b5a697","username":"Idle","access_token":"a",)"
                       R"("refresh_token":"r","expires":"{0}","tandel_credentials":{{}},"active":true,"auth_flow":"Direct","mc_access_token_expires":"{0}"}}]}})",
                       far);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20;
    const double settle = argc > 2 ? std::max(0.0, std::atof(argv[2])) : 10;
    const double settle_change = std::min(settle, 3.0);
    const auto programs = bench::window_programs("idle_window_bench", argc > 3 ? argv[3] : nullptr, TDX_LAUNCHER_BINARY);
    if (!programs) return 0;
    const fs::path& launcher = programs->launcher;
    const fs::path& floor = programs->floor;
    const auto x = bench::own_screen("idle_window_bench", kWidth, kHeight);
    if (x->name().empty()) return 0;
    Desk desk(x->name());
    if (!desk.ok()) {
        printf("idle_window_bench: skipped: cannot open the display %s\n", x->name().c_str());
        return 0;
    }
    const bench::WorkFolder work("tdx-idle-window-bench");
    const auto sleep_s = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
    // A start is up when its window shows; a start that never shows is reported and skipped.
    const auto up = [&](bench::Watched& child, const std::string& line) {
        if (!child.started() || !child.until(line, 120'000)) {
            printf("  (no \"%s\" within 120 s)\n", line.c_str());
            return false;
        }
        sleep_s(settle);
        return true;
    };

    printf("idle_window_bench: %.0f s per state after %.0f s to settle, %dx%d, software GL; load %s\n", seconds, settle,
           kWidth, kHeight, bench::load_average().c_str());
    printf("%-40s %9s\n", "", "of a core");

    {
        bench::Watched blank({floor.string(), "idle"}, environment_of(work.path / "floor", x->name()));
        if (up(blank, "loaded")) print_share("blank GTK+WebKitGTK window", measure(blank.pid(), seconds));
    }
    {
        bench::Watched welcome({launcher.string()}, environment_of(work.path / "welcome", x->name()));
        if (up(welcome, "Main window shown successfully.")) {
            if (const ::Window w = desk.find("RivedOvuzod Launcher")) desk.focus(w);
            print_share("launcher, welcome (focused)", measure(welcome.pid(), seconds));
        }
    }
    {
        const fs::path root = work.path / "start";
        auto env = environment_of(root, x->name());
        seed_account(root / "data");
        bench::Watched start({launcher.string()}, env);
        if (up(start, "Main window shown successfully.")) {
            const ::Window w = desk.find("RivedOvuzod Launcher");
            if (w) desk.focus(w);
            print_share("launcher, start page focused", measure(start.pid(), seconds));
            desk.focus_own();
            sleep_s(settle_change);
            print_share("launcher, start page unfocused", measure(start.pid(), seconds));
            if (w) {
                desk.unmap(w);
                sleep_s(settle_change);
                print_share("launcher, start page minimised", measure(start.pid(), seconds));
            }
        }
    }
    printf("load %s; goals: welcome, unfocused, minimised <= 5 %% of one core\n", bench::load_average().c_str());
    return 0;
}
