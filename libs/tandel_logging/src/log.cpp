#include "tandel_logging/log.hpp"

namespace tandel_logging {

namespace {
// Records in flight keep their own reference, so a replaced logger finishes them and is
// released after the last one. Never destroyed: a detached task (one waiting for the state, a
// periodic job) may still log while the process runs its exit-time destructors; the program
// flushes the logger itself before it exits.
std::atomic<std::shared_ptr<Logger>>& logger_slot() {
    static auto* const slot = new std::atomic<std::shared_ptr<Logger>>;
    return *slot;
}
}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

void set_logger(std::shared_ptr<Logger> logger) { logger_slot().store(std::move(logger)); }

std::shared_ptr<Logger> current_logger() { return logger_slot().load(); }

void set_max_level(Level level) { max_level_cell().store(static_cast<std::uint8_t>(level), std::memory_order_relaxed); }

bool enabled(Level level, std::string_view target) {
    if (level == Level::Off || static_cast<std::uint8_t>(level) > max_level_cell().load(std::memory_order_relaxed))
        return false;
    auto logger = current_logger();
    return logger && logger->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (auto logger = current_logger()) logger->log(Record{level, target, message});
}

}  // namespace tandel_logging
