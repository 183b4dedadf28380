/*
 * Opens the launcher's SQLite database, migrates it, lends connections to it and repairs it from
 * snapshots. init_at tries the write-ahead log first and the rollback journal second; each try
 * goes through open(), which runs the migrations on the pool's first connection. Db publishes the
 * pool with its path, and connections that come back tell the watches which tables changed. A
 * database is always handled as a set, the main file with its "-wal" and "-shm". Resets write down
 * their plan before moving anything, so finish_interrupted_reset can complete or undo them; the
 * pool must be closed before files move.
 */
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
#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "state/migrations.hpp"
#include "tandel_logging/log.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/file_utils.hpp"

namespace state::db {

namespace fs = std::filesystem;
using utils::sqlite::Connection;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTarget = "state::db";
// The main file comes first, and that order carries meaning: move_set takes it away first and
// roll_back returns it last, so a main file at its old place tells finish_interrupted_reset that
// no part of the set is elsewhere.
constexpr std::array<const char*, 3> kSuffixes = {"", "-wal", "-shm"};

// The SQL layer's own text of an error (without the "Database error: " prefix).
std::string sql_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

std::string path_text(const fs::path& p) { return p.string(); }

// Appends to the whole name and does not replace the extension: "app.db" with "-wal" gives
// "app.db-wal", the name SQLite itself uses.
fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

// Looks at the entry itself and not at what a link points to, so a dangling link counts as there
// and its name as taken. An entry that cannot be looked at counts as absent.
bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// rename, or copy-and-remove across file systems; never over an entry at `to` (EEXIST).
std::error_code move_file(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the check for an existing target and the rename one step, so a file
    // that appears at `to` in between is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    std::error_code ec(errno, std::generic_category());
    if (ec == std::errc::invalid_argument) {  // a file system without the flag: checked, then renamed
        if (exists_quietly(to)) return std::make_error_code(std::errc::file_exists);
        ec.clear();
        fs::rename(from, to, ec);
    }
    // A rename cannot cross file systems. copy_options::none makes the copy fail when `to` exists,
    // which keeps the no-overwrite rule, and the source is removed only after the copy succeeded.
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
    // Needs the first 20 bytes: the 16-byte magic text with its closing NUL, then at offsets 18
    // and 19 the write and read format versions, which are both 2 in WAL mode. A shorter file is
    // not taken for a database.
    std::ifstream in(path, std::ios::binary);
    std::array<char, 20> header{};
    if (!in.read(header.data(), header.size())) return false;
    return std::string_view(header.data(), 16) == std::string_view("SQLite format 3\0", 16) && header[18] == 2 &&
           header[19] == 2;
}

// Failures are ignored because the callers move "-wal" and "-shm" along with the main file, so
// rows that were not folded in still travel with it. The wait for other users of the file is at
// most 5 seconds per lock.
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
    // Goes on after a failed move, so one file that will not return does not keep the others away.
    // The list is emptied in any case, and a second call does nothing.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        if (auto ec = move_file(it->to, it->from))
            LOG_ERROR(kTarget, "Could not move {} back to {}: {}", base::debug_quoted(it->to),
                      base::debug_quoted(it->from), ec.message());
    }
    moved.clear();
}

// Yields the checksum stored for each applied migration; it is taken over the exact SQL text, so
// even a changed space in an embedded migration gives another digest.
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

// The applied versions of the bookkeeping table, checked without writing: none half-applied,
// each one among the embedded migrations with its SQL unchanged. The versions still to apply
// are the embedded ones not among them.
std::expected<std::vector<std::int64_t>, std::string> check_applied(Connection& conn) {
    auto fail = [](const AppError& e) { return std::unexpected(sql_text(e)); };
    // The query gives an optional: no row means nothing is half-applied, and any row, whatever its
    // number, stops the check here.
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
        // Separates two kinds of unknown version. With embedded migrations 1 to 12, an applied 14
        // is reported with kNewerDatabaseMarker and an applied 5 missing from the list is reported
        // as missing. examine_database searches for that marker, so it must stay in the first
        // text. back() requires a list that is not empty and has its highest version last.
        bool known = std::any_of(embedded.begin(), embedded.end(), [&](const auto& m) { return m.version == a.version; });
        if (!known && a.version > embedded.back().version)
            return std::unexpected(fmt::format("migration {} {}; this launcher knows migrations up to {}", a.version,
                                               kNewerDatabaseMarker, embedded.back().version));
        if (!known)
            return std::unexpected(
                fmt::format("migration {} was previously applied but is missing in the resolved migrations", a.version));
    }
    std::vector<std::int64_t> versions;
    for (const auto& a : applied) {
        const auto& m = *std::find_if(embedded.begin(), embedded.end(), [&](const auto& e) { return e.version == a.version; });
        const auto digest = sha384(m.sql);
        // The form of std::equal with both ends compares lengths too, so a stored checksum that is
        // not 48 bytes long counts as modified.
        if (!std::equal(digest.begin(), digest.end(), a.checksum.begin(), a.checksum.end()))
            return std::unexpected(fmt::format("migration {} was previously applied but has been modified", m.version));
        versions.push_back(a.version);
    }
    return versions;
}

