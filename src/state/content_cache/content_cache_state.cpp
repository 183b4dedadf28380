#include "state/content_cache/content_cache_state.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/decimal.hpp"
#include "utils/hash_utils.hpp"
#include "utils/sqlite.hpp"

namespace state {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "state::content_cache_state";

constexpr std::string_view kReadSql =
    "SELECT id, alias, data, expires FROM cache\n"
    "WHERE data_type = ?1\n"
    "AND ( id IN (SELECT value FROM json_each(?2))\n"
    "OR (alias IS NOT NULL AND alias IN (SELECT value FROM json_each(?2))) )";
// The read of the ids starting with a prefix (?2), as one range of the id index: they lie
// between it and the prefix followed by the byte 0xFF (?3), which no UTF-8 text holds.
// Stepping through the range compares each row with its end once, where a look-up per key
// compares ids sharing most of their bytes (the hex of paths in one folder) at every level of
// the index.
constexpr std::string_view kReadIdRangeSql =
    "SELECT id, NULL, data, expires FROM cache\n"
    "WHERE data_type = ?1 AND id >= ?2 AND id < ?3";
constexpr std::string_view kWriteSql =
    "INSERT OR REPLACE INTO cache (id, data_type, alias, data, expires)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kDeleteSql =
    "DELETE FROM cache WHERE data_type = ?1 AND id IN (SELECT value FROM json_each(?2))";

// The NOCASE collation's order: ASCII letters folded to lower case, every other byte as is.
int compare_nocase(std::string_view a, std::string_view b) {
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = fold(static_cast<unsigned char>(a[i])), y = fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view text_view(sqlite3_stmt* stmt, int column) {
    const auto* p = sqlite3_column_text(stmt, column);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
             : std::string_view();
}

std::optional<std::string_view> optional_text_view(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
    return text_view(stmt, column);
}

std::uint64_t expiry(std::uint64_t now, std::uint64_t ttl_ms) {
    const std::uint64_t sum = ttl_ms > std::numeric_limits<std::uint64_t>::max() - now
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now + ttl_ms;
    return std::min(sum, kNeverExpires);
}

// "file_hash" ids are the hex of the path's bytes, so that the NOCASE key keeps paths that
// differ only in letter case apart.
std::string file_hash_id(std::string_view path) { return utils::hash_utils::hex_lower(path); }

// A file-hash row's text exactly as `put_file_hashes` writes it, {"size":N,"mtime_ms":N,"sha1":"…"},
// read without building a JSON tree: a listing reads one per file. Every other text (blanks,
// another order, escapes, a number the record reader refuses) is none here and goes to the
// record reader, whose answer for the texts read here would be the same.
std::optional<FileHashEntry> read_written_file_hash(std::string_view text) {
    const auto literal = [&](std::string_view part) {
        if (!text.starts_with(part)) return false;
        text.remove_prefix(part.size());
        return true;
    };
    // A JSON integer within 64 bits: digits without a leading zero.
    const auto number = [&]() -> std::optional<std::uint64_t> {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
        if (n == 0 || (n > 1 && text[0] == '0')) return std::nullopt;
        auto value = utils::parse_integer<std::uint64_t>(text.substr(0, n));
        text.remove_prefix(n);
        return value;
    };
    FileHashEntry entry;
    if (!literal("{\"size\":")) return std::nullopt;
    const auto size = number();
    if (!size || !literal(",\"mtime_ms\":")) return std::nullopt;
    const auto mtime = number();
    if (!mtime || !literal(",\"sha1\":\"")) return std::nullopt;
    // Printable ASCII but the quote and the backslash: the string's characters as they stand.
    const auto end = std::find_if(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7e || c == '"' || c == '\\'; });
    if (end == text.end() || *end != '"') return std::nullopt;
    entry.sha1.assign(text.begin(), end);
    text.remove_prefix(static_cast<std::size_t>(end - text.begin()) + 1);
    if (text != "}") return std::nullopt;
    entry.size = *size;
    entry.mtime_ms = *mtime;
    return entry;
}

// Runs one statement with bound texts on a pooled connection; the rows it changed.
Result<std::uint64_t> run_on(const db::PoolHandle& pool, std::string_view sql,
                             std::initializer_list<std::string_view> params = {}) {
    auto conn = TRY(pool->acquire());
    auto stmt = TRY(conn->prepare(sql));
    int index = 1;
    for (auto p : params) TRY(stmt.bind(index++, p));
    TRY(stmt.run());
    return static_cast<std::uint64_t>(conn->changes());
}

}  // namespace

