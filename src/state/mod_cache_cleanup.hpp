#pragma once
// The shared mod cache ("mod_cache" in the game-data folder) and its clean-up at start, at
// most once per 24 hours across starts, recorded in the stamp "mod_cache_last_cleanup".
//
// This build keeps no list of curated-pack mod files yet, so the keep-set is empty and the
// clean-up defers without touching a file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "error/app_error.hpp"

namespace state {
class State;
}

namespace state::mod_cache_cleanup {

inline constexpr std::int64_t kMinIntervalMillis = 86'400'000;

struct ModCacheCleanupStats {
    std::uint64_t scanned = 0;
    std::uint64_t deleted = 0;
    std::uint64_t freed_bytes = 0;
    std::uint64_t failed = 0;
    bool skipped_empty_keepset = false;
};

// meta_dir()/"mod_cache_last_cleanup".
std::filesystem::path last_cleanup_path();
// UTC milliseconds since the Unix epoch.
std::int64_t now_millis();

// Moves the cached jars outside the curated packs' keep-set to the trash.
Result<ModCacheCleanupStats> clean_mod_cache(const std::shared_ptr<state::State>& state);

// A stamp text as the clean-up reads it: trimmed, an optional sign, then digits only,
// within 64 bits; none for anything else.
std::optional<std::int64_t> parse_stamp(std::string_view text);
// Writes `now_millis()` as the whole stamp file; every failure is ignored.
void stamp_cleanup_now();

// The start-up job: skipped when the last completed clean-up is less than 24 hours old.
void run_startup_cleanup();

// The seams of the job, for tests.
struct CleanupEnv {
    std::filesystem::path stamp_path;
    std::function<std::int64_t()> now_millis;
    std::function<Result<ModCacheCleanupStats>()> clean;
};
CleanupEnv default_cleanup_env();
void run_startup_cleanup(const CleanupEnv& env);

}  // namespace state::mod_cache_cleanup