// Applies the missing embedded migrations in the order of the list and stops at the first failure;
// those committed before it stay applied, and the next run goes on after them. On an up-to-date
// database it only makes sure of the bookkeeping table and checks it.
std::expected<void, std::string> run_migrations(Connection& conn) {
    auto fail = [](const AppError& e) { return std::unexpected(sql_text(e)); };
    if (auto r = conn.exec(kBookkeeping); !r) return fail(r.error());
    const auto applied = check_applied(conn);
    if (!applied) return std::unexpected(applied.error());

    for (const auto& m : migrations::embedded()) {
        if (std::find(applied->begin(), applied->end(), m.version) != applied->end()) continue;
        auto digest = sha384(m.sql);
        std::vector<unsigned char> checksum(digest.begin(), digest.end());

        auto started = Clock::now();
        // The migration's SQL and its bookkeeping row share one transaction, so a crash leaves
        // both or neither. The migration SQL therefore must not begin or commit a transaction of
        // its own.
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

        // Written after the commit, since the time includes the commit itself, in nanoseconds. A
        // crash in between leaves the -1 of the insert, which does no harm because check_applied
        // does not read this column.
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
        // The DELETE and the INSERT go in together, so other connections do not find the cache
        // table without its statistics.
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
    // Must come before the first access to the database: SQLite decides then whether to keep the
    // index of the write-ahead log in private memory or in the shared file.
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
    // The id is the only handle to the watch. Numbers are given out under the lock and not reused,
    // so removing a watch late cannot hit a newer one.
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
    // The callbacks are copied under the lock and run after it is released, so a callback may add
    // or remove watches without blocking on itself. The other side of this is that a callback
    // already copied can still run after remove() has returned. A watch is told once per call,
    // however many of its tables changed.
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

    // Runs for each changed row, so it only notes the table's name once per transaction. It must
    // not use the connection, which SQLite forbids inside this hook.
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
        // Zero lets the commit go on; any other value would make SQLite turn it into a rollback.
        return 0;
    }
    static void on_rollback(void* self) { static_cast<Changes*>(self)->pending.clear(); }
};

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, Connection conn, Clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {
    // A pool that no Db has taken yet has no watches, so connections lent during open() get no
    // hooks and the migrations tell nobody.
    auto watches = pool_ ? pool_->watches() : nullptr;
    if (!watches || !conn_->is_open()) return;
    // On the heap because SQLite keeps the raw pointer: the PooledConnection may be moved while
    // the hooks go on pointing at the same Changes.
    changes_ = std::make_unique<Changes>();
    changes_->watches = std::move(watches);
    sqlite3* raw = conn_->raw();
    sqlite3_update_hook(raw, &Changes::on_update, changes_.get());
    sqlite3_commit_hook(raw, &Changes::on_commit, changes_.get());
    sqlite3_rollback_hook(raw, &Changes::on_rollback, changes_.get());
}

// A moved-from object has a null pool_ and changes_, so its destructor neither gives a connection
// back nor notifies. The moves are defined here, where Changes is a complete type.
PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;
PooledConnection& PooledConnection::operator=(PooledConnection&&) noexcept = default;

PooledConnection::~PooledConnection() {
    // The hooks are taken off before the connection goes back, because they point into changes_,
    // which dies with this object while the connection lives on for the next borrower.
    if (changes_ && conn_ && conn_->is_open()) {
        sqlite3* raw = conn_->raw();
        sqlite3_update_hook(raw, nullptr, nullptr);
        sqlite3_commit_hook(raw, nullptr, nullptr);
        sqlite3_rollback_hook(raw, nullptr, nullptr);
    }
    if (pool_ && conn_ && conn_->is_open()) pool_->give_back(std::move(*conn_), created_);
    // Told after the connection is back in the pool, so a callback that acquires one does not wait
    // for the very connection this object was holding.
    if (changes_ && !changes_->committed.empty()) changes_->watches->notify(changes_->committed);
}

// ---- Pool ----

Pool::Pool(fs::path path, bool wal, PoolOptions options) : path_(std::move(path)), wal_(wal), options_(options) {}

std::shared_ptr<Pool> Pool::create(fs::path path, bool wal, PoolOptions options) {
    // acquire() calls shared_from_this(), which needs a pool owned by a shared_ptr; building it
    // only here makes sure of that.
    return std::shared_ptr<Pool>(new Pool(std::move(path), wal, options));
}

