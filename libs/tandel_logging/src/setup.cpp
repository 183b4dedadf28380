/*
 * Builds the logging configuration, installs it and swaps it at run time. A LogSetup goes through
 * build_config(), which opens the sinks and works out the levels; the result is wrapped in a
 * ConfiguredLogger that filters records and passes them to spdlog. Callers reach that logger
 * through one LogHandle, so a level change replaces the logger inside the handle and not the
 * handle itself. The handle and the setup it came from sit in one mutex-guarded slot. initialize()
 * has to succeed before apply_log_level() can rebuild anything, because the rebuild starts from
 * the stored setup.
 */
#include "tandel_logging/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "tandel_logging/redact.hpp"
#include "tandel_logging/sinks.hpp"

namespace tandel_logging {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
        case Level::Debug: return spdlog::level::debug;
        case Level::Trace: return spdlog::level::trace;
        case Level::Off: break;
    }
    return spdlog::level::off;
}

// Relies on the enum's numeric values rising with verbosity, and on Off being the lowest;
// enabled() and max_level() depend on that order too.
bool more_verbose(Level a, Level b) { return static_cast<std::uint8_t>(a) > static_cast<std::uint8_t>(b); }

// Meant for a path that failed the UTF-8 check: each byte from 0x80 up is written as hex, so the
// result is plain ASCII. A byte 0xFF becomes \xFF.
std::string quoted_path(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F || c >= 0x80) out += fmt::format("\\x{:02X}", c);
                else out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

// HANDLE and SETUP.
struct Installed {
    std::mutex lock;
    std::shared_ptr<LogHandle> handle;
    std::optional<LogSetup> setup;
};
// A function-local static is built on first use, so logging can be set up from other static
// initialisers without depending on their order.
Installed& installed() {
    static Installed slots;
    return slots;
}

}  // namespace

const char* level_diagnostic_name(Level level) {
    switch (level) {
        case Level::Error: return "Error";
        case Level::Warn: return "Warn";
        case Level::Info: return "Info";
        case Level::Debug: return "Debug";
        case Level::Trace: return "Trace";
        case Level::Off: break;
    }
    return "Off";
}

