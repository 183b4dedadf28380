/*
 * Runs the launcher's database layer against real SQLite files in temporary folders: opening with
 * migrations, lending connections, snapshots, change watchers, the adoption of a database from
 * another folder and the reset of a damaged one. A test gets its pool either straight from an open
 * or through a holder that keeps the pool with its path, then borrows a connection and runs SQL on
 * it. Inner blocks end a loan or a pool at a chosen point, since notifications, reopening and work
 * on the files below it depend on what is still open. The expected results are read back from the
 * files, the log and the returned errors.
 */
#include "state/db.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "state/migrations.hpp"
#include "state_test_support.hpp"
#include "utils/sqlite.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using state::db::Db;
using state::db::Pool;
using state_test::read_file;
using state_test::ScopedCapture;
using state_test::TempDir;
using state_test::write_file;
using utils::sqlite::Connection;

// Splits at newlines and drops empty lines, so the newline that ends a fixture adds no entry:
// "a\n\nb\n" gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Names of everything the schema defines (tables and indexes alike), without SQLite's own objects
// such as the automatic indexes. The sort is part of the result: callers compare the list element
// by element, so an expected list has to be in the same order.
std::vector<std::string> schema_names(Connection& conn) {
    auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name").value();
    std::vector<std::string> names;
    while (stmt.step().value()) names.push_back(stmt.column_text(0));
    return names;
}

// The table name is pasted into the statement, so pass literals. The first value() unwraps the
// query's result, the second the row's value, which is there even for an empty table because
// count(*) then gives 0.
std::int64_t count(Connection& conn, const std::string& table) {
    return conn.query_int64("SELECT count(*) FROM " + table).value().value();
}

// Records a failed open without ending the test, as a fatal assertion cannot be used in a function
// that returns a value; the caller then gets a null pool.
state::db::PoolHandle open_ok(const fs::path& path, bool wal = true) {
    auto pool = state::db::open(path, wal);
    EXPECT_TRUE(pool.has_value()) << (pool ? "" : pool.error());
    return pool ? *pool : nullptr;
}

// Reopening is judged by the recorded description and execution time of each migration: an added
// row would lengthen the list, and a row written anew would most likely carry another time.
TEST(Db, NewDatabaseHasEveryTableAndIndexAndReopeningAppliesNothing) {
    TempDir dir;
    const auto path = dir / "meta" / "app.db";
    fs::create_directories(path.parent_path());
    std::vector<std::string> before;
    {
        auto pool = open_ok(path);
        auto conn = pool->acquire().value();
        // A table or index added by a migration has to be added to the fixture too, at its sorted
        // place.
        EXPECT_EQ(schema_names(*conn), lines_of(read_file(fs::path(TDX_TEST_FIXTURES) / "db" / "schema_names.txt")));
        auto stmt = conn->prepare("SELECT version, description, success, execution_time, length(checksum) "
                                  "FROM schema_migrations ORDER BY version").value();
        std::vector<std::string> rows;
        while (stmt.step().value()) {
            rows.push_back(std::to_string(stmt.column_int64(0)) + " " + stmt.column_text(1));
            EXPECT_EQ(stmt.column_int64(2), 1);
            EXPECT_GE(stmt.column_int64(3), 0);
            // length() of a blob counts bytes: 384 bits are 48 bytes.
            EXPECT_EQ(stmt.column_int64(4), 48);  // SHA-384
            before.push_back(stmt.column_text(1) + std::to_string(stmt.column_int64(3)));
        }
        EXPECT_EQ(rows, (std::vector<std::string>{"1 init cache", "2 profiles", "3 sync packs", "4 legal acceptances",
                                                  "5 profile sync mod exclusions"}));
        conn = pool->acquire().value();  // pragmas of every connection
        EXPECT_EQ(conn->query_text("PRAGMA journal_mode").value(), "wal");
        EXPECT_EQ(conn->query_int64("PRAGMA synchronous").value(), 2);  // FULL
        EXPECT_EQ(conn->query_int64("PRAGMA foreign_keys").value(), 1);
        EXPECT_EQ(conn->query_int64("PRAGMA busy_timeout").value(), 30000);
    }
    // The block above has let go of its pool, so this open has to read the migration records from
    // the file again.
    auto pool = open_ok(path);
    auto conn = pool->acquire().value();
    auto stmt = conn->prepare("SELECT description, execution_time FROM schema_migrations ORDER BY version").value();
    std::vector<std::string> after;
    while (stmt.step().value()) after.push_back(stmt.column_text(0) + std::to_string(stmt.column_int64(1)));
    EXPECT_EQ(after, before);
}