// Each lent connection holds a shared_ptr to the pool, so by the time this runs none is out and
// the idle ones are all that is left to close.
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
    // Set first, so that the journal switch below already waits up to 30 seconds for a lock held
    // by someone else and does not fail at once.
    TRY(conn.exec("PRAGMA busy_timeout = 30000"));
    auto mode = TRY(conn.query_text(wal_ ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE"));
    const char* wanted = wal_ ? "wal" : "delete";
    // As in leave_wal, a refused switch shows only in the mode SQLite answers. The error here is
    // what makes init_at go on to its second try.
    if (mode.value_or("") != wanted)
        return Err(utils::sqlite::error_text(
            1, fmt::format("could not switch the journal mode to {} (it stayed {})", wanted, mode.value_or("unknown"))));
    TRY(conn.exec("PRAGMA synchronous = FULL"));
    // SQLite keeps this setting per connection, as it does the synchronous level, so both have to
    // be repeated for each new one.
    TRY(conn.exec("PRAGMA foreign_keys = ON"));
    return conn;
}

// Serves callers in the order they came: each takes a ticket, and only the one at the front of
// waiters_ may take an idle connection or open a new one. open_ counts idle, lent and just opening
// connections together and stays within max_connections. The deadline is fixed on entry, so being
// woken in between does not extend the wait.
Result<PooledConnection> Pool::acquire() {
    const auto deadline = Clock::now() + options_.acquire_timeout;
    std::unique_lock lk(mu_);
    if (closed_) return Err(AppError::database("attempted to acquire a connection on a closed pool"));
    const std::uint64_t ticket = next_ticket_++;
    waiters_.push_back(ticket);
    // For a waiter that gives up, wherever it stands in the queue. All are woken because only the
    // front one can go on, and notify_one might wake another.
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
            // Limits are checked here, when somebody asks for a connection; an idle one past its
            // limit stays open until then.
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
                // Closing may touch the disk, so it happens without the lock. The state can change
                // meanwhile, hence the fresh pass through the loop; this caller still has the
                // front ticket, since only its owner removes it.
                lk.unlock();
                for (auto& c : expired) close_connection(c);
                lk.lock();
                continue;
            }
            if (!idle_.empty()) {
                // Taken from the front while give_back adds at the back, so the connection that
                // has been idle longest goes out first.
                Idle item = std::move(idle_.front());
                idle_.pop_front();
                lk.unlock();
                // Checked before it is lent: it must answer and hold no open transaction.
                bool healthy = !item.conn.in_transaction() && item.conn.exec("SELECT 1").has_value();
                if (healthy) {
                    // The ticket is kept during the check and dropped only now, so a connection
                    // that fails leaves this caller at the front for the next attempt.
                    lk.lock();
                    waiters_.pop_front();
                    cv_.notify_all();
                    lk.unlock();
                    return PooledConnection(shared_from_this(), std::move(item.conn), item.created);
                }
                close_connection(item.conn);
                lk.lock();
                // Only after the close is the slot free again; the next pass may take another idle
                // connection or open a new one in its place.
                --open_;
                continue;
            }
            if (open_ < options_.max_connections) {
                // The slot is counted before the lock is released, so callers behind this one
                // cannot go past max_connections while connect() is still at work. With a limit of
                // 5 and open_ at 4, this caller makes it 5 and the next one waits.
                ++open_;
                waiters_.pop_front();
                cv_.notify_all();
                lk.unlock();
                auto conn = connect();
                if (!conn) {
                    lk.lock();
                    // Gives the reserved slot back and wakes the waiters, who would otherwise stay
                    // asleep although there is room again.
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
    // Work that was not committed is undone before the next borrower sees the connection. If the
    // rollback does not end the transaction, the test below closes the connection.
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    std::unique_lock lk(mu_);
    // `created` travels with the connection through each loan, so its lifetime counts from its
    // opening and not from its last return.
    if (closed_ || Clock::now() - created >= options_.max_lifetime || conn.in_transaction()) {
        lk.unlock();
        close_connection(conn);
        lk.lock();
        --open_;
        // open_ drops only after the file is closed; close() relies on this when it waits for
        // zero.
        cv_.notify_all();
        return;
    }
    idle_.push_back(Idle{std::move(conn), created, Clock::now()});
    cv_.notify_all();
}

// Returns when no connection of the pool is open any more, which is what lets the callers move the
// database files afterwards. It waits without a time limit for lent connections, so the calling
// thread must not hold one itself. A second call finds nothing idle and waits for the same
// condition.
void Pool::close() {
    std::unique_lock lk(mu_);
    closed_ = true;
    std::deque<Idle> idle = std::move(idle_);
    idle_.clear();
    // Wakes the callers queued in acquire(), which see closed_ and leave with an error.
    cv_.notify_all();
    lk.unlock();
    for (auto& item : idle) close_connection(item.conn);
    lk.lock();
    // The local deque still has its entries, with their connections closed, so its size is the
    // number of slots to give back.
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

// The caller gets its own share of the pool, which stays valid if replace() or take() swaps it
// out; acquiring from it fails once the old pool is closed.
PoolHandle Db::pool() const {
    std::shared_lock lk(mu_);
    return pool_;
}

PoolHandle Db::replace(fs::path path, PoolHandle pool) {
    // Done before the pool can be seen through this Db, so connections lent through it report
    // their changes from the first one on.
    if (pool) pool->set_watches(watches_);
    std::unique_lock lk(mu_);
    // Pool and path change under one lock. The old pool is handed back, not closed, because
    // closing waits for loans and must not block readers of mu_.
    auto old = std::move(pool_);
    pool_ = std::move(pool);
    path_ = std::move(path);
    return old;
}

// Afterwards the Db has neither pool nor path; the caller is left to close the pool it receives.
PoolHandle Db::take() {
    std::unique_lock lk(mu_);
    auto old = std::move(pool_);
    pool_.reset();
    path_.reset();
    return old;
}

// Watches belong to the Db and not to a pool, so they survive a replace() and also hear of changes
// made through the next pool.
std::uint64_t Db::watch(std::vector<std::string> tables, std::function<void()> changed) {
    return watches_->add(std::move(tables), std::move(changed));
}

void Db::unwatch(std::uint64_t id) { watches_->remove(id); }

// ---- open, pool_of, vacuum_into ----

std::expected<PoolHandle, std::string> open(const fs::path& path, bool wal) {
    if (!wal) {
        // Has to run before the pool exists, since it needs the file to itself and the pool's
        // connections would ask for the same switch in the ordinary way.
        if (auto r = leave_wal(path); !r) return std::unexpected(sql_text(r.error()));
    }
    auto pool = Pool::create(path, wal);
    std::expected<void, std::string> ran;
    {
        // This scope ends the loan before close() below runs; close() waits for open_ to reach
        // zero and would otherwise wait for this very connection.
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

// Opens the path read-only just to sync it. With O_DIRECTORY it flushes a folder, which is what
// makes a rename inside it survive a power cut.
Result<void> flush_path(const fs::path& path, int flags) {
    utils::file_utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!fd || ::fsync(fd.get()) != 0) return Err(AppError::io_errno(errno, path_text(path)));
    return {};
}

// Opens the written copy and reads it: its pages pass SQLite's check and every row of the kept
// tables reads.
Result<void> read_back(const fs::path& copy) {
    auto conn = TRY(Connection::open(copy, Connection::Mode::ReadOnlyNoLink));
    // SQLite answers "ok" as text, or a description of what it found; no row at all is treated as
    // a failure too.
    const auto check = TRY(conn.query_text("PRAGMA quick_check"));
    if (check.value_or("") != "ok")
        return Err(AppError::database(fmt::format("the copy fails its check: {}", check.value_or("no answer"))));
    // The digest itself is dropped here: computing it steps through each row and column, and that
    // is the test.
    TRY(rows_digest(conn, kReadBack));
    conn.close();
    return {};
}

}  // namespace

// Folds all rows of the queries, in the order SQLite yields them, into one 64-bit number; unsigned
// overflow in the product is intended. The same rows in another order give another digest, so
// callers who compare digests need queries with a steady order. An empty table still adds its end
// mark.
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
                // The type has to be read before the blob, because reading a number as bytes
                // converts the value in place. Mixed in, it keeps the integer 1 apart from the
                // text "1", and NULL apart from an empty text.
                const unsigned char type = static_cast<unsigned char>(sqlite3_column_type(stmt.raw(), i));
                const auto* bytes = sqlite3_column_blob(stmt.raw(), i);
                const auto size = static_cast<std::uint64_t>(sqlite3_column_bytes(stmt.raw(), i));
                mix(&type, 1);
                // The length goes before the bytes, so the columns "ab" and "c" do not mix like
                // "a" and "bc".
                mix(&size, sizeof size);
                if (bytes) mix(bytes, size);
            }
        }
        // Marks the end of a query, so rows moved from one table to the next one in the list
        // change the digest.
        mix("\n", 1);
    }
    return h;
}

