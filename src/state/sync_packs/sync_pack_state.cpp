// The sync pack store: packs, targets, mods, cached resolutions, target state, adoptions,
// exclusions, locks and removals. The start-up repair is in sync_pack_repair.cpp.

#include "state/sync_packs/sync_pack_state.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/uuid_text.hpp"
#include "error/try.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/json_record.hpp"
#include "utils/sqlite.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state {

namespace fs = std::filesystem;
namespace model = sync_packs::model;
using sync_packs::resolution::ResolvedVersion;
using utils::sqlite::Connection;
using utils::sqlite::Statement;
using utils::sqlite::Transaction;

namespace {

constexpr std::string_view kTarget = "state::sync_pack_state";
// The error text pool() answers while there is no database; on_state_ready logs its own warning in
// that case and ends without an error.
constexpr std::string_view kNoDb = "The launcher database is not available, sync packs are disabled";
// The store's tables, whose changes a database snapshot follows.
constexpr const char* kSnapshotTables[] = {"sync_packs",
                                           "sync_pack_targets",
                                           "sync_pack_mods",
                                           "sync_pack_mod_resolutions",
                                           "sync_pack_target_state",
                                           "sync_pack_adoptions",
                                           "profile_sync_mod_exclusions"};
// At most this many ids per statement of a batched delete (901 parameters with the pack id).
constexpr std::size_t kDeleteBatch = 900;

// Puts the ids into one JSON array of hyphenated texts, which the statements unfold with
// json_each(?1). However many ids are asked for, a statement keeps one parameter and one fixed
// text; an empty list gives "[]", which matches no row.
std::string ids_json(const std::vector<base::Uuid>& ids) {
    jr::Json array = jr::Json::array();
    for (const auto& id : ids) array.push_back(id.to_string());
    return jr::dump(array);
}

// The index of a named result column; -1 (which reads as NULL) when the query has none.
int column(const Statement& stmt, std::string_view name) { return stmt.column_index(name).value_or(-1); }

// An instant from epoch milliseconds; `fallback` when outside the years 0 to 9999.
utils::Instant to_datetime(std::int64_t millis, utils::Clock& clock) {
    constexpr std::int64_t kMin = -62'167'219'200'000;  // 0000-01-01T00:00:00Z
    constexpr std::int64_t kMax = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z
    // The fallback is the clock's time of the reading, so a pack whose stored stamp is damaged
    // still loads instead of failing as a whole.
    if (millis < kMin || millis > kMax) return utils::Instant::from_system(clock.now());
    std::int64_t seconds = millis / 1000;
    std::int64_t rest = millis % 1000;
    // Integer division rounds towards zero, so an instant before 1970 leaves a negative rest.
    // -1500 ms first gives -1 s and -500 ms; the correction makes it -2 s and +500 ms, the same
    // instant with a fraction that is not negative.
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    // The rest is 0 to 999 here, so the nanoseconds are at most 999,000,000: less than a full
    // second and well within 32 bits.
    return utils::Instant{seconds, static_cast<std::uint32_t>(rest * 1'000'000)};
}

// The damaged text goes into the error, so the log line of a dropped row shows which id could not
// be read.
Result<base::Uuid> parse_id(const std::string& text, std::string_view what) {
    if (auto id = base::Uuid::parse(text)) return *id;
    return Err(AppError::other(fmt::format("Invalid {} id '{}': {}", what, text, base::uuid_parse_error_text(text))));
}

// Reads the pack's own columns by name, because the queries select * and promise no column order.
// Only an invalid id makes it fail. The targets and mods are left empty here; attach_contents
// fills them in.
Result<model::SyncPack> row_to_pack(const Statement& s, utils::Clock& clock) {
    model::SyncPack pack;
    pack.id = TRY(parse_id(s.column_text(column(s, "id")), "sync pack"));
    pack.name = s.column_text(column(s, "name"));
    pack.description = s.column_optional_text(column(s, "description"));
    pack.icon = s.column_optional_text(column(s, "icon"));
    pack.enabled = s.column_int64(column(s, "enabled")) != 0;
    pack.sort_order = s.column_int64(column(s, "sort_order"));
    pack.created = to_datetime(s.column_int64(column(s, "created")), clock);
    pack.updated = to_datetime(s.column_int64(column(s, "updated")), clock);
    return pack;
}

// Fails on an invalid id or a kind that cannot be decoded, so that no target with a guessed kind
// reaches a sync. load_targets logs and drops such a row, while remove_target returns the error.
// The pack id is not part of the result: whoever needs it reads it from the row.
Result<model::SyncTarget> row_to_target(const Statement& s) {
    model::SyncTarget target;
    target.id = TRY(parse_id(s.column_text(column(s, "id")), "sync target"));
    const std::string kind = s.column_text(column(s, "kind"));
    auto read = model::read_kind(kind);
    if (!read)
        return Err(AppError::other(
            fmt::format("Could not decode sync target kind '{}': {}", kind, jr::reader_message(read.error()))));
    target.kind = std::move(*read);
    target.enabled = s.column_int64(column(s, "enabled")) != 0;
    target.path = s.column_text(column(s, "path"));
    target.external_path = s.column_optional_text(column(s, "external_path"));
    return target;
}

// Cannot fail: the values that may be absent go into optionals. The key of the row (project, game
// version, loader) is not read here but by get_mod_resolutions.
ResolvedVersion row_to_resolution(const Statement& s) {
    ResolvedVersion r;
    r.version_id = s.column_text(column(s, "version_id"));
    r.version_name = s.column_optional_text(column(s, "version_name"));
    r.filename = s.column_text(column(s, "filename"));
    r.download_url = s.column_text(column(s, "download_url"));
    r.sha1 = s.column_optional_text(column(s, "sha1"));
    r.file_size = s.column_optional_int64(column(s, "file_size"));
    r.resolved_at = s.column_int64(column(s, "resolved_at"));
    return r;
}

// One statement with its parameters bound in order, run to its end.
template <class... Args>
Result<void> run_with(Connection& conn, std::string_view sql, const Args&... args) {
    auto stmt = TRY(conn.prepare(sql));
    // SQLite numbers parameters from 1, and the pre-increment below turns this 0 into 1 for the
    // first argument. The arguments must therefore come in the order of ?1, ?2 and so on; a
    // parameter used twice in the text is still passed once.
    int index = 0;
    Result<void> bound;
    ((bound ? void(bound = stmt.bind(++index, args)) : void()), ...);
    // The fold above stops binding at the first failure and keeps that error, so the statement
    // does not run with only some of its parameters set.
    TRY(bound);
    return stmt.run();
}

// The text of the `data` or `version_overrides` column of one pack mod, on a connection that
// may be inside a transaction.
Result<std::optional<std::string>> mod_column(Connection& conn, const base::Uuid& pack_id, const base::Uuid& mod_id,
                                              std::string_view column_name) {
    // The column name goes into the statement's text: only the two known names are taken.
    const bool known = column_name == "data" || column_name == "version_overrides";
    if (!known) return Err(AppError::other(fmt::format("Unknown sync pack mod column '{}'", column_name)));
    auto stmt = TRY(conn.prepare(fmt::format("SELECT {} FROM sync_pack_mods WHERE pack_id = ?1 AND mod_id = ?2", column_name)));
    TRY(stmt.bind(1, pack_id.to_string()));
    TRY(stmt.bind(2, mod_id.to_string()));
    // No row is a success without a value, kept apart from a database error, so that the callers
    // can answer it with missing_mod.
    if (!TRY(stmt.step())) return std::optional<std::string>{};
    return std::optional<std::string>(stmt.column_text(0));
}

// Reads on the caller's connection instead of acquiring one. That makes the read part of the
// transaction set_mods_enabled and restore_names have open, so nothing can change the row between
// their read and their write.
Result<model::Mod> read_mod_on(Connection& conn, const base::Uuid& pack_id, const base::Uuid& mod_id) {
    auto text = TRY(mod_column(conn, pack_id, mod_id, "data"));
    if (!text) return Err(SyncPackManager::missing_mod(pack_id, mod_id));
    return jr::from_text<model::Mod>(*text);
}

// A mod that is already in the pack gets only its data replaced. Its version_overrides stay as
// they are, which an INSERT OR REPLACE would lose, since that deletes the old row and writes a new
// one.
constexpr std::string_view kUpsertMod =
    "INSERT INTO sync_pack_mods (pack_id, mod_id, data)\n"
    "VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT (pack_id, mod_id) DO UPDATE SET data = excluded.data";

Result<void> upsert_mod_on(Connection& conn, const base::Uuid& pack_id, const model::Mod& mod) {
    return run_with(conn, kUpsertMod, pack_id.to_string(), mod.id.to_string(), jr::to_text(mod));
}

// The rows kept for the target at `path` beside its own: the per-profile states (kept under
// "<path>@<profile>") and the adoption rows. A target stored at this path later must not find
// them (its first overwrite of a profile's copy makes a backup).
void forget_target_rows(Connection& conn, const base::Uuid& pack_id, const std::string& path) {
    (void)run_with(conn,
                   "DELETE FROM sync_pack_target_state WHERE pack_id = ?1 AND (target_path = ?2 OR "
                   "substr(target_path, 1, length(?2) + 1) = ?2 || '@')",
                   pack_id.to_string(), path);
    (void)run_with(conn, "DELETE FROM sync_pack_adoptions WHERE pack_id = ?1 AND target_path = ?2", pack_id.to_string(),
                   path);
}

}  // namespace

