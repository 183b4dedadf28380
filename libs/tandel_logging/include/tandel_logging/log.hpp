#pragma once
// The logging facade every module writes through: a level, a target (the module path,
// such as "state::config_state") and a fmt message. Until a logger is installed the
// records are dropped. The process-wide maximum level drops records before formatting.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tandel_logging {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

const char* level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "OFF"

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

class Logger {
public:
    virtual ~Logger() = default;
    // Per-target filter, asked after the process-wide maximum passed.
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() {}
};

// Installs (or replaces, atomically with respect to concurrent log calls) the logger.
void set_logger(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> current_logger();

void set_max_level(Level level);
inline std::atomic<std::uint8_t>& max_level_cell() {
    static std::atomic<std::uint8_t> cell{static_cast<std::uint8_t>(Level::Trace)};
    return cell;
}
inline Level max_level() { return static_cast<Level>(max_level_cell().load(std::memory_order_relaxed)); }

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

}  // namespace tandel_logging

#define TDX_LOG(lvl, target, ...)                                                                     \
    do {                                                                                              \
        if (static_cast<std::uint8_t>(lvl) <= static_cast<std::uint8_t>(::tandel_logging::max_level()) && \
            ::tandel_logging::enabled(lvl, target))                                                   \
            ::tandel_logging::write(lvl, target, ::fmt::format(__VA_ARGS__));                         \
    } while (0)

#define LOG_ERROR(target, ...) TDX_LOG(::tandel_logging::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) TDX_LOG(::tandel_logging::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) TDX_LOG(::tandel_logging::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) TDX_LOG(::tandel_logging::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) TDX_LOG(::tandel_logging::Level::Trace, target, __VA_ARGS__)