// Builds the copy under a temporary name beside the target and renames it once it is flushed and
// read back, so an older snapshot at `target` is replaced by a whole one or not at all. A Db
// without a pool is an error.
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
    // Our own descriptor is closed before SQLite opens the file. Closing it later would drop all
    // POSIX locks this process has on the file, SQLite's among them.
    made.second = utils::file_utils::UniqueFd();
    auto written = [&]() -> Result<void> {
        {
            // The inner scope returns the connection to the pool before the slower flushing and
            // reading back begins.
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
        // A cut or failed VACUUM may leave SQLite's companions beside the temporary file as well,
        // so each possible name is tried and a missing one is fine.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            const fs::path part = with_suffix(temp, suffix);
            if (::unlink(part.c_str()) != 0 && errno != ENOENT)
                LOG_WARN(kTarget, "Could not remove the unfinished snapshot {}: {}", base::debug_quoted(part),
                         std::error_code(errno, std::generic_category()).message());
        }
        return written;
    }
    // Makes the rename itself durable. If this fails, the error is returned although the new
    // snapshot is already at the target.
    TRY(flush_path(target.has_parent_path() ? target.parent_path() : fs::path("."), O_DIRECTORY));
    LOG_INFO(kTarget, "Wrote a database snapshot to {}", base::debug_quoted(target));
    return {};
}

// ---- start-up opening ----

Result<PoolHandle> init_at(const fs::path& path) {
    // The write-ahead log is preferred; the rollback journal is the way out where it cannot work,
    // for instance on a file system without shared memory. Both error texts are kept, because the
    // second failure alone may hide the first cause.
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
    return Err(AppError::database_unavailable(unavailable_text(path, e1, e2, disk_trouble_of(path))));
}

std::string unavailable_text(const fs::path& path, const std::string& wal_error, const std::string& journal_error,
                             const std::optional<std::string>& trouble) {
    // The same cause often stops both tries, and then its text is shown once.
    const std::string errors = wal_error == journal_error ? wal_error : wal_error + "\n" + journal_error;
    return fmt::format(
        "Its database could not be opened:\n{}\n{}\n\nYour profiles are safe. Nothing has been deleted.\n\n"
        "First try this:\n{}",
        path_text(path), errors,
        trouble.value_or(
            "Close any other RivedOvuzod Launcher, and pause OneDrive if it syncs this folder. Then start again."));
}

// Opens the new pool before it touches the old one, so a failure leaves the Db working with the
// database it had.
Result<void> open_or_reopen_at(Db& db, const fs::path& path) {
    // Paths are compared as written, without resolving them: another spelling of the same file
    // leads to a new pool.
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
        // Closed after the swap, so new callers already get the new pool while this waits for the
        // loans of the old one.
        old->close();
        LOG_INFO(kTarget, "Closed the previous app.db pool");
    }
    return {};
}