struct ContentCacheManager::Inner {
    // A map of per-key locks, each made on first use and kept for the life of the process.
    class KeyedLocks {
    public:
        FetchLockGuard lock(const std::string& key) {
            std::shared_ptr<utils::Semaphore> lock;
            {
                std::lock_guard guard(mu_);
                auto& slot = locks_[key];
                if (!slot) slot = std::make_shared<utils::Semaphore>(1);
                lock = slot;
            }
            // These semaphores are never closed, so acquire() cannot fail.
            return std::move(lock->acquire()).value();
        }

    private:
        std::mutex mu_;
        std::unordered_map<std::string, std::shared_ptr<utils::Semaphore>> locks_;
    };

    Inner(db::SharedDb db, utils::Clock& clock) : db(std::move(db)), clock(clock) {}

    db::SharedDb db;
    std::mutex refresh_mu;
    std::set<std::string> refreshing;  // "<data type>\n<row key>" of the running background refreshes
    KeyedLocks modpack_locks;          // modpack version lists
    utils::Semaphore tags_lock{1};     // the tag lists
    KeyedLocks project_locks;          // project_fetch_lock
    utils::Clock& clock;
    utils::TaskGroup background;
};

std::uint64_t now_ms(utils::Clock& clock) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms);
}

ContentCacheManager::ContentCacheManager(db::SharedDb db, utils::Clock& clock)
    : inner_(std::make_shared<Inner>(std::move(db), clock)) {}

db::PoolHandle ContentCacheManager::pool() const { return db::pool_of(inner_->db); }

std::uint64_t ContentCacheManager::now_ms() const { return state::now_ms(inner_->clock); }

const utils::TaskGroup& ContentCacheManager::background() const { return inner_->background; }

// ---- rows ----

ContentCacheManager::KeyMatcher::KeyMatcher(const std::vector<std::string>& keys) {
    sorted_.reserve(keys.size());
    for (const auto& key : keys) sorted_.push_back(&key);
    // Stable: keys that differ only in case keep the caller's order.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const std::string* a, const std::string* b) { return compare_nocase(*a, *b) < 0; });
}

std::span<const std::string* const> ContentCacheManager::KeyMatcher::matches(std::string_view text) const {
    const auto first = std::lower_bound(sorted_.begin(), sorted_.end(), text,
                                        [](const std::string* k, std::string_view t) { return compare_nocase(*k, t) < 0; });
    auto last = first;
    while (last != sorted_.end() && compare_nocase(**last, text) == 0) ++last;
    return {first, last};
}

bool ContentCacheManager::read_rows(std::string_view data_type, const std::vector<std::string>& keys,
                                    const std::function<void(const RowView&)>& on_row) const {
    std::string list;
    try {
        list = nlohmann::json(keys).dump();
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Could not encode cache keys: {}", e.what());
        return false;
    }
    return run_read(data_type, kReadSql, {list}, on_row);
}

bool ContentCacheManager::read_id_range(std::string_view data_type, const std::string& prefix,
                                        const std::function<void(const RowView&)>& on_row) const {
    return run_read(data_type, kReadIdRangeSql, {prefix, prefix + '\xff'}, on_row);
}

