#include "state/db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "state/migrations.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"

namespace state::db {

namespace fs = std::filesystem;
using utils::sqlite::Connection;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTarget = "state::db";
constexpr std::array<const char*, 3> kSuffixes = {"", "-wal", "-shm"};

// The SQL layer's own text of an error (without the "Database error: " prefix).
std::string sql_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

std::string path_text(const fs::path& p) { return p.string(); }

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// rename, or copy-and-remove across file systems.
std::error_code move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        ec.clear();
        fs::copy_file(from, to, fs::copy_options::none, ec);
        if (ec) return ec;
        fs::remove(from, ec);
    }
    return ec;
}

// Folds the write-ahead log into the main file so that the main file alone holds every
// committed row. Best effort: a file that does not open is moved as it is.
// Only a file whose header says SQLite in WAL mode is touched: anything else is moved
// exactly as it is, so a damaged file and its companions stay as they were found.
bool is_wal_database(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, 20> header{};
    if (!in.read(header.data(), header.size())) return false;
    return std::string_view(header.data(), 16) == std::string_view("SQLite format 3\0", 16) && header[18] == 2 &&
           header[19] == 2;
}

void checkpoint_quietly(const fs::path& path) {
    if (!is_wal_database(path)) return;
    auto conn = Connection::open(path, Connection::Mode::ReadWrite);
    if (!conn) return;
    (void)conn->exec("PRAGMA busy_timeout = 5000");
    (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    conn->close();
}

struct Moved {
    fs::path from;
    fs::path to;
};

// Moves back what a failed walk had moved, newest first.
void roll_back(std::vector<Moved>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        if (auto ec = move_file(it->to, it->from))
            LOG_ERROR(kTarget, "Could not move {} back to {}: {}", base::debug_quoted(it->to),
                      base::debug_quoted(it->from), ec.message());
    }
    moved.clear();
}

std::array<unsigned char, 48> sha384(std::string_view text) {
    std::array<unsigned char, 48> out{};
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha384(), nullptr);
    return out;
}

// ---- Migration runner ----

constexpr std::string_view kBookkeeping = R"sql(CREATE TABLE IF NOT EXISTS schema_migrations (
    version        INTEGER PRIMARY KEY,
    description    TEXT NOT NULL,
    installed_on   TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success        BOOLEAN NOT NULL,
    checksum       BLOB NOT NULL,
    execution_time INTEGER NOT NULL
))sql";

std::expected<void, std::string> run_migrations(Connection& conn) {
    auto fail = [](const AppError& e) { return std::unexpected(sql_text(e)); };
    if (auto r = conn.exec(kBookkeeping); !r) return fail(r.error());

    auto dirty = conn.query_int64("SELECT version FROM schema_migrations WHERE success = 0 ORDER BY version LIMIT 1");
    if (!dirty) return fail(dirty.error());
    if (*dirty)
        return std::unexpected(fmt::format(
            "migration {} is partially applied; try repairing your database or restoring it from a backup", **dirty));

    struct Applied {
        std::int64_t version;
        std::vector<unsigned char> checksum;
    };
    std::vector<Applied> applied;
    {
        auto stmt = conn.prepare("SELECT version, checksum FROM schema_migrations ORDER BY version");
        if (!stmt) return fail(stmt.error());
        while (true) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            applied.push_back({stmt->column_int64(0), stmt->column_blob(1)});
        }
    }

    const auto embedded = migrations::embedded();
    for (const auto& a : applied) {
        bool known = std::any_of(embedded.begin(), embedded.end(), [&](const auto& m) { return m.version == a.version; });
        if (!known && a.version > embedded.back().version)
            return std::unexpected(fmt::format("migration {} {}; this launcher knows migrations up to {}", a.version,
                                               kNewerDatabaseMarker, embedded.back().version));
        if (!known)
            return std::unexpected(
                fmt::format("migration {} was previously applied but is missing in the resolved migrations", a.version));
    }

    for (const auto& m : embedded) {
        auto digest = sha384(m.sql);
        std::vector<unsigned char> checksum(digest.begin(), digest.end());
        auto found = std::find_if(applied.begin(), applied.end(), [&](const auto& a) { return a.version == m.version; });
        if (found != applied.end()) {
            if (found->checksum != checksum)
                return std::unexpected(
                    fmt::format("migration {} was previously applied but has been modified", m.version));
            continue;
        }

        auto started = Clock::now();
        auto tx = utils::sqlite::Transaction::begin(conn);
        if (!tx) return fail(tx.error());
        if (auto r = conn.exec(m.sql); !r)
            return std::unexpected(fmt::format("while executing migration {}: {}", m.version, sql_text(r.error())));
        auto insert = conn.prepare(
            "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
            "VALUES (?1, ?2, TRUE, ?3, -1)");
        if (!insert) return fail(insert.error());
        if (auto r = insert->bind(1, m.version); !r) return fail(r.error());
        if (auto r = insert->bind(2, m.description); !r) return fail(r.error());
        if (auto r = insert->bind_blob(3, checksum); !r) return fail(r.error());
        if (auto r = insert->run(); !r) return fail(r.error());
        if (auto r = tx->commit(); !r) return fail(r.error());

        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
        auto update = conn.prepare("UPDATE schema_migrations SET execution_time = ?1 WHERE version = ?2");
        if (!update) return fail(update.error());
        if (auto r = update->bind(1, static_cast<std::int64_t>(elapsed)); !r) return fail(r.error());
        if (auto r = update->bind(2, m.version); !r) return fail(r.error());
        if (auto r = update->run(); !r) return fail(r.error());
    }
    return {};
}

