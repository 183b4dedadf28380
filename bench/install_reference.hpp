#pragma once
// Shared pieces of the installation and launch benchmarks: wall-clock timing, the State
// start-up without the skin reconcile, a real static file server (nginx) on a loopback port,
// the curl reference that fetches the fixture's files and the plain stat() walk over
// installed files.

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error/app_error.hpp"
#include "fakes/install_fixture.hpp"
#include "state/state_manager.hpp"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The machine's load averages ("/proc/loadavg": 1, 5 and 15 minutes).
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return fmt::format("{} {} {}", one, five, fifteen);
}

// Starts the State with these options, leaving out the skin reconcile (it would reach other
// services); null (with a line on stderr) when it did not start.
inline std::shared_ptr<state::State> start_state(state::InitOptions options) {
    options.before_step = [](std::string_view step) -> Result<void> {
        if (step == "SkinReconcile") return Err(AppError::other("not in the benchmark"));
        return {};
    };
    (void)state::State::init(nullptr, options);
    auto st = state::State::try_get();
    if (!st) fprintf(stderr, "state did not start\n");
    return st;
}

// A runtime archive whose bin/java is a script that exits at once: starting the game costs
// a process start, not a JVM's.
inline std::string instant_runtime() {
    using install_fixture::TarEntry;
    return install_fixture::make_tar_gz({{TarEntry::Kind::Dir, "zulu17-jre/", "", "", 0755},
                                         {TarEntry::Kind::Dir, "zulu17-jre/bin/", "", "", 0755},
                                         {TarEntry::Kind::File, "zulu17-jre/bin/java", "#!/bin/sh\nexit 0\n", "", 0755},
                                         {TarEntry::Kind::File, "zulu17-jre/release", "JAVA_VERSION=\"17.0.15\"\n", "", 0644}});
}

// One file of the reference fetch: its URL and where it goes below the output folder.
struct FileUrl {
    std::string url;
    std::string rel;
};

// Every file of the fixture (libraries, client, index, logging configuration, runtime
// archive, objects) as the fake serves it, or below `base` when given (a static server that
// holds the same paths).
inline std::vector<FileUrl> fixture_files(const install_fixture::GameFixture& game, std::optional<std::string> base = {}) {
    auto at = [&](const std::string& path) { return base ? *base + path : game.server.url(path); };
    std::vector<FileUrl> out;
    for (const auto& [rel, body] : game.library_files) out.push_back({at("/libraries/" + rel), "libraries/" + rel});
    out.push_back({at(game.kClientPath), "versions/client.jar"});
    out.push_back({at(game.kIndexPath), "indexes/5.json"});
    out.push_back({at(game.kLogConfigPath), "log_configs/client.xml"});
    out.push_back({at(game.kRuntimePath), "java/java.tar.gz"});
    for (const auto& [hash, content] : game.objects)
        out.push_back({at("/resources/" + hash.substr(0, 2) + "/" + hash), "objects/" + hash.substr(0, 2) + "/" + hash});
    return out;
}

struct CurlRun {
    double ms = 0;
    int exit_code = 0;
};

// The files fetched by one curl process into `work`/curl, `concurrency` transfers at a time
// (curl --parallel --parallel-max N, which keeps and reuses its connections).
inline CurlRun curl_parallel(const std::vector<FileUrl>& files, const std::filesystem::path& work, std::size_t concurrency) {
    std::error_code ec;
    std::filesystem::remove_all(work / "curl", ec);
    const std::filesystem::path config = work / "curl.config";
    {
        std::ofstream out(config);
        for (const auto& f : files) out << "url = \"" << f.url << "\"\noutput = \"" << (work / "curl" / f.rel).string() << "\"\n";
    }
    const std::string cmd = fmt::format("curl --parallel --parallel-max {} -sf --no-progress-meter --create-dirs -K '{}'",
                                        std::max<std::size_t>(1, concurrency), config.string());
    const auto t0 = Clock::now();
    CurlRun run;
    run.exit_code = std::system(cmd.c_str());
    run.ms = ms_since(t0);
    return run;
}