bool ContentCacheManager::run_read(std::string_view data_type, std::string_view sql,
                                   std::initializer_list<std::string_view> params,
                                   const std::function<void(const RowView&)>& on_row) const {
    const auto p = pool();
    if (!p) return true;
    auto run = [&]() -> Result<void> {
        auto conn = TRY(p->acquire());
        auto stmt = TRY(conn->prepare(sql));
        TRY(stmt.bind(1, data_type));
        int index = 2;
        for (auto param : params) TRY(stmt.bind(index++, param));
        sqlite3_stmt* raw = stmt.raw();
        while (TRY(stmt.step())) {
            const std::int64_t expires = sqlite3_column_int64(raw, 3);
            on_row(RowView{text_view(raw, 0), optional_text_view(raw, 1), optional_text_view(raw, 2),
                           expires < 0 ? 0 : static_cast<std::uint64_t>(expires)});
        }
        return {};
    };
    if (auto r = run(); !r) {
        LOG_WARN(kTarget, "Cache read for '{}' failed: {}", data_type, r.error().message());
        return false;
    }
    return true;
}

void ContentCacheManager::log_undecodable(std::string_view data_type, std::string_view id, const AppError& error) {
    LOG_DEBUG(kTarget, "Dropping undeserializable '{}' row {}: {}", data_type, id, jr::reader_message(error));
}

void ContentCacheManager::write_rows(const db::PoolHandle& pool, std::string_view data_type,
                                     const std::vector<EncodedRow>& rows) const {
    auto conn = pool->acquire();
    if (!conn) {
        LOG_WARN(kTarget, "Cache write for '{}' could not begin: {}", data_type, conn.error().message());
        return;
    }
    auto tx = utils::sqlite::Transaction::begin(conn->get());
    if (!tx) {
        LOG_WARN(kTarget, "Cache write for '{}' could not begin: {}", data_type, tx.error().message());
        return;
    }
    const std::uint64_t now = now_ms();
    std::optional<Result<utils::sqlite::Statement>> stmt;  // prepared with the first row to write
    for (const auto& row : rows) {
        if (row.encode_error) {
            LOG_WARN(kTarget, "Could not encode '{}' entry {}: {}", data_type, *row.id, *row.encode_error);
            continue;
        }
        if (!stmt) stmt.emplace(conn->get().prepare(kWriteSql));
        auto insert = [&]() -> Result<void> {
            if (!*stmt) return Err(stmt->error());
            auto& s = **stmt;
            TRY(s.reset());
            TRY(s.bind(1, *row.id));
            TRY(s.bind(2, data_type));
            TRY(s.bind(3, *row.alias));
            TRY(s.bind(4, row.data));
            TRY(s.bind(5, static_cast<std::int64_t>(expiry(now, row.ttl_ms))));
            return s.run();
        };
        if (auto r = insert(); !r)
            LOG_WARN(kTarget, "Cache write for '{}' entry {} failed: {}", data_type, *row.id, r.error().message());
    }
    stmt.reset();  // finalised before the commit
    if (auto r = tx->commit(); !r)
        LOG_WARN(kTarget, "Cache write for '{}' could not commit: {}", data_type, r.error().message());
}

void ContentCacheManager::delete_ids(std::string_view data_type, const std::vector<std::string>& ids) const {
    const auto p = pool();
    if (!p) return;
    std::string list;
    try {
        list = nlohmann::json(ids).dump();
    } catch (const std::exception&) {
        return;
    }
    if (auto r = run_on(p, kDeleteSql, {data_type, list}); !r)
        LOG_WARN(kTarget, "Could not delete '{}' rows: {}", data_type, r.error().message());
}

namespace {
std::string refresh_slot(std::string_view data_type, std::string_view key) {
    std::string slot(data_type);
    slot += '\n';
    slot += key;
    return slot;
}
}  // namespace

std::vector<std::size_t> ContentCacheManager::hold_for_refresh(std::string_view data_type,
                                                                const std::vector<std::string>& row_keys) const {
    std::vector<std::size_t> held;
    std::lock_guard lock(inner_->refresh_mu);
    for (std::size_t i = 0; i < row_keys.size(); ++i)
        if (inner_->refreshing.insert(refresh_slot(data_type, row_keys[i])).second) held.push_back(i);
    return held;
}

void ContentCacheManager::release_refresh(std::string_view data_type, const std::vector<std::string>& row_keys) const {
    std::lock_guard lock(inner_->refresh_mu);
    for (const auto& key : row_keys) inner_->refreshing.erase(refresh_slot(data_type, key));
}

