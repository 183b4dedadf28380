/*
 * Writes two kinds of sync pack data to the launcher database: a profile's exclusions of pack
 * mods, and a pack mod's overrides per game version. Both methods take a pooled connection, open a
 * transaction and commit as their last step, so an error on the way returns before anything is
 * committed.
 */
#include "state/sync_pack_state.hpp"

#include <chrono>

#include <fmt/format.h>

#include "error/try.hpp"
#include "state/profile_store.hpp"
#include "utils/json_record.hpp"

namespace state {

namespace {

// Turns a missing pool into an ordinary error, so callers can dereference the handle they get.
Result<db::PoolHandle> pool_or_error(const db::SharedDb& db) {
    db::PoolHandle pool = db::pool_of(db);
    if (!pool) return Err(AppError::other(std::string(profile_store::kDatabaseUnavailable)));
    return pool;
}

std::int64_t epoch_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Result<void> SyncPackManager::set_profile_exclusions(const base::Uuid& profile_id,
                                                     const std::vector<std::pair<base::Uuid, std::string>>& entries,
                                                     bool excluded) {
    if (entries.empty()) return {};
    auto pool = TRY(pool_or_error(db_));
    auto conn = TRY(pool->acquire());
    auto tx = TRY(utils::sqlite::Transaction::begin(*conn));
    // Both statements number their parameters alike, so one set of binds serves either. Removing
    // an exclusion that is not stored matches no row and still succeeds.
    auto stmt = TRY(conn->prepare(
        excluded ? "INSERT OR IGNORE INTO profile_sync_mod_exclusions (profile_id, pack_id, mod_key) VALUES (?1, ?2, ?3)"
                 : "DELETE FROM profile_sync_mod_exclusions WHERE profile_id = ?1 AND pack_id = ?2 AND mod_key = ?3"));
    for (const auto& [pack_id, mod_key] : entries) {
        // SQLite refuses new bindings on a statement that has been stepped, so it is reset before
        // each entry.
        TRY(stmt.reset());
        TRY(stmt.bind(1, profile_id.to_string()));
        TRY(stmt.bind(2, pack_id.to_string()));
        TRY(stmt.bind(3, mod_key));
        TRY(stmt.run());
    }
    return tx.commit();
}

Result<void> SyncPackManager::set_mod_version_override(const base::Uuid& pack_id, const base::Uuid& mod_id,
                                                       const std::string& mc_version,
                                                       const std::optional<sync_packs::model::VersionOverride>& value) {
    auto pool = TRY(pool_or_error(db_));
    auto conn = TRY(pool->acquire());
    auto tx = TRY(utils::sqlite::Transaction::begin(*conn));
    // Declared outside the block so the text outlives the read statement, which ends before the
    // writes.
    std::optional<std::string> stored;
    {
        auto read = TRY(conn->prepare("SELECT version_overrides FROM sync_pack_mods WHERE pack_id = ?1 AND mod_id = ?2"));
        TRY(read.bind(1, pack_id.to_string()));
        TRY(read.bind(2, mod_id.to_string()));
        if (!TRY(read.step()))
            return Err(AppError::other(
                fmt::format("Mod {} is not part of sync pack {}", mod_id.to_string(), pack_id.to_string())));
        stored = read.column_text(0);
    }
    using Overrides = std::map<std::string, sync_packs::model::VersionOverride>;
    auto overrides = jr::from_text<Overrides>(*stored).value_or(Overrides{});
    // With 1.20.1 stored, setting 1.21 keeps both keys; passing none for 1.20.1 then leaves only
    // 1.21. Erasing an absent key changes nothing.
    if (value) overrides.insert_or_assign(mc_version, *value);
    else overrides.erase(mc_version);
    auto write = TRY(conn->prepare("UPDATE sync_pack_mods SET version_overrides = ?3 WHERE pack_id = ?1 AND mod_id = ?2"));
    TRY(write.bind(1, pack_id.to_string()));
    TRY(write.bind(2, mod_id.to_string()));
    TRY(write.bind(3, jr::to_value(overrides).dump()));
    TRY(write.run());
    // Runs even when the map came out unchanged, and shares the transaction, so override and
    // update time are committed together.
    auto touch = TRY(conn->prepare("UPDATE sync_packs SET updated = ?2 WHERE id = ?1"));
    TRY(touch.bind(1, pack_id.to_string()));
    TRY(touch.bind(2, epoch_millis()));
    TRY(touch.run());
    return tx.commit();
}

}  // namespace state
