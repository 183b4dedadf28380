/*
 * Prunes the mod cache by mark and sweep: expected_cache_filenames gathers the paths that curated
 * packs and profiles still need, and clean_mod_cache walks the cache folder and moves what is
 * outside that set, and not recently changed, to the trash. The start-up job wraps this with a
 * stamp file, read before the run and rewritten only after one that completed. Its clock, state
 * and clean-up come in through CleanupEnv, so the same path also runs with replacements.
 */
#include "state/content/mod_cache_cleanup.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "config/config.hpp"
#include "error/try.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/state_manager.hpp"
#include "state/curated_packs/tandel_packs_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/decimal.hpp"
#include "utils/mod_cache.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::mod_cache_cleanup {

namespace fs = std::filesystem;
namespace {
constexpr std::string_view kTarget = "utils::mod_cache_cleanup";

// The stream is a temporary that closes at the end of its statement, so the digits are written out
// before the return. Errors are dropped, as a missing stamp only lets the next start clean up
// again.
void write_stamp(const fs::path& path, std::int64_t millis) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << millis;
}

// The ".jar" files of one key folder of the cache (its size record left out): their names,
// their bytes and the newest change among them. None for anything that is not a folder of
// jars (a stray file, a folder without jars).
struct KeyFolderJars {
    std::vector<std::string> names;
    std::uint64_t bytes = 0;
    fs::file_time_type newest = fs::file_time_type::min();
};
std::optional<KeyFolderJars> key_folder_jars(const fs::path& folder) {
    std::error_code ec;
    // symlink_status does not follow links, so a key folder that is a link is refused and jars
    // outside the cache are not counted through it.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
    KeyFolderJars out;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (path.extension() != ".jar" || !utils::is_valid_utf8(name)) continue;
        std::error_code stat_ec;
        const auto changed = fs::last_write_time(path, stat_ec);
        if (!stat_ec && changed > out.newest) out.newest = changed;
        if (stat_ec) out.newest = fs::file_time_type::max();  // unknown: treated as fresh
        const auto size = fs::file_size(path, stat_ec);
        if (!stat_ec) out.bytes += static_cast<std::uint64_t>(size);
        out.names.push_back(name);
    }
    // An increment that fails also ends here: a half-read folder could hide a jar that is still
    // needed, so it gives no result and stays where it is.
    if (ec || out.names.empty()) return std::nullopt;
    std::sort(out.names.begin(), out.names.end());
    return out;
}

// Now minus stamp can overflow when the stamp file holds an extreme number. With a negative b the
// true result can only be too large, with a positive b only too small, so the sign of b picks the
// limit: 10 minus the smallest 64-bit value gives the largest, which reads as long ago and lets
// the clean-up run.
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

std::set<std::string> expected_cache_filenames(const state::State& state) {
    std::set<std::string> keep;
    if (state.tandel_pack_manager) {
        const auto catalogue = state.tandel_pack_manager->get_config();
        for (const auto& [pack_id, definition] : catalogue.packs) {
            auto resolved = catalogue.get_resolved_pack_definition(pack_id);
            if (!resolved) continue;
            for (const auto& mod : resolved->mods)
                for (const auto& [game_version, loaders] : mod.compatibility)
                    for (const auto& [loader, target] : loaders) {
                        namespace tp = integrations::tandel_packs;
                        // The key depends on the target as well as the mod, so one mod can need a
                        // different jar for each game version and loader; all of them stay.
                        auto key = tp::get_tandel_pack_mod_cache_key(tp::effective_mod_source(mod.source, target),
                                                                     target, mod.id);
                        if (!key) continue;
                        if (auto path = utils::mod_cache::relative_path(*key)) keep.insert(path->generic_string());
                    }
        }
    }
    if (state.profile_manager) keep.merge(state.profile_manager->expected_mod_cache_paths());
    return keep;
}