// Three ways in which the recorded migrations disagree with the ones the program has. Each is
// opened in both journal modes, because a refusal that held in one mode only would let the other
// open the database anyway.
TEST(Db, RecordedMigrationsThatDoNotMatchRefuseTheOpen) {
    struct Case {
        const char* name;
        // Run on a freshly migrated database, so this one statement is the sole difference from a
        // database that opens.
        const char* tamper;
    };
    // The one-byte checksum x'00' cannot equal a recorded one of 48 bytes, and version 6 is one
    // past the five known migrations.
    const Case cases[] = {
        {"changed checksum", "UPDATE schema_migrations SET checksum = x'00' WHERE version = 2"},
        {"unknown version 6",
         "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
         "VALUES (6, 'from a newer launcher', TRUE, x'00', 1)"},
        {"half-applied", "UPDATE schema_migrations SET success = FALSE WHERE version = 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "app.db";
        {
            // The block gives the connection and the pool back before the database is opened
            // again.
            auto pool = open_ok(path);
            auto conn = pool->acquire().value();
            ASSERT_TRUE(conn->exec(c.tamper).has_value());
        }
        for (bool wal : {true, false}) {
            auto again = state::db::open(path, wal);
            ASSERT_FALSE(again.has_value());
            // rfind(text, 0) == 0 means "starts with". The reason that follows the prefix differs
            // from case to case and is left open.
            EXPECT_EQ(again.error().rfind("Other error: SQLite migration failed: ", 0), 0u) << again.error();
        }
    }
}

// Both profiles own a mod with the same id "m1", so a cascade that went by the mod's id instead of
// the profile's would take p2's row as well. The cascade needs foreign keys switched on for the
// connection, which SQLite does not do by itself.
TEST(Db, DeletingAProfileCascadesToItsRowsButNotToAdoptions) {
    TempDir dir;
    auto pool = open_ok(dir / "app.db");
    auto conn = pool->acquire().value();
    ASSERT_TRUE(conn->exec(R"sql(
        INSERT INTO profiles (id, name, path, game_version, loader, created) VALUES ('p1', 'P', 'p', '1.21', 'fabric', 0);
        INSERT INTO profiles (id, name, path, game_version, loader, created) VALUES ('p2', 'Q', 'q', '1.21', 'fabric', 0);
        INSERT INTO profile_mods (profile_id, id, ordinal, source, source_type) VALUES ('p1', 'm1', 0, '{}', 'local');
        INSERT INTO profile_mods (profile_id, id, ordinal, source, source_type) VALUES ('p2', 'm1', 0, '{}', 'local');
        INSERT INTO profile_disabled_tandel_mods VALUES ('p1', 'pack', 'mod', '1.21', 'fabric');
        INSERT INTO profile_sync_packs VALUES ('p1', 'sp', 0);
        INSERT INTO profile_sync_mod_exclusions VALUES ('p1', 'sp', 'jar:x.jar');
        INSERT INTO sync_pack_adoptions VALUES ('sp', 'config', 'p1');
    )sql").has_value());
    ASSERT_TRUE(conn->exec("DELETE FROM profiles WHERE id = 'p1'").has_value());
    EXPECT_EQ(count(*conn, "profile_mods"), 1);  // p2's row stays
    EXPECT_EQ(count(*conn, "profile_disabled_tandel_mods"), 0);
    EXPECT_EQ(count(*conn, "profile_sync_packs"), 0);
    EXPECT_EQ(count(*conn, "profile_sync_mod_exclusions"), 0);
    // The adoption names p1 in its last column and still outlives it: this table must not get a
    // cascading reference to profiles.
    EXPECT_EQ(count(*conn, "sync_pack_adoptions"), 1);
    // Column defaults as the stores rely on them.
    ASSERT_TRUE(conn->exec("INSERT INTO sync_pack_mods (pack_id, mod_id, data) VALUES ('sp', 'm', '{}')").has_value());
    // Joining text with NULL gives NULL in SQL, so ifnull turns a missing icon into the visible
    // word NULL.
    EXPECT_EQ(conn->query_text("SELECT version_overrides || '|' || ifnull(icon_url, 'NULL') FROM sync_pack_mods").value(),
              "{}|NULL");
    // Only p2 is left, so no WHERE is needed. The defaults are read as one text: "not_installed",
    // "{}", "{}", then 0 for the shared folder and 0 for the update time.
    EXPECT_EQ(conn->query_text("SELECT state || settings || extra || use_shared_minecraft_folder || updated_at "
                               "FROM profiles").value(),
              "not_installed{}{}00");
}

// VACUUM INTO itself refuses a target that already has content, so replacing an older snapshot is
// work that vacuum_into has to do around it.
TEST(Db, VacuumIntoReplacesTheTargetAndNeedsAnOpenPool) {
    TempDir dir;
    Db holder;
    auto missing = state::db::vacuum_into(holder, dir / "snapshots" / "snap.db");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Other error: Cannot snapshot the database: it is not backed by a file");
    // The missing pool is noticed before anything is created: not even the target's folder
    // appears.
    EXPECT_FALSE(fs::exists(dir / "snapshots"));

    holder.replace(dir / "app.db", open_ok(dir / "app.db"));
    {
        // The insert commits on its own and the connection goes back at the end of the block, so
        // the snapshot taken afterwards has to contain the row.
        auto conn = state::db::pool_of(holder)->acquire().value();
        ASSERT_TRUE(conn->exec("INSERT INTO app_meta VALUES ('k', 'v')").has_value());
    }
    const auto target = dir / "snapshots" / "snap.db";
    write_file(target, "old snapshot that is not a database");
    ScopedCapture log;
    ASSERT_TRUE(state::db::vacuum_into(holder, target).has_value());
    EXPECT_TRUE(log->has("Wrote a database snapshot to \"" + target.string() + "\""));
    // That the target opens as a database and holds the row shows that the old text is gone;
    // read-only mode keeps the check from changing the snapshot.
    auto snap = Connection::open(target, Connection::Mode::ReadOnly).value();
    EXPECT_EQ(snap.query_text("SELECT value FROM app_meta WHERE key = 'k'").value(), "v");
}

// A watcher hears of a committed change to one of its tables once the connection that made it
// has gone back (a snapshot it starts then sees the change), whoever made it; reads, rolled
// back writes and other tables are not changes to it.
TEST(Db, WatchersHearOfCommittedChangesToTheirTablesOnceTheConnectionIsBack) {
    TempDir dir;
    Db holder;
    std::atomic<int> told = 0;
    // Registered while the holder has no pool yet: a watch belongs to the holder and has to reach
    // the pools put in afterwards.
    const auto id = holder.watch({"app_meta"}, [&] { ++told; });
    holder.replace(dir / "app.db", open_ok(dir / "app.db"));
    struct Case {
        std::string what;
        std::vector<std::string> statements;
        // Expected calls for one loan of a connection, not for each statement or transaction: two
        // committed transactions on one loan still count as 1.
        int told;
    };
    // The cases share one database and build on each other, so their order matters: the first
    // writes 'a', the second updates it and adds 'b', the third deletes 'b'.
    const std::vector<Case> cases = {
        {"a row written", {"INSERT INTO app_meta VALUES ('a', '1')"}, 1},
        {"rows changed in one transaction", {"BEGIN", "INSERT INTO app_meta VALUES ('b', '1')",
                                             "UPDATE app_meta SET value = '2' WHERE key = 'a'", "COMMIT"}, 1},
        {"two transactions on one connection", {"DELETE FROM app_meta WHERE key = 'b'",
                                                "INSERT INTO app_meta VALUES ('c', '1')"}, 1},
        {"a write rolled back", {"BEGIN", "INSERT INTO app_meta VALUES ('d', '1')", "ROLLBACK"}, 0},
        {"a statement that changes no row", {"DELETE FROM app_meta WHERE key = 'none'"}, 0},
        {"a read", {"SELECT * FROM app_meta"}, 0},
        {"another table", {"INSERT INTO sync_packs (id, name, created, updated) VALUES ('p', 'P', 0, 0)"}, 0},
    };
    for (const auto& c : cases) {
        told = 0;
        {
            auto conn = state::db::pool_of(holder)->acquire().value();
            for (const auto& sql : c.statements) ASSERT_TRUE(conn->exec(sql).has_value()) << c.what << ": " << sql;
            // A call made at the commit would come too early, since the connection that wrote is
            // still in use.
            EXPECT_EQ(told, 0) << c.what << ": not while the connection is lent";
        }
        // Read without any waiting, so the watcher must have been called by the time the loan's
        // end returns.
        EXPECT_EQ(told, c.told) << c.what;
    }

    // A pool put in later (the next start's) is watched too, until the watch ends.
    if (auto old = holder.replace(dir / "app.db", open_ok(dir / "app.db"))) old->close();
    // Zeroed after the switch of pools, so that just the insert below is counted.
    told = 0;
    // The borrowed connection is a temporary that goes back at the end of this expression, before
    // the count is read.
    ASSERT_TRUE(state::db::pool_of(holder)->acquire().value()->exec("INSERT INTO app_meta VALUES ('e', '1')"));
    EXPECT_EQ(told, 1);
    holder.unwatch(id);
    ASSERT_TRUE(state::db::pool_of(holder)->acquire().value()->exec("INSERT INTO app_meta VALUES ('f', '1')"));
    // Still 1 from the insert before: the second one, made after unwatch, was not reported.
    EXPECT_EQ(told, 1);
    // take() hands the pool out of the holder, so closing it is up to the caller.
    holder.take()->close();
}

TEST(Db, PoolLendsAtMostItsLimitAndServesWaitersInOrder) {
    TempDir dir;
    // This open creates and migrates the file; the two pools below are then built directly on it
    // with limits of their own.
    ASSERT_TRUE(state::db::open(dir / "app.db", true).has_value());
    auto pool = Pool::create(dir / "app.db", true, {.max_connections = 2, .acquire_timeout = std::chrono::milliseconds(50)});
    auto a = pool->acquire().value();
    auto b = pool->acquire().value();
    // With both connections lent out, the third request waits its 50 ms and fails. It must not
    // open a connection beyond the limit, which the count below confirms.
    auto c = pool->acquire();
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(pool->open_connections(), 2u);

    // The time limit has to outlast the queueing: up to 2000 pauses of 1 ms for each of three
    // waiters is about 6 s, under the 10 s given here.
    auto slow = Pool::create(dir / "app.db", true, {.max_connections = 1, .acquire_timeout = std::chrono::seconds(10)});
    // In an optional, so that the only connection can be given back at a chosen moment, once all
    // three waiters are queued.
    std::optional<state::db::PooledConnection> held = slow->acquire().value();
    std::vector<int> order;
    std::mutex mu;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            // The connection is still held while the number is noted. With a limit of one, the
            // next waiter cannot be served before that, so the list shows the order of serving and
            // not a race between threads.
            auto conn = slow->acquire();
            std::lock_guard lk(mu);
            order.push_back(i);
        });
        // Each waiter is queued before the next one arrives.
        for (int t = 0; t < 2000 && slow->waiting() < static_cast<std::size_t>(i + 1); ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(slow->waiting(), static_cast<std::size_t>(i + 1));
    }
    // Starts the chain: the first waiter gets this connection, and each one passes it on when its
    // thread's function ends.
    held.reset();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    slow->close();
    EXPECT_TRUE(slow->is_closed());
    // The threads have ended and given the connection back, so closing leaves none open.
    EXPECT_EQ(slow->open_connections(), 0u);
    EXPECT_FALSE(slow->acquire().has_value());
}