// The parameters are moved into the members first, so the body has to use db_ and profiles_.
// Either may be null: then nothing is watched. The clock is kept by address and must outlive the
// manager.
SyncPackManager::SyncPackManager(db::SharedDb db, std::shared_ptr<profile_state::ProfileManager> profiles,
                                 utils::Clock& clock)
    : db_(std::move(db)), profiles_(std::move(profiles)), clock_(&clock) {
    // Whoever writes these tables (the store, the engine's adoptions): a committed change asks
    // for the debounced snapshot a profile edit asks for, so the database reset brings it back.
    if (db_ && profiles_)
        watch_ = db_->watch({std::begin(kSnapshotTables), std::end(kSnapshotTables)},
                            [profiles = std::weak_ptr(profiles_)] {
                                // The watch holds only a weak pointer, so it does not keep the
                                // profile manager alive; a change reported after that manager is
                                // gone is ignored.
                                if (auto p = profiles.lock()) p->snapshot_after_rows_changed();
                            });
}

SyncPackManager::~SyncPackManager() {
    // watch_ is set only when db_ was there, so db_ can be used without a check. The repair task
    // works on this object and is waited for in the destructor's body, before any member is
    // destroyed.
    if (watch_) db_->unwatch(*watch_);
    wait_for_repair();
}

std::int64_t SyncPackManager::now_millis() const {
    // Everything the store stamps goes through the clock given at construction, in the unit of the
    // created and updated columns, which to_datetime turns back into an instant.
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
}

// Set the hook before on_state_ready starts the repair: the repair task reads it without a lock.
void SyncPackManager::set_pause_point(PausePoint hook) { pause_point_ = std::move(hook); }

// Calls the hook with the name of the point, such as "reap:ids_read", on the thread that got
// there. At the points of the repair the earlier read is finished and its connection given back,
// so the hook can change the store and show how the repair copes with what it read being out of
// date.
void SyncPackManager::pause_at(std::string_view point) const {
    if (pause_point_) pause_point_(point);
}

// ---- availability ----

Result<db::PoolHandle> SyncPackManager::pool() const {
    // The pool is asked for when an operation starts and is not kept in a member. A missing one
    // becomes an error here, so code behind TRY(this->pool()) never holds a null handle.
    db::PoolHandle pool = db::pool_of(db_);
    if (!pool) return Err(AppError::other(std::string(kNoDb)));
    return pool;
}

bool SyncPackManager::is_available() const { return db::pool_of(db_) != nullptr; }

// ---- packs ----

Result<std::vector<model::SyncPack>> SyncPackManager::read_packs(std::string_view sql,
                                                                  const std::optional<std::string>& ids) {
    auto pool = TRY(this->pool());
    std::vector<model::SyncPack> packs;
    {
        // This scope ends the statement and gives the connection back before attach_contents
        // acquires its own, so one read does not hold two connections at once.
        auto conn = TRY(pool->acquire());
        auto stmt = TRY(conn->prepare(sql));
        // Only the query of get_packs has a parameter; list_packs passes no ids, and there is
        // nothing to bind.
        if (ids) TRY(stmt.bind(1, *ids));
        while (TRY(stmt.step())) {
            auto pack = row_to_pack(stmt, *clock_);
            if (!pack) {
                // One damaged row does not hide the other packs from a list. get_pack is stricter:
                // there the same row is returned as an error.
                LOG_WARN(kTarget, "Dropping unreadable sync pack row: {}", pack.error().message());
                continue;
            }
            packs.push_back(std::move(*pack));
        }
    }
    TRY(attach_contents(packs));
    return packs;
}