// Fixed planner statistics for the content cache. With them the batched read by id or alias
// searches the primary key and the alias index (one search per key and branch) and the sweep
// by age searches the expiry index, whatever the table holds. Without them the default
// estimates scan every row of the data type, and statistics measured on a live table
// ("PRAGMA optimize" when a connection closes) count the rows without an alias as one large
// group, with the same result. The large row count keeps "PRAGMA optimize" from measuring
// the table again. They are written on every open, outside the migrations, so the list of
// migrations stays the one every build of the launcher knows.
constexpr std::string_view kCacheStatistics = R"sql(DELETE FROM sqlite_stat1 WHERE tbl = 'cache';
INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES
    ('cache', 'sqlite_autoindex_cache_1', '1000000 1 1'),
    ('cache', 'sqlite_autoindex_cache_2', '1000000 100000 1'),
    ('cache', 'cache_expires_idx', '1000000 100000 2');
)sql";

// Analysing the schema table makes the statistics table where it is missing and leaves the
// rows of other tables alone; analysing it again once the rows are in has this connection
// load them. Connections the pool opens later read them with the schema.
Result<void> write_cache_statistics(Connection& conn) {
    TRY(conn.exec("ANALYZE sqlite_schema"));
    {
        auto tx = TRY(utils::sqlite::Transaction::begin(conn));
        TRY(conn.exec(kCacheStatistics));
        TRY(tx.commit());
    }
    return conn.exec("ANALYZE sqlite_schema");
}

// A WAL-mode file whose shared-memory index cannot be made (a foreign "-shm", a file
// system without shared memory) cannot be written, nor switched back in the usual way.
// In exclusive locking mode SQLite keeps that index in private memory, so the switch
// to the rollback journal can be made there once, before the pool opens the file.
Result<void> leave_wal(const fs::path& path) {
    auto conn = TRY(Connection::open(path));
    TRY(conn.exec("PRAGMA busy_timeout = 30000"));
    TRY(conn.exec("PRAGMA locking_mode = EXCLUSIVE"));
    auto mode = TRY(conn.query_text("PRAGMA journal_mode = DELETE"));
    TRY(conn.exec("PRAGMA locking_mode = NORMAL"));
    TRY(conn.query_int64("SELECT count(*) FROM sqlite_master"));  // ends the exclusive lock
    if (mode.value_or("") != "delete")
        return Err(utils::sqlite::error_text(1, fmt::format("journal mode stayed {}", mode.value_or("unknown"))));
    return {};
}

}  // namespace

// ---- ChangeWatches ----