// Moves a database from an older place to the current one, as a whole set or not at all. It has no
// result to return: whatever goes wrong is logged, and the legacy files are left or put back where
// they were.
void adopt_database(const fs::path& legacy, const fs::path& target) {
    if (legacy.lexically_normal() == target.lexically_normal()) return;
    // A database already at the target wins and is not merged or replaced; the legacy one then
    // stays untouched.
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
    // Folding the log in first means the main file would be complete even if its companions were
    // lost afterwards.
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

namespace {

// The base name "app.db.broken.<t>" of `path` for the second `t`.
fs::path broken_name(const fs::path& path, std::int64_t seconds) {
    fs::path base = path;
    // replace_extension puts the dot in itself: "app.db" at second 100 becomes
    // "app.db.broken.100". parse_snapshot_name refuses such a name because "broken" is not a
    // number.
    base.replace_extension(fmt::format("db.broken.{}", seconds));
    return base;
}

// The first of the seconds from `now` on whose base name is free with both companions' names.
fs::path free_broken_name(const fs::path& path, std::chrono::system_clock::time_point now) {
    auto seconds = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    for (;; ++seconds) {
        const fs::path base = broken_name(path, seconds);
        // All three names must be free, since the set is moved suffix by suffix. If only
        // "app.db.broken.100-wal" exists, second 101 is used.
        if (std::none_of(kSuffixes.begin(), kSuffixes.end(), [&](const char* s) { return exists_quietly(with_suffix(base, s)); }))
            return base;
    }
}

// Moves the files of the set at `path` that are there to `base` (suffix by suffix); on a failed
// move puts back what it moved and names the source and the error.
std::optional<std::pair<fs::path, std::error_code>> move_set(const fs::path& path, const fs::path& base) {
    std::vector<Moved> moved;
    for (const char* suffix : kSuffixes) {
        auto from = with_suffix(path, suffix);
        auto to = with_suffix(base, suffix);
        // A missing member is normal: after a clean close there is often no "-wal" or "-shm", and
        // finish_interrupted_reset calls this for sets whose main file has already gone.
        if (!exists_quietly(from)) continue;
        if (auto ec = move_file(from, to)) {
            roll_back(moved);
            return std::pair{from, ec};
        }
        moved.push_back({from, to});
    }
    return std::nullopt;
}

AppError moved_aside_failure(const fs::path& from, const std::error_code& ec) {
    return AppError::database_unavailable(fmt::format(
        "The database could not be moved aside:\n\n{}\n\n{}\n\n"
        "This almost always means another RivedOvuzod Launcher is still running. Close it and try again.",
        path_text(from), ec.message()));
}

// The set at `path` moved aside to `base` (a free name, free_broken_name), its write-ahead log
// folded into the main file first, so that the main file alone holds every committed row: all
// of the set or none (what had moved is put back), and the error names the file that would not
// move.
Result<void> move_set_aside(const fs::path& path, const fs::path& base) {
    checkpoint_quietly(path);
    if (auto failed = move_set(path, base)) return Err(moved_aside_failure(failed->first, failed->second));
    LOG_WARN(kTarget, "Moved the unusable database aside to {}", base::debug_quoted(base));
    return {};
}

}  // namespace

fs::path db_path() { return config::standard_meta_dir() / "app.db"; }

// ---- snapshots ----

fs::path snapshot_folder_of(const fs::path& database) { return database.parent_path() / "backups" / "db"; }

fs::path snapshot_folder() { return snapshot_folder_of(db_path()); }

// Snapshots follow the database that is open; a Db that holds none falls back to the standard
// path.
fs::path snapshot_folder(const Db& db) { return snapshot_folder_of(db.path().value_or(db_path())); }

// Second 1700 and the label "daily" give "app.db.1700.daily". The label must not be empty, or
// parse_snapshot_name will not take the name back.
std::string snapshot_name(std::int64_t seconds, std::string_view label) {
    return fmt::format("app.db.{}.{}", seconds, label);
}

std::optional<SnapshotName> parse_snapshot_name(std::string_view name) {
    constexpr std::string_view prefix = "app.db.";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    // The first dot ends the number, so a label may contain dots itself. Refused here are an empty
    // number ("app.db..x"), a missing label ("app.db.12") and an empty one ("app.db.12.").
    const auto dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size()) return std::nullopt;
    const std::string_view digits = rest.substr(0, dot);
    // Written without leading zeros, so each second has one name.
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        // The limit is tested before the multiplication: value is then at most 922337203685477579,
        // and value * 10 + 9 still fits in 64 bits. Signs and spaces are refused with the other
        // characters that are not digits.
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
        // Cuts the companion's suffix off and judges the rest, so "-wal" behind a proper
        // snapshot's name is not taken for a leftover.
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

// The lock argument is not used; asking for it makes the caller show that it holds one. That
// matters because the temporary file of a snapshot still being written looks just like a leftover.
std::size_t remove_snapshot_leftovers(const utils::FolderLock&, const fs::path& folder) {
    std::size_t removed = 0;
    for (const auto& file : list_snapshot_files(folder)) {
        const std::string name = file.path.filename().native();
        struct stat st {};
        // Only the files themselves: a link under such a name is not what a snapshot leaves.
        if (!is_snapshot_leftover_name(name) || ::lstat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A file that vanished in the meantime is neither counted nor logged.
        if (::unlink(file.path.c_str()) == 0) ++removed;
        else if (errno != ENOENT)
            LOG_WARN(kTarget, "Could not remove {}, left by a snapshot cut short: {}", base::debug_quoted(file.path),
                     std::error_code(errno, std::generic_category()).message());
    }
    if (removed > 0)
        LOG_INFO(kTarget, "Removed {} file(s) that snapshots cut short left in {}", removed, base::debug_quoted(folder));
    return removed;
}

// Cleans only the folder that belongs to the open database. The game folder's "backups/db" is
// merely listed in the log, because its files may belong to someone else.
void tidy_snapshots_at_start(const utils::FolderLock& held, const Db& db, const fs::path& game_folder) {
    const fs::path own = snapshot_folder(db);
    (void)remove_snapshot_leftovers(held, own);
    const fs::path earlier = game_folder / "backups" / "db";
    std::error_code ec;
    // The same folder can be spelled differently or reached through a link, hence the second
    // comparison by identity. If either folder does not exist, `equivalent` gives false with its
    // error set aside, and the listing below comes out empty.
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

// Returns regular files of the folder itself, whatever their names; callers filter by name. A
// missing or unreadable folder gives an empty list, and an error on the way gives the files found
// so far.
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
        // An unknown time becomes the start of 1970, which puts the file last when sorted and
        // keeps it in the list.
        if (fec) mtime = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
        files.push_back({it->path(), mtime});
    }
    return files;
}

void sort_newest_first(std::vector<SnapshotFile>& files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const SnapshotFile& a, const SnapshotFile& b) { return a.mtime > b.mtime; });
}

// Stricter than opening: the pages must pass SQLite's check and a `profiles` table must answer. An
// empty file opens as a valid database but fails at that table.
bool snapshot_is_usable(const fs::path& snapshot) {
    auto conn = Connection::open(snapshot, Connection::Mode::ReadOnly);
    if (!conn) return false;
    const auto check = conn->query_text("PRAGMA quick_check");
    if (!check || *check != "ok") return false;
    // No profiles is a state like any other (the last one was deleted).
    const auto profiles = conn->query_int64("SELECT COUNT(*) FROM profiles");
    return profiles && *profiles;
}

std::optional<fs::path> newest_usable_snapshot(const fs::path& folder) {
    auto files = list_snapshot_files(folder);
    sort_newest_first(files);
    // Walks from the newest to the oldest and checks each file until one passes, so a damaged
    // newest snapshot costs time but does not prevent a restore from an older one.
    for (const auto& file : files)
        // A copy cut short is no snapshot, even one that happens to open.
        if (!utils::file_utils::is_atomic_temp_name(file.path.filename().native()) && snapshot_is_usable(file.path))
            return file.path;
    return std::nullopt;
}