// The fallback has to be a working database, not just an open one: the journal mode is read back
// and a row is written at the end.
TEST(Db, InitAtFallsBackToTheRollbackJournalWhenWalCannotWork) {
    TempDir dir;
    const auto path = dir / "app.db";
    fs::create_directories(dir / "app.db-shm");  // no shared-memory index possible
    ScopedCapture log;
    auto pool = state::db::init_at(path);
    ASSERT_TRUE(pool.has_value()) << pool.error().message();
    auto warnings = log->messages(tandel_logging::Level::Warn);
    // Exactly two warnings in this order: why WAL failed, then which mode is used instead and
    // where. SQLite's own reason in the first is left open.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("Opening app.db with WAL failed: ", 0), 0u);
    EXPECT_EQ(warnings[1], "Opened app.db without WAL (journal=DELETE) at \"" + path.string() + "\"");
    auto conn = (*pool)->acquire().value();
    EXPECT_EQ(conn->query_text("PRAGMA journal_mode").value(), "delete");
    EXPECT_TRUE(conn->exec("INSERT INTO app_meta VALUES ('k', 'v')").has_value());
}

TEST(Db, InitAtGivesTheUnavailableTextWhenBothOpensFail) {
    TempDir dir;
    // The database's parent is a regular file, so no journal mode can help and the fallback fails
    // as well.
    write_file(dir / "file", "a file where a folder should be");
    const auto path = dir / "file" / "app.db";
    ScopedCapture log;
    auto pool = state::db::init_at(path);
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind(), ErrorKind::DatabaseUnavailable);
    // Both attempts fail with the same words, so the text for the player has them once, while the
    // log line below keeps the reason of each attempt.
    EXPECT_EQ(pool.error().message(),
              "Its database could not be opened:\n" + path.string() +
                  "\nunable to open database file\n\nYour profiles are safe. Nothing has been deleted.\n\n"
                  "First try this:\nClose any other RivedOvuzod Launcher, and pause OneDrive if it syncs this folder. "
                  "Then start again.");
    EXPECT_EQ(log->count("Could not open app.db at \"" + path.string() +
                         "\" (WAL: unable to open database file | journal=DELETE: unable to open database file)"),
              1);
}