std::uint64_t ChangeWatches::add(std::vector<std::string> tables, std::function<void()> changed) {
    std::lock_guard lk(mu_);
    const std::uint64_t id = next_id_++;
    watches_.push_back(Watch{id, std::move(tables), std::move(changed)});
    return id;
}

void ChangeWatches::remove(std::uint64_t id) {
    std::lock_guard lk(mu_);
    std::erase_if(watches_, [&](const Watch& w) { return w.id == id; });
}

void ChangeWatches::notify(const std::vector<std::string>& tables) const {
    std::vector<std::function<void()>> told;
    {
        std::lock_guard lk(mu_);
        for (const auto& w : watches_)
            if (std::any_of(w.tables.begin(), w.tables.end(), [&](const std::string& t) {
                    return std::find(tables.begin(), tables.end(), t) != tables.end();
                }))
                told.push_back(w.changed);
    }
    for (const auto& f : told) f();
}

// ---- PooledConnection ----

// The tables changed by the transaction under way and by those committed while lent. SQLite
// calls the hooks on the thread that runs the statement.
struct PooledConnection::Changes {
    std::shared_ptr<ChangeWatches> watches;
    std::vector<std::string> pending;
    std::vector<std::string> committed;

    static void on_update(void* self, int, const char*, const char* table, sqlite3_int64) {
        auto& pending = static_cast<Changes*>(self)->pending;
        if (std::find(pending.begin(), pending.end(), table) == pending.end()) pending.emplace_back(table);
    }
    static int on_commit(void* self) {
        auto* c = static_cast<Changes*>(self);
        for (auto& t : c->pending)
            if (std::find(c->committed.begin(), c->committed.end(), t) == c->committed.end())
                c->committed.push_back(std::move(t));
        c->pending.clear();
        return 0;
    }
    static void on_rollback(void* self) { static_cast<Changes*>(self)->pending.clear(); }
};

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, Connection conn, Clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {
    auto watches = pool_ ? pool_->watches() : nullptr;
    if (!watches || !conn_->is_open()) return;
    changes_ = std::make_unique<Changes>();
    changes_->watches = std::move(watches);
    sqlite3* raw = conn_->raw();
    sqlite3_update_hook(raw, &Changes::on_update, changes_.get());
    sqlite3_commit_hook(raw, &Changes::on_commit, changes_.get());
    sqlite3_rollback_hook(raw, &Changes::on_rollback, changes_.get());
}

PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;
PooledConnection& PooledConnection::operator=(PooledConnection&&) noexcept = default;

PooledConnection::~PooledConnection() {
    if (changes_ && conn_ && conn_->is_open()) {
        sqlite3* raw = conn_->raw();
        sqlite3_update_hook(raw, nullptr, nullptr);
        sqlite3_commit_hook(raw, nullptr, nullptr);
        sqlite3_rollback_hook(raw, nullptr, nullptr);
    }
    if (pool_ && conn_ && conn_->is_open()) pool_->give_back(std::move(*conn_), created_);
    if (changes_ && !changes_->committed.empty()) changes_->watches->notify(changes_->committed);
}

// ---- Pool ----

Pool::Pool(fs::path path, bool wal, PoolOptions options) : path_(std::move(path)), wal_(wal), options_(options) {}

std::shared_ptr<Pool> Pool::create(fs::path path, bool wal, PoolOptions options) {
    return std::shared_ptr<Pool>(new Pool(std::move(path), wal, options));
}

Pool::~Pool() {
    for (auto& idle : idle_) close_connection(idle.conn);
}

void Pool::close_connection(Connection& conn) {
    if (!conn.is_open()) return;
    (void)conn.exec("PRAGMA optimize;");
    conn.close();
}

