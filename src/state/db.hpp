#pragma once
// The launcher database "app.db": the connection pool with its fixed connection settings,
// the checksummed schema migrations, the shared holder `Db` with `pool_of`, snapshots
// (`vacuum_into`) and the start-up routines that open, adopt and quarantine the file.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "utils/folder_lock.hpp"
#include "utils/sqlite.hpp"

namespace state::db {

// In the migration error of a database that records a migration newer than this launcher's.
inline constexpr std::string_view kNewerDatabaseMarker = "was recorded by a newer launcher";

struct PoolOptions {
    std::size_t max_connections = 8;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
};

class Pool;

// Who is told that rows of some tables changed (Db::watch): each watcher names its tables.
class ChangeWatches {
public:
    std::uint64_t add(std::vector<std::string> tables, std::function<void()> changed);
    void remove(std::uint64_t id);
    // Calls, outside the lock, each watcher one of whose tables is among `tables`.
    void notify(const std::vector<std::string>& tables) const;

private:
    struct Watch {
        std::uint64_t id;
        std::vector<std::string> tables;
        std::function<void()> changed;
    };
    mutable std::mutex mu_;
    std::vector<Watch> watches_;
    std::uint64_t next_id_ = 1;
};

// A connection lent by the pool; it goes back (or is closed) when this handle ends. While it
// is lent, the tables whose rows its committed transactions changed are noted, and the pool's
// watchers are told of them once it goes back (after the commit, so that a snapshot a watcher
// takes holds the change).
class PooledConnection {
public:
    PooledConnection(std::shared_ptr<Pool> pool, utils::sqlite::Connection conn,
                     std::chrono::steady_clock::time_point created);
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    ~PooledConnection();

    utils::sqlite::Connection& operator*() { return *conn_; }
    utils::sqlite::Connection* operator->() { return &*conn_; }
    utils::sqlite::Connection& get() { return *conn_; }

    struct Changes;

private:
    std::shared_ptr<Pool> pool_;
    std::optional<utils::sqlite::Connection> conn_;
    std::chrono::steady_clock::time_point created_;
    std::unique_ptr<Changes> changes_;
};

// Up to 8 connections to one file, made on demand; waiting requests are served in arrival
// order and give up after 30 s; idle connections close after 10 minutes, any connection is
// replaced after 30 minutes of life and is checked before it is lent.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    static std::shared_ptr<Pool> create(std::filesystem::path path, bool wal, PoolOptions options = {});
    ~Pool();

    Result<PooledConnection> acquire();
    // Marks the pool closed, closes the idle connections and waits until every lent
    // connection has come back and is closed. Must not be called while holding one.
    void close();
    bool is_closed() const;

    const std::filesystem::path& path() const { return path_; }
    bool wal() const { return wal_; }
    std::size_t open_connections() const;
    // Requests waiting for a connection.
    std::size_t waiting() const;
    // The watchers told of the changes made on the connections lent from now on.
    void set_watches(std::shared_ptr<ChangeWatches> watches);
    std::shared_ptr<ChangeWatches> watches() const;

private:
    friend class PooledConnection;
    Pool(std::filesystem::path path, bool wal, PoolOptions options);
    Result<utils::sqlite::Connection> connect() const;
    void give_back(utils::sqlite::Connection conn, std::chrono::steady_clock::time_point created);
    static void close_connection(utils::sqlite::Connection& conn);

    struct Idle {
        utils::sqlite::Connection conn;
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point returned;
    };

    std::filesystem::path path_;
    bool wal_;
    PoolOptions options_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Idle> idle_;
    std::deque<std::uint64_t> waiters_;
    std::uint64_t next_ticket_ = 0;
    std::size_t open_ = 0;
    bool closed_ = false;
    std::shared_ptr<ChangeWatches> watches_;
};

using PoolHandle = std::shared_ptr<Pool>;