TEST(Db, TheUnavailableTextShowsBothErrorsOnlyWhenTheyDiffer) {
    const std::string tail =
        "\n\nYour profiles are safe. Nothing has been deleted.\n\nFirst try this:\n"
        "Close any other RivedOvuzod Launcher, and pause OneDrive if it syncs this folder. Then start again.";
    // Equal errors are merged to a single line; two different ones are both shown, the first
    // open's before the fallback's.
    EXPECT_EQ(state::db::unavailable_text("/d/app.db", "E", "E"), "Its database could not be opened:\n/d/app.db\nE" + tail);
    EXPECT_EQ(state::db::unavailable_text("/d/app.db", "E1", "E2"),
              "Its database could not be opened:\n/d/app.db\nE1\nE2" + tail);
}

TEST(Db, AFileThatIsNotSqliteIsReportedAndLeftAlone) {
    TempDir dir;
    const auto path = dir / "app.db";
    // The content matters: SQLite takes a file of zero bytes for a new, empty database, whereas
    // these bytes lack its header and are refused.
    const std::string junk(4096, 'x');
    write_file(path, junk);
    auto pool = state::db::init_at(path);
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind(), ErrorKind::DatabaseUnavailable);
    EXPECT_NE(pool.error().message().find("\nfile is not a database\n"), std::string::npos) << pool.error().message();
    // Byte for byte as written, so no attempt to open it has put a header or a schema over the
    // player's file.
    EXPECT_EQ(read_file(path), junk);
}