Result<Connection> Pool::connect() const {
    auto conn = TRY(Connection::open(path_));
    TRY(conn.exec("PRAGMA busy_timeout = 30000"));
    auto mode = TRY(conn.query_text(wal_ ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE"));
    const char* wanted = wal_ ? "wal" : "delete";
    if (mode.value_or("") != wanted)
        return Err(utils::sqlite::error_text(
            1, fmt::format("could not switch the journal mode to {} (it stayed {})", wanted, mode.value_or("unknown"))));
    TRY(conn.exec("PRAGMA synchronous = FULL"));
    TRY(conn.exec("PRAGMA foreign_keys = ON"));
    return conn;
}

Result<PooledConnection> Pool::acquire() {
    const auto deadline = Clock::now() + options_.acquire_timeout;
    std::unique_lock lk(mu_);
    if (closed_) return Err(AppError::database("attempted to acquire a connection on a closed pool"));
    const std::uint64_t ticket = next_ticket_++;
    waiters_.push_back(ticket);
    auto leave = [&] {
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
        cv_.notify_all();
    };

    while (true) {
        if (closed_) {
            leave();
            return Err(AppError::database("attempted to acquire a connection on a closed pool"));
        }
        if (waiters_.front() == ticket) {
            // Retire idle connections that outlived their limits.
            const auto now = Clock::now();
            std::vector<Connection> expired;
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (now - it->returned >= options_.idle_timeout || now - it->created >= options_.max_lifetime) {
                    expired.push_back(std::move(it->conn));
                    it = idle_.erase(it);
                    --open_;
                } else {
                    ++it;
                }
            }
            if (!expired.empty()) {
                lk.unlock();
                for (auto& c : expired) close_connection(c);
                lk.lock();
                continue;
            }
            if (!idle_.empty()) {
                Idle item = std::move(idle_.front());
                idle_.pop_front();
                lk.unlock();
                // Checked before it is lent: it must answer and hold no open transaction.
                bool healthy = !item.conn.in_transaction() && item.conn.exec("SELECT 1").has_value();
                if (healthy) {
                    lk.lock();
                    waiters_.pop_front();
                    cv_.notify_all();
                    lk.unlock();
                    return PooledConnection(shared_from_this(), std::move(item.conn), item.created);
                }
                close_connection(item.conn);
                lk.lock();
                --open_;
                continue;
            }
            if (open_ < options_.max_connections) {
                ++open_;
                waiters_.pop_front();
                cv_.notify_all();
                lk.unlock();
                auto conn = connect();
                if (!conn) {
                    lk.lock();
                    --open_;
                    cv_.notify_all();
                    return Err(std::move(conn).error());
                }
                return PooledConnection(shared_from_this(), std::move(*conn), Clock::now());
            }
        }
        if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) {
            leave();
            return Err(AppError::database("pool timed out while waiting for an open connection"));
        }
    }
}

void Pool::give_back(Connection conn, Clock::time_point created) {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    std::unique_lock lk(mu_);
    if (closed_ || Clock::now() - created >= options_.max_lifetime || conn.in_transaction()) {
        lk.unlock();
        close_connection(conn);
        lk.lock();
        --open_;
        cv_.notify_all();
        return;
    }
    idle_.push_back(Idle{std::move(conn), created, Clock::now()});
    cv_.notify_all();
}

void Pool::close() {
    std::unique_lock lk(mu_);
    closed_ = true;
    std::deque<Idle> idle = std::move(idle_);
    idle_.clear();
    cv_.notify_all();
    lk.unlock();
    for (auto& item : idle) close_connection(item.conn);
    lk.lock();
    open_ -= idle.size();
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_ == 0; });
}

bool Pool::is_closed() const {
    std::lock_guard lk(mu_);
    return closed_;
}

std::size_t Pool::waiting() const {
    std::lock_guard lk(mu_);
    return waiters_.size();
}

std::size_t Pool::open_connections() const {
    std::lock_guard lk(mu_);
    return open_;
}

void Pool::set_watches(std::shared_ptr<ChangeWatches> watches) {
    std::lock_guard lk(mu_);
    watches_ = std::move(watches);
}

std::shared_ptr<ChangeWatches> Pool::watches() const {
    std::lock_guard lk(mu_);
    return watches_;
}

// ---- Db ----

std::optional<fs::path> Db::path() const {
    std::shared_lock lk(mu_);
    return path_;
}

PoolHandle Db::pool() const {
    std::shared_lock lk(mu_);
    return pool_;
}