namespace {

constexpr const char* kRecordSuffix = ".reset";
constexpr const char* kRestoringSuffix = ".restoring";

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Copies `snapshot` to the restoring name beside `path` and flushes it.
Result<void> copy_for_restore(const fs::path& snapshot, const fs::path& path) {
    const fs::path restoring = with_suffix(path, kRestoringSuffix);
    // Replace is needed because an earlier cut reset may have left a file under this name.
    auto copied = utils::file_utils::copy_regular_file(snapshot, restoring, utils::file_utils::ExistingTarget::Replace);
    if (copied) {
        // Flushed before anything is moved, so that the later rename cannot put a name on contents
        // that never reached the disk. On failure the partial copy is removed.
        if (auto flushed = flush_path(restoring, 0); !flushed) copied = Err(std::move(flushed).error());
    }
    if (!copied) {
        ::unlink(restoring.c_str());
        return Err(std::move(copied).error());
    }
    return {};
}

// The restoring copy renamed to `path` (never over a file there), the folder flushed.
std::error_code put_restored(const fs::path& path) {
    // An empty error code means success, so callers test for failure with a plain `if`.
    if (auto ec = move_file(with_suffix(path, kRestoringSuffix), path)) return ec;
    if (auto flushed = flush_path(folder_of(path), O_DIRECTORY); !flushed)
        return std::error_code(flushed.error().os_error(), std::generic_category());
    return {};
}

// The plan of a reset, stored beside the database as "<name>.reset". An empty `aside` means there
// is nothing to move away, an empty `snapshot` that nothing will be restored;
// finish_interrupted_reset acts on exactly these two facts.
struct ResetRecord {
    std::optional<fs::path> aside;
    std::optional<fs::path> snapshot;
};

Result<void> write_record(const fs::path& path, const ResetRecord& record) {
    nlohmann::json j;
    // Both keys are always written, with null for a step not planned, for example
    // {"aside":"/r/app.db.broken.100","snapshot":null}.
    j["aside"] = record.aside ? nlohmann::json(path_text(*record.aside)) : nlohmann::json(nullptr);
    j["snapshot"] = record.snapshot ? nlohmann::json(path_text(*record.snapshot)) : nlohmann::json(nullptr);
    return utils::file_utils::write_atomic_sync(with_suffix(path, kRecordSuffix), j.dump());
}

void remove_record(const fs::path& path) {
    const fs::path record = with_suffix(path, kRecordSuffix);
    if (::unlink(record.c_str()) != 0 && errno != ENOENT)
        LOG_WARN(kTarget, "Could not remove the reset's record {}: {}", base::debug_quoted(record),
                 utils::file_utils::os_error_text(errno));
    else
        (void)flush_path(folder_of(path), O_DIRECTORY);
}

// The record a cut reset left; none without one. One that cannot be read says nothing.
std::optional<ResetRecord> read_record(const fs::path& path) {
    const fs::path file = with_suffix(path, kRecordSuffix);
    if (!exists_quietly(file)) return std::nullopt;
    auto text = utils::file_utils::read_file_bytes(file);
    // Parsing is asked not to throw: bad text gives a discarded value, which like a failed read is
    // not an object and ends in the warning below.
    const auto j = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!j.is_object()) {
        LOG_WARN(kTarget, "The reset's record {} cannot be read; it is left as it is", base::debug_quoted(file));
        return std::nullopt;
    }
    ResetRecord record;
    // A null, a missing key or a value of another type all leave the member empty, so that step is
    // skipped.
    if (j.contains("aside") && j["aside"].is_string()) record.aside = fs::path(j["aside"].get<std::string>());
    if (j.contains("snapshot") && j["snapshot"].is_string()) record.snapshot = fs::path(j["snapshot"].get<std::string>());
    return record;
}

// The text of a reset that changed nothing: what failed, the system's words, and what to do.
AppError reset_failure(std::string_view what, const fs::path& file, const std::string& error, const fs::path& path) {
    return AppError::database_unavailable(fmt::format(
        "{}:\n\n{}\n\n{}\n\nNothing was moved: the database stays where it was.\n\n{}", what, path_text(file), error,
        disk_trouble_of(path).value_or("Close any other RivedOvuzod Launcher and try again.")));
}

// SQLite's result codes that say the file itself is not a sound database.
bool file_is_damaged(const AppError& e) {
    const auto code = utils::sqlite::result_code(e);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

}  // namespace

