// A game's output through start_process: a child writes 100 MB to standard output and 100 MB
// to standard error at the same time; both pumps copy it into the session log (10 MiB
// segments, gzip rollovers). Compared with the same child writing into one file by shell
// redirection. Prints MB/s of both and the ratio (target: within 2x).

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "state/processes/process_state.hpp"

namespace fs = std::filesystem;

namespace {

constexpr double kMegabytes = 200.0;

// 100 MB of 100-byte lines on each stream, both at once, then one closing line on each.
std::string generator() {
    const std::string gen = "head -c 104857600 /dev/zero | tr '\\0' 'x' | fold -w 99";
    return "(" + gen + ") & (" + gen + " >&2) & wait; echo END-OUT; echo END-ERR >&2";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string tail_of(const fs::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(static_cast<std::streamoff>(size > n ? size - n : 0));
    std::string out(std::min(size, n), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

double through_pumps(const fs::path& dir) {
    auto manager = std::make_shared<state::ProcessManager>(dir / "processes.json");
    manager->set_archive_root(dir / "logs");
    state::ProcessServices s;
    s.instance_path = [dir](const base::Uuid&) -> Result<fs::path> { return dir / "inst"; };
    s.game_directory = s.instance_path;
    s.add_playtime = [](const base::Uuid&, const base::Uuid&, std::uint64_t) -> Result<bool> { return true; };
    s.emit = [](state::EventPayload) -> Result<void> { return {}; };
    s.config = []() -> std::optional<state::LauncherConfig> { return state::LauncherConfig{}; };
    s.capture = []() -> std::shared_ptr<state::CaptureSupervisor> { return nullptr; };
    manager->set_services(s);
    std::mutex mu;
    std::condition_variable cv;
    bool exited = false;
    manager->set_exit_listener([&](const base::Uuid&) {
        std::lock_guard lock(mu);
        exited = true;
        cv.notify_all();
    });
    state::StartProcessRequest request;
    request.profile_id = base::Uuid::new_v4();
    request.command.program = "/bin/sh";
    request.command.args = {"-c", generator()};
    request.command.working_dir = dir;
    request.profile_name = "bench";

    const auto start = std::chrono::steady_clock::now();
    auto id = manager->start_process(request);
    if (!id) {
        std::fprintf(stderr, "start failed: %s\n", id.error().message().c_str());
        std::exit(1);
    }
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return exited; });
    }
    // The pumps drain what is left after the exit: wait for both closing lines.
    fs::path log;
    for (const auto& e : fs::directory_iterator(dir / "logs")) log = e.path() / "tdx-process.log";
    std::uintmax_t last_size = 0;
    auto stable_since = std::chrono::steady_clock::now();
    while (true) {
        const std::string tail = tail_of(log, 65536);
        if (tail.find("END-OUT") != std::string::npos && tail.find("END-ERR") != std::string::npos) break;
        std::error_code ec;
        const auto size = fs::file_size(log, ec);
        if (size != last_size) {
            last_size = size;
            stable_since = std::chrono::steady_clock::now();
        } else if (seconds_since(stable_since) > 0.5) {
            break;  // a closing line went into a rotated copy
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return seconds_since(start);
}

double by_redirection(const fs::path& dir) {
    const std::string cmd = "cd '" + dir.string() + "' && sh -c \"" + generator() + "\" > redirected.log 2>&1";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "redirection run failed\n");
    return seconds_since(start);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("tdx-game-output-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "inst");
    const double redirect = by_redirection(dir);
    const double pumps = through_pumps(dir);
    std::printf("shell redirection: %.1f MB/s (%.2f s)\n", kMegabytes / redirect, redirect);
    std::printf("pumps + session log: %.1f MB/s (%.2f s)\n", kMegabytes / pumps, pumps);
    std::printf("ratio (pumps time / redirection time): %.2fx (target <= 2x)\n", pumps / redirect);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