PoolHandle Db::replace(fs::path path, PoolHandle pool) {
    if (pool) pool->set_watches(watches_);
    std::unique_lock lk(mu_);
    auto old = std::move(pool_);
    pool_ = std::move(pool);
    path_ = std::move(path);
    return old;
}

PoolHandle Db::take() {
    std::unique_lock lk(mu_);
    auto old = std::move(pool_);
    pool_.reset();
    path_.reset();
    return old;
}

std::uint64_t Db::watch(std::vector<std::string> tables, std::function<void()> changed) {
    return watches_->add(std::move(tables), std::move(changed));
}

void Db::unwatch(std::uint64_t id) { watches_->remove(id); }

// ---- open, pool_of, vacuum_into ----

std::expected<PoolHandle, std::string> open(const fs::path& path, bool wal) {
    if (!wal) {
        if (auto r = leave_wal(path); !r) return std::unexpected(sql_text(r.error()));
    }
    auto pool = Pool::create(path, wal);
    std::expected<void, std::string> ran;
    {
        auto first = pool->acquire();  // opened right away, so a bad file fails here
        if (!first) return std::unexpected(sql_text(first.error()));
        ran = run_migrations(first->get());
        // Only speed depends on the statistics: a database that takes none still opens.
        if (ran) {
            if (auto r = write_cache_statistics(first->get()); !r)
                LOG_WARN(kTarget, "Could not write the cache's planner statistics: {}", r.error().message());
        }
    }
    if (!ran) {
        pool->close();
        return std::unexpected(AppError::other(fmt::format("SQLite migration failed: {}", ran.error())).message());
    }
    return pool;
}

PoolHandle pool_of(const Db& db) { return db.pool(); }

namespace {

// The tables a snapshot is kept for: the profiles' and the sync packs'. A snapshot counts only
// when every row of them reads back.
constexpr std::string_view kReadBack[] = {
    "SELECT * FROM profiles",
    "SELECT * FROM profile_mods",
    "SELECT * FROM profile_sync_packs",
    "SELECT * FROM profile_disabled_tandel_mods",
    "SELECT * FROM app_meta",
    "SELECT * FROM sync_packs",
    "SELECT * FROM sync_pack_targets",
    "SELECT * FROM sync_pack_mods",
    "SELECT * FROM sync_pack_mod_resolutions",
    "SELECT * FROM sync_pack_target_state",
    "SELECT * FROM sync_pack_adoptions",
    "SELECT * FROM profile_sync_mod_exclusions",
};

Result<void> flush_path(const fs::path& path, int flags) {
    utils::file_utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!fd || ::fsync(fd.get()) != 0) return Err(AppError::io_errno(errno, path_text(path)));
    return {};
}

// Opens the written copy and reads it: its pages pass SQLite's check and every row of the kept
// tables reads.
Result<void> read_back(const fs::path& copy) {
    auto conn = TRY(Connection::open(copy, Connection::Mode::ReadOnlyNoLink));
    const auto check = TRY(conn.query_text("PRAGMA quick_check"));
    if (check.value_or("") != "ok")
        return Err(AppError::database(fmt::format("the copy fails its check: {}", check.value_or("no answer"))));
    TRY(rows_digest(conn, kReadBack));
    conn.close();
    return {};
}

}  // namespace

Result<std::uint64_t> rows_digest(Connection& conn, std::span<const std::string_view> queries) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    };
    for (const auto query : queries) {
        auto stmt = TRY(conn.prepare(query));
        const int columns = stmt.column_count();
        while (TRY(stmt.step())) {
            for (int i = 0; i < columns; ++i) {
                const unsigned char type = static_cast<unsigned char>(sqlite3_column_type(stmt.raw(), i));
                const auto* bytes = sqlite3_column_blob(stmt.raw(), i);
                const auto size = static_cast<std::uint64_t>(sqlite3_column_bytes(stmt.raw(), i));
                mix(&type, 1);
                mix(&size, sizeof size);
                if (bytes) mix(bytes, size);
            }
        }
        mix("\n", 1);
    }
    return h;
}

