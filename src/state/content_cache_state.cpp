/*
 * Deletes rows of the cache table by data type and id in one statement. Callers get no error back:
 * a missing database ends the call quietly and a failed statement is only logged.
 */
#include "state/content_cache_state.hpp"

#include <nlohmann/json.hpp>
#include <tandel_logging/log.hpp>

#include "error/try.hpp"

namespace state {

namespace {
constexpr const char* kTarget = "state::content_cache_state";
}

void ContentCacheManager::delete_ids(std::string_view data_type, const std::vector<std::string>& ids) const {
    auto pool = db::pool_of(db_);
    if (!pool) return;
    std::string list;
    try {
        // Throws when an id is not valid UTF-8; nothing is deleted then.
        list = nlohmann::json(ids).dump();
    } catch (const std::exception&) {
        return;
    }
    auto run = [&]() -> Result<void> {
        auto conn = TRY(pool->acquire());
        // json_each turns the array into rows, so the fixed SQL text serves a list of any length.
        auto stmt = TRY(conn.get().prepare(
            "DELETE FROM cache WHERE data_type = ?1 AND id IN (SELECT value FROM json_each(?2))"));
        TRY(stmt.bind(1, data_type));
        TRY(stmt.bind(2, list));
        return stmt.run();
    };
    if (auto r = run(); !r) LOG_WARN(kTarget, "Could not delete '{}' rows: {}", data_type, r.error().message());
}

void ContentCacheManager::forget_player(const utils::Uuid& player) const {
    const std::string id = player.to_simple_string();
    delete_ids("player_outfit", {id});
    delete_ids("player_icon", {id});
}

}  // namespace state