// Fills all packs with two queries in total, one for targets and one for mods, whether there are
// two packs or fifty. A pack without rows has no entry in the maps and keeps its empty lists.
Result<void> SyncPackManager::attach_contents(std::vector<model::SyncPack>& packs) {
    std::vector<base::Uuid> ids;
    ids.reserve(packs.size());
    for (const auto& pack : packs) ids.push_back(pack.id);
    auto targets = TRY(load_targets(ids));
    auto mods = TRY(load_mods(ids));
    for (auto& pack : packs) {
        // The lists are moved out of the maps, so each pack id may occur only once in the vector:
        // a second pack with the same id would find an emptied list.
        if (auto it = targets.find(pack.id); it != targets.end()) pack.targets = std::move(it->second);
        if (auto it = mods.find(pack.id); it != mods.end()) pack.mods = std::move(it->second);
    }
    return {};
}

Result<std::vector<model::SyncPack>> SyncPackManager::list_packs() {
    // Packs with the same sort_order are listed by age, the oldest first. A new pack gets the
    // highest number plus one and so normally comes last.
    return read_packs("SELECT * FROM sync_packs ORDER BY sort_order ASC, created ASC", std::nullopt);
}

// Answers in the order of the ids asked for, not in table order. Ids without a readable pack are
// left out, so the result can be shorter than the list and must not be matched to it by position.
Result<std::vector<model::SyncPack>> SyncPackManager::get_packs(const std::vector<base::Uuid>& ids) {
    if (ids.empty()) return std::vector<model::SyncPack>{};
    // Only the asked rows are read; an id asked twice is read once.
    auto packs = TRY(read_packs("SELECT * FROM sync_packs WHERE id IN (SELECT value FROM json_each(?1))", ids_json(ids)));
    // The map points into the vector read above, which must not grow or be moved from while the
    // pointers are used.
    std::unordered_map<base::Uuid, const model::SyncPack*> by_id;
    for (const auto& pack : packs) by_id.emplace(pack.id, &pack);
    // Packs are copied, not moved, into the answer: with the ids A, B, A the pack A has to be
    // there twice, and a move would leave the second one empty.
    std::vector<model::SyncPack> out;
    out.reserve(ids.size());
    for (const auto& id : ids)
        if (auto it = by_id.find(id); it != by_id.end()) out.push_back(*it->second);
    return out;
}

// An unknown id is a success without a value; an error means that the database or the row could
// not be read. require_pack is the variant that makes the unknown id an error too.
Result<std::optional<model::SyncPack>> SyncPackManager::get_pack(const base::Uuid& id) {
    auto pool = TRY(this->pool());
    std::vector<model::SyncPack> packs;
    {
        auto conn = TRY(pool->acquire());
        auto stmt = TRY(conn->prepare("SELECT * FROM sync_packs WHERE id = ?1"));
        TRY(stmt.bind(1, id.to_string()));
        if (!TRY(stmt.step())) return std::optional<model::SyncPack>{};
        packs.push_back(TRY(row_to_pack(stmt, *clock_)));
    }
    TRY(attach_contents(packs));
    return std::optional<model::SyncPack>(std::move(packs.front()));
}

Result<model::SyncPack> SyncPackManager::require_pack(const base::Uuid& id) {
    auto pack = TRY(get_pack(id));
    if (!pack) return Err(AppError::other(fmt::format("Sync pack {} does not exist", id.to_string())));
    return std::move(*pack);
}

Result<std::map<base::Uuid, std::vector<model::SyncTarget>>> SyncPackManager::load_targets(
    const std::vector<base::Uuid>& ids) {
    std::map<base::Uuid, std::vector<model::SyncTarget>> out;
    if (ids.empty()) return out;
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    // The rows of all packs come sorted by path and are handed out in that order, so each pack's
    // own list is sorted by path as well.
    auto stmt = TRY(conn->prepare(
        "SELECT id, pack_id, path, enabled, kind, external_path FROM sync_pack_targets\n"
        "WHERE pack_id IN (SELECT value FROM json_each(?1))\n"
        "ORDER BY path ASC"));
    TRY(stmt.bind(1, ids_json(ids)));
    while (TRY(stmt.step())) {
        const auto pack_id = base::Uuid::parse(stmt.column_text(1));
        if (!pack_id) continue;
        auto target = row_to_target(stmt);
        if (!target) {
            LOG_WARN(kTarget, "Dropping unreadable sync target row: {}", target.error().message());
            continue;
        }
        out[*pack_id].push_back(std::move(*target));
    }
    return out;
}

Result<std::map<base::Uuid, std::vector<model::SyncPackModEntry>>> SyncPackManager::load_mods(
    const std::vector<base::Uuid>& ids) {
    std::map<base::Uuid, std::vector<model::SyncPackModEntry>> out;
    if (ids.empty()) return out;
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    // There is no ORDER BY here, so nothing may rely on the order of a pack's mods.
    auto stmt = TRY(conn->prepare(
        "SELECT pack_id, mod_id, data, version_overrides FROM sync_pack_mods\n"
        "WHERE pack_id IN (SELECT value FROM json_each(?1))"));
    TRY(stmt.bind(1, ids_json(ids)));
    while (TRY(stmt.step())) {
        const auto pack_id = base::Uuid::parse(stmt.column_text(0));
        if (!pack_id) continue;
        auto mod = jr::from_text<model::Mod>(stmt.column_text(2));
        if (!mod) {
            LOG_WARN(kTarget, "Dropping unreadable sync pack mod {}: {}", stmt.column_text(1),
                     jr::reader_message(mod.error()));
            continue;
        }
        model::SyncPackModEntry entry{std::move(*mod), {}};
        // Overrides that cannot be read leave the mod in the pack without any, rather than
        // dropping the mod. The data column is treated more strictly: without it there is no mod
        // to show.
        if (auto overrides = model::read_overrides(stmt.column_text(3))) entry.version_overrides = std::move(*overrides);
        out[*pack_id].push_back(std::move(entry));
    }
    return out;
}

Result<model::SyncPack> SyncPackManager::create_pack(std::string name, std::optional<std::string> description,
                                                     std::optional<std::string> icon) {
    return create_pack_with_id(base::Uuid::new_v4(), std::move(name), std::move(description), std::move(icon));
}