// Pools are compared by identity: the same path must give back the very same pool, so that
// connections and handles already in use stay valid, and a new path must give another.
TEST(Db, OpenOrReopenKeepsThePoolForTheSamePathAndClosesTheOldOne) {
    TempDir dir;
    Db holder;
    ScopedCapture log;
    ASSERT_TRUE(state::db::open_or_reopen_at(holder, dir / "a" / "app.db").has_value());
    // This handle outlives the holder's change of path, which lets the old pool be asked below
    // whether it was closed.
    auto first = state::db::pool_of(holder);
    ASSERT_TRUE(state::db::open_or_reopen_at(holder, dir / "a" / "app.db").has_value());
    EXPECT_EQ(state::db::pool_of(holder), first);
    ASSERT_TRUE(state::db::open_or_reopen_at(holder, dir / "b" / "app.db").has_value());
    EXPECT_NE(state::db::pool_of(holder), first);
    EXPECT_TRUE(first->is_closed());
    EXPECT_EQ(holder.path(), dir / "b" / "app.db");
    // Once in three calls: neither the first open nor the repeated one for the same path has a
    // pool to close.
    EXPECT_EQ(log->count("Closed the previous app.db pool"), 1);

    // A file stands where the folder should be created, so the call fails before it gets to the
    // database. The system's reason after the prefix is left open.
    write_file(dir / "c", "file");
    auto blocked = state::db::open_or_reopen_at(holder, dir / "c" / "app.db");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().message().rfind("Other error: Could not create the database directory " +
                                                  (dir / "c").string() + ": ",
                                              0),
              0u);
}