Result<ModCacheCleanupStats> clean_mod_cache(const std::shared_ptr<state::State>& state) {
    if (!state) return Err(AppError::other("Failed to get internal state: the launcher state is not ready"));
    // One run at a time: a second would trash what the first is looking at, or report its
    // moves as failures.
    static std::mutex run_lock;
    std::lock_guard running(run_lock);
    // Taken before the keep set is built, from the clock that last_write_time uses. For a run
    // started at 12:00 the limit is 11:00: a jar changed at 11:20, or during the run, is left,
    // while one changed at 10:50 may go.
    const auto started = fs::file_time_type::clock::now();
    const auto fresh_after = started - std::chrono::hours(1);

    ModCacheCleanupStats stats;
    const auto keep = expected_cache_filenames(*state);
    // Without a keep set every jar would look like an orphan, so the run ends here; the flag tells
    // the start-up job not to count it as done.
    if (keep.empty()) {
        LOG_WARN(kTarget, "[mod_cache] keep-set is empty (config not loaded?) \u2014 skipping cleanup");
        stats.skipped_empty_keepset = true;
        return stats;
    }
    const fs::path folder = utils::mod_cache::cache_dir();
    // One call moves a whole path, so its names go together to deleted or to failed, and the bytes
    // count only after a successful move. A failure does not stop the run.
    const auto trash = [&](const fs::path& path, const std::vector<std::string>& names, std::uint64_t bytes) {
        if (auto trashed = utils::trash_utils::move_path_to_trash(path, "mod_cache"); trashed) {
            stats.freed_bytes += bytes;
            stats.deleted.insert(stats.deleted.end(), names.begin(), names.end());
        } else {
            LOG_WARN(kTarget, "[mod_cache] failed to trash orphan {}: {}", utils::path_text(path), trashed.error().message());
            stats.failed.insert(stats.failed.end(), names.begin(), names.end());
        }
    };
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return stats;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (!utils::is_valid_utf8(name)) continue;
        if (name == utils::mod_cache::kBySha1 || name == utils::mod_cache::kBySource) {
            std::error_code kind_ec;
            for (fs::directory_iterator keys(path, kind_ec); !kind_ec && keys != fs::directory_iterator();
                 keys.increment(kind_ec)) {
                const auto jars = key_folder_jars(keys->path());
                if (!jars) continue;
                stats.scanned += jars->names.size();
                std::vector<std::string> relative;
                bool kept = false;
                for (const auto& jar : jars->names) {
                    // Built in the same shape as the keep set's paths, with '/' between the parts;
                    // a difference in separator or order would make a needed jar look unused.
                    relative.push_back(name + "/" + keys->path().filename().string() + "/" + jar);
                    kept = kept || keep.contains(relative.back());
                }
                // The key folder is the unit: one needed or recently changed jar in it keeps all
                // of them.
                if (kept || jars->newest > fresh_after) continue;
                trash(keys->path(), relative, jars->bytes);
            }
            continue;
        }
        // A jar of the earlier flat layout ("mod_cache/<file name>"): nothing reads it any more.
        if (path.extension() != ".jar") continue;
        ++stats.scanned;
        if (keep.contains(name)) continue;
        std::error_code stat_ec;
        const auto changed = fs::last_write_time(path, stat_ec);
        if (stat_ec || changed > fresh_after) continue;
        const auto size = fs::file_size(path, stat_ec);
        // A size that cannot be read does not hinder the move; it only adds 0 to the freed bytes.
        trash(path, {name}, stat_ec ? 0 : static_cast<std::uint64_t>(size));
    }
    // A failed increment turns the iterator into the end, so the loop just stops; ec tells that
    // from a finished walk. Moves already made are not undone.
    if (ec) return Err(AppError::io(ec, folder.native()));
    LOG_INFO(kTarget, "[mod_cache] cleanup: scanned {}, deleted {}, failed {}, freed {} bytes", stats.scanned,
             stats.deleted.size(), stats.failed.size(), stats.freed_bytes);
    return stats;
}

Result<nlohmann::json> debug_list_expected_cache_filenames(const nlohmann::json&) {
    const auto state = state::State::get();
    const auto keep = expected_cache_filenames(*state);  // a std::set: ascending byte order
    LOG_INFO(kTarget, "[mod_cache] expected keep-set: {} filenames", keep.size());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& name : keep) {
        LOG_INFO(kTarget, "[mod_cache]   keep: {}", name);
        out.push_back(name);
    }
    return out;
}

Result<nlohmann::ordered_json> clean_mod_cache_command(const nlohmann::json&) {
    return jr::to_value(TRY(clean_mod_cache(state::State::get())));
}

std::optional<std::int64_t> parse_stamp(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // The plus is removed by hand, so "+5" is read as "5"; without the second check "+-5" would
    // reach the parser as "-5".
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
    env.get_state = []() -> Result<std::shared_ptr<state::State>> {
        auto state = state::State::try_get();
        if (!state) return Err(AppError::other("the launcher state is not ready"));
        return state;
    };
    env.clean = [](const std::shared_ptr<state::State>& state) { return clean_mod_cache(state); };
    return env;
}

void run_startup_cleanup() { run_startup_cleanup(default_cleanup_env()); }

// Only a stamp that reads as a number can skip the run; a missing or garbled one lets it go ahead.
// With the limit of 86,400,000 ms, a stamp of 1,000,000 skips at 87,399,999 and runs at
// 87,400,000.
void run_startup_cleanup(const CleanupEnv& env) {
    {
        std::ifstream in(env.stamp_path, std::ios::binary);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            if (auto stamp = parse_stamp(text.str())) {
                if (saturating_sub(env.now_millis(), *stamp) < kMinIntervalMillis) {
                    LOG_INFO(kTarget, "[mod_cache] startup cleanup skipped (ran <24h ago)");
                    return;
                }
            }
        }
    }
    auto state = env.get_state();
    if (!state) {
        LOG_WARN(kTarget, "[mod_cache] startup cleanup: state unavailable: {}", state.error().message());
        return;
    }
    auto stats = env.clean(*state);
    if (!stats) {
        LOG_WARN(kTarget, "[mod_cache] startup cleanup failed: {}", stats.error().message());
        return;
    }
    if (stats->skipped_empty_keepset) {
        LOG_INFO(kTarget, "[mod_cache] startup cleanup deferred (empty keep-set)");
        return;
    }
    LOG_INFO(kTarget, "[mod_cache] startup cleanup: deleted {}, failed {}, freed {} bytes", stats->deleted.size(),
             stats->failed.size(), stats->freed_bytes);
    // The returns above leave the old stamp, so the next start tries again; single jars that
    // failed to move do not hold the stamp back. The time is read anew, so the 24 hours count from
    // the end of the run.
    write_stamp(env.stamp_path, env.now_millis());
}

}  // namespace state::mod_cache_cleanup