Result<void> vacuum_into(const Db& db, const fs::path& target) {
    auto pool = pool_of(db);
    if (!pool) return Err(AppError::other("Cannot snapshot the database: it is not backed by a file"));
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, path_text(target.parent_path())));
    }
    // SQLite writes into an empty file made for it; until the rename the target is untouched.
    auto made = TRY(utils::file_utils::create_temp_for(target));
    const fs::path temp = std::move(made.first);
    made.second = utils::file_utils::UniqueFd();
    auto written = [&]() -> Result<void> {
        {
            auto conn = TRY(pool->acquire());
            auto stmt = TRY(conn->prepare("VACUUM INTO ?1"));
            TRY(stmt.bind(1, path_text(temp)));
            TRY(stmt.run());
        }
        TRY(flush_path(temp, 0));
        if (auto read = read_back(temp); !read)
            return Err(AppError::database(
                fmt::format("the snapshot did not read back whole: {}", read.error().message())));
        if (::rename(temp.c_str(), target.c_str()) != 0) return Err(AppError::io_errno(errno, path_text(target)));
        return {};
    }();
    if (!written) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            const fs::path part = with_suffix(temp, suffix);
            if (::unlink(part.c_str()) != 0 && errno != ENOENT)
                LOG_WARN(kTarget, "Could not remove the unfinished snapshot {}: {}", base::debug_quoted(part),
                         std::error_code(errno, std::generic_category()).message());
        }
        return written;
    }
    TRY(flush_path(target.has_parent_path() ? target.parent_path() : fs::path("."), O_DIRECTORY));
    LOG_INFO(kTarget, "Wrote a database snapshot to {}", base::debug_quoted(target));
    return {};
}

// ---- start-up opening ----

Result<PoolHandle> init_at(const fs::path& path) {
    auto with_wal = open(path, true);
    if (with_wal) {
        LOG_INFO(kTarget, "Opened app.db (WAL) at {}", base::debug_quoted(path));
        return *with_wal;
    }
    const std::string e1 = with_wal.error();
    LOG_WARN(kTarget, "Opening app.db with WAL failed: {}", e1);
    auto without = open(path, false);
    if (without) {
        LOG_WARN(kTarget, "Opened app.db without WAL (journal=DELETE) at {}", base::debug_quoted(path));
        return *without;
    }
    const std::string e2 = without.error();
    LOG_ERROR(kTarget, "Could not open app.db at {} (WAL: {} | journal=DELETE: {})", base::debug_quoted(path), e1, e2);
    return Err(AppError::database_unavailable(unavailable_text(path, e1, e2)));
}

std::string unavailable_text(const fs::path& path, const std::string& wal_error, const std::string& journal_error) {
    const std::string errors = wal_error == journal_error ? wal_error : wal_error + "\n" + journal_error;
    return fmt::format(
        "Its database could not be opened:\n{}\n{}\n\nYour profiles are safe. Nothing has been deleted.\n\n"
        "First try this:\nClose any other RivedOvuzod Launcher, and pause OneDrive if it syncs this folder. Then start again.",
        path_text(path), errors);
}

Result<void> open_or_reopen_at(Db& db, const fs::path& path) {
    if (db.path() == path && db.pool()) return {};
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return Err(AppError::other(fmt::format("Could not create the database directory {}: {}",
                                                   path_text(path.parent_path()), ec.message())));
    }
    auto pool = TRY(init_at(path));
    auto old = db.replace(path, std::move(pool));
    if (old) {
        old->close();
        LOG_INFO(kTarget, "Closed the previous app.db pool");
    }
    return {};
}

void adopt_database(const fs::path& legacy, const fs::path& target) {
    if (legacy.lexically_normal() == target.lexically_normal()) return;
    if (exists_quietly(target) || !exists_quietly(legacy)) return;
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            LOG_WARN(kTarget, "Could not create {} to adopt the old database: {}",
                     base::debug_quoted(target.parent_path()), ec.message());
            return;
        }
    }
    checkpoint_quietly(legacy);
    std::vector<Moved> moved;
    for (const char* suffix : kSuffixes) {
        auto from = with_suffix(legacy, suffix);
        auto to = with_suffix(target, suffix);
        if (!exists_quietly(from)) continue;
        if (auto ec = move_file(from, to)) {
            LOG_WARN(kTarget, "Could not move {} to {}: {}", base::debug_quoted(from), base::debug_quoted(to),
                     ec.message());
            roll_back(moved);
            return;
        }
        moved.push_back({from, to});
    }
    LOG_INFO(kTarget, "Adopted the database from {} into {}", base::debug_quoted(legacy), base::debug_quoted(target));
}

