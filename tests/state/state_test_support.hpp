#pragma once
// Helpers of the state tests: a unique temporary folder, a logger that records lines, and
// bounded waits for conditions and for the shared runtime's jobs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tandel_logging/log.hpp"
#include "utils/runtime.hpp"

namespace state_test {

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("tdx-state-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Overwrites the first 100 bytes of a database file (its header) with 'Z': a database SQLite
// no longer knows, as damage leaves it.
inline void destroy_header(const std::filesystem::path& db) {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.write(std::string(100, 'Z').data(), 100);
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits (real time, bounded) until the condition holds.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

// Waits until no job of the shared runtime runs: the tasks a test started have ended. Idle
// must hold for a while, so a job just handed over is not missed.
inline bool background_settled(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto& rt = utils::Runtime::global();
    auto idle_since = std::chrono::steady_clock::now();
    return eventually(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (rt.thread_count() != rt.idle_thread_count()) idle_since = now;
            return now - idle_since >= std::chrono::milliseconds(25);
        },
        limit);
}

struct Line {
    tandel_logging::Level level;
    std::string target;
    std::string message;
};

class CaptureLogger : public tandel_logging::Logger {
public:
    bool enabled(tandel_logging::Level, std::string_view) const override { return true; }
    void log(const tandel_logging::Record& r) override {
        std::lock_guard lk(mu_);
        lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
    std::vector<Line> lines() const {
        std::lock_guard lk(mu_);
        return lines_;
    }
    std::vector<std::string> messages(tandel_logging::Level level) const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.level == level) out.push_back(l.message);
        return out;
    }
    bool has(const std::string& needle) const {
        for (const auto& l : lines())
            if (l.message.find(needle) != std::string::npos) return true;
        return false;
    }
    int count(const std::string& needle) const {
        int n = 0;
        for (const auto& l : lines())
            if (l.message.find(needle) != std::string::npos) ++n;
        return n;
    }
    void clear() {
        std::lock_guard lk(mu_);
        lines_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<Line> lines_;
};

// Installs a capturing logger for the scope of a test.
class ScopedCapture {
public:
    ScopedCapture() : logger_(std::make_shared<CaptureLogger>()) {
        tandel_logging::set_max_level(tandel_logging::Level::Trace);
        tandel_logging::set_logger(logger_);
    }
    ~ScopedCapture() { tandel_logging::set_logger(nullptr); }
    CaptureLogger& operator*() { return *logger_; }
    CaptureLogger* operator->() { return logger_.get(); }

private:
    std::shared_ptr<CaptureLogger> logger_;
};

// A pause point a test opens: the thread that reaches `point` waits there (once) until the
// test releases it, so two operations can be made to interleave in one fixed order.
class Gate {
public:
    explicit Gate(std::string point) : point_(std::move(point)) {}
    void hook(std::string_view point) {
        if (point != point_) return;
        std::unique_lock lk(mu_);
        if (used_) return;
        used_ = reached_ = true;
        cv_.notify_all();
        cv_.wait(lk, [&] { return released_; });
    }
    void wait_reached() {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return reached_; });
    }
    void release() {
        std::lock_guard lk(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::string point_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool used_ = false, reached_ = false, released_ = false;
};

}  // namespace state_test