// create_pack comes here with a new random id, and the start-up sweep with the id of a folder that
// has no record. The order is fixed: judge a folder that is already there, store the row, create
// the folders, mark them. A refusal because of the folder therefore leaves both the database and
// the folder untouched.
Result<model::SyncPack> SyncPackManager::create_pack_with_id(const base::Uuid& id, std::string name,
                                                             std::optional<std::string> description,
                                                             std::optional<std::string> icon) {
    auto pool = TRY(this->pool());
    // Which launcher folder's pack folders these are; none outside a running State.
    std::optional<launcher_identity::Ownership> owner;
    if (const auto state = State::try_get()) owner = state->identity.here();
    const fs::path folder = sync_packs::paths::pack_dir(id);
    std::error_code exists_ec;
    // symlink_status does not follow links, so even a link to nowhere at this place counts as
    // present and is judged. A folder that is not there needs no judging, which is the usual case
    // for a new id.
    if (owner && fs::exists(fs::symlink_status(folder, exists_ec))) {
        const auto marker = launcher_identity::read_marker(folder);
        if (owner->judge(marker) != launcher_identity::Maker::ThisLauncher)
            return Err(AppError::other(fmt::format("The sync pack {} was not made: its folder {} is there, and {}",
                                                   id.to_string(), utils::path_text(folder), owner->why_left(marker))));
    }
    const std::int64_t now = now_millis();
    std::int64_t sort_order = 0;
    {
        auto conn = TRY(pool->acquire());
        // In an empty table MAX is NULL, so the first pack gets -1 + 1 = 0; with a highest number
        // of 4 the next one gets 5. If the number cannot be read, the pack is still made, with 0.
        if (auto stmt = conn->prepare("SELECT COALESCE(MAX(sort_order), -1) + 1 AS next FROM sync_packs")) {
            if (auto row = stmt->step(); row && *row) sort_order = stmt->column_int64(0);
        }
        // ?6 stands in the text twice, so created and updated begin as exactly the same instant. A
        // new pack is always enabled.
        auto insert = TRY(conn->prepare(
            "INSERT INTO sync_packs (id, name, description, icon, enabled, sort_order, created, updated)\n"
            "VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6, ?6)"));
        TRY(insert.bind(1, id.to_string()));
        TRY(insert.bind(2, name));
        TRY(insert.bind(3, description));
        TRY(insert.bind(4, icon));
        TRY(insert.bind(5, sort_order));
        TRY(insert.bind(6, now));
        TRY(insert.run());
    }
    // The row is stored before the folders exist. A process killed in between leaves a record
    // without folders, not an unrecorded folder that the next start's sweep would have to judge.
    TRY(sync_packs::paths::ensure_pack_dirs(id));
    // The mark tells a later start, of this launcher folder or another one sharing the game
    // folder, whose pack this folder is when its record is missing.
    if (owner && owner->self)
        if (auto marked = launcher_identity::mark_folder(folder, *owner->self); !marked)
            LOG_WARN(kTarget, "Could not mark the folder of the sync pack {} as this launcher folder's: {}",
                     id.to_string(), marked.error().message());
    LOG_INFO(kTarget, "Created sync pack '{}' ({})", name, id.to_string());
    // The answer is put together from the values just written, without reading them back. It has
    // no targets; the sweep adds those of a recovered pack afterwards with upsert_target.
    model::SyncPack pack;
    pack.id = id;
    pack.name = std::move(name);
    pack.description = std::move(description);
    pack.icon = std::move(icon);
    pack.created = pack.updated = to_datetime(now, *clock_);
    pack.enabled = true;
    pack.sort_order = sort_order;
    return pack;
}

Result<model::SyncPack> SyncPackManager::update_pack_meta(const base::Uuid& id, const PackMetaUpdate& update) {
    auto pool = TRY(this->pool());
    auto current = TRY(get_pack(id));
    if (!current) return Err(AppError::other(fmt::format("Sync pack {} does not exist", id.to_string())));
    const std::string name = update.name.value_or(current->name);
    // Description and icon are optionals inside optionals: an unset outer one keeps the current
    // value, while a set outer one holding nothing clears the column. For the name, the switch and
    // the sort order, unset simply means unchanged.
    const std::optional<std::string> description = update.description.value_or(current->description);
    const std::optional<std::string> icon = update.icon.value_or(current->icon);
    const bool enabled = update.enabled.value_or(current->enabled);
    const std::int64_t sort_order = update.sort_order.value_or(current->sort_order);
    {
        auto conn = TRY(pool->acquire());
        auto stmt = TRY(conn->prepare(
            "UPDATE sync_packs\n"
            "SET name = ?2, description = ?3, icon = ?4, enabled = ?5, sort_order = ?6, updated = ?7\n"
            "WHERE id = ?1"));
        TRY(stmt.bind(1, id.to_string()));
        TRY(stmt.bind(2, name));
        TRY(stmt.bind(3, description));
        TRY(stmt.bind(4, icon));
        TRY(stmt.bind(5, enabled ? 1 : 0));
        TRY(stmt.bind(6, sort_order));
        TRY(stmt.bind(7, now_millis()));
        TRY(stmt.run());
    }
    // Read back so that the answer carries the new updated stamp together with the targets and
    // mods. A pack deleted by someone else in the meantime shows up here as missing.
    auto after = TRY(get_pack(id));
    if (!after) return Err(AppError::other(fmt::format("Sync pack {} vanished during update", id.to_string())));
    return std::move(*after);
}

// Sets the pack's updated stamp after a change that is already stored. A failure is not reported,
// because the change itself stands. It acquires a connection of its own, so callers use it after
// the scope of theirs has ended.
void SyncPackManager::touch(const db::PoolHandle& pool, const base::Uuid& id) {
    if (!pool) return;
    auto conn = pool->acquire();
    if (!conn) return;
    (void)run_with(**conn, "UPDATE sync_packs SET updated = ?2 WHERE id = ?1", id.to_string(), now_millis());
}

// ---- targets ----