// The fixture's files from its fake server, for the launch benchmark.
inline CurlRun curl_reference(const install_fixture::GameFixture& game, const std::filesystem::path& work,
                              std::size_t concurrency) {
    return curl_parallel(fixture_files(game), work, concurrency);
}

// nginx serving a folder on a loopback port, with sendfile, as long as this object lives.
class StaticServer {
public:
    // The nginx executable, when installed.
    static std::optional<std::filesystem::path> find_nginx() {
        for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
            if (::access(p, X_OK) == 0) return std::filesystem::path(p);
        return std::nullopt;
    }

    // Serves `docroot`; `work` holds the configuration, logs and temporary folders. None
    // (with the reason on stderr) when it did not start.
    static std::optional<StaticServer> start(const std::filesystem::path& nginx, const std::filesystem::path& docroot,
                                             const std::filesystem::path& work) {
        StaticServer s;
        s.port_ = free_port();
        std::filesystem::create_directories(work / "logs");
        const std::filesystem::path conf = work / "nginx.conf";
        {
            std::ofstream out(conf);
            out << fmt::format(
                "daemon off;\nworker_processes 2;\npid {0}/nginx.pid;\nerror_log {0}/logs/error.log warn;\n"
                "events {{ worker_connections 1024; }}\n"
                "http {{\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 1000000;\n"
                "  keepalive_timeout 60;\n  default_type application/octet-stream;\n"
                "  client_body_temp_path {0}/body;\n  proxy_temp_path {0}/proxy;\n  fastcgi_temp_path {0}/fastcgi;\n"
                "  uwsgi_temp_path {0}/uwsgi;\n  scgi_temp_path {0}/scgi;\n"
                "  server {{ listen 127.0.0.1:{1}; root {2}; }}\n}}\n",
                work.string(), s.port_, docroot.string());
        }
        std::string prog = nginx.string(), p = "-p", prefix = work.string(), c = "-c", cf = conf.string(), e = "-e",
                    ef = (work / "logs" / "error.log").string();
        char* argv[] = {prog.data(), p.data(), prefix.data(), c.data(), cf.data(), e.data(), ef.data(), nullptr};
        if (::posix_spawn(&s.pid_, prog.c_str(), nullptr, nullptr, argv, environ) != 0) {
            fprintf(stderr, "nginx did not start\n");
            return std::nullopt;
        }
        // Ready once the port accepts a connection.
        for (int i = 0; i < 500; ++i) {
            if (accepts(s.port_)) return s;
            int status = 0;
            if (::waitpid(s.pid_, &status, WNOHANG) == s.pid_) {
                s.pid_ = -1;
                fprintf(stderr, "nginx stopped at once; see %s\n", ef.c_str());
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fprintf(stderr, "nginx did not listen on port %d\n", s.port_);
        return std::nullopt;
    }

    StaticServer(StaticServer&& o) noexcept : pid_(std::exchange(o.pid_, -1)), port_(o.port_) {}
    StaticServer& operator=(StaticServer&&) = delete;
    ~StaticServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGQUIT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

private:
    StaticServer() = default;
    static int free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }
    static bool accepts(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }
    pid_t pid_ = -1;
    int port_ = 0;
};

struct Walk {
    double ms = 0;
    std::size_t files = 0;
};

// stat() on every entry below the roots, counting the regular files; the best of `rounds`.
inline Walk stat_walk(const std::vector<std::filesystem::path>& roots, int rounds = 3) {
    Walk best{1e18, 0};
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        std::size_t files = 0;
        for (const auto& root : roots)
            for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
                struct stat sb{};
                if (::stat(e.path().c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) ++files;
            }
        best.ms = std::min(best.ms, ms_since(t0));
        best.files = files;
    }
    return best;
}

}  // namespace bench
