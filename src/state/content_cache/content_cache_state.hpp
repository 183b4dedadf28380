#pragma once
// The content cache: records fetched from the content platforms and the cosmetics service,
// and the hashes of local content files, one row per item in the table `cache` of "app.db",
// each with an absolute expiry (epoch milliseconds) and optionally a second key (alias).
// A row without data is a negative entry: the platform was asked and the item does not exist.
//
// The store never fails its caller: without a database, or on any SQL error, reads are misses
// and writes are dropped (SQL errors are logged as warnings). Expired rows stay readable; the
// caller decides freshness with `is_fresh`. Ids and aliases match without regard to ASCII
// letter case, through the table's NOCASE indexes.
//
// Start-up (`on_state_ready`) removes the file of the old cache format and starts the upkeep
// as a detached task of `background()`: a damaged table is made anew (one warning), long-expired
// rows and hashes of vanished files are deleted, and the file is shrunk when that removed
// anything. `clear` empties the table, or makes a damaged one anew.
//
// Values are read and written with the JSON record toolkit (jr::Codec of the value type).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "integrations/curseforge_records.hpp"
#include "state/db.hpp"
#include "state/post_init.hpp"
#include "utils/json_record.hpp"
#include "utils/runtime.hpp"
#include "base/uuid.hpp"

// The Modrinth records of the lookups below (integrations/modrinth/records.hpp).
namespace integrations::modrinth {
struct ModrinthProject;
struct ModrinthTags;
struct ModrinthTeamMember;
struct ModrinthVersion;
}  // namespace integrations::modrinth

namespace state {

// The caller's freshness choice (JSON texts: the names).
enum class CacheBehaviour {
    StaleWhileRevalidate,  // a stale entry is answered at once and refreshed in the background
    MustRevalidate,        // a stale entry is not served; the caller waits for a fresh fetch
    Bypass,                // the first, unlocked cache read is skipped
};

// One cached item as read: no value is a negative entry.
template <class T>
struct CacheEntry {
    std::optional<T> value;
    std::uint64_t expires = 0;  // epoch ms; a stored negative value reads as 0
};

// One item to write: no value writes a negative entry.
template <class T>
struct Row2Write {
    std::string id;
    std::optional<std::string> alias;
    std::optional<T> value;
    std::uint64_t ttl_ms = 0;
};

// The value of "file_hash" rows.
struct FileHashEntry {
    std::uint64_t size = 0;      // bytes
    std::uint64_t mtime_ms = 0;  // modification time, epoch ms
    std::string sha1;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("size", &FileHashEntry::size), jr::required("mtime_ms", &FileHashEntry::mtime_ms),
                          jr::required("sha1", &FileHashEntry::sha1)};
    }
    static constexpr std::string_view json_name = "FileHashEntry";
    bool operator==(const FileHashEntry&) const = default;
};

// A CurseForge description as its row keeps it: the platform's text and the same cleaned for
// the page (utils::sanitize_html) when it was fetched, so an open of the page cleans nothing.
struct CurseForgeDescription {
    std::string text;
    std::string cleaned;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("text", &CurseForgeDescription::text),
                          jr::required("cleaned", &CurseForgeDescription::cleaned)};
    }
    static constexpr std::string_view json_name = "CurseForgeDescription";
};

// What clearing freed: rows, and the size of the database file with its "-wal" and "-shm".
struct CacheClearStats {
    std::uint64_t rows_deleted = 0;
    std::uint64_t bytes_before = 0;
    std::uint64_t bytes_after = 0;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("rows_deleted", &CacheClearStats::rows_deleted),
                          jr::required("bytes_before", &CacheClearStats::bytes_before),
                          jr::required("bytes_after", &CacheClearStats::bytes_after)};
    }
    static constexpr std::string_view json_name = "CacheClearStats";
};

// The largest expiry a row can hold (the largest signed 64-bit value): never stale.
inline constexpr std::uint64_t kNeverExpires = 9223372036854775807ULL;
// The upkeep deletes rows this long past their expiry ("file_hash" rows only go with their file).
inline constexpr std::uint64_t kSweepAgeMs = 2'592'000'000ULL;  // 30 days
inline constexpr std::string_view kFileHashType = "file_hash";
inline constexpr std::string_view kPlayerOutfitType = "player_outfit";
inline constexpr std::string_view kPlayerIconType = "player_icon";
// Lifetime of a player's cached icon and outfit rows; their reads ignore it.
inline constexpr std::uint64_t kPlayerRowTtlMs = 2'592'000'000ULL;  // 30 days