// Matches the whole name without regard to ASCII letter case. Only the input is raised to
// capitals, so "debug" is compared as "DEBUG"; an empty or unknown text gives nullopt.
std::optional<Level> parse_level(std::string_view text) {
    static constexpr Level kLevels[] = {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
    for (Level level : kLevels) {
        std::string_view name = level_name(level);
        if (name.size() != text.size()) continue;
        bool equal = true;
        for (std::size_t i = 0; i < name.size() && equal; ++i) {
            char c = text[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            equal = c == name[i];
        }
        if (equal) return level;
    }
    return std::nullopt;
}

// An unset variable, invalid UTF-8 and an unknown level name give the same nullopt, so callers
// treat a mistyped value as if nothing had been set.
std::optional<Level> env_log_level() {
    const char* value = std::getenv("TDX_LOG_LEVEL");
    if (!value || !redact::is_valid_utf8(value)) return std::nullopt;
    return parse_level(redact::trim(value));
}

// Callable on an rvalue only: the setup is moved through each call, which lets for_launcher_root()
// chain several targets without copying.
LogSetup LogSetup::quiet(std::string target, Level target_level) && {
    quiet_targets.emplace_back(std::move(target), target_level);
    return std::move(*this);
}

LogSetup LogSetup::for_launcher_root(const std::filesystem::path& launcher_root) {
    LogSetup setup;
    setup.level = env_log_level().value_or(Level::Debug);
    setup.log_dir = launcher_root / "logs";
    return std::move(setup)
        .quiet(std::string(kSqlQueryTarget), Level::Warn)
        .quiet(std::string(kHttpTransportTarget), Level::Info)
        .quiet(std::string(kHttpServerTarget), Level::Info)
        .quiet(std::string(kHttpClientTarget), Level::Info);
}

// The most verbose level that can pass for some target, used as the global threshold. With a Warn
// root and one target at Info this is Info; using the root alone would drop that target's Info
// records before level_for() saw them.
Level LogConfig::max_level() const {
    Level max = root;
    for (const auto& [target, level] : targets)
        if (more_verbose(level, max)) max = level;
    return max;
}

Level LogConfig::level_for(std::string_view target) const {
    Level level = root;
    std::size_t best = 0;
    for (const auto& [name, target_level] : targets) {
        // A name covers itself and its "::" children only: "state" covers "state::config_state"
        // but not "stateful".
        bool covers = target.starts_with(name) &&
                      (target.size() == name.size() || target.substr(name.size()).starts_with("::"));
        // The longest covering name wins whatever the order of the entries. Two covering names of
        // equal length must be identical, so >= lets the later duplicate win.
        if (covers && name.size() >= best) {
            best = name.size();
            level = target_level;
        }
    }
    return level;
}

// Has side effects: it creates the log file and its directory if needed and opens a new descriptor
// on each call. The root level is a separate argument, so a stored setup can be rebuilt at another
// level without being altered.
std::expected<BuiltConfig, std::string> build_config(const LogSetup& setup, Level root) {
    std::filesystem::path log_file = setup.log_dir / setup.file_name;
    // Needed only for the UTF-8 check and its message; the sink forms the real archive names
    // itself.
    std::string archive_pattern = log_file.string() + ".{}";
    if (!redact::is_valid_utf8(archive_pattern))
        return std::unexpected("log path is not valid UTF-8: " + quoted_path(archive_pattern));

    BuiltConfig built;
    built.log_file = log_file;
    auto file = RollingFileSink::open(log_file, setup.max_file_size, setup.max_archives);
    if (!file) return std::unexpected(file.error());
    (*file)->set_formatter(std::make_unique<RedactingEncoder>(make_file_layout()));
    built.config.sinks.push_back(*file);
    if (setup.console) {
        auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
        // Each sink gets its own RedactingEncoder, so masking applies to the console as well as to
        // the file. A sink added here without one would write its records unmasked.
        console->set_formatter(std::make_unique<RedactingEncoder>(make_console_layout()));
        built.config.sinks.push_back(std::move(console));
    }
    built.config.root = root;
    // A quiet target is judged by its own level in either direction: at a WARN root the HTTP
    // targets still pass INFO. Only OFF silences them too, since it means nothing is logged.
    for (const auto& [target, level] : setup.quiet_targets)
        built.config.targets.emplace_back(target, root == Level::Off ? Level::Off : level);
    return built;
}

// ---------------------------------------------------------------------------------------

ConfiguredLogger::ConfiguredLogger(LogConfig config) : config_(std::move(config)) {
    logger_ = std::make_shared<spdlog::logger>("", config_.sinks.begin(), config_.sinks.end());
    // spdlog's own filter is opened fully because it knows nothing of targets; enabled() makes the
    // decision. A stricter level here would also cut targets that are allowed more than the root.
    logger_->set_level(spdlog::level::trace);
}

ConfiguredLogger::~ConfiguredLogger() = default;

bool ConfiguredLogger::enabled(Level level, std::string_view target) const {
    return level != Level::Off && !more_verbose(level, config_.level_for(target));
}

// Filters again even if the caller has already asked enabled(), so a direct call cannot get past
// the target levels.
void ConfiguredLogger::log(const Record& record) {
    if (!enabled(record.level, record.target)) return;
    logger_->log(spdlog::source_loc{}, to_spdlog(record.level),
                 spdlog::string_view_t(record.message.data(), record.message.size()));
}

void ConfiguredLogger::flush() { logger_->flush(); }

LogHandle::LogHandle(std::shared_ptr<ConfiguredLogger> initial) : current_(std::move(initial)) {}

bool LogHandle::enabled(Level level, std::string_view target) const {
    // The local shared_ptr keeps this logger alive until the call ends, even if replace() swaps in
    // another meanwhile. log() and flush() work the same way, and an empty handle does nothing.
    auto logger = current_.load();
    return logger && logger->enabled(level, target);
}

void LogHandle::log(const Record& record) {
    if (auto logger = current_.load()) logger->log(record);
}

void LogHandle::flush() {
    if (auto logger = current_.load()) logger->flush();
}

// The previous logger, with its sinks and open file, is destroyed once the last call still holding
// it returns.
void LogHandle::replace(std::shared_ptr<ConfiguredLogger> next) { current_.store(std::move(next)); }

std::shared_ptr<LogHandle> installed_handle() {
    std::lock_guard guard(installed().lock);
    return installed().handle;
}

std::optional<LogSetup> installed_setup() {
    std::lock_guard guard(installed().lock);
    return installed().setup;
}

// Returns false and leaves an earlier installation untouched if the directory or the sinks cannot
// be set up. level_from_env only changes the wording of the final log line.
bool initialize(LogSetup setup, bool level_from_env) {
    std::expected<BuiltConfig, std::string> built = [&]() -> std::expected<BuiltConfig, std::string> {
        std::error_code ec;
        std::filesystem::create_directories(setup.log_dir, ec);
        if (ec) return std::unexpected(io_error_text(ec.value()));
        return build_config(setup, setup.level);
    }();
    if (!built) {
        // Goes to stderr because there may be no working logger to report through.
        std::fprintf(stderr, "FEHLER: Logging konnte nicht initialisiert werden: %s\n", built.error().c_str());
        std::fflush(stderr);
        return false;
    }

    auto logger = std::make_shared<ConfiguredLogger>(std::move(built->config));
    Level max = logger->config().max_level();
    // Copied now because setup is moved into the slot below, while the final log line still needs
    // the level.
    Level root = setup.level;
    {
        // Handle, setup, threshold and global logger change under one lock, so a concurrent
        // initialize() or reset() cannot leave a mix of two configurations.
        std::lock_guard guard(installed().lock);
        if (installed().handle) {
            // Reuses the existing handle so that code already holding it moves to the new logger;
            // a fresh handle would leave those holders on the old one.
            installed().handle->replace(logger);
        } else {
            installed().handle = std::make_shared<LogHandle>(logger);
        }
        installed().setup = std::move(setup);
        set_max_level(max);
        set_logger(installed().handle);
    }
    LOG_INFO("logging", "Logging initialized (level: {}{}). Log directory: {}", level_name(root),
             level_from_env ? ", from TDX_LOG_LEVEL" : "", built->log_file.parent_path().string());
    return true;
}

bool initialize_for_root(const std::filesystem::path& launcher_root) {
    bool from_env = env_log_level().has_value();
    return initialize(LogSetup::for_launcher_root(launcher_root), from_env);
}

// A valid level in the environment takes precedence, and the configured one is then ignored.
// Otherwise a rebuild uses the stored setup with the new root.
void apply_log_level(Level configured) {
    if (auto env = env_log_level()) {
        if (*env != configured)
            LOG_DEBUG("state::config_state", "Config log level {} ignored, TDX_LOG_LEVEL={} is set",
                      level_diagnostic_name(configured), level_name(*env));
        return;
    }
    Level next = configured;
    Level old = max_level();
    if (next == old) return;

    std::shared_ptr<LogHandle> handle = installed_handle();
    std::optional<LogSetup> setup = installed_setup();
    std::expected<BuiltConfig, std::string> built =
        !handle  ? std::unexpected(std::string("the log level changed before logging was set up"))
        : !setup ? std::unexpected(std::string("logging was set up without keeping its configuration"))
                 : build_config(*setup, next);
    // On failure neither the threshold nor the handle has been touched, so the running logger
    // carries on and can still record the error.
    if (!built) {
        if (max_level() != Level::Off)
            LOG_ERROR("logging", "Failed to rebuild logging config for level {}: {}", level_name(next), built.error());
        return;
    }
    auto logger = std::make_shared<ConfiguredLogger>(std::move(built->config));
    Level max = logger->config().max_level();
    set_max_level(max);
    handle->replace(std::move(logger));
    if (!more_verbose(Level::Info, max))
        LOG_INFO("logging", "Log level changed: {} -> {}", level_name(old), level_name(next));
}

namespace testing {
// Drops the handle and the setup together, so the next initialize() creates a new handle instead
// of reusing the old one.
void reset() {
    std::lock_guard guard(installed().lock);
    installed().handle.reset();
    installed().setup.reset();
    set_logger(nullptr);
    set_max_level(Level::Trace);
}
}  // namespace testing

}  // namespace tandel_logging