Result<model::SyncTarget> SyncPackManager::upsert_target(const base::Uuid& pack_id, model::SyncTarget target) {
    auto pool = TRY(this->pool());
    // Normalised before anything else, because the DELETE below finds the target to replace by
    // comparing path texts: "config\foo" and "config/foo" must be the same target. The caller gets
    // the stored spelling back in the returned target.
    target.path = TRY(sync_packs::paths::validate_target_path(target.path, target.kind));
    // The kind is stored as text, which row_to_target decodes again with read_kind.
    const std::string kind = jr::to_text(target.kind);
    {
        auto conn = TRY(pool->acquire());
        // The ownership check, the replacing of another target and the insert share one
        // transaction, so no other writer sees or uses the path while it has no target.
        auto tx = TRY(Transaction::begin(*conn));
        {
            // The conflict clause below never moves a row to another pack: such an id is refused
            // before anything changes, instead of deleting this pack's target at the path and
            // rewriting the other pack's row.
            auto owner = TRY(conn->prepare("SELECT pack_id FROM sync_pack_targets WHERE id = ?1"));
            // No row means a new target, a row of this pack means an update, and a row of another
            // pack is refused.
            TRY(owner.bind(1, target.id.to_string()));
            if (TRY(owner.step()) && owner.column_text(0) != pack_id.to_string())
                return Err(AppError::other(
                    fmt::format("Sync target {} belongs to another pack", target.id.to_string())));
        }
        // Another target at this path is replaced, with the rows kept for it, as a removal leaves
        // them (the sync floor releases its copies first).
        TRY(run_with(*conn, "DELETE FROM sync_pack_targets WHERE pack_id = ?1 AND path = ?2 AND id <> ?3",
                     pack_id.to_string(), target.path, target.id.to_string()));
        // changes() counts the rows of the DELETE just run, so nothing may be executed in between.
        // Saving an existing target again under its own path deletes nothing, because its id is
        // excluded, and so it keeps its sync state and adoptions.
        if (conn->changes() > 0) forget_target_rows(*conn, pack_id, target.path);
        auto insert = TRY(conn->prepare(
            "INSERT INTO sync_pack_targets (id, pack_id, path, enabled, kind, external_path)\n"
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
            "ON CONFLICT (id) DO UPDATE\n"
            "SET path = excluded.path, enabled = excluded.enabled, kind = excluded.kind,\n"
            "external_path = excluded.external_path"));
        TRY(insert.bind(1, target.id.to_string()));
        TRY(insert.bind(2, pack_id.to_string()));
        TRY(insert.bind(3, target.path));
        TRY(insert.bind(4, target.enabled ? 1 : 0));
        TRY(insert.bind(5, kind));
        TRY(insert.bind(6, target.external_path));
        TRY(insert.run());
        TRY(tx.commit());
    }
    touch(pool, pack_id);
    return target;
}

// Answers the removed target, so that the caller still knows its path and kind once the row is
// gone. An id that is unknown or belongs to another pack is no error: nothing is removed, and the
// answer is empty.
Result<std::optional<model::SyncTarget>> SyncPackManager::remove_target(const base::Uuid& pack_id,
                                                                       const base::Uuid& target_id) {
    auto pool = TRY(this->pool());
    std::optional<model::SyncTarget> removed;
    {
        auto conn = TRY(pool->acquire());
        auto stmt = TRY(conn->prepare(
            "SELECT id, pack_id, path, enabled, kind, external_path FROM sync_pack_targets WHERE id = ?1 AND pack_id = ?2"));
        TRY(stmt.bind(1, target_id.to_string()));
        TRY(stmt.bind(2, pack_id.to_string()));
        if (!TRY(stmt.step())) return removed;
        // A target whose kind cannot be decoded ends the call here, before anything is deleted.
        removed = TRY(row_to_target(stmt));
        // Assigning an empty statement ends the SELECT before its row is deleted; a statement that
        // was stepped but not finished would keep its read open on this connection.
        stmt = Statement();
        TRY(run_with(*conn, "DELETE FROM sync_pack_targets WHERE id = ?1", target_id.to_string()));
        forget_target_rows(*conn, pack_id, removed->path);
    }
    touch(pool, pack_id);
    return removed;
}

// ---- mods ----

Result<void> SyncPackManager::add_mods(const base::Uuid& pack_id, const std::vector<model::Mod>& mods) {
    // An empty list succeeds without needing a database and leaves the pack's updated stamp alone.
    if (mods.empty()) return {};
    auto pool = TRY(this->pool());
    {
        auto conn = TRY(pool->acquire());
        auto tx = TRY(Transaction::begin(*conn));
        // The commit comes after the last mod, so the list is stored as a whole or, when one mod
        // fails, not at all.
        for (const auto& mod : mods) TRY(upsert_mod_on(*conn, pack_id, mod));
        TRY(tx.commit());
    }
    touch(pool, pack_id);
    return {};
}

Result<model::Mod> SyncPackManager::require_mod(const base::Uuid& pack_id, const base::Uuid& mod_id) {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    return read_mod_on(*conn, pack_id, mod_id);
}

// The one wording for a mod that is not there, used by the reads on a connection and by the
// override setter alike.
AppError SyncPackManager::missing_mod(const base::Uuid& pack_id, const base::Uuid& mod_id) {
    return AppError::other(fmt::format("Mod {} is not part of sync pack {}", mod_id.to_string(), pack_id.to_string()));
}

// Answers how many mods were really changed. Disabling three mods, of which one is missing and one
// already disabled, gives 1: the missing one is logged and skipped. The ids should be distinct,
// since all are read before the first is written and a repeated one counts twice.
Result<std::size_t> SyncPackManager::set_mods_enabled(const base::Uuid& pack_id, const std::vector<base::Uuid>& mod_ids,
                                                      bool enabled) {
    if (mod_ids.empty()) return std::size_t{0};
    auto pool = TRY(this->pool());
    std::size_t changed = 0;
    {
        // Read and written in one write transaction, so that an edit running at the same time
        // is neither lost nor loses this one.
        auto conn = TRY(pool->acquire());
        auto tx = TRY(Transaction::begin(*conn));
        std::vector<model::Mod> collected;
        for (const auto& id : mod_ids) {
            auto mod = read_mod_on(*conn, pack_id, id);
            if (!mod) {
                LOG_WARN(kTarget, "Skipping mod {} of pack {}: {}", id.to_string(), pack_id.to_string(),
                         mod.error().message());
                continue;
            }
            // Leaving out mods that already have the wanted state saves the write and keeps the
            // updated stamp unchanged when nothing changes.
            if (mod->enabled == enabled) continue;
            mod->enabled = enabled;
            collected.push_back(std::move(*mod));
        }
        for (const auto& mod : collected) TRY(upsert_mod_on(*conn, pack_id, mod));
        TRY(tx.commit());
        changed = collected.size();
    }
    if (changed > 0) touch(pool, pack_id);
    return changed;
}

Result<std::size_t> SyncPackManager::set_mod_enabled(const base::Uuid& pack_id, const base::Uuid& mod_id, bool enabled) {
    return set_mods_enabled(pack_id, {mod_id}, enabled);
}