// The clock's UTC time in epoch milliseconds; 0 for a time before the epoch.
std::uint64_t now_ms(utils::Clock& clock = utils::real_clock());
// Fresh while the current millisecond is strictly below the expiry.
inline bool is_fresh(std::uint64_t expires, std::uint64_t now) { return now < expires; }

class ContentCacheManager : public PostInitializationHandler {
public:
    // A held per-key fetch lock; dropping it (on any thread) releases the lock.
    using FetchLockGuard = utils::SemaphorePermit;

    // A handle: copies share the slot, the locks and the background group.
    explicit ContentCacheManager(db::SharedDb db, utils::Clock& clock = utils::real_clock());

    // Deletes "content_cache.json" in the game-data folder, starts the upkeep in the
    // background and returns at once. Never fails.
    Result<void> on_state_ready(const AppHandle& app) override;

    // The open connection pool, or null while the database is not open.
    db::PoolHandle pool() const;
    std::uint64_t now_ms() const;
    // The cache's detached work (the upkeep, background refreshes), for tests and shutdown.
    const utils::TaskGroup& background() const;

    // One query for all keys; each key that matches a row's id or alias (ASCII case ignored)
    // gets its entry under the key as the caller spelled it. Rows whose data does not read as
    // T are left out and deleted.
    template <class T>
    std::unordered_map<std::string, CacheEntry<T>> get_entries(std::string_view data_type,
                                                               const std::vector<std::string>& keys) const;
    template <class T>
    std::optional<CacheEntry<T>> get_entry(std::string_view data_type, const std::string& key) const;

    // All rows in one transaction (INSERT OR REPLACE: a row that held the same id, or the same
    // alias, of the data type is replaced). Expiry = now + ttl, capped at kNeverExpires.
    template <class T>
    void put_entries(std::string_view data_type, const std::vector<Row2Write<T>>& rows) const;
    template <class T>
    void put_entry(std::string_view data_type, std::string id, std::optional<std::string> alias,
                   std::optional<T> value, std::uint64_t ttl_ms) const;

    // Deletes the data type's rows whose id is in the list (ASCII case ignored).
    void delete_ids(std::string_view data_type, const std::vector<std::string>& ids) const;

    // Waits for the per-key lock of a project fetch ("versions:", "members:",
    // "cf-description:" keys). The lock map is only held to find the lock, never while waiting.
    FetchLockGuard project_fetch_lock(const std::string& key) const;

    // The background refresh of stale rows, one at a time per row: `refresh(cache, items)` runs
    // on background() with the items whose row key (row_keys[i] for items[i], of the data type)
    // no refresh running now holds, and holds those keys until it ends. Nothing starts when every
    // key is held, so a page asking again and again for one stale row sends one request.
    template <class Item, class Refresh>
    void refresh_in_background(std::string_view data_type, const std::vector<std::string>& row_keys,
                               std::vector<Item> items, Refresh refresh) const;
    template <class Refresh>
    void refresh_in_background(std::string_view data_type, const std::vector<std::string>& row_keys,
                               Refresh refresh) const {
        refresh_in_background(data_type, row_keys, row_keys, std::move(refresh));
    }

    // Hashes of local files by path. Paths are kept exactly (letter case included): two files
    // whose names differ only in case have rows of their own.
    std::unordered_map<std::string, CacheEntry<FileHashEntry>> get_file_hashes(const std::vector<std::string>& paths) const;
    void put_file_hashes(const std::vector<std::pair<std::string, FileHashEntry>>& entries) const;

    // The player's last fetched cosmetics outfit (data type "player_outfit", id as 32 hex
    // digits without hyphens), however old; none without a row. Never sends a request.
    std::optional<jr::Json> get_player_outfit(const base::Uuid& player) const;

    // Drops the cached outfit and icon of a player (id as 32 hex digits without hyphens).
    void forget_player(const base::Uuid& player) const;

    // The last icon record fetched for a player ("player_icon", id as 32 hex digits without
    // hyphens), whatever its age; none without a row or when it does not read as T. No request.
    template <class T>
    std::optional<T> get_player_icon(const base::Uuid& player) const;
    // Replaces the player's icon row, kept kPlayerRowTtlMs; a failed write is only logged.
    template <class T>
    void put_player_icon(const base::Uuid& player, const T& icon) const;

