#pragma once
// The launcher's logger behind the facade: "launcher.log" (rolled over into numbered,
// uncompressed archives) and the console, both through the redacting encoder; per-target
// levels; and the run-time level change that swaps the whole configuration atomically.
//
// The program entry calls `initialize_for_root(launcher_root)` before anything else logs.
// The configuration manager calls `apply_log_level` after loading and after every change.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tandel_logging/log.hpp"

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace tandel_logging {

// Targets that get their own level by default: the SQL layer's queries at WARN, the HTTP
// stack and client at INFO. Code in those layers logs under these targets (or below them).
inline constexpr std::string_view kSqlQueryTarget = "state::db::query";
inline constexpr std::string_view kHttpTransportTarget = "curl";
inline constexpr std::string_view kHttpServerTarget = "httplib";
inline constexpr std::string_view kHttpClientTarget = "utils::http_client";

// "OFF", "ERROR", ... and the configuration's diagnostic names "Error", "Warn", ...
const char* level_diagnostic_name(Level level);
// The level named by `text` (ASCII letter case ignored), if any.
std::optional<Level> parse_level(std::string_view text);

struct LogSetup {
    Level level = Level::Debug;
    std::filesystem::path log_dir;
    std::string file_name = "launcher.log";
    std::vector<std::pair<std::string, Level>> quiet_targets;
    std::uint64_t max_file_size = 4'800'000;
    std::uint32_t max_archives = 10;
    bool console = true;

    // Appends a target with its own level; chains.
    LogSetup quiet(std::string target, Level target_level) &&;

    // The start values: level from TDX_LOG_LEVEL (else DEBUG), "logs" of the launcher root,
    // the default quiet targets.
    static LogSetup for_launcher_root(const std::filesystem::path& launcher_root);
};

// A built configuration: the appenders and the levels.
struct LogConfig {
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    Level root = Level::Debug;
    // Each quiet target with its own level, louder or quieter than the root (OFF when the root
    // is OFF).
    std::vector<std::pair<std::string, Level>> targets;
    // The most verbose level among the root and the targets.
    Level max_level() const;
    // The level that judges a target: the longest quiet target that is it or lies above it.
    Level level_for(std::string_view target) const;
};

struct BuiltConfig {
    LogConfig config;
    std::filesystem::path log_file;
};

// Builds the appenders for `setup` with root level `root` (creates the log folder, opens the
// file for appending). Errors are texts.
std::expected<BuiltConfig, std::string> build_config(const LogSetup& setup, Level root);

// The level override from TDX_LOG_LEVEL (trimmed, ASCII case ignored); none when unset,
// not UTF-8 or not a level name.
std::optional<Level> env_log_level();

// A logger made from one configuration.
class ConfiguredLogger final : public Logger {
public:
    explicit ConfiguredLogger(LogConfig config);
    ~ConfiguredLogger() override;
    bool enabled(Level level, std::string_view target) const override;
    void log(const Record& record) override;
    void flush() override;
    const LogConfig& config() const { return config_; }

private:
    LogConfig config_;
    std::shared_ptr<spdlog::logger> logger_;
};

// The installed logger: set once, then the whole configuration behind it is replaced in one
// atomic step while other threads keep logging (a record in flight finishes with the old one).
class LogHandle final : public Logger {
public:
    explicit LogHandle(std::shared_ptr<ConfiguredLogger> initial);
    bool enabled(Level level, std::string_view target) const override;
    void log(const Record& record) override;
    void flush() override;
    void replace(std::shared_ptr<ConfiguredLogger> next);
    std::shared_ptr<ConfiguredLogger> current() const { return current_.load(); }

private:
    std::atomic<std::shared_ptr<ConfiguredLogger>> current_;
};

// HANDLE and SETUP: empty until logging was installed.
std::shared_ptr<LogHandle> installed_handle();
std::optional<LogSetup> installed_setup();

// The start-up step: creates the log folder, builds and installs the logger, fills HANDLE and
// SETUP and logs "Logging initialized ...". On failure the German error line goes to standard
// error and the program runs on without a logger; returns whether logging is installed.
bool initialize(LogSetup setup, bool level_from_env);
bool initialize_for_root(const std::filesystem::path& launcher_root);

// Rebuilds the logger with the configured level unless TDX_LOG_LEVEL overrides it. Failures
// are logged; the previous logger stays.
void apply_log_level(Level configured);

namespace testing {
// Forgets HANDLE and SETUP and uninstalls the logger, so a test can initialise again.
void reset();
}  // namespace testing

}  // namespace tandel_logging