// Judges the file without changing it: it is opened read-only, and migrations are tried on a copy
// in memory. The cheap tests come first, and the first one that fails decides. Reset acts on
// Missing, Empty and Damaged, and leaves Sound and Unknown alone, so a doubtful case has to come
// out as Unknown.
Examined examine_database(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {Health::Missing, "no database file"};
        return {Health::Unknown, fmt::format("it cannot be looked at: {}", utils::file_utils::os_error_text(errno))};
    }
    if (!S_ISREG(st.st_mode)) return {Health::Damaged, "it is not a file"};
    // Has to be caught here, since SQLite opens an empty file as a valid database without tables.
    if (st.st_size == 0) return {Health::Empty, "it is an empty file"};
    auto conn = Connection::open(path, Connection::Mode::ReadOnly);
    auto judged = [](const AppError& e, std::string_view step) {
        return Examined{file_is_damaged(e) ? Health::Damaged : Health::Unknown,
                        fmt::format("{}: {}", step, sql_text(e))};
    };
    if (!conn) return judged(conn.error(), "it does not open");
    (void)conn->exec("PRAGMA busy_timeout = 2000");
    const auto check = conn->query_text("PRAGMA quick_check");
    if (!check) return judged(check.error(), "it cannot be checked");
    if (check->value_or("") != "ok") return {Health::Damaged, fmt::format("it fails its check: {}", check->value_or("no answer"))};
    auto count = [&](std::string_view name) { return conn->query_int64(
        fmt::format("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table'{}", name.empty() ? "" : fmt::format(" AND name = '{}'", name))); };
    const auto tables = count("");
    if (!tables) return judged(tables.error(), "its tables cannot be read");
    if (tables->value_or(0) == 0) return {Health::Empty, "it holds no table"};
    const auto profiles = count("profiles");
    const auto bookkeeping = count("schema_migrations");
    if (!profiles || !bookkeeping) return judged(!profiles ? profiles.error() : bookkeeping.error(), "its tables cannot be read");
    if (profiles->value_or(0) == 0) return {Health::Damaged, "it holds no profile table"};
    if (bookkeeping->value_or(0) > 0) {
        const auto applied = check_applied(*conn);
        // A database from a newer launcher is not damaged. It passes by this test, skips the trial
        // below because `applied` has no value, and is reported as Sound, so a reset does not move
        // it away.
        if (!applied && applied.error().find(kNewerDatabaseMarker) == std::string::npos)
            return {Health::Damaged, applied.error()};
        // Migrations still to apply are tried on a copy in memory: one that cannot be applied
        // there will not be on disk either.
        if (applied && applied->size() < migrations::embedded().size()) {
            auto copy = Connection::open(":memory:");
            if (!copy) return judged(copy.error(), "it cannot be copied into memory");
            sqlite3_backup* backup = sqlite3_backup_init(copy->raw(), "main", conn->raw(), "main");
            // With -1 all pages are copied in one step, and success is SQLITE_DONE, not SQLITE_OK.
            // When the backup could not be started, the error is read from the target connection,
            // where SQLite leaves it.
            const int stepped = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(copy->raw());
            const int finished = backup ? sqlite3_backup_finish(backup) : stepped;
            if (stepped != SQLITE_DONE || finished != SQLITE_OK)
                return judged(utils::sqlite::error_of(copy->raw(), finished != SQLITE_OK ? finished : stepped),
                              "it cannot be copied into memory");
            if (auto ran = run_migrations(*copy); !ran)
                return {Health::Damaged, "its migrations cannot be applied: " + ran.error()};
        }
    }
    return {Health::Sound, "it opens, passes its check, holds the profiles and its migrations apply"};
}

std::optional<std::string> disk_trouble_of(const fs::path& database) {
    // The database's folder, or the nearest one there is.
    fs::path folder = folder_of(database);
    std::error_code ec;
    // Climbs until a folder exists, so that a launcher folder not yet made is judged by the disk
    // it would be on. The test against its own parent ends the climb at the root.
    while (!fs::is_directory(folder, ec) && folder.has_parent_path() && folder.parent_path() != folder)
        folder = folder.parent_path();
    // What a start writes beside the database at least: its write-ahead log and index, and the
    // copy a snapshot of it makes.
    constexpr std::uint64_t kStartRoom = 4ull << 20;
    // Starts at 4 MiB and adds the present size of each file of the set: with a 10 MiB main file,
    // a 2 MiB log and no index the room asked for is 16 MiB. A missing file adds nothing.
    std::uint64_t room = kStartRoom;
    for (const char* suffix : kSuffixes) {
        const auto size = fs::file_size(with_suffix(database, suffix), ec);
        if (!ec) room += size;
    }
    // The answer is 0 when the room is there, or else an errno value that picks the advice below.
    const int err = utils::disk_space_utils::probe_room(folder, room);
    if (err == 0) return std::nullopt;
    using utils::disk_space_utils::format_bytes;
    const std::string os = utils::file_utils::os_error_text(err);
    const std::string shown = path_text(folder);
    switch (err) {
        case ENOSPC:
        case EDQUOT: {
            const auto space = utils::disk_space_utils::DiskSpaceUtils::try_statvfs(folder);
            return fmt::format(
                "The disk that holds the launcher's folder {} is full{}: {}. {} is free there, and a start needs about "
                "{}. Free space on that disk (empty the trash, remove downloads, worlds or other files you no longer "
                "need), then start again.",
                shown, err == EDQUOT ? " (your share of it is used up)" : "", os,
                format_bytes(space ? space->available : 0), format_bytes(room));
        }
        case EROFS:
            return fmt::format("The launcher's folder {} is on a disk mounted read-only ({}). Make it writable again, "
                               "then start again.",
                               shown, os);
        case EACCES:
        case EPERM:
            return fmt::format("The launcher may not write in its folder {} ({}). Give your user the right to write "
                               "there again, then start again.",
                               shown, os);
        case EIO:
            return fmt::format("The disk that holds the launcher's folder {} reports an error ({}): it may be failing "
                               "or no longer connected. Check it, then start again.",
                               shown, os);
        default:
            return fmt::format("The launcher cannot write in its folder {} ({}). Make room or the right to write there, "
                               "then start again.",
                               shown, os);
    }
}