    // Upkeep, in the order the start-up runs it: rows expired more than `max_age_ms` ago
    // (never "file_hash" rows), then "file_hash" rows whose file is gone, then the shrink
    // (checkpoint and VACUUM) when either removed a row.
    Result<std::uint64_t> delete_expired(std::uint64_t max_age_ms) const;
    Result<std::uint64_t> prune_missing_files() const;
    void run_upkeep() const;

    // Deletes every row, then checkpoints and vacuums. Without a database: all zeros. A table
    // whose pages are damaged is dropped and made anew instead (rebuild_table).
    Result<CacheClearStats> clear() const;
    // The cache is disposable: drops the table and makes it anew from its recorded schema, by
    // DROP TABLE, or where damaged pages stop that, by taking it out of the schema and letting
    // VACUUM rebuild the file without its pages. The other tables are not touched; damage to
    // them is the database's own to quarantine and reset.
    Result<void> rebuild_table() const;
    // Whether the table and its indexes read as sound (PRAGMA quick_check of the table).
    Result<bool> table_is_sound() const;
    // The sizes of the database file, its "-wal" and its "-shm"; a missing file adds 0.
    std::uint64_t db_size_bytes() const;

    // ---- Modrinth lookups (content_cache_modrinth.cpp) ----
    // Single-key lookups (version lists, team members, tags): a fresh row is answered; a stale
    // one under StaleWhileRevalidate is answered at once and refreshed in the background;
    // otherwise the locked fetch reads again under its lock, asks Modrinth, writes and answers
    // (a failed request is the answer, nothing is written). Many-key lookups (versions by
    // hash, projects) read all keys at once, fetch all misses together and take no lock.

    // A project's versions for the given loaders and game versions (30 minutes).
    Result<std::vector<integrations::modrinth::ModrinthVersion>> get_modrinth_project_versions(
        const std::string& project, const std::optional<std::vector<std::string>>& loaders,
        const std::optional<std::vector<std::string>>& game_versions, CacheBehaviour behaviour) const;
    Result<std::vector<integrations::modrinth::ModrinthVersion>> fetch_project_versions(
        const std::string& project, const std::string& cache_key, const std::optional<std::vector<std::string>>& loaders,
        const std::optional<std::vector<std::string>>& game_versions) const;
    // "{project}:{sorted loaders}:{sorted game versions}", each list joined with ",".
    static std::string project_versions_cache_key(const std::string& project,
                                                  const std::optional<std::vector<std::string>>& loaders,
                                                  const std::optional<std::vector<std::string>>& game_versions);

    // SHA-1 hashes to the versions holding such a file (found: 30 days; not found: a negative
    // row for 30 minutes). Hashes are taken in lower case: rows and answer keys alike.
    Result<std::unordered_map<std::string, integrations::modrinth::ModrinthVersion>> get_modrinth_versions_by_hashes(
        const std::vector<std::string>& hashes, CacheBehaviour behaviour) const;
    void put_modrinth_versions(const std::vector<std::string>& hashes,
                               const std::unordered_map<std::string, integrations::modrinth::ModrinthVersion>& found) const;
    // Stores an installed version under the SHA-1 of its primary file (else its first file).
    void cache_modrinth_version(const integrations::modrinth::ModrinthVersion& version) const;

    // Projects by id or slug (rows keyed by id with the slug as alias, 30 minutes); missing
    // projects are asked for in requests of at most 200 ids, one after another.
    Result<std::vector<integrations::modrinth::ModrinthProject>> get_modrinth_projects(const std::vector<std::string>& keys,
                                                                                    CacheBehaviour behaviour) const;
    void put_modrinth_projects(const std::vector<integrations::modrinth::ModrinthProject>& projects) const;

    // A project's team as the caller names the project (30 minutes).
    Result<std::vector<integrations::modrinth::ModrinthTeamMember>> get_modrinth_project_members(
        const std::string& project, CacheBehaviour behaviour) const;
    Result<std::vector<integrations::modrinth::ModrinthTeamMember>> fetch_project_members(const std::string& project) const;

    // The tag lists, one row "__singleton__" (30 minutes), fetched under the tags lock.
    Result<integrations::modrinth::ModrinthTags> get_modrinth_tags(CacheBehaviour behaviour) const;
    Result<integrations::modrinth::ModrinthTags> fetch_modrinth_tags() const;
    FetchLockGuard tags_fetch_lock() const;