ContentCacheManager::FetchLockGuard ContentCacheManager::project_fetch_lock(const std::string& key) const {
    return inner_->project_locks.lock(key);
}

ContentCacheManager::FetchLockGuard ContentCacheManager::tags_fetch_lock() const {
    // Never closed, so acquire() cannot fail.
    return std::move(inner_->tags_lock.acquire()).value();
}

// ---- file hashes ----

std::unordered_map<std::string, CacheEntry<FileHashEntry>> ContentCacheManager::get_file_hashes(
    const std::vector<std::string>& paths) const {
    std::unordered_map<std::string, CacheEntry<FileHashEntry>> out;
    if (paths.empty()) return out;
    // The rows are written without alias, so they are read by id alone: the ids of the paths'
    // common beginning (the folder) as one range. A row's id is the hex of its path, so it is
    // decoded and looked up by path: a row stored in upper-case hex (the ids compare with
    // ASCII case ignored) names the same bytes, and a listing of thousands of files never
    // folds, sorts or compares its long ids one against another.
    std::unordered_set<std::string_view> asked;
    asked.reserve(paths.size());
    std::string_view common = paths.front();
    for (const auto& path : paths) {
        asked.insert(path);
        if (!path.starts_with(common))
            common = common.substr(0, static_cast<std::size_t>(
                                          std::mismatch(common.begin(), common.end(), path.begin(), path.end()).first -
                                          common.begin()));
    }
    std::vector<std::string> undecodable;
    const bool read = read_id_range(kFileHashType, file_hash_id(common), [&](const RowView& row) {
        const auto named = utils::hash_utils::from_hex(row.id);
        if (!named) return;
        const auto path = asked.find(*named);
        if (path == asked.end()) return;  // a row of a file not asked for
        std::optional<CacheEntry<FileHashEntry>> entry;
        if (row.data)
            if (auto written = read_written_file_hash(*row.data))
                entry.emplace(CacheEntry<FileHashEntry>{std::move(*written), row.expires});
        if (!entry) entry = decode_row<FileHashEntry>(kFileHashType, row, undecodable);
        if (entry) out.insert_or_assign(std::string(*path), std::move(*entry));
    });
    if (!read) return {};
    if (!undecodable.empty()) delete_ids(kFileHashType, undecodable);
    return out;
}

void ContentCacheManager::put_file_hashes(const std::vector<std::pair<std::string, FileHashEntry>>& entries) const {
    std::vector<Row2Write<FileHashEntry>> rows;
    rows.reserve(entries.size());
    for (const auto& [path, entry] : entries)
        rows.push_back(Row2Write<FileHashEntry>{file_hash_id(path), std::nullopt, entry, kNeverExpires});
    put_entries(kFileHashType, rows);
}

std::optional<jr::Json> ContentCacheManager::get_player_outfit(const base::Uuid& player) const {
    auto entry = get_entry<jr::Json>(kPlayerOutfitType, player.to_simple_string());
    if (!entry) return std::nullopt;
    return std::move(entry->value);
}

void ContentCacheManager::forget_player(const base::Uuid& player) const {
    const std::string id = player.to_simple_string();
    delete_ids(kPlayerOutfitType, {id});
    delete_ids(kPlayerIconType, {id});
}

// ---- start-up and upkeep ----

Result<void> ContentCacheManager::on_state_ready(const AppHandle&) {
    const fs::path legacy = config::meta_dir() / "content_cache.json";
    std::error_code ec;
    if (fs::remove(legacy, ec)) LOG_INFO(kTarget, "Removed legacy content_cache.json (superseded by app.db)");
    else if (ec) LOG_WARN(kTarget, "Could not remove legacy content_cache.json: {}", AppError::io(ec).message());
    inner_->background.spawn([self = *this] { self.run_upkeep(); });
    return {};
}