// The holder of the open pool, shared by the State, the profile store, the content cache
// and the sync-pack store. Empty until the start-up opens the database.
class Db {
public:
    std::optional<std::filesystem::path> path() const;
    PoolHandle pool() const;
    // Puts a pool in and records its path; returns the pool it replaced (may be null).
    PoolHandle replace(std::filesystem::path path, PoolHandle pool);
    // Empties the holder; returns the pool it held (may be null).
    PoolHandle take();
    // `changed` is called after a transaction that changed rows of one of `tables` committed on
    // a connection of the pool held now or put in later, once that connection went back; on
    // the committing thread, with no lock of the pool held. Gives the id for unwatch.
    std::uint64_t watch(std::vector<std::string> tables, std::function<void()> changed);
    void unwatch(std::uint64_t id);

private:
    mutable std::shared_mutex mu_;
    std::optional<std::filesystem::path> path_;
    PoolHandle pool_;
    std::shared_ptr<ChangeWatches> watches_ = std::make_shared<ChangeWatches>();
};

using SharedDb = std::shared_ptr<Db>;

// "app.db" in the root's standard "meta" folder; never the custom game directory.
std::filesystem::path db_path();

// Opens a pool at `path` (created when missing) with the write-ahead log or the rollback
// journal, and applies the embedded migrations. The error is a text: the SQL layer's own,
// or "Other error: SQLite migration failed: ..." when a migration step fails.
std::expected<PoolHandle, std::string> open(const std::filesystem::path& path, bool wal);

// The open pool, or null when none is open. Never fails and never opens anything.
PoolHandle pool_of(const Db& db);
inline PoolHandle pool_of(const SharedDb& db) { return db ? pool_of(*db) : nullptr; }

// Writes a compact copy of the open database to `target`, replacing it only once the copy is
// whole: written under a temporary name in the target's folder (an atomic write's, see
// utils/file_utils.hpp), flushed, opened and read back (its pages checked and every row of the
// profile and sync pack tables read), then renamed over the target and the folder flushed. A
// copy that fails at any step is removed and the target stays as it was; the error says which
// step failed.
Result<void> vacuum_into(const Db& db, const std::filesystem::path& target);

// FNV-1a over every value (with its storage type and size) of the rows the queries give, in
// their order: equal digests mean equal rows. Reads every value.
Result<std::uint64_t> rows_digest(utils::sqlite::Connection& conn, std::span<const std::string_view> queries);

// Start-up opening: opens the pool for `path` unless it is already open there, and
// closes the pool it replaces.
Result<void> open_or_reopen_at(Db& db, const std::filesystem::path& path);
// WAL first, then the rollback journal; both failing gives DatabaseUnavailable (whose advice
// is the folder's trouble when it has one).
Result<PoolHandle> init_at(const std::filesystem::path& path);
// The text of that DatabaseUnavailable error for the two opening errors.
// `trouble`: what the folder is short of (disk_trouble_of), said in place of the advice to close
// other launchers.
std::string unavailable_text(const std::filesystem::path& path, const std::string& wal_error,
                             const std::string& journal_error, const std::optional<std::string>& trouble = std::nullopt);

// Moves "app.db" (with -wal, -shm) from `legacy` into `target` when the target does not
// exist yet: all three or none. Every failure is a warning.
void adopt_database_from_custom_dir(const std::filesystem::path& target);
void adopt_database(const std::filesystem::path& legacy, const std::filesystem::path& target);

// ---- snapshots ----

// The snapshot folder: "backups/db" beside the database, in the launcher root's "meta" whatever
// the game folder. The launcher root is locked by its one running launcher, so the snapshots
// there are this launcher folder's alone: a custom game folder may be shared by several launcher
// folders, and one must never prune, remove or restore another's snapshots.
std::filesystem::path snapshot_folder_of(const std::filesystem::path& database);
// The one of db_path().
std::filesystem::path snapshot_folder();
// The one of the database the holder has open, else of db_path().
std::filesystem::path snapshot_folder(const Db& db);

// The name of a snapshot the launcher writes: "app.db.<unix seconds>.<label>".
std::string snapshot_name(std::int64_t seconds, std::string_view label);
// The seconds and label of such a name; none for any other name (the launcher's own snapshots
// are the files so named: no other file of the folder is ever removed).
struct SnapshotName {
    std::int64_t seconds = 0;
    std::string label;
};
std::optional<SnapshotName> parse_snapshot_name(std::string_view name);