    // CurseForge lookups: one row per mod ("curseforge_mod", the mod id in decimal) and per
    // description ("curseforge_description", a CurseForgeDescription), each kept 30 minutes. A
    // PC-only filter or bypass fetches every id; a filter reads and writes no row. Misses go in
    // one request; a failed request under stale_while_revalidate serves what the cache holds. A
    // description is answered cleaned for the page, as its row keeps it; a fetch holds the lock
    // "cf-description:<id>" and reads the row again first; a failed status of the platform
    // answers "" and writes no row.
    Result<std::vector<integrations::curseforge::CurseForgeMod>> get_curseforge_mods(
        const std::vector<std::uint32_t>& mod_ids, std::optional<bool> filter_pc_only, CacheBehaviour behaviour) const;
    void put_curseforge_mods(const std::vector<integrations::curseforge::CurseForgeMod>& mods) const;
    Result<std::string> get_curseforge_description(std::uint32_t mod_id, CacheBehaviour behaviour) const;
    Result<std::string> fetch_curseforge_description(std::uint32_t mod_id) const;
    // Cleans the platform's text and stores both; the cleaned text.
    std::string put_curseforge_description(std::uint32_t mod_id, std::string text) const;

private:
    struct Inner;

    // A row as the read statement holds it; the views last until the next row.
    struct RowView {
        std::string_view id;
        std::optional<std::string_view> alias;
        std::optional<std::string_view> data;
        std::uint64_t expires = 0;  // a stored negative value reads as 0
    };
    // A row ready for the insert: its value's text, or why that could not be written.
    struct EncodedRow {
        const std::string* id;
        const std::optional<std::string>* alias;
        std::optional<std::string> data;
        std::optional<std::string> encode_error;
        std::uint64_t ttl_ms;
    };
    // Finds the requested keys equal to a row's id or alias, ASCII case ignored, by binary
    // search over the keys sorted as folded: no text is copied per key or per row.
    class KeyMatcher {
    public:
        explicit KeyMatcher(const std::vector<std::string>& keys);
        // The requested keys equal to `text` (several when they differ only in case).
        std::span<const std::string* const> matches(std::string_view text) const;

    private:
        std::vector<const std::string*> sorted_;
    };

    // Runs the read of the rows whose id or alias equals a key and hands each row to `on_row`
    // as it is stepped, so that the data is decoded straight from SQLite's buffer. False when
    // the read failed (the warning is logged); the caller then answers nothing.
    bool read_rows(std::string_view data_type, const std::vector<std::string>& keys,
                   const std::function<void(const RowView&)>& on_row) const;
    // The same for the rows whose id starts with `prefix` (ASCII case ignored), for data types
    // whose rows carry no alias; the caller passes over the rows it did not ask for.
    bool read_id_range(std::string_view data_type, const std::string& prefix,
                       const std::function<void(const RowView&)>& on_row) const;
    bool run_read(std::string_view data_type, std::string_view sql, std::initializer_list<std::string_view> params,
                  const std::function<void(const RowView&)>& on_row) const;
    void write_rows(const db::PoolHandle& pool, std::string_view data_type, const std::vector<EncodedRow>& rows) const;
    // Marks the row keys no background refresh holds as held; their positions in `row_keys`.
    std::vector<std::size_t> hold_for_refresh(std::string_view data_type, const std::vector<std::string>& row_keys) const;
    void release_refresh(std::string_view data_type, const std::vector<std::string>& row_keys) const;
    static void log_undecodable(std::string_view data_type, std::string_view id, const AppError& error);
    // The row as an entry; none when its data does not read as T (logged, and its id added
    // to `undecodable` for deletion).
    template <class T>
    static std::optional<CacheEntry<T>> decode_row(std::string_view data_type, const RowView& row,
                                                   std::vector<std::string>& undecodable);

    std::shared_ptr<Inner> inner_;
};

template <class T>
std::unordered_map<std::string, CacheEntry<T>> ContentCacheManager::get_entries(std::string_view data_type,
                                                                               const std::vector<std::string>& keys) const {
    std::unordered_map<std::string, CacheEntry<T>> out;
    if (keys.empty()) return out;
    const KeyMatcher matcher(keys);
    std::vector<std::string> undecodable;
    const bool read = read_rows(data_type, keys, [&](const RowView& row) {
        auto decoded = decode_row<T>(data_type, row, undecodable);
        if (!decoded) return;
        CacheEntry<T>& entry = *decoded;
        const auto by_id = matcher.matches(row.id);
        const auto by_alias = row.alias ? matcher.matches(*row.alias) : std::span<const std::string* const>{};
        // Every matching key but the last gets a copy; the last takes the entry itself.
        const std::size_t total = by_id.size() + by_alias.size();
        std::size_t given = 0;
        for (auto part : {by_id, by_alias})
            for (const std::string* key : part) {
                if (++given == total) out.insert_or_assign(*key, std::move(entry));
                else out.insert_or_assign(*key, entry);
            }
    });
    if (!read) return {};
    if (!undecodable.empty()) delete_ids(data_type, undecodable);
    return out;
}

