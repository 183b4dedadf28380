#pragma once
// The pieces of the window benchmarks: a child program with its output read line by line and
// timed, the environment it gets, and an X server of its own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "install_reference.hpp"

extern char** environ;

namespace bench {

// A folder of this run under the temporary folder ("<prefix>-<pid>"), removed with all it holds at
// the end.
struct WorkFolder {
    explicit WorkFolder(const std::string& prefix)
        : path(std::filesystem::temp_directory_path() / fmt::format("{}-{}", prefix, ::getpid())) {}
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    const std::filesystem::path path;
};

// The environment of this process with `set` replacing (or adding) variables and `drop` left out.
inline std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& set,
                                     const std::vector<std::string>& drop = {}) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
        if (std::any_of(set.begin(), set.end(), [&](const auto& v) { return v.first == name; })) continue;
        out.push_back(entry);
    }
    for (const auto& [k, v] : set) out.push_back(k + "=" + v);
    return out;
}

// A child whose standard output is read line by line, each line with the time it arrived.
class Watched {
public:
    Watched(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> a = args, e = env;
        std::vector<char*> argv, envp;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : e) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        start_ = Clock::now();
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~Watched() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    // Reads until a line containing `text` arrived (ms after the start), or none after `limit_ms`.
    std::optional<double> until(const std::string& text, double limit_ms = 60'000) {
        for (;;) {
            if (auto at = seen(text)) return at;
            const double left = limit_ms - ms_since(start_);
            if (left <= 0 || fd_ < 0) return std::nullopt;
            if (!read_some(static_cast<int>(left) + 1)) return std::nullopt;
        }
    }
    // Takes what has arrived without waiting, so that a child whose lines nobody waits for does
    // not stop on a full pipe.
    void drain() {
        while (read_some(0)) {
        }
    }
    std::optional<double> seen(const std::string& text) const {
        for (const auto& [line, at] : lines_)
            if (line.find(text) != std::string::npos) return at;
        return std::nullopt;
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The moment just before the program was started (its exec).
    Clock::time_point started_at() const { return start_; }

private:
    // One read of what arrived within `wait_ms`, split into lines; false when nothing came.
    bool read_some(int wait_ms) {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return false;
        char buf[8192];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            ::close(fd_);
            fd_ = -1;
            return true;
        }
        const double now = ms_since(start_);
        partial_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.emplace_back(partial_.substr(0, nl), now);
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    Clock::time_point start_;
    std::string partial_;
    std::vector<std::pair<std::string, double>> lines_;
};

// An X server: DISPLAY when set and `reuse` allows it, else an Xvfb of our own whose one screen
// has the `geometry` given ("1920x1080x24").
class XServer {
public:
    explicit XServer(std::string geometry = "1920x1080x24", bool reuse = true) {
        if (const char* d = std::getenv("DISPLAY"); reuse && d && *d) {
            name_ = d;
            return;
        }
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        for (int n = 140 + ::getpid() % 200; n < 400; ++n) {
            const std::string socket = fmt::format("/tmp/.X11-unix/X{}", n);
            if (::access(socket.c_str(), F_OK) == 0 || ::access(fmt::format("/tmp/.X{}-lock", n).c_str(), F_OK) == 0) continue;
            std::string prog = "/usr/bin/Xvfb", disp = fmt::format(":{}", n), screen = "-screen", s0 = "0",
                        nolisten = "-nolisten", tcp = "tcp";
            char* argv[] = {prog.data(), disp.data(), screen.data(), s0.data(), geometry.data(), nolisten.data(), tcp.data(), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            const int spawned = ::posix_spawn(&xvfb_, prog.c_str(), &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            if (spawned != 0) return;
            for (int i = 0; i < 100 && ::access(socket.c_str(), F_OK) != 0; ++i) ::usleep(50'000);
            if (::access(socket.c_str(), F_OK) == 0) name_ = disp;
            return;
        }
    }
    ~XServer() {
        if (xvfb_ <= 0) return;
        ::kill(xvfb_, SIGTERM);
        int status = 0;
        ::waitpid(xvfb_, &status, 0);
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t xvfb_ = -1;
};

// The window program with the real pages (`given`, else rivedovuzod-launcher-ui beside the test
// build's window program) and the floor beside this benchmark, the window benchmarks' pair; none,
// with the line that says which is missing, when one is.
struct WindowPrograms {
    std::filesystem::path launcher;
    std::filesystem::path floor;
};
inline std::optional<WindowPrograms> window_programs(const char* bench, const char* given, const std::filesystem::path& window) {
    WindowPrograms out;
    out.launcher = given ? std::filesystem::path(given) : window.parent_path() / "rivedovuzod-launcher-ui";
    std::error_code ec;
    out.floor = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "bench_window_floor";
    if (::access(out.launcher.c_str(), X_OK) == 0 && ::access(out.floor.c_str(), X_OK) == 0) return out;
    printf("%s: skipped: %s or %s is missing (build rivedovuzod-launcher-ui after the pages: scripts/test-ui build)\n",
           bench, out.launcher.c_str(), out.floor.c_str());
    return std::nullopt;
}

// An Xvfb of its own whose one screen is `width` × `height`, the window's size; its name is empty,
// with the line that says so, when none could start.
inline std::unique_ptr<XServer> own_screen(const char* bench, int width, int height) {
    auto x = std::make_unique<XServer>(fmt::format("{}x{}x24", width, height), false);
    if (x->name().empty()) printf("%s: skipped: no Xvfb (apt-get install xvfb; scripts/setup does)\n", bench);
    return x;
}

}  // namespace bench
