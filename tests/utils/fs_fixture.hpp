#pragma once
// Test helpers for file work: a unique temporary folder, small file writers and a log
// capture that records every line (tests install it for their own process).

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tandel_logging/log.hpp"

namespace fs_fixture {

// A folder on a memory file system when the machine has one ("/dev/shm"), else the
// temporary folder: for tests that write and remove thousands of files and are about their
// bytes, not the disk (removing them from a disk mounted with discard takes seconds).
inline std::filesystem::path memory_temp_base() {
    std::error_code ec;
    if (::access("/dev/shm", W_OK) == 0 && std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

class TempDir {
public:
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string templ = (base / "tdx-test-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets a path's modification (and access) time, without following a link; false on failure.
inline bool set_mtime(const std::filesystem::path& p, std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Every entry below `root` (links not followed), one line each, sorted: its path from `root`,
// kind, size and modification time in nanoseconds. Two listings are equal when nothing below
// was made, removed, written or replaced meanwhile.
inline std::string tree_listing(const std::filesystem::path& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        lines.push_back(std::filesystem::relative(it->path(), root).string() + " mode=" +
                        std::to_string(st.st_mode) + " size=" + std::to_string(st.st_size) +
                        " mtime=" + std::to_string(ns));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Binds a Unix socket at `p` (left there, closed): a socket where a file is expected. False
// when it cannot.
inline bool make_socket_at(const std::filesystem::path& p) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return bound;
}

struct CapturedLine {
    tandel_logging::Level level;
    std::string target;
    std::string message;
};

class LogCapture : public tandel_logging::Logger {
public:
    static std::shared_ptr<LogCapture> install() {
        auto c = std::make_shared<LogCapture>();
        tandel_logging::set_max_level(tandel_logging::Level::Trace);
        tandel_logging::set_logger(c);
        return c;
    }
    bool enabled(tandel_logging::Level, std::string_view) const override { return true; }
    void log(const tandel_logging::Record& r) override {
        std::lock_guard lock(mu_);
        lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
    std::vector<CapturedLine> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    // Lines whose message contains `needle`.
    std::vector<CapturedLine> matching(std::string_view needle) const {
        std::vector<CapturedLine> out;
        for (auto& l : lines())
            if (l.message.find(needle) != std::string::npos) out.push_back(l);
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<CapturedLine> lines_;
};

}  // namespace fs_fixture