template <class T>
std::optional<CacheEntry<T>> ContentCacheManager::decode_row(std::string_view data_type, const RowView& row,
                                                             std::vector<std::string>& undecodable) {
    CacheEntry<T> entry{std::nullopt, row.expires};
    if (!row.data) return entry;
    auto value = jr::from_text<T>(*row.data);
    if (!value) {
        log_undecodable(data_type, row.id, value.error());
        undecodable.emplace_back(row.id);
        return std::nullopt;
    }
    entry.value = std::move(*value);
    return entry;
}

template <class T>
std::optional<CacheEntry<T>> ContentCacheManager::get_entry(std::string_view data_type, const std::string& key) const {
    auto found = get_entries<T>(data_type, std::vector<std::string>{key});
    auto it = found.find(key);
    if (it == found.end()) return std::nullopt;
    return std::move(it->second);
}

template <class T>
void ContentCacheManager::put_entries(std::string_view data_type, const std::vector<Row2Write<T>>& rows) const {
    if (rows.empty()) return;
    const auto p = pool();
    if (!p) return;
    std::vector<EncodedRow> encoded;
    encoded.reserve(rows.size());
    for (const auto& row : rows) {
        EncodedRow e{&row.id, &row.alias, std::nullopt, std::nullopt, row.ttl_ms};
        if (row.value) {
            auto text = jr::try_to_text(*row.value);
            if (text) e.data = std::move(*text);
            else e.encode_error = jr::reader_message(text.error());
        }
        encoded.push_back(std::move(e));
    }
    write_rows(p, data_type, encoded);
}

template <class T>
void ContentCacheManager::put_entry(std::string_view data_type, std::string id, std::optional<std::string> alias,
                                    std::optional<T> value, std::uint64_t ttl_ms) const {
    std::vector<Row2Write<T>> rows;
    rows.push_back(Row2Write<T>{std::move(id), std::move(alias), std::move(value), ttl_ms});
    put_entries(data_type, rows);
}

template <class Item, class Refresh>
void ContentCacheManager::refresh_in_background(std::string_view data_type, const std::vector<std::string>& row_keys,
                                                std::vector<Item> items, Refresh refresh) const {
    const std::vector<std::size_t> held = hold_for_refresh(data_type, row_keys);
    if (held.empty()) return;
    std::vector<Item> mine;
    std::vector<std::string> keys;
    mine.reserve(held.size());
    keys.reserve(held.size());
    for (const std::size_t i : held) {
        mine.push_back(std::move(items[i]));
        keys.push_back(row_keys[i]);
    }
    utils::TaskGroup group = background();
    group.spawn([self = *this, type = std::string(data_type), keys = std::move(keys), mine = std::move(mine),
                 refresh = std::move(refresh)]() mutable {
        // Let go of the keys however the refresh ends.
        struct Release {
            const ContentCacheManager& cache;
            const std::string& type;
            const std::vector<std::string>& keys;
            ~Release() { cache.release_refresh(type, keys); }
        } release{self, type, keys};
        refresh(self, mine);
    });
}

template <class T>
std::optional<T> ContentCacheManager::get_player_icon(const base::Uuid& player) const {
    auto entry = get_entry<T>(kPlayerIconType, player.to_simple_string());
    if (!entry) return std::nullopt;
    return std::move(entry->value);
}

template <class T>
void ContentCacheManager::put_player_icon(const base::Uuid& player, const T& icon) const {
    put_entry<T>(kPlayerIconType, player.to_simple_string(), std::nullopt, icon, kPlayerRowTtlMs);
}

}  // namespace state

namespace utils::json_record {
template <>
struct EnumNames<state::CacheBehaviour> {
    static constexpr std::array values = {
        std::pair{state::CacheBehaviour::StaleWhileRevalidate, std::string_view("stale_while_revalidate")},
        std::pair{state::CacheBehaviour::MustRevalidate, std::string_view("must_revalidate")},
        std::pair{state::CacheBehaviour::Bypass, std::string_view("bypass")},
    };
};
}  // namespace utils::json_record