// The main file and its "-wal" and "-shm" companions have to travel together: committed rows may
// be in the log alone, and a main file parted from it would lose them.
TEST(Db, AdoptionMovesTheWholeSetOrNothing) {
    struct Case {
        const char* name;
        // Suffixes added to the database's name; "" is the main file.
        std::vector<std::string> legacy_files;
        bool target_present;
        // Puts a folder with a file in it at the target's "-wal" name, which a rename cannot
        // replace.
        bool blocked_wal_target;
        std::vector<std::string> expect_in_target;
        bool adopted;
    };
    // In the last case nothing may arrive: a main file already moved has to go back when its log
    // cannot follow.
    const std::vector<Case> cases = {
        {"only the main file", {""}, false, false, {""}, true},
        {"with both companions", {"", "-wal", "-shm"}, false, false, {"", "-wal", "-shm"}, true},
        {"target already present", {"", "-wal", "-shm"}, true, false, {""}, false},
        {"a move fails", {"", "-wal", "-shm"}, false, true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto legacy = dir / "games" / "app.db";
        const auto target = dir / "root" / "meta" / "app.db";
        for (const auto& s : c.legacy_files) write_file(fs::path(legacy.string() + s), "legacy" + s);
        if (c.target_present) write_file(target, "current");
        if (c.blocked_wal_target) write_file(fs::path(target.string() + "-wal") / "inside", "x");
        ScopedCapture log;
        state::db::adopt_database(legacy, target);
        for (const auto& s : {std::string(), std::string("-wal"), std::string("-shm")}) {
            bool want_in_target = std::find(c.expect_in_target.begin(), c.expect_in_target.end(), s) != c.expect_in_target.end();
            bool had = std::find(c.legacy_files.begin(), c.legacy_files.end(), s) != c.legacy_files.end();
            // A database already at the target wins, and the other set stays complete where it
            // was.
            if (c.target_present) {
                EXPECT_EQ(fs::exists(fs::path(legacy.string() + s)), had) << s;
                continue;
            }
            // Moved and not copied: the content is at the target and the old name is gone.
            if (want_in_target) {
                EXPECT_EQ(read_file(fs::path(target.string() + s)), "legacy" + s);
                EXPECT_FALSE(fs::exists(fs::path(legacy.string() + s)));
            } else if (had) {
                // After the failed move, each file is at its old place with its old content.
                EXPECT_EQ(read_file(fs::path(legacy.string() + s)), "legacy" + s) << s;
            }
        }
        if (c.target_present) {
            EXPECT_EQ(read_file(target), "current");
        }
        if (c.blocked_wal_target) {
            EXPECT_FALSE(fs::exists(target));
            EXPECT_EQ(log->count("Could not move \"" + legacy.string() + "-wal\" to \"" + target.string() + "-wal\": "), 1);
        }
        // The message must appear for a finished adoption and be absent otherwise, so a set moved
        // back is not reported as adopted.
        EXPECT_EQ(log->has("Adopted the database from \"" + legacy.string() + "\" into \"" + target.string() + "\""),
                  c.adopted);
    }
}

// The reset of a damaged database that is still open (its profile table gone), another
// connection keeping its write-ahead log with the last committed rows: the holder's pool is
// closed, the set moves aside under the time, and the main file set aside alone holds every
// committed row.
TEST(Db, TheResetClosesThePoolAndSetsTheSetAsideWithItsCommittedRowsInTheMainFile) {
    TempDir dir;
    const auto path = dir / "meta" / "app.db";
    Db holder;
    ASSERT_TRUE(state::db::open_or_reopen_at(holder, path).has_value());
    auto pool = state::db::pool_of(holder);
    // A connection of its own that has read the database keeps the log file alive: the pool's
    // last connection does not fold it into the main file as it closes.
    auto keep = Connection::open(path).value();
    ASSERT_TRUE(keep.query_int64("SELECT COUNT(*) FROM app_meta").has_value());
    {
        auto conn = pool->acquire().value();
        // Moves everything so far into the main file and empties the log. What follows stays in
        // the log, while the app_meta table is already in the main file, so the query on the copy
        // below finds a table without the row instead of failing.
        ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
        // Foreign keys are switched off so that the tables can be dropped without the checks and
        // deletes that go with them. Without its profiles table the database counts as damaged; a
        // sound one would be left in place by the reset.
        ASSERT_TRUE(conn->exec("PRAGMA foreign_keys = OFF; DROP TABLE profile_mods; DROP TABLE profile_sync_packs; "
                               "DROP TABLE profile_sync_mod_exclusions; DROP TABLE profile_disabled_tandel_mods; "
                               "DROP TABLE profiles")
                        .has_value());
        ASSERT_TRUE(conn->exec("INSERT INTO app_meta VALUES ('committed', 'yes')").has_value());
    }
    // The main file alone, before the reset: without the row, which only the log holds.
    const auto alone = [&](const fs::path& main, const char* name) {
        // The copy gets a name of its own and no "-wal" beside it, so SQLite sees just what the
        // main file holds.
        fs::create_directories(dir / "alone");
        fs::copy_file(main, dir / "alone" / name);
        auto conn = Connection::open(dir / "alone" / name).value();
        return conn.query_text("SELECT value FROM app_meta WHERE key = 'committed'").value();
    };
    // Checks the setup: if the row were in the main file already, finding it there after the reset
    // would prove nothing.
    ASSERT_EQ(alone(path, "before.db"), std::nullopt) << "the row is not in the log only";
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    ScopedCapture log;
    auto reset = state::db::reset_database_at(path, &holder, dir / "meta" / "backups" / "db", t);
    ASSERT_TRUE(reset.has_value()) << reset.error().message();
    ASSERT_EQ(reset->aside, dir / "meta" / "app.db.broken.1700000000");
    // The backup folder was never filled, so there is nothing to restore and no database is left
    // at the path.
    EXPECT_EQ(reset->restored_from, std::nullopt);
    EXPECT_TRUE(pool->is_closed());
    EXPECT_EQ(state::db::pool_of(holder), nullptr);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    EXPECT_EQ(log->count("Moved the unusable database aside to \"" + reset->aside->string() + "\""), 1);
    // The row was in the log alone before, so the reset must have folded the log into the main
    // file on the way.
    EXPECT_EQ(alone(*reset->aside, "aside.db"), "yes");
}

// The reset by what the database is: each row lays a database out beside a snapshot (or none),
// resets it and says what stays, what goes aside and what is in its place then. A database that
// is not damaged is never moved; nothing the reset found is lost; no record nor copy is left.
TEST(Db, TheResetKeepsWhatIsNotDamagedAndReplacesTheRestWithTheNewestSnapshot) {
    // The states a database is brought into before the reset. Some are made by SQL while it is
    // open, the others by changing the file after it is closed.
    enum class Lay { Sound, Pending, HeaderDestroyed, NoProfileTable, HalfApplied, Unappliable, EmptyFile, Missing, Folder };
    struct Case {
        const char* name;
        Lay lay;
        bool snapshot;
        // What examine_database must report before the reset runs.
        state::db::Health health;
        bool aside;     // the found set moved aside
        const char* now;  // what app.db holds after the reset: "live", "snapshot", or "" for none
    };
    using H = state::db::Health;
    // An empty file is treated by what could replace it: with a snapshot it goes aside, without
    // one it stays, which the last column calls "empty". A missing database has nothing to set
    // aside but still gets the snapshot.
    const Case cases[] = {
        {"sound, with a snapshot", Lay::Sound, true, H::Sound, false, "live"},
        {"sound, a migration still to apply", Lay::Pending, true, H::Sound, false, "live"},
        {"header destroyed, with a snapshot", Lay::HeaderDestroyed, true, H::Damaged, true, "snapshot"},
        {"header destroyed, no snapshot", Lay::HeaderDestroyed, false, H::Damaged, true, ""},
        {"no profile table", Lay::NoProfileTable, true, H::Damaged, true, "snapshot"},
        {"a migration half applied", Lay::HalfApplied, true, H::Damaged, true, "snapshot"},
        {"a migration that cannot be applied", Lay::Unappliable, true, H::Damaged, true, "snapshot"},
        {"an empty file, with a snapshot", Lay::EmptyFile, true, H::Empty, true, "snapshot"},
        {"an empty file, no snapshot", Lay::EmptyFile, false, H::Empty, false, "empty"},
        {"missing, with a snapshot", Lay::Missing, true, H::Missing, false, "snapshot"},
        {"a folder at its name", Lay::Folder, true, H::Damaged, true, "snapshot"},
    };
    // Fixes the name of the set moved aside; it lies 1000 seconds after the time in the snapshot's
    // name.
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "meta" / "app.db";
        const fs::path snapshots = dir / "meta" / "backups" / "db";
        {
            Db holder;
            ASSERT_TRUE(state::db::open_or_reopen_at(holder, path).has_value());
            // Borrows a connection for one call and gives it back, so none is still lent when the
            // snapshot is taken or the pool is closed.
            auto exec = [&](const char* sql) {
                auto conn = state::db::pool_of(holder)->acquire().value();
                ASSERT_TRUE(conn->exec(sql).has_value()) << sql;
            };
            exec("INSERT INTO app_meta VALUES ('which', 'snapshot')");
            if (c.snapshot) ASSERT_TRUE(state::db::vacuum_into(holder, snapshots / "app.db.1699999000.recent").has_value());
            // The same row now differs between the database and the snapshot, so its value tells
            // at the end which of the two is in place.
            exec("UPDATE app_meta SET value = 'live' WHERE key = 'which'");
            if (c.lay == Lay::NoProfileTable)
                exec("PRAGMA foreign_keys = OFF; DROP TABLE profile_mods; DROP TABLE profile_sync_packs; "
                     "DROP TABLE profile_sync_mod_exclusions; DROP TABLE profile_disabled_tandel_mods; DROP TABLE profiles");
            if (c.lay == Lay::HalfApplied) exec("UPDATE schema_migrations SET success = 0 WHERE version = 5");
            // Not recorded: applied again at the next open. Its table gone, it applies; its table
            // there, it cannot.
            if (c.lay == Lay::Pending) exec("DELETE FROM schema_migrations WHERE version = 5; DROP TABLE profile_sync_mod_exclusions");
            if (c.lay == Lay::Unappliable) exec("DELETE FROM schema_migrations WHERE version = 5");
            // Closing the last connection folds the log into the main file. The steps below change
            // or read that file alone, so it has to be complete by then.
            holder.take()->close();
        }
        switch (c.lay) {
            case Lay::HeaderDestroyed: state_test::destroy_header(path); break;
            case Lay::EmptyFile: fs::resize_file(path, 0); break;
            case Lay::Missing: fs::remove(path); break;
            case Lay::Folder: fs::remove(path); write_file(path / "inside", "x"); break;
            default: break;
        }
        // Kept to compare with what is set aside. It stays empty for a missing file and for a
        // folder, whose content is checked through the file inside it.
        const std::string found = fs::is_regular_file(path) ? read_file(path) : std::string();
        EXPECT_EQ(state::db::examine_database(path).health, c.health) << state::db::examine_database(path).why;

        auto reset = state::db::reset_database_at(path, nullptr, snapshots, t);
        ASSERT_TRUE(reset.has_value()) << reset.error().message();
        EXPECT_EQ(reset->aside.has_value(), c.aside);
        // A restore is reported exactly when the snapshot is what ends up in place, so not for a
        // sound database that has a snapshot beside it.
        EXPECT_EQ(reset->restored_from.has_value(), std::string(c.now) == "snapshot");
        if (reset->aside) {
            EXPECT_EQ(*reset->aside, dir / "meta" / "app.db.broken.1700000000");
            if (c.lay == Lay::Folder) EXPECT_EQ(read_file(*reset->aside / "inside"), "x");
            else EXPECT_EQ(read_file(*reset->aside), found) << "the set aside is what was found";
        }
        const std::string now = c.now;
        if (now.empty()) {
            EXPECT_FALSE(fs::exists(path));
        } else if (now == "empty") {
            EXPECT_EQ(fs::file_size(path), 0u);
        } else {
            // Read-only, so that looking at the result neither creates nor migrates anything.
            auto conn = Connection::open(path, Connection::Mode::ReadOnly).value();
            EXPECT_EQ(conn.query_text("SELECT value FROM app_meta WHERE key = 'which'").value(), now);
        }
        EXPECT_FALSE(fs::exists(path.string() + ".reset"));
        EXPECT_FALSE(fs::exists(path.string() + ".restoring"));
        if (c.snapshot) EXPECT_TRUE(fs::exists(snapshots / "app.db.1699999000.recent")) << "the snapshot stays";
    }
}