Result<fs::path> quarantine_database_at(const fs::path& path, Db* holder, std::chrono::system_clock::time_point now) {
    if (holder) {
        if (auto pool = holder->take()) pool->close();
    }
    checkpoint_quietly(path);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    fs::path base = path;
    base.replace_extension(fmt::format("db.broken.{}", static_cast<std::int64_t>(seconds)));

    std::vector<Moved> moved;
    for (const char* suffix : kSuffixes) {
        auto from = with_suffix(path, suffix);
        auto to = with_suffix(base, suffix);
        if (!exists_quietly(from)) continue;
        if (auto ec = move_file(from, to)) {
            roll_back(moved);
            return Err(AppError::database_unavailable(fmt::format(
                "The database could not be moved aside:\n\n{}\n\n{}\n\n"
                "This almost always means another RivedOvuzod Launcher is still running. Close it and try again.",
                path_text(from), ec.message())));
        }
        moved.push_back({from, to});
    }
    LOG_WARN(kTarget, "Moved the unusable database aside to {}", base::debug_quoted(base));
    return base;
}

fs::path db_path() { return config::standard_meta_dir() / "app.db"; }

// ---- snapshots ----

fs::path snapshot_folder_of(const fs::path& database) { return database.parent_path() / "backups" / "db"; }

fs::path snapshot_folder() { return snapshot_folder_of(db_path()); }

fs::path snapshot_folder(const Db& db) { return snapshot_folder_of(db.path().value_or(db_path())); }

std::string snapshot_name(std::int64_t seconds, std::string_view label) {
    return fmt::format("app.db.{}.{}", seconds, label);
}

std::optional<SnapshotName> parse_snapshot_name(std::string_view name) {
    constexpr std::string_view prefix = "app.db.";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size()) return std::nullopt;
    const std::string_view digits = rest.substr(0, dot);
    // Written without leading zeros, so each second has one name.
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || value > (INT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return SnapshotName{value, std::string(rest.substr(dot + 1))};
}

namespace {

// The SQLite files that may stand beside a database file being written: its rollback journal,
// its write-ahead log and that log's index.
constexpr std::array<std::string_view, 3> kCompanions = {"-journal", "-wal", "-shm"};

// Whether `name` is an atomic write's temporary name, or one of its SQLite companions'.
bool is_snapshot_leftover_name(std::string_view name) {
    if (utils::file_utils::is_atomic_temp_name(name)) return true;
    return std::any_of(kCompanions.begin(), kCompanions.end(), [&](std::string_view suffix) {
        return name.ends_with(suffix) &&
               utils::file_utils::is_atomic_temp_name(name.substr(0, name.size() - suffix.size()));
    });
}

// The launcher's snapshot names and what writing them leaves: what an earlier version wrote
// into the game folder's "backups/db".
bool is_snapshot_file_name(std::string_view name) {
    return parse_snapshot_name(name).has_value() || is_snapshot_leftover_name(name);
}

}  // namespace

std::size_t remove_snapshot_leftovers(const utils::FolderLock&, const fs::path& folder) {
    std::size_t removed = 0;
    for (const auto& file : list_snapshot_files(folder)) {
        const std::string name = file.path.filename().native();
        struct stat st {};
        // Only the files themselves: a link under such a name is not what a snapshot leaves.
        if (!is_snapshot_leftover_name(name) || ::lstat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(file.path.c_str()) == 0) ++removed;
        else if (errno != ENOENT)
            LOG_WARN(kTarget, "Could not remove {}, left by a snapshot cut short: {}", base::debug_quoted(file.path),
                     std::error_code(errno, std::generic_category()).message());
    }
    if (removed > 0)
        LOG_INFO(kTarget, "Removed {} file(s) that snapshots cut short left in {}", removed, base::debug_quoted(folder));
    return removed;
}