Result<std::uint64_t> ContentCacheManager::delete_expired(std::uint64_t max_age_ms) const {
    const auto p = pool();
    if (!p) return 0;
    const std::uint64_t now = now_ms();
    const std::uint64_t cutoff = now < max_age_ms ? 0 : now - max_age_ms;
    auto run = [&]() -> Result<std::uint64_t> {
        auto conn = TRY(p->acquire());
        auto stmt = TRY(conn->prepare("DELETE FROM cache WHERE expires < ?1 AND data_type <> ?2"));
        TRY(stmt.bind(1, static_cast<std::int64_t>(std::min(cutoff, kNeverExpires))));
        TRY(stmt.bind(2, kFileHashType));
        TRY(stmt.run());
        return static_cast<std::uint64_t>(conn->changes());
    };
    auto removed = run();
    if (!removed) return Err(AppError::other("Cache expiry sweep failed: " + removed.error().message()));
    return *removed;
}

Result<std::uint64_t> ContentCacheManager::prune_missing_files() const {
    const auto p = pool();
    if (!p) return 0;
    auto list = [&]() -> Result<std::vector<std::string>> {
        auto conn = TRY(p->acquire());
        auto stmt = TRY(conn->prepare("SELECT id FROM cache WHERE data_type = ?1"));
        TRY(stmt.bind(1, kFileHashType));
        std::vector<std::string> ids;
        while (TRY(stmt.step())) ids.push_back(stmt.column_text(0));
        return ids;
    }();
    if (!list) return Err(AppError::other("Could not list file hashes: " + list.error().message()));
    if (list->empty()) return 0;

    // One stat() per row: off the caller's thread, on the blocking pool.
    auto check = utils::Runtime::global().spawn_blocking([ids = std::move(*list)] {
        std::vector<std::string> missing;
        for (const auto& id : ids) {
            const auto path = utils::hash_utils::from_hex(id);
            std::error_code ec;
            // An id that is no path, or a path whose existence cannot be told, counts as gone.
            if (!path || !fs::exists(fs::path(*path), ec) || ec) missing.push_back(id);
        }
        return missing;
    });
    auto missing = check.join();
    if (!missing) return Err(AppError::other("File-hash prune task failed: " + utils::join_failure_text(missing.error())));
    if (!missing->empty()) delete_ids(kFileHashType, *missing);
    return static_cast<std::uint64_t>(missing->size());
}

Result<bool> ContentCacheManager::table_is_sound() const {
    const auto p = pool();
    if (!p) return true;
    auto conn = TRY(p->acquire());
    auto stmt = TRY(conn->prepare("PRAGMA quick_check(cache)"));
    bool sound = true;
    while (true) {
        auto row = stmt.step();
        if (!row) {
            if (utils::sqlite::is_corruption(row.error())) return false;
            return Err(std::move(row).error());
        }
        if (!*row) break;
        sound = sound && stmt.column_text(0) == "ok";
    }
    return sound;
}

Result<void> ContentCacheManager::rebuild_table() const {
    const auto p = pool();
    if (!p) return {};
    auto conn = TRY(p->acquire());
    // The table's and its indexes' statements as the migrations made them, table first.
    std::vector<std::string> schema;
    {
        auto stmt = TRY(conn->prepare(
            "SELECT sql FROM sqlite_master WHERE tbl_name = 'cache' AND sql IS NOT NULL ORDER BY type <> 'table', name"));
        while (TRY(stmt.step())) schema.push_back(stmt.column_text(0));
    }
    if (schema.empty()) return Err(AppError::database("the cache table is not in the database's schema"));

    if (auto dropped = conn->exec("DROP TABLE cache"); !dropped) {
        if (!utils::sqlite::is_corruption(dropped.error())) return Err(std::move(dropped).error());
        // DROP walks the table's pages and stops at the damaged one: the table leaves the schema
        // instead (with a new schema cookie, so every connection reads the schema again), and
        // VACUUM writes the file anew without its pages.
        auto tx = TRY(utils::sqlite::Transaction::begin(conn.get()));
        const std::int64_t cookie = TRY(conn->query_int64("PRAGMA schema_version")).value_or(0);
        TRY(conn->exec("PRAGMA writable_schema = ON"));
        auto removed = conn->exec("DELETE FROM sqlite_master WHERE tbl_name = 'cache'");
        if (removed) removed = conn->exec(fmt::format("PRAGMA schema_version = {}", cookie + 1));
        (void)conn->exec("PRAGMA writable_schema = OFF");
        TRY(std::move(removed));
        TRY(tx.commit());
        (void)conn->exec("PRAGMA writable_schema = RESET");
        if (auto vacuumed = conn->exec("VACUUM"); !vacuumed)
            LOG_WARN(kTarget, "The database could not be compacted after the damaged cache was dropped: {}",
                     vacuumed.error().message());
    }
    auto tx = TRY(utils::sqlite::Transaction::begin(conn.get()));
    for (const auto& statement : schema) TRY(conn->exec(statement));
    return tx.commit();
}