// Brings a reset that was cut off to one of two ends: finished, or undone. It reads how far things
// got from which files exist, and without a record it changes nothing but stray temporaries of the
// record itself. It expects that nobody has the database open.
void finish_interrupted_reset(const fs::path& path) {
    // What a cut while the record was being written left (the record itself is written whole).
    if (utils::file_utils::UniqueFd dir(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
        (void)utils::file_utils::remove_atomic_temps_of(dir.get(), path.filename().string() + kRecordSuffix,
                                                        folder_of(path));
    const auto record = read_record(path);
    if (!record) return;
    const fs::path restoring = with_suffix(path, kRestoringSuffix);
    // The main file leaves first and returns last, so its presence means that the set is complete
    // here or that the restored copy has been renamed into place.
    if (exists_quietly(path)) {
        // Nothing was moved yet, or the restore is in place: what is left is its copy, if any.
        if (::unlink(restoring.c_str()) == 0)
            LOG_WARN(kTarget, "A database reset was cut short before it moved anything; {} stays as it is",
                     base::debug_quoted(path));
    } else {
        // The move had begun: finished, and the copy of the snapshot put in place where it is whole.
        if (record->aside)
            if (auto failed = move_set(path, *record->aside))
                LOG_WARN(kTarget, "Could not move {} aside to finish a reset: {}", base::debug_quoted(failed->first),
                         failed->second.message());
        // The copy is checked again although it was flushed before the move, because it is about
        // to become the live database.
        const bool whole = record->snapshot && exists_quietly(restoring) && snapshot_is_usable(restoring);
        // put_restored gives an error code, so the negation means success. A failure falls through
        // to the undo branch.
        if (whole && !put_restored(path)) {
            LOG_WARN(kTarget, "Finished a database reset that was cut short: {} is restored from {}",
                     base::debug_quoted(path), base::debug_quoted(*record->snapshot));
        } else if (record->snapshot) {
            // Without a whole copy to put in place the reset is undone: what it moved comes back
            // (nothing was moved where no database was there).
            ::unlink(restoring.c_str());
            if (record->aside) {
                if (auto failed = move_set(*record->aside, path))
                    LOG_ERROR(kTarget, "Could not move {} back to undo a reset that was cut short: {}",
                              base::debug_quoted(failed->first), failed->second.message());
                else
                    LOG_WARN(kTarget, "Undid a database reset that was cut short: {} is back", base::debug_quoted(path));
            }
        }
    }
    // Last, so that a second cut during this repair finds the record again and repeats it.
    remove_record(path);
}

Result<ResetOutcome> reset_database(Db* holder) { return reset_database_at(db_path(), holder, snapshot_folder()); }

Result<ResetOutcome> reset_database_at(const fs::path& path, Db* holder, const fs::path& snapshots,
                                       std::chrono::system_clock::time_point now) {
    // The pool is taken out of the Db first, so nobody can borrow from it through the Db, and then
    // closed, which waits for loans. Only then may the files be examined and moved.
    if (holder) {
        if (auto pool = holder->take()) pool->close();
    }
    // An older cut reset is settled first; otherwise its record would be overwritten below and the
    // files it moved would be lost from view.
    finish_interrupted_reset(path);
    const Examined found = examine_database(path);
    // A sound file, or one that could not be judged, is never moved. The empty outcome tells the
    // caller that nothing was set aside or restored.
    if (found.health == Health::Sound || found.health == Health::Unknown) {
        LOG_WARN(kTarget, "The database {} is not damaged ({}): it stays as it is, and the start is tried again",
                 base::debug_quoted(path), found.why);
        return ResetOutcome{};
    }
    ResetRecord record;
    record.snapshot = newest_usable_snapshot(snapshots);
    // A damaged file is moved aside with or without a snapshot. An empty one is moved only when a
    // snapshot will take its place, and a missing one leaves nothing to move.
    if (found.health != Health::Missing && (found.health == Health::Damaged || record.snapshot))
        record.aside = free_broken_name(path, now);
    if (!record.aside && !record.snapshot) {
        LOG_WARN(kTarget, "The database {} holds nothing ({}) and no snapshot is usable: the start is tried again, and "
                          "the profiles come back from profiles.json.migrated",
                 base::debug_quoted(path), found.why);
        return ResetOutcome{};
    }
    LOG_WARN(kTarget, "Resetting the database {} ({}): {}{}", base::debug_quoted(path), found.why,
             record.aside ? fmt::format("moving it aside to {}", base::debug_quoted(*record.aside)) : "",
             record.snapshot ? fmt::format("{}restoring it from {}", record.aside ? ", then " : "",
                                           base::debug_quoted(*record.snapshot))
                             : ", without a usable snapshot");

    // Written before the first change on disk, since from here on a cut can be repaired only with
    // this record.
    if (auto written = write_record(path, record); !written)
        return Err(reset_failure("The database could not be reset: what the reset is about to do could not be noted",
                                 with_suffix(path, kRecordSuffix), written.error().own_text(), path));
    // The copy is made while the database is still in place: if the disk is full or the snapshot
    // does not read, the reset ends here with nothing moved.
    if (record.snapshot) {
        if (auto copied = copy_for_restore(*record.snapshot, path); !copied) {
            remove_record(path);
            return Err(reset_failure("The database could not be restored from its snapshot", *record.snapshot,
                                     copied.error().own_text(), path));
        }
    }
    if (record.aside) {
        if (auto moved = move_set_aside(path, *record.aside); !moved) {
            ::unlink(with_suffix(path, kRestoringSuffix).c_str());
            // move_set_aside has already tried to put back what it moved, so the record has
            // nothing more to describe; left there, it would make the next start act on a reset
            // that was given up.
            remove_record(path);
            return Err(std::move(moved).error());
        }
    }
    if (record.snapshot) {
        if (auto ec = put_restored(path)) {
            ::unlink(with_suffix(path, kRestoringSuffix).c_str());
            if (record.aside)
                if (auto failed = move_set(*record.aside, path))
                    LOG_ERROR(kTarget, "Could not move {} back: {}", base::debug_quoted(failed->first), failed->second.message());
            remove_record(path);
            return Err(reset_failure("The database could not be restored from its snapshot", *record.snapshot,
                                     utils::file_utils::os_error_text(ec.value()), path));
        }
        LOG_WARN(kTarget, "Restored the database from the snapshot {}", base::debug_quoted(*record.snapshot));
    } else {
        LOG_WARN(kTarget, "No usable database snapshot; the profiles come back from profiles.json.migrated");
    }
    // Removed only when everything is in place. A cut just before this is harmless:
    // finish_interrupted_reset finds the main file at `path` and only clears the record, or
    // finishes the plain move aside again.
    remove_record(path);
    return ResetOutcome{record.aside, record.snapshot};
}

// The same adoption with the configured meta directory as the old place; when that is also the
// standard one, adopt_database sees equal paths and returns at once.
void adopt_database_from_custom_dir(const fs::path& target) { adopt_database(config::meta_dir() / "app.db", target); }

}  // namespace state::db