Result<void> SyncPackManager::set_mod_version_override(const base::Uuid& pack_id, const base::Uuid& mod_id,
                                                       const std::string& mc_version,
                                                       const std::optional<model::VersionOverride>& value) {
    auto pool = TRY(this->pool());
    {
        // One write transaction: two overrides set at once both stay.
        auto conn = TRY(pool->acquire());
        auto tx = TRY(Transaction::begin(*conn));
        auto stored = TRY(mod_column(*conn, pack_id, mod_id, "version_overrides"));
        if (!stored) return Err(missing_mod(pack_id, mod_id));
        // The column holds the overrides of all game versions in one text, so setting one means
        // reading, changing and rewriting the whole. Text that cannot be read counts as no
        // overrides, and the write below then replaces it.
        auto overrides = model::read_overrides(*stored).value_or(model::VersionOverrides{});
        // A missing value removes the override for this game version; if there was none, the map
        // stays as it is.
        if (value) overrides.insert_or_assign(mc_version, *value);
        else overrides.erase(mc_version);
        TRY(run_with(*conn, "UPDATE sync_pack_mods SET version_overrides = ?3 WHERE pack_id = ?1 AND mod_id = ?2",
                     pack_id.to_string(), mod_id.to_string(), jr::to_text(overrides)));
        TRY(tx.commit());
    }
    touch(pool, pack_id);
    return {};
}

// ---- cached resolutions ----

Result<std::map<ResolutionKey, ResolvedVersion>> SyncPackManager::get_mod_resolutions(const base::Uuid& pack_id) {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto stmt = TRY(conn->prepare(
        "SELECT project_key, mc_version, loader, version_id, version_name, filename,\n"
        "download_url, sha1, file_size, resolved_at\n"
        "FROM sync_pack_mod_resolutions\n"
        "WHERE pack_id = ?1"));
    TRY(stmt.bind(1, pack_id.to_string()));
    // The three key columns are read by position below, so they must stay the first three of the
    // SELECT in this order. The remaining columns are found by name.
    std::map<ResolutionKey, ResolvedVersion> out;
    while (TRY(stmt.step()))
        out.insert_or_assign(ResolutionKey{stmt.column_text(0), stmt.column_text(1), stmt.column_text(2)},
                             row_to_resolution(stmt));
    return out;
}

Result<void> SyncPackManager::set_mod_resolutions(const base::Uuid& pack_id, const std::vector<ResolutionEntry>& entries) {
    if (entries.empty()) return {};
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto tx = TRY(Transaction::begin(*conn));
    // Prepared once and run for every entry. An entry with the same pack, project, game version
    // and loader as a stored one overwrites it, including a later entry of the same list.
    auto stmt = TRY(conn->prepare(
        "INSERT INTO sync_pack_mod_resolutions\n"
        "(pack_id, project_key, mc_version, loader, version_id, version_name, filename,\n"
        "download_url, sha1, file_size, resolved_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)\n"
        "ON CONFLICT (pack_id, project_key, mc_version, loader) DO UPDATE\n"
        "SET version_id = excluded.version_id,\n"
        "version_name = excluded.version_name,\n"
        "filename = excluded.filename,\n"
        "download_url = excluded.download_url,\n"
        "sha1 = excluded.sha1,\n"
        "file_size = excluded.file_size,\n"
        "resolved_at = excluded.resolved_at"));
    for (const auto& e : entries) {
        // SQLite takes new parameters only after a run statement has been reset; on the first
        // round the reset has nothing to do. All eleven parameters are bound each time, so no
        // value of the previous entry is carried over.
        TRY(stmt.reset());
        TRY(stmt.bind(1, pack_id.to_string()));
        TRY(stmt.bind(2, e.project_key));
        TRY(stmt.bind(3, e.mc_version));
        TRY(stmt.bind(4, e.loader));
        TRY(stmt.bind(5, e.resolved.version_id));
        TRY(stmt.bind(6, e.resolved.version_name));
        TRY(stmt.bind(7, e.resolved.filename));
        TRY(stmt.bind(8, e.resolved.download_url));
        TRY(stmt.bind(9, e.resolved.sha1));
        TRY(stmt.bind(10, e.resolved.file_size));
        TRY(stmt.bind(11, e.resolved.resolved_at));
        TRY(stmt.run());
    }
    // The pack's updated stamp is not changed: only cached lookups were stored, not an edit of the
    // pack.
    return tx.commit();
}

Result<void> SyncPackManager::set_mod_resolution(const base::Uuid& pack_id, const std::string& project_key,
                                                 const std::string& mc_version, const std::string& loader,
                                                 const ResolvedVersion& resolved) {
    return set_mod_resolutions(pack_id, {ResolutionEntry{project_key, mc_version, loader, resolved}});
}

// Forgets the project's cached versions for every game version and loader of this pack. A project
// without cached rows is a success too.
Result<void> SyncPackManager::clear_mod_resolutions(const base::Uuid& pack_id, const std::string& project_key) {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    return run_with(*conn, "DELETE FROM sync_pack_mod_resolutions WHERE pack_id = ?1 AND project_key = ?2",
                    pack_id.to_string(), project_key);
}

// ---- target state ----

Result<SyncTargetState> SyncPackManager::get_target_state(const base::Uuid& pack_id, const std::string& key) {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto stmt = TRY(conn->prepare(
        "SELECT last_sync, content_sha1, last_source_profile FROM sync_pack_target_state WHERE pack_id = ?1 AND "
        "target_path = ?2"));
    TRY(stmt.bind(1, pack_id.to_string()));
    TRY(stmt.bind(2, key));
    SyncTargetState state;
    // A target without a row gets a state with nothing set, so the caller needs no separate case
    // for a target that has not been synced.
    if (!TRY(stmt.step())) return state;
    state.last_sync = stmt.column_optional_int64(0);
    state.content_sha1 = stmt.column_optional_text(1);
    // A stored profile id that cannot be parsed reads as no source profile, and the rest of the
    // state is still used.
    if (auto profile = stmt.column_optional_text(2)) state.last_source_profile = base::Uuid::parse(*profile);
    return state;
}

