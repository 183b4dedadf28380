#pragma once
// The shared mod cache ("mod_cache" in the game-data folder) and its pruning: every key
// folder (utils::mod_cache) whose jar no curated pack (any game version, any loader) and no
// profile names any more goes to the trash whole, and so does every jar left from the earlier
// flat layout ("mod_cache/<file name>"), which nothing reads. It runs at start, at most once
// per 24 hours across starts (recorded in the stamp "mod_cache_last_cleanup"), and on demand.
// Names in the stats and the keep set are cache paths ("sha1/<hash>/<file name>",
// "source/<digest>/<file name>"), or the file name of a flat-layout jar.
//
// A jar changed less than an hour before a run started (or during it) is left: an install or
// import still running may not have recorded it yet. Runs never overlap.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace state {
class State;
}

namespace state::mod_cache_cleanup {

inline constexpr std::int64_t kMinIntervalMillis = 86'400'000;

struct ModCacheCleanupStats {
    std::uint64_t scanned = 0;
    std::vector<std::string> deleted;  // in the order moved
    std::uint64_t freed_bytes = 0;
    std::vector<std::string> failed;
    bool skipped_empty_keepset = false;

    bool operator==(const ModCacheCleanupStats&) const = default;
    static constexpr std::string_view json_name = "ModCacheCleanupStats";
    static constexpr auto json_fields() {
        using S = ModCacheCleanupStats;
        return jr::Fields{jr::required("scanned", &S::scanned), jr::required("deleted", &S::deleted),
                          jr::required("freed_bytes", &S::freed_bytes), jr::required("failed", &S::failed),
                          jr::required("skipped_empty_keepset", &S::skipped_empty_keepset)};
    }
};

// meta_dir()/"mod_cache_last_cleanup".
std::filesystem::path last_cleanup_path();
// UTC milliseconds since the Unix epoch.
std::int64_t now_millis();

// The cache paths still needed: of every mod of every resolved curated pack for every game
// version and loader of its compatibility map, and of every profile mod.
std::set<std::string> expected_cache_filenames(const state::State& state);

// Moves the cached jars outside the keep set to the trash (category "mod_cache"). Nothing is
// touched when the keep set is empty; a missing folder gives empty stats.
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
    std::function<Result<std::shared_ptr<state::State>>()> get_state;
    std::function<Result<ModCacheCleanupStats>(const std::shared_ptr<state::State>&)> clean;
};
CleanupEnv default_cleanup_env();
void run_startup_cleanup(const CleanupEnv& env);

// The commands: no arguments -> the keep set sorted by bytes; -> the stats of a run.
Result<nlohmann::json> debug_list_expected_cache_filenames(const nlohmann::json& args);
// The stats keep their key order.
Result<nlohmann::ordered_json> clean_mod_cache_command(const nlohmann::json& args);

}  // namespace state::mod_cache_cleanup