// Sets or clears the immutable flag of `p` (a file that cannot be renamed, even by root); false
// where the file system or the user cannot.
bool set_immutable(const fs::path& p, bool on) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first, so that one bit can be changed and the others written back
    // as they were.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // Skipped when the read failed: flags would then still be built from 0, and writing them would
    // clear the file's other flags.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// A damaged set with companions (files that are no database at all, no snapshot to restore):
// set aside whole under the time, never over another file, and a move that fails is undone.
TEST(Db, TheResetSetsTheSetAsideNeverOverAnotherFileAndUndoesAFailedMove) {
    TempDir dir;
    const auto path = dir / "app.db";
    const auto snapshots = dir / "backups" / "db";
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(42));
    // Each reset below goes through this check, the failing one included: an undone reset must not
    // leave its record for the next start to act on.
    const auto reset = [&](std::chrono::system_clock::time_point now) {
        auto done = state::db::reset_database_at(path, nullptr, snapshots, now);
        EXPECT_FALSE(fs::exists(path.string() + ".reset")) << "the reset's record stays";
        return done;
    };
    write_file(path, "main");
    write_file(path.string() + "-wal", "wal");
    {
        auto moved = reset(t);
        ASSERT_TRUE(moved.has_value()) << moved.error().message();
        EXPECT_EQ(moved->aside, dir / "app.db.broken.42");
        EXPECT_EQ(read_file(dir / "app.db.broken.42"), "main");
        EXPECT_EQ(read_file(dir / "app.db.broken.42-wal"), "wal");
        EXPECT_FALSE(fs::exists(path));
    }
    // In the same second again, and with a later second's companion name taken: the next free
    // second, nothing replaced.
    write_file(path, "second");
    // Blocks second 43 by a companion's name alone. The set being moved has no log this time, yet
    // the whole second has to be passed over, or the old "-wal" would seem to belong to the new
    // main file.
    write_file(dir / "app.db.broken.43-wal" / "inside", "x");
    {
        auto moved = reset(t);
        ASSERT_TRUE(moved.has_value()) << moved.error().message();
        // 42 is taken by the first set and 43 by the folder, so 44 is the first second with its
        // names free.
        EXPECT_EQ(moved->aside, dir / "app.db.broken.44");
        EXPECT_EQ(read_file(dir / "app.db.broken.44"), "second");
        EXPECT_EQ(read_file(dir / "app.db.broken.42"), "main");
        EXPECT_EQ(read_file(dir / "app.db.broken.43-wal" / "inside"), "x");
    }

    write_file(path, "main");
    write_file(path.string() + "-wal", "wal");
    // An immutable file cannot be renamed, which makes the move of the log fail. Setting the flag
    // needs rights and a file system that not every machine offers; the checks above have run by
    // then.
    if (!set_immutable(path.string() + "-wal", true)) GTEST_SKIP() << "no file here can be made immutable";
    auto failed = reset(t + std::chrono::seconds(3));
    // Cleared before the first assertion that can end the test, since an immutable file could not
    // be deleted with the temporary folder.
    set_immutable(path.string() + "-wal", false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::DatabaseUnavailable);
    const auto text = failed.error().message();
    // The message names the file that would not move, here the log and not the database itself.
    EXPECT_EQ(text.rfind("The database could not be moved aside:\n\n" + path.string() + "-wal\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n\nThis almost always means another RivedOvuzod Launcher is still running. Close it and try again."),
              std::string::npos);
    EXPECT_EQ(read_file(path), "main");  // moved back
    EXPECT_EQ(read_file(path.string() + "-wal"), "wal");
    // 42 + 3 = 45 was free, so this is the name the failed reset would have used; nothing may
    // remain there.
    EXPECT_FALSE(fs::exists(dir / "app.db.broken.45"));
}

}  // namespace