void ContentCacheManager::run_upkeep() const {
    if (auto sound = table_is_sound(); !sound) {
        LOG_WARN(kTarget, "Could not check the content cache: {}", sound.error().message());
    } else if (!*sound) {
        LOG_WARN(kTarget, "The content cache is damaged; it is dropped and made anew (profiles are not touched)");
        if (auto rebuilt = rebuild_table(); !rebuilt)
            LOG_WARN(kTarget, "Could not make the damaged content cache anew: {}", rebuilt.error().message());
    }
    std::uint64_t removed = 0;
    if (auto n = delete_expired(kSweepAgeMs); !n) {
        LOG_WARN(kTarget, "Cache expiry sweep failed: {}", n.error().message());
    } else if (*n > 0) {
        LOG_INFO(kTarget, "Cache sweep removed {} expired rows", *n);
        removed += *n;
    }
    if (auto n = prune_missing_files(); !n) {
        LOG_WARN(kTarget, "File-hash prune failed: {}", n.error().message());
    } else if (*n > 0) {
        LOG_INFO(kTarget, "Cache sweep removed {} stale file hashes", *n);
        removed += *n;
    }
    if (removed == 0) return;
    const auto p = pool();
    if (!p) return;
    (void)run_on(p, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (auto r = run_on(p, "VACUUM"); !r) LOG_WARN(kTarget, "Cache VACUUM after sweep failed: {}", r.error().message());
}

// ---- clearing ----

std::uint64_t ContentCacheManager::db_size_bytes() const {
    const fs::path file = (inner_->db ? inner_->db->path() : std::nullopt).value_or(db::db_path());
    std::uint64_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const auto size = fs::file_size(fs::path(file.native() + suffix), ec);
        if (!ec) total += size;
    }
    return total;
}

Result<CacheClearStats> ContentCacheManager::clear() const {
    const auto p = pool();
    if (!p) return CacheClearStats{};
    CacheClearStats stats;
    stats.bytes_before = db_size_bytes();
    auto deleted = run_on(p, "DELETE FROM cache");
    if (!deleted && utils::sqlite::is_corruption(deleted.error())) {
        // Its rows cannot even be counted: the damaged table goes whole.
        LOG_WARN(kTarget, "The content cache is damaged ({}); it is dropped and made anew", deleted.error().message());
        if (auto rebuilt = rebuild_table(); !rebuilt)
            return Err(AppError::other("Could not clear the cache: " + rebuilt.error().message()));
        deleted = std::uint64_t{0};
    }
    if (!deleted) return Err(AppError::other("Could not clear the cache: " + deleted.error().message()));
    stats.rows_deleted = *deleted;
    (void)run_on(p, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (auto r = run_on(p, "VACUUM"); !r)
        LOG_WARN(kTarget, "Cache VACUUM failed, the file will not shrink: {}", r.error().message());
    stats.bytes_after = db_size_bytes();
    const std::uint64_t freed = stats.bytes_before > stats.bytes_after ? stats.bytes_before - stats.bytes_after : 0;
    LOG_INFO(kTarget, "Cleared {} cache rows, {} KB freed", stats.rows_deleted, freed / 1024);
    return stats;
}

}  // namespace state
