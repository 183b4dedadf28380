// The first window of a first start, as a player sees it: exec -> the page drawn on the screen,
// under an Xvfb of its own (one 1280 × 800 screen, the window's size, so the window fills it),
// each start on a fresh home (no account: the welcome screen shows), beside a GTK window with a
// WebKitGTK page of two lines of text (`bench_window_floor text`), in turns.
//   painted   the first look at the screen that is neither the empty screen nor one flat colour
//             (the first pixels the page drew)
//   complete  from this look on the screen stays as it is at the end, when it has not changed
//             for 3 s: everything the window shows drawn and stable (the welcome's logo, title
//             and buttons with the rest of it)
// The screen is read through the X server's shared memory every few milliseconds (a look takes
// 2 to 3 ms, then 3 ms of rest, so that the watching leaves the cores to the programs watched),
// each look kept as a hash with its time. Target: complete within 2x of the two-line
// window. The machine's load is printed with the figures; nothing fails on them.
//
//   bench_first_window_bench [starts] [launcher]
//     starts     the starts of each program (default 5)
//     launcher   the window program with the real pages (default: rivedovuzod-launcher-ui beside
//                the test build's window program; it is what the front program execs)
//   TDX_BENCH_SHOTS=<folder>   also writes every screen each start showed, as
//                <folder>/<program>-<start>/<ms>.ppm (to see what a figure stands for)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "install_reference.hpp"
#include "test_paths.hpp"
#include "window_start.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr double kSettledMs = 3'000, kLimitMs = 60'000;

// One look at the screen: its hash and whether it is one flat colour.
struct Look {
    double ms = 0;  // after the exec
    std::uint64_t hash = 0;
    bool flat = true;
};

// The root window of the X server, read whole.
class RootLook {
public:
    explicit RootLook(const std::string& name) {
        display_ = XOpenDisplay(name.c_str());
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        root_ = RootWindow(display_, screen);
        if (XShmQueryExtension(display_)) {
            image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                     nullptr, &shm_, kWidth, kHeight);
            if (image_) {
                shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
                shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
                shm_.readOnly = False;
                shared_ = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &shm_);
                shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides let go
                XSync(display_, False);
            }
        }
    }
    ~RootLook() {
        if (shared_) {
            XShmDetach(display_, &shm_);
            shmdt(shm_.shmaddr);
            image_->data = nullptr;
        }
        if (image_) XDestroyImage(image_);
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // Writes the last look read through shared memory as a PPM picture (for the shots folder).
    void write_last(const fs::path& to) const {
        if (!shared_) return;
        FILE* f = std::fopen(to.c_str(), "wb");
        if (!f) return;
        std::fprintf(f, "P6\n%d %d\n255\n", image_->width, image_->height);
        std::vector<unsigned char> row(static_cast<std::size_t>(image_->width) * 3);
        for (int y = 0; y < image_->height; ++y) {
            const auto* px = reinterpret_cast<const std::uint32_t*>(image_->data + static_cast<std::ptrdiff_t>(y) * image_->bytes_per_line);
            for (int x = 0; x < image_->width; ++x) {
                row[x * 3] = (px[x] >> 16) & 255;
                row[x * 3 + 1] = (px[x] >> 8) & 255;
                row[x * 3 + 2] = px[x] & 255;
            }
            std::fwrite(row.data(), 1, row.size(), f);
        }
        std::fclose(f);
    }

    Look look() {
        XImage* img = nullptr;
        if (shared_) {
            if (XShmGetImage(display_, root_, image_, 0, 0, AllPlanes)) img = image_;
        } else {
            img = XGetImage(display_, root_, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        }
        Look out;
        if (!img) return out;
        // The colour bits of each 32-bit pixel; a multiply-rotate hash over the rows, fast
        // enough to keep up with the looks.
        const std::uint32_t first = *reinterpret_cast<const std::uint32_t*>(img->data) & 0xFFFFFFu;
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        for (int y = 0; y < img->height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line);
            for (int x = 0; x < img->width; ++x) {
                const std::uint32_t p = row[x] & 0xFFFFFFu;
                out.flat = out.flat && p == first;
                h = (h ^ p) * 0x100000001B3ull;
                h ^= h >> 29;
            }
        }
        out.hash = h;
        if (img != image_) XDestroyImage(img);
        return out;
    }

private:
    ::Display* display_ = nullptr;
    ::Window root_ = 0;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool shared_ = false;
};

struct Start {
    std::optional<double> painted, complete, shown;
    std::size_t looks = 0;
};