// Writes all three values, with unset ones as NULL, also over an existing row. A caller who wants
// to change one value must pass the others along, usually from get_target_state. The key is the
// target's path, or path, "@" and profile for a state kept per profile.
Result<void> SyncPackManager::set_target_state(const base::Uuid& pack_id, const std::string& key,
                                               const SyncTargetState& state) {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    std::optional<std::string> profile;
    if (state.last_source_profile) profile = state.last_source_profile->to_string();
    return run_with(*conn,
                    "INSERT INTO sync_pack_target_state (pack_id, target_path, last_sync, content_sha1, last_source_profile)\n"
                    "VALUES (?1, ?2, ?3, ?4, ?5)\n"
                    "ON CONFLICT (pack_id, target_path) DO UPDATE\n"
                    "SET last_sync = excluded.last_sync,\n"
                    "content_sha1 = excluded.content_sha1,\n"
                    "last_source_profile = excluded.last_source_profile",
                    pack_id.to_string(), key, state.last_sync, state.content_sha1, profile);
}

// ---- adoptions ----

Result<bool> SyncPackManager::is_adopted(const base::Uuid& pack_id, const std::string& target_path,
                                         const base::Uuid& profile_id) {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto stmt = TRY(conn->prepare(
        "SELECT 1 AS hit FROM sync_pack_adoptions WHERE pack_id = ?1 AND target_path = ?2 AND profile_id = ?3"));
    TRY(stmt.bind(1, pack_id.to_string()));
    TRY(stmt.bind(2, target_path));
    TRY(stmt.bind(3, profile_id.to_string()));
    // The row's existence is the whole answer: step() is true when there is one.
    return stmt.step();
}

// ---- exclusions ----

Result<std::map<base::Uuid, std::set<std::string>>> SyncPackManager::get_profile_exclusions(const base::Uuid& profile_id) {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto stmt = TRY(conn->prepare("SELECT pack_id, mod_key FROM profile_sync_mod_exclusions WHERE profile_id = ?1"));
    TRY(stmt.bind(1, profile_id.to_string()));
    std::map<base::Uuid, std::set<std::string>> out;
    while (TRY(stmt.step())) {
        const std::string pack = stmt.column_text(0);
        const auto pack_id = base::Uuid::parse(pack);
        if (!pack_id) {
            LOG_WARN(kTarget, "Ignoring sync exclusion with invalid pack id '{}': {}", pack,
                     base::uuid_parse_error_text(pack));
            continue;
        }
        // Keys are grouped by pack; the set takes each key once and makes the look-up of a single
        // mod cheap.
        out[*pack_id].insert(stmt.column_text(1));
    }
    return out;
}

Result<void> SyncPackManager::set_profile_exclusions(const base::Uuid& profile_id, const std::vector<ExclusionRef>& refs,
                                                     bool excluded) {
    if (refs.empty()) return {};
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto tx = TRY(Transaction::begin(*conn));
    // Both statements take the same three parameters in the same order, so one loop serves both
    // directions. Repeating a call changes nothing: a row that is already there is ignored on
    // insert, and a missing one is no error on delete.
    auto stmt = TRY(conn->prepare(
        excluded ? "INSERT OR IGNORE INTO profile_sync_mod_exclusions (profile_id, pack_id, mod_key) VALUES (?1, ?2, ?3)"
                 : "DELETE FROM profile_sync_mod_exclusions WHERE profile_id = ?1 AND pack_id = ?2 AND mod_key = ?3"));
    for (const auto& [pack_id, mod_key] : refs) {
        TRY(stmt.reset());
        TRY(stmt.bind(1, profile_id.to_string()));
        TRY(stmt.bind(2, pack_id.to_string()));
        TRY(stmt.bind(3, mod_key));
        TRY(stmt.run());
    }
    return tx.commit();
}

Result<void> SyncPackManager::clear_exclusions(const base::Uuid& pack_id, const std::vector<std::string>& mod_keys) {
    if (mod_keys.empty()) return {};
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    // Without a profile in the condition, the mod's exclusion goes from all profiles. Each DELETE
    // stands alone: after a failure the earlier keys stay cleared, and running the call again
    // finishes the rest.
    for (const auto& key : mod_keys)
        TRY(run_with(*conn, "DELETE FROM profile_sync_mod_exclusions WHERE pack_id = ?1 AND mod_key = ?2",
                     pack_id.to_string(), key));
    return {};
}

// ---- locks ----

std::shared_ptr<std::timed_mutex> SyncPackManager::lock_for(const base::Uuid& pack_id) {
    // Guards the map only, not the pack. The caller locks the returned mutex itself, after this
    // function has let go of the map, so waiting for one pack does not block access to the locks
    // of others.
    std::lock_guard lk(locks_mu_);
    auto& slot = locks_[pack_id];
    // The first request for a pack creates its mutex. It is shared so that a caller still holding
    // it keeps it alive after delete_pack has dropped the slot; a request after that gets a new,
    // unrelated mutex.
    if (!slot) slot = std::make_shared<std::timed_mutex>();
    return slot;
}

// ---- removing mods and packs ----

Result<std::uint64_t> SyncPackManager::remove_mod(const base::Uuid& pack_id, const base::Uuid& mod_id) {
    return remove_mods(pack_id, {mod_id});
}

Result<std::uint64_t> SyncPackManager::remove_mods(const base::Uuid& pack_id, const std::vector<base::Uuid>& mod_ids) {
    if (mod_ids.empty()) return std::uint64_t{0};
    auto pool = TRY(this->pool());
    // The project keys have to be collected before the rows are deleted: cached resolutions are
    // stored by project, and only the mod's data tells its project. A mod that cannot be read or
    // has no project key adds none but is still deleted below.
    std::vector<std::string> project_keys;
    for (const auto& id : mod_ids)
        if (auto mod = require_mod(pack_id, id))
            if (auto key = sync_packs::resolution::project_key_of(*mod)) project_keys.push_back(std::move(*key));

    std::uint64_t deleted = 0;
    {
        auto conn = TRY(pool->acquire());
        // 2000 ids go in three statements of 900, 900 and 200.
        for (std::size_t start = 0; start < mod_ids.size(); start += kDeleteBatch) {
            const std::size_t end = std::min(mod_ids.size(), start + kDeleteBatch);
            // Only placeholders go into the text; the ids themselves are bound. Numbering starts
            // at 2 in every batch because ?1 is the pack, so a batch of three ids gives "?2, ?3,
            // ?4". The binding loop below has to use the same formula.
            std::string placeholders;
            for (std::size_t i = start; i < end; ++i)
                placeholders += fmt::format("{}?{}", i == start ? "" : ", ", i - start + 2);
            auto stmt = TRY(conn->prepare(
                fmt::format("DELETE FROM sync_pack_mods WHERE pack_id = ?1 AND mod_id IN ({})", placeholders)));
            TRY(stmt.bind(1, pack_id.to_string()));
            for (std::size_t i = start; i < end; ++i)
                TRY(stmt.bind(static_cast<int>(i - start + 2), mod_ids[i].to_string()));
            TRY(stmt.run());
            // changes() knows only the last statement, so it is added up after each batch. Ids
            // without a row count nothing.
            deleted += static_cast<std::uint64_t>(conn->changes());
        }
    }
    std::vector<std::string> keys;
    keys.reserve(mod_ids.size());
    // Exclusions name a mod by its id as text, which is why the ids serve as keys here.
    for (const auto& id : mod_ids) keys.push_back(id.to_string());
    TRY(clear_exclusions(pack_id, keys));
    // A failure is ignored: the mods are already gone, and what would remain are only cached
    // lookups.
    for (const auto& key : project_keys) (void)clear_mod_resolutions(pack_id, key);
    touch(pool, pack_id);
    return deleted;
}

