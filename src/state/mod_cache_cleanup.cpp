/*
 * Runs the mod cache clean-up at start-up and keeps the time stamp that spaces the runs. The job
 * reads the stamp, works out its age, calls the clean-up from its CleanupEnv and writes a new
 * stamp only after a pass that neither failed nor was deferred. After any other outcome the old
 * stamp stays, so the next start tries again.
 */
#include "state/mod_cache_cleanup.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>

#include "config/config.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/decimal.hpp"

namespace state::mod_cache_cleanup {

namespace fs = std::filesystem;
namespace {
constexpr std::string_view kTarget = "utils::mod_cache_cleanup";

// Errors are dropped at both steps. Truncation matters because a shorter number would otherwise
// keep trailing digits of the old one.
void write_stamp(const fs::path& path, std::int64_t millis) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << millis;
}

// The sign of b gives the direction of the overflow: 1000 minus the lowest 64-bit value is too
// large, so the result is the maximum and such a stamp counts as very old.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
}  // namespace

fs::path last_cleanup_path() { return config::meta_dir() / "mod_cache_last_cleanup"; }

std::int64_t now_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Result<ModCacheCleanupStats> clean_mod_cache(const std::shared_ptr<state::State>&) {
    // No curated-pack catalogue gives file names yet: with an empty keep-set every jar would
    // count as unused, so nothing is touched and the clean-up is deferred.
    ModCacheCleanupStats stats;
    stats.skipped_empty_keepset = true;
    return stats;
}

std::optional<std::int64_t> parse_stamp(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // The plus is removed here, so "+5" is parsed as "5". The second check stops "+-5" from going
    // on as "-5".
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    return utils::parse_integer<std::int64_t>(text);
}

void stamp_cleanup_now() { write_stamp(last_cleanup_path(), now_millis()); }

CleanupEnv default_cleanup_env() {
    CleanupEnv env;
    env.stamp_path = last_cleanup_path();
    env.now_millis = [] { return now_millis(); };
    env.clean = []() -> Result<ModCacheCleanupStats> { return clean_mod_cache(state::State::get()); };
    return env;
}

void run_startup_cleanup() { run_startup_cleanup(default_cleanup_env()); }

void run_startup_cleanup(const CleanupEnv& env) {
    {
        // The inner scope closes the reader before write_stamp truncates the same file. A stamp
        // that is missing or does not parse falls through to the clean-up.
        std::ifstream in(env.stamp_path, std::ios::binary);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            if (auto stamp = parse_stamp(text.str())) {
                // A stamp one hour ahead of the clock gives an age of -3,600,000, which is below
                // the interval and skips too.
                if (saturating_sub(env.now_millis(), *stamp) < kMinIntervalMillis) {
                    LOG_INFO(kTarget, "[mod_cache] startup cleanup skipped (ran <24h ago)");
                    return;
                }
            }
        }
    }
    auto stats = env.clean();
    if (!stats) {
        LOG_WARN(kTarget, "[mod_cache] startup cleanup failed: {}", stats.error().message());
        return;
    }
    if (stats->skipped_empty_keepset) {
        LOG_INFO(kTarget, "[mod_cache] startup cleanup deferred (empty keep-set)");
        return;
    }
    LOG_INFO(kTarget, "[mod_cache] startup cleanup: deleted {}, failed {}, freed {} bytes", stats->deleted,
             stats->failed, stats->freed_bytes);
    write_stamp(env.stamp_path, env.now_millis());
}

}  // namespace state::mod_cache_cleanup