void tidy_snapshots_at_start(const utils::FolderLock& held, const Db& db, const fs::path& game_folder) {
    const fs::path own = snapshot_folder(db);
    (void)remove_snapshot_leftovers(held, own);
    const fs::path earlier = game_folder / "backups" / "db";
    std::error_code ec;
    if (earlier.lexically_normal() == own.lexically_normal() || fs::equivalent(earlier, own, ec)) return;
    std::vector<std::string> names;
    for (const auto& file : list_snapshot_files(earlier))
        if (is_snapshot_file_name(file.path.filename().native())) names.push_back(file.path.filename().string());
    if (names.empty()) return;
    std::sort(names.begin(), names.end());
    LOG_INFO(kTarget,
             "Left {} database snapshot file(s) in {} as they are: another launcher folder using this game folder "
             "may have written them, so they are neither pruned nor restored; this launcher folder keeps its "
             "snapshots in {} ({})",
             names.size(), base::debug_quoted(earlier), base::debug_quoted(own), fmt::join(names, ", "));
}

std::vector<SnapshotFile> list_snapshot_files(const fs::path& folder) {
    std::vector<SnapshotFile> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        auto mtime = it->last_write_time(fec);
        if (fec) mtime = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
        files.push_back({it->path(), mtime});
    }
    return files;
}

void sort_newest_first(std::vector<SnapshotFile>& files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const SnapshotFile& a, const SnapshotFile& b) { return a.mtime > b.mtime; });
}

bool snapshot_is_usable(const fs::path& snapshot) {
    auto conn = Connection::open(snapshot, Connection::Mode::ReadOnly);
    if (!conn) return false;
    const auto check = conn->query_text("PRAGMA quick_check");
    if (!check || *check != "ok") return false;
    // No profiles is a state like any other (the last one was deleted).
    const auto profiles = conn->query_int64("SELECT COUNT(*) FROM profiles");
    return profiles && *profiles;
}

Result<std::optional<fs::path>> restore_newest_snapshot(const fs::path& path, const fs::path& folder) {
    auto files = list_snapshot_files(folder);
    sort_newest_first(files);
    for (const auto& file : files) {
        // A copy cut short is no snapshot, even one that happens to open.
        if (utils::file_utils::is_atomic_temp_name(file.path.filename().native()) || !snapshot_is_usable(file.path))
            continue;
        // Copied under another name and renamed, so "app.db" is the whole snapshot or absent.
        const fs::path partial = with_suffix(path, ".restoring");
        std::error_code ec;
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
        fs::copy_file(file.path, partial, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(partial, path, ec);
        if (ec) {
            fs::remove(partial, ec);
            return Err(AppError::io(ec, fmt::format("Could not restore {} from {}", path_text(path), path_text(file.path))));
        }
        return std::optional<fs::path>(file.path);
    }
    return std::optional<fs::path>();
}

Result<fs::path> reset_database(Db* holder) { return reset_database_at(db_path(), holder, snapshot_folder()); }

Result<fs::path> reset_database_at(const fs::path& path, Db* holder, const fs::path& snapshots) {
    const fs::path base = TRY(quarantine_database_at(path, holder, std::chrono::system_clock::now()));
    auto restored = restore_newest_snapshot(path, snapshots);
    if (!restored)
        LOG_WARN(kTarget, "Could not restore the database from a snapshot: {}", restored.error().message());
    else if (*restored)
        LOG_WARN(kTarget, "Restored the database from the snapshot {}", base::debug_quoted(**restored));
    else
        LOG_WARN(kTarget, "No usable database snapshot; the profiles come back from profiles.json.migrated");
    return base;
}

void adopt_database_from_custom_dir(const fs::path& target) { adopt_database(config::meta_dir() / "app.db", target); }

Result<void> open_or_reopen(Db& db) {
    const fs::path target = db_path();
    adopt_database_from_custom_dir(target);
    return open_or_reopen_at(db, target);
}

Result<fs::path> quarantine_database(Db* holder) {
    return quarantine_database_at(db_path(), holder, std::chrono::system_clock::now());
}

}  // namespace state::db