// An error comes only from the database part, before the commit. After that the deletion stands
// and the answer tells about the folder: nothing means there is no trouble to report, and
// FolderNotTrashed carries the reason why it is still in place. Such a folder has no record any
// more, so the next start's sweep finds it again.
Result<std::optional<SyncPackManager::FolderNotTrashed>> SyncPackManager::delete_pack(const base::Uuid& id,
                                                                                       PackFolder fate) {
    auto pool = TRY(this->pool());
    {
        auto conn = TRY(pool->acquire());
        auto tx = TRY(Transaction::begin(*conn));
        // The pack's own row goes last, after everything that refers to it, and all in one
        // transaction, so no half-deleted pack is ever visible. Exclusions go too, although they
        // belong to profiles: the orphan sweep of the repair does not cover them.
        for (std::string_view sql : {"DELETE FROM profile_sync_mod_exclusions WHERE pack_id = ?1",
                                     "DELETE FROM sync_pack_adoptions WHERE pack_id = ?1",
                                     "DELETE FROM sync_pack_target_state WHERE pack_id = ?1",
                                     "DELETE FROM sync_pack_mods WHERE pack_id = ?1",
                                     "DELETE FROM sync_pack_mod_resolutions WHERE pack_id = ?1",
                                     "DELETE FROM sync_pack_targets WHERE pack_id = ?1",
                                     "DELETE FROM sync_packs WHERE id = ?1"})
            TRY(run_with(*conn, sql, id.to_string()));
        TRY(tx.commit());
    }
    {
        // Erased only after the commit, so a failed deletion leaves the pack's lock as it was.
        std::lock_guard lk(locks_mu_);
        locks_.erase(id);
    }
    const fs::path folder = sync_packs::paths::pack_dir(id);
    // The folder stays, but this launcher's mark is taken off it. sweep_pack_folders brings back
    // or trashes an unrecorded folder only when it judges it to be this launcher's, so a mark left
    // here would undo the wish to leave the folder alone.
    if (fate == PackFolder::Leave) {
        const auto state = State::try_get();
        const auto self = state ? state->identity.id : std::nullopt;
        if (self)
            if (auto unmarked = launcher_identity::unmark_folder(folder, *self); !unmarked)
                LOG_WARN(kTarget, "Could not take this launcher folder's mark off the sync pack folder {}: {}",
                         base::debug_quoted(folder), unmarked.error().message());
        return std::nullopt;
    }
    std::error_code ec;
    // The entry itself is looked at, not what a link there points to. With nothing there, the
    // deletion is complete.
    if (!fs::exists(fs::symlink_status(folder, ec))) return std::nullopt;
    auto moved = utils::trash_utils::move_path_to_trash(folder, "sync_packs");
    if (moved) {
        LOG_INFO(kTarget, "Moved sync pack folder to trash: {}", utils::path_text(*moved));
        return std::nullopt;
    }
    LOG_WARN(kTarget, "Could not move sync pack folder {} to trash: {}", base::debug_quoted(folder),
             moved.error().message());
    // The system's own words (the path and its reason), without the error kind's English prefix:
    // the page puts them into a sentence of its language.
    return FolderNotTrashed{moved.error().own_text()};
}

// ---- helpers of the start-up repair ----

Result<std::size_t> SyncPackManager::restore_names(const base::Uuid& pack_id,
                                                   const std::vector<std::pair<base::Uuid, std::string>>& titles) {
    auto pool = TRY(this->pool());
    std::size_t written = 0;
    {
        auto conn = TRY(pool->acquire());
        auto tx = TRY(Transaction::begin(*conn));
        for (const auto& [mod_id, title] : titles) {
            // The titles were looked up earlier, outside this transaction, so each mod is read
            // again here. One that was removed or has received a proper name since is skipped, and
            // a newer edit of its other data is kept.
            auto mod = read_mod_on(*conn, pack_id, mod_id);
            if (!mod || !needs_display_name(*mod)) continue;
            mod->display_name = title;
            // Writes the data column alone, so the version overrides of the mod are not touched.
            TRY(run_with(*conn, "UPDATE sync_pack_mods SET data = ?3 WHERE pack_id = ?1 AND mod_id = ?2",
                         pack_id.to_string(), mod_id.to_string(), jr::to_text(*mod)));
            ++written;
        }
        TRY(tx.commit());
    }
    if (written > 0) touch(pool, pack_id);
    return written;
}

Result<std::set<base::Uuid>> SyncPackManager::ids_without_pack(const std::vector<base::Uuid>& ids) {
    std::set<base::Uuid> out;
    if (ids.empty()) return out;
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    // One statement compares the ids with the table as it is now, so a pack created after the
    // caller's earlier reading is not reported as missing. The comparison is by text and relies on
    // both sides using the same hyphenated spelling.
    auto stmt = TRY(conn->prepare(
        "SELECT value FROM json_each(?1) WHERE value NOT IN (SELECT id FROM sync_packs)"));
    TRY(stmt.bind(1, ids_json(ids)));
    while (TRY(stmt.step()))
        if (auto id = base::Uuid::parse(stmt.column_text(0))) out.insert(*id);
    return out;
}

// Tells whether the repair should look up a title: when there is no name, or when the name
// contains the version, as "example-1.2.3.jar" does for version 1.2.3. A name such as "Example" is
// kept. Both the selection and the later write ask this, so a good name is not overwritten.
bool needs_display_name(const sync_packs::model::Mod& mod) {
    if (!mod.display_name) return true;
    // The check for an empty version matters: an empty text is found at position 0 of every name,
    // so every name would count as unfit.
    return mod.version && !mod.version->empty() && mod.display_name->find(*mod.version) != std::string::npos;
}

}  // namespace state