struct SnapshotFile {
    std::filesystem::path path;
    std::filesystem::file_time_type mtime;  // the epoch when it cannot be read
};
// The regular files of `folder` in listing order; none when it cannot be listed, and what was
// read so far when the listing breaks off.
std::vector<SnapshotFile> list_snapshot_files(const std::filesystem::path& folder);
// Newest first by modification time; equal times keep their order.
void sort_newest_first(std::vector<SnapshotFile>& files);

// Whether the file opens as a sound SQLite database with the profile tables (an empty one,
// after the last profile was deleted, counts: it is the state the database held).
bool snapshot_is_usable(const std::filesystem::path& snapshot);
// Removes what snapshots cut short (a crash during vacuum_into) left in the folder: the regular
// files named as an atomic write's temporary file, and their SQLite companions (that name with
// "-journal", "-wal" or "-shm"). Nothing else goes. The caller holds the lock of the launcher
// folder the snapshot folder is in, so no other snapshot is being written. Gives the number
// removed.
std::size_t remove_snapshot_leftovers(const utils::FolderLock& held, const std::filesystem::path& folder);
// The start's step for the snapshots: remove_snapshot_leftovers beside the database the holder
// has open. Snapshots that earlier versions wrote into a custom game folder `game_folder`
// ("backups/db" there) stay as they are, named in the log: they may be another launcher
// folder's, and this launcher folder no longer prunes nor restores them.
void tidy_snapshots_at_start(const utils::FolderLock& held, const Db& db, const std::filesystem::path& game_folder);
// The newest usable snapshot in `folder` (newest by modification time; a copy cut short is
// none), if any.
std::optional<std::filesystem::path> newest_usable_snapshot(const std::filesystem::path& folder);
// What a database file is, read without writing anything: what the reset decides by.
enum class Health {
    Missing,  // no file there
    Empty,    // a database that holds no table at all (an open that never got further)
    Sound,    // opens, passes SQLite's check, holds the profile table, its migrations can go on
    Unknown,  // could not be read for a reason outside the file (a full disk, no permission, locked)
    Damaged,  // not a database, damaged pages, no profile table, or migrations that cannot go on
};
struct Examined {
    Health health = Health::Unknown;
    std::string why;  // what was found, for the log
};
Examined examine_database(const std::filesystem::path& path);

// What the launcher's folder holding `database` is short of for a start, in words for the
// player (what it is, the free space, what to do), found by really taking the room a start
// needs there: none when it is there.
std::optional<std::string> disk_trouble_of(const std::filesystem::path& database);

// What a reset did. Both empty: the database stayed where it was (it is sound, or could not be
// read for a reason outside it), and only the start is tried again.
struct ResetOutcome {
    std::optional<std::filesystem::path> aside;          // the base name the damaged set moved to
    std::optional<std::filesystem::path> restored_from;  // the snapshot now at the database's place
};

// "Reset database and restart", by what the database is (examine_database), after closing the
// pool of `holder` (when given): a sound one, or one that cannot be read for a reason outside
// it, stays as it is. A damaged or empty one is replaced by the newest usable snapshot: a record
// beside the database ("app.db.reset") first says what is about to happen, the snapshot is
// copied beside it ("app.db.restoring") and flushed, the set (its write-ahead log folded into
// the main file first) moved aside whole to "app.db.broken.<unix seconds>" (never over another
// file: a later second is taken while a name of the set is used), and the copy renamed into
// place, so the database is the whole snapshot or absent. Without a usable snapshot a damaged
// set is moved aside all the same (the next start imports "profiles.json.migrated"); where no
// database is, the snapshot is only put in place. A step that fails puts back what the reset
// had moved: the database stays where it was, and the error names the file and the system's
// own words. A reset that a crash cut short is finished (or undone) first.
Result<ResetOutcome> reset_database(Db* holder = nullptr);
Result<ResetOutcome> reset_database_at(const std::filesystem::path& path, Db* holder,
                                       const std::filesystem::path& snapshots,
                                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// What a reset left when a crash cut it (its record beside `path`): finished where its copy of
// the snapshot is whole, else undone, and the record removed. Nothing to do without a record.
// The start calls it before it adopts or opens a database there.
void finish_interrupted_reset(const std::filesystem::path& path);

}  // namespace state::db

namespace state {
using db::Db;
using db::pool_of;
}  // namespace state