// Starts `args` on a fresh home under `root` and watches the screen until it has not changed
// for kSettledMs after the first paint (kLimitMs at most). With `shots`, each look that differs
// from the one before is written there as "<ms>.ppm".
Start watch(RootLook& screen, const std::vector<std::string>& args, const fs::path& root, const std::string& display_name,
            const Look& empty, const std::optional<fs::path>& shots) {
    for (const char* d : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const auto env = bench::environment({{"HOME", (root / "home").string()},
                                         {"XDG_DATA_HOME", (root / "data").string()},
                                         {"XDG_CONFIG_HOME", (root / "config").string()},
                                         {"XDG_CACHE_HOME", (root / "cache").string()},
                                         {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                                         {"DISPLAY", display_name},
                                         {"NO_AT_BRIDGE", "1"},
                                         {"RIVEDOVUZOD_UPDATE_URL", "https://127.0.0.1:9/latest.json"}},
                                        {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
    Start out;
    std::vector<Look> looks;
    {
        bench::Watched child(args, env);
        if (!child.started()) return out;
        const auto t0 = child.started_at();
        double changed = 0;
        for (;;) {
            child.drain();
            const double at = ms_since(t0);
            Look l = screen.look();
            l.ms = at;
            const bool drawn = !l.flat && l.hash != empty.hash;
            if (!looks.empty() && l.hash != looks.back().hash) changed = at;
            if (shots && (looks.empty() || l.hash != looks.back().hash)) screen.write_last(*shots / fmt::format("{:05.0f}.ppm", at));
            looks.push_back(l);
            if (drawn && !out.painted) out.painted = at;
            if (out.painted && at - std::max(changed, *out.painted) >= kSettledMs) break;
            if (at >= kLimitMs) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        out.shown = child.seen("Main window shown successfully.");
    }
    out.looks = looks.size();
    if (out.painted && !looks.back().flat) {
        std::size_t i = looks.size() - 1;
        while (i > 0 && looks[i - 1].hash == looks.back().hash) --i;
        out.complete = looks[i].ms;
    }
    // The next start begins on the empty screen again, once this window is gone.
    for (int i = 0; i < 200 && screen.look().hash != empty.hash; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return out;
}

std::string figure(const std::optional<double>& ms) { return ms ? fmt::format("{:6.0f}", *ms) : std::string("     –"); }

double median_of(const std::vector<Start>& starts, std::optional<double> Start::* what) {
    std::vector<double> v;
    for (const auto& s : starts)
        if (s.*what) v.push_back(*(s.*what));
    return bench::median(std::move(v));
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto programs = bench::window_programs("first_window_bench", argc > 2 ? argv[2] : nullptr, TDX_LAUNCHER_BINARY);
    if (!programs) return 0;
    const fs::path& launcher = programs->launcher;
    const fs::path& floor = programs->floor;
    const auto x = bench::own_screen("first_window_bench", kWidth, kHeight);
    if (x->name().empty()) return 0;
    RootLook screen(x->name());
    if (!screen.ok()) {
        printf("first_window_bench: skipped: cannot open the display %s\n", x->name().c_str());
        return 0;
    }
    const Look empty = screen.look();
    const bench::WorkFolder work("tdx-first-window-bench");
    const fs::path& root = work.path;

    printf("first_window_bench: %d starts each, fresh home each, %dx%d; load %s\n", starts, kWidth, kHeight,
           bench::load_average().c_str());
    printf("%-24s %5s %8s %9s %9s %6s\n", "", "start", "shown", "painted", "complete", "looks");
    std::vector<Start> floor_starts, launcher_starts;
    const char* shots_root = std::getenv("TDX_BENCH_SHOTS");
    const auto shots = [&](const std::string& name) -> std::optional<fs::path> {
        if (!shots_root || !*shots_root) return std::nullopt;
        fs::create_directories(fs::path(shots_root) / name);
        return fs::path(shots_root) / name;
    };
    for (int i = 0; i < starts; ++i) {
        const Start f = watch(screen, {floor.string(), "text"}, root / fmt::format("floor-{}", i), x->name(), empty,
                              shots(fmt::format("floor-{}", i + 1)));
        printf("%-24s %5d %8s %9s %9s %6zu\n", "two-line GTK+WebKitGTK", i + 1, "", figure(f.painted).c_str(),
               figure(f.complete).c_str(), f.looks);
        const Start l = watch(screen, {launcher.string()}, root / fmt::format("launcher-{}", i), x->name(), empty,
                              shots(fmt::format("launcher-{}", i + 1)));
        printf("%-24s %5d %8s %9s %9s %6zu\n", "launcher, first window", i + 1, figure(l.shown).c_str(),
               figure(l.painted).c_str(), figure(l.complete).c_str(), l.looks);
        fflush(stdout);
        floor_starts.push_back(f);
        launcher_starts.push_back(l);
    }
    const double floor_ms = median_of(floor_starts, &Start::complete);
    const double painted = median_of(launcher_starts, &Start::painted), complete = median_of(launcher_starts, &Start::complete);
    printf("medians (ms after exec): two-line window drawn %.0f (painted %.0f); launcher \"Main window shown successfully.\" "
           "%.0f, painted %.0f (%.2fx), complete %.0f (%.2fx, target <= 2x); load %s\n",
           floor_ms, median_of(floor_starts, &Start::painted), median_of(launcher_starts, &Start::shown), painted,
           floor_ms > 0 ? painted / floor_ms : 0, complete, floor_ms > 0 ? complete / floor_ms : 0, bench::load_average().c_str());
    return 0;
}
