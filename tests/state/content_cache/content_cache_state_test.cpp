// The content cache over a real "app.db" made by the real migrations: reads by id or alias
// without regard to case, negative and undecodable rows, expiry arithmetic, per-key fetch
// locks, file hashes, the start-up upkeep and its failures.
#include "state/content_cache/content_cache_state.hpp"

#include <fstream>
#include <future>
#include <latch>
#include <limits>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "state/content_cache/content_cache_fixture.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"
#include "utils/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state::CacheEntry;
using state::ContentCacheManager;
using state::FileHashEntry;
using state_test::ScopedCapture;
using utils::sqlite::testing::StatementSpy;
using Level = tandel_logging::Level;

// The sample value most tests store. Both fields are required, so a text that lacks one or holds
// the wrong type does not decode, and the defaulted equality lets a whole value be compared at
// once.
struct Item {
    std::string name;
    std::uint32_t n = 0;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("name", &Item::name), jr::required("n", &Item::n)};
    }
    static constexpr std::string_view json_name = "Item";
    bool operator==(const Item&) const = default;
};

using Cache = state_test::ContentCacheOnDisk;

// Only Warn lines are taken, so Debug and other lines cannot disturb the tests that compare the
// whole list of warnings.
std::vector<std::string> warnings(ScopedCapture& log) { return log->messages(Level::Warn); }

// With a start position of 0, rfind can match only at the front of the line, so this is a
// starts-with test and not a search within the text.
bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(ContentCache, ExpiryIsNowPlusTtlCappedAndFreshOnlyBeforeIt) {
    Cache c;
    auto& cache = c.cache();
    // The expected expiries are exact sums on this one reading, so they hold only while the
    // fixture's clock stands still between here and the writes. Tests that need time to pass call
    // advance on it.
    const std::uint64_t now = c.now();
    struct Case {
        const char* id;
        std::uint64_t ttl;
        std::uint64_t expires;
        bool fresh;
    };
    // With a ttl of 0 the expiry equals now and is already stale, while 1 ms more is fresh. The
    // largest unsigned ttl would wrap round to now - 1 if simply added, so the sum has to
    // saturate. The last case does not overflow 64 unsigned bits but passes kNeverExpires, and is
    // cut down to it.
    const Case cases[] = {
        {"equal", 0, now, false},
        {"one-later", 1, now + 1, true},
        {"saturated", std::numeric_limits<std::uint64_t>::max(), state::kNeverExpires, true},
        {"capped", state::kNeverExpires - 1, state::kNeverExpires, true},
    };
    for (const auto& k : cases) cache.put_entry<Item>("t", k.id, std::nullopt, Item{k.id, 1}, k.ttl);
    // The ttl is unsigned, so a negative expiry is written by hand. It must read as 0, which is
    // long stale, and not wrap to a huge unsigned number that would look fresh for ever. The value
    // itself is still served.
    c.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('negative', 't', NULL, "
          "'{\"name\":\"n\",\"n\":2}', -5)");

    auto got = cache.get_entries<Item>("t", {"equal", "one-later", "saturated", "capped", "negative"});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.id);
        ASSERT_TRUE(got.contains(k.id));
        EXPECT_EQ(got[k.id].expires, k.expires);
        EXPECT_EQ(state::is_fresh(got[k.id].expires, now), k.fresh);
    }
    // SQLite integers are signed 64-bit numbers, so the cap has to be the largest of those for the
    // column to hold it.
    EXPECT_EQ(c.query("SELECT expires FROM cache WHERE id = 'saturated'"), 9223372036854775807LL);
    ASSERT_TRUE(got.contains("negative"));
    EXPECT_EQ(got["negative"].expires, 0u);
    EXPECT_EQ(got["negative"].value, (Item{"n", 2}));
}

// One stored row answers two spellings, and the result is keyed by the text that was asked for.
// The map therefore has "ABC" and "aBc" but no "abc", although that is how the row is stored.
TEST(ContentCache, KeysMatchIdOrAliasWithoutCaseAndKeepTheCallersSpelling) {
    Cache c;
    auto& cache = c.cache();
    cache.put_entry<Item>("by_id", "abc", std::nullopt, Item{"stored by id", 1}, 60'000);
    // Here "abc" is the alias and the id is "P-1", so the same keys as above can reach this row
    // only through the alias.
    cache.put_entry<Item>("by_alias", "P-1", "abc", Item{"stored by alias", 2}, 60'000);

    for (const char* type : {"by_id", "by_alias"}) {
        SCOPED_TRACE(type);
        auto got = cache.get_entries<Item>(type, {"ABC", "aBc", "missing"});
        EXPECT_EQ(got.size(), 2u);
        ASSERT_TRUE(got.contains("ABC"));
        ASSERT_TRUE(got.contains("aBc"));
        EXPECT_EQ(got["ABC"].value, got["aBc"].value);
        EXPECT_FALSE(got.contains("abc"));
        EXPECT_FALSE(got.contains("missing"));
    }
    EXPECT_EQ(cache.get_entry<Item>("by_alias", "ABC")->value->name, "stored by alias");
    EXPECT_FALSE(cache.get_entry<Item>("by_id", "P-1").has_value());  // data types stay apart
}

TEST(ContentCache, NegativeUndecodableReplacedAndEvictedRows) {
    Cache c;
    ScopedCapture log;
    auto& cache = c.cache();

    // A negative entry is an entry without value, not a miss.
    cache.put_entry<Item>("t", "gone", std::nullopt, std::nullopt, 60'000);
    auto got = cache.get_entries<Item>("t", {"gone", "never-asked"});
    ASSERT_TRUE(got.contains("gone"));
    EXPECT_FALSE(got["gone"].value.has_value());
    EXPECT_FALSE(got.contains("never-asked"));
    EXPECT_EQ(c.query("SELECT count(*) FROM cache WHERE id = 'gone' AND data IS NULL"), 1);

    // A row that does not read as the value type is never served and is deleted.
    c.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('bad', 't', NULL, '{\"name\":5}', 99)");
    // The name is a number where text is required, so decoding fails. The sound negative row asked
    // for in the same call must still come back: one bad row does not spoil the others.
    got = cache.get_entries<Item>("t", {"bad", "gone"});
    EXPECT_FALSE(got.contains("bad"));
    EXPECT_TRUE(got.contains("gone"));
    EXPECT_EQ(c.rows("id = 'bad'"), 0);
    EXPECT_TRUE(has_prefix(log->messages(Level::Debug), "Dropping undeserializable 't' row bad: invalid type: integer `5`"));

    // A second write of one (id, data type) replaces the first.
    cache.put_entry<Item>("t", "x", std::nullopt, Item{"first", 1}, 10);
    // Moving the clock tells the two expiries apart: from a start T the first write gives T + 10
    // and the second T + 5 + 20 = T + 25. The check against now + 20 thus proves that the ttl
    // counts from the second write.
    c.clock().advance(5ms);
    // The id is spelt in the other case on purpose: the replacement works because the unique key
    // of id and data type ignores case.
    cache.put_entry<Item>("t", "X", std::nullopt, Item{"second", 2}, 20);
    EXPECT_EQ(c.rows("data_type = 't' AND id = 'x'"), 1);
    auto x = cache.get_entry<Item>("t", "x");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->value, (Item{"second", 2}));
    EXPECT_EQ(x->expires, c.now() + 20);

    // A row whose alias another row takes is evicted.
    cache.put_entry<Item>("modrinth_project", "p1", "slug", Item{"old", 1}, 60'000);
    // Data type and alias together are unique, and the write is an INSERT OR REPLACE, so taking
    // "slug" for p2 deletes the row of p1. Rows without alias do not evict one another, since
    // SQLite treats NULLs as distinct in a unique index.
    cache.put_entry<Item>("modrinth_project", "p2", "slug", Item{"new", 2}, 60'000);
    EXPECT_EQ(c.rows("data_type = 'modrinth_project'"), 1);
    EXPECT_FALSE(cache.get_entry<Item>("modrinth_project", "p1").has_value());
    EXPECT_EQ(cache.get_entry<Item>("modrinth_project", "SLUG")->value->name, "new");
    // Replacing, evicting and dropping a bad row are normal work for a cache, so none of them may
    // reach the Warn level.
    EXPECT_TRUE(warnings(log).empty());
}

TEST(ContentCache, WithoutDatabaseReadsMissAndWritesDoNothingSilently) {
    Cache c(false);
    ScopedCapture log;
    // The spy must exist before the first call, because the test claims that no statement is even
    // attempted.
    StatementSpy spy;
    auto& cache = c.cache();
    cache.put_entry<Item>("t", "a", std::nullopt, Item{"a", 1}, 1000);
    cache.put_file_hashes({{"/x", FileHashEntry{1, 2, "s"}}});
    EXPECT_TRUE(cache.get_entries<Item>("t", {"a"}).empty());
    EXPECT_FALSE(cache.get_entry<Item>("t", "a").has_value());
    EXPECT_TRUE(cache.get_file_hashes({"/x"}).empty());
    cache.delete_ids("t", {"a"});
    // Without a database these two succeed with a count of 0 and do not return an error, so a
    // caller needs no special case.
    EXPECT_EQ(cache.delete_expired(state::kSweepAgeMs).value(), 0u);
    EXPECT_EQ(cache.prune_missing_files().value(), 0u);
    EXPECT_EQ(spy.count(), 0u);
    EXPECT_TRUE(log->lines().empty());
}

TEST(ContentCache, OneQueryServesAllKeysThroughTheIdAndAliasIndexes) {
    Cache c;
    auto& cache = c.cache();
    {
        StatementSpy spy;
        // An empty key list or an empty batch returns before a statement is made, which the count
        // of 0 shows.
        EXPECT_TRUE(cache.get_entries<Item>("t", {}).empty());
        cache.put_entries<Item>("t", {});
        EXPECT_EQ(spy.count(), 0u);
    }
    // Rows without alias, the common case, and the connection's own measuring on close.
    std::vector<state::Row2Write<Item>> rows;
    // Enough rows for the statistics to matter: with 300 rows of one type and no alias, a planner
    // that trusts its numbers could turn to another index or a scan, so the plan is checked with
    // them in place.
    for (int i = 0; i < 300; ++i) rows.push_back({"id" + std::to_string(i), std::nullopt, Item{"x", 1}, 1000});
    cache.put_entries("t", rows);
    // This makes SQLite write its measurements to sqlite_stat1, which the planner then uses for
    // its choice.
    c.sql("PRAGMA optimize");

    StatementSpy spy;
    EXPECT_EQ(cache.get_entries<Item>("t", {"ID1", "id2", "nope"}).size(), 2u);
    // One statement of the cache (the pool checks a lent connection with a statement of its own).
    ASSERT_EQ(spy.count_starting_with("SELECT id, alias, data, expires FROM cache"), 1u);
    ASSERT_EQ(spy.count() - spy.count_starting_with("SELECT 1"), 1u) << spy.count();
    std::string read;
    // The text is taken from the spy, so the plan examined below is that of the statement the
    // cache really runs and not of a copy that could drift away from it.
    for (const auto& text : spy.texts())
        if (text.starts_with("SELECT id")) read = text;

    // EXPLAIN QUERY PLAN describes the statement without running it, and column 3 of its rows is
    // the readable detail. The whole key list goes into the second parameter as one JSON array.
    auto expect_key_searches = [&](utils::sqlite::Connection& conn) {
        auto stmt = conn.prepare("EXPLAIN QUERY PLAN " + read).value();
        ASSERT_TRUE(stmt.bind(1, "t"));
        ASSERT_TRUE(stmt.bind(2, R"(["a","b"])"));
        std::string plan;
        while (stmt.step().value()) plan += stmt.column_text(3) + "\n";
        // An autoindex is the one SQLite makes for a primary key or unique constraint. The plan
        // must show a search on both columns of the id index and another on both columns of the
        // alias index, or a lookup would read far more rows than were asked for.
        EXPECT_NE(plan.find("SEARCH cache USING INDEX sqlite_autoindex_cache_1 (id=? AND data_type=?)"),
                  std::string::npos)
            << plan;
        EXPECT_NE(plan.find("SEARCH cache USING INDEX sqlite_autoindex_cache_2 (data_type=? AND alias=?)"),
                  std::string::npos)
            << plan;
    };
    // Every connection of the pool at once: the one that migrated and wrote the statistics
    // and ones opened after it; then the same on the file opened again.
    auto every_connection = [&](const state::db::PoolHandle& pool) {
        // The three connections are held together. Were each given back before the next was asked
        // for, the pool could lend the same one three times and the others would go unchecked.
        std::vector<state::db::PooledConnection> held;
        for (int i = 0; i < 3; ++i) held.push_back(pool->acquire().value());
        for (auto& conn : held) {
            // The address difference is the position in the vector, so a failure names connection
            // 0, 1 or 2.
            SCOPED_TRACE(&conn - held.data());
            expect_key_searches(conn.get());
        }
    };
    {
        SCOPED_TRACE("freshly opened");
        every_connection(c.cache().pool());
    }
    c.reopen();
    {
        SCOPED_TRACE("reopened");
        every_connection(c.cache().pool());
        // SQLite keeps one statistics row for each index here, and the cache table has three, so
        // the measurements outlived the reopening.
        EXPECT_EQ(c.query("SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'cache'"), 3);
        // The count of five shows that opening an existing file does not record a migration a
        // second time.
        EXPECT_EQ(c.query("SELECT count(*) FROM schema_migrations"), 5);
    }
}

// Each case starts from a new cache holding the single row "a", breaks something, does one
// operation and expects one exact warning. No operation reports the failure to its caller, so the
// log is the only sign of it.
TEST(ContentCache, SqlFailuresOnlyWarnAndTheCallerSeesMissesOrNothing) {
    struct Case {
        const char* name;
        std::function<void(Cache&, StatementSpy&)> arrange;
        std::function<void(ContentCacheManager&)> act;
        const char* warning;
        // After the failed commit or insert, 1 means that only the row stored beforehand is there
        // and the new one was not kept. After the failed delete it means that the row is still
        // present.
        std::int64_t rows_after;  // rows of type 'x' (-1: the table is gone)
    };
    const std::vector<Case> cases = {
        {"table dropped before a read", [](Cache& c, StatementSpy&) { c.sql("DROP TABLE cache"); },
         [](ContentCacheManager& m) { EXPECT_TRUE(m.get_entries<Item>("x", {"a"}).empty()); },
         "Cache read for 'x' failed: Database error: no such table: cache", -1},
        {"failing commit", [](Cache&, StatementSpy& spy) { spy.fail_when("COMMIT", "disk I/O error"); },
         [](ContentCacheManager& m) { m.put_entry<Item>("x", "b", std::nullopt, Item{"b", 2}, 1000); },
         "Cache write for 'x' could not commit: Database error: disk I/O error", 1},
        {"failing delete", [](Cache&, StatementSpy& spy) { spy.fail_when("DELETE FROM cache", "database is locked"); },
         [](ContentCacheManager& m) { m.delete_ids("x", {"a"}); },
         "Could not delete 'x' rows: Database error: database is locked", 1},
        {"failing insert", [](Cache&, StatementSpy& spy) { spy.fail_when("INSERT OR REPLACE", "no more room"); },
         [](ContentCacheManager& m) { m.put_entry<Item>("x", "c", std::nullopt, Item{"c", 3}, 1000); },
         "Cache write for 'x' entry c failed: Database error: no more room", 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Cache c;
        c.cache().put_entry<Item>("x", "a", std::nullopt, Item{"a", 1}, 1000);
        // The capture begins after the first write, so the list compared below belongs to the
        // broken operation alone.
        ScopedCapture log;
        {
            // The spy goes out of scope before the rows are counted, so its injected failures
            // cannot touch that count.
            StatementSpy spy;
            k.arrange(c, spy);
            k.act(c.cache());
        }
        EXPECT_EQ(warnings(log), std::vector<std::string>{k.warning});
        // With the table dropped a count would itself fail, so that case is left out.
        if (k.rows_after >= 0) {
            EXPECT_EQ(c.rows("data_type = 'x'"), k.rows_after);
        }
    }
}

TEST(ContentCache, ProjectFetchLocksSerialiseOneKeyAndNotTwo) {
    Cache c;
    auto& cache = c.cache();
    auto& rt = utils::Runtime::global();

    // One key: the second holder enters only after the first left.
    std::mutex mu;
    std::vector<std::string> events;
    auto note = [&](std::string e) {
        std::lock_guard lk(mu);
        events.push_back(std::move(e));
    };
    // The latches fix the order: the second task is not started before the first holds the lock,
    // and the first does not let go before it is told to. The second task signals just before it
    // asks, since the asking itself blocks.
    std::latch first_holds(1), second_asks(1), release_first(1);
    auto first = rt.spawn([&] {
        auto guard = cache.project_fetch_lock("versions:p");
        note("first in");
        first_holds.count_down();
        release_first.wait();
        // This is noted while the guard is still alive, as the guard ends with the lambda. "second
        // in" can therefore never come before it if the lock works.
        note("first out");
    });
    first_holds.wait();
    auto second = rt.spawn([&] {
        second_asks.count_down();
        auto guard = cache.project_fetch_lock("versions:p");
        note("second in");
    });
    second_asks.wait();
    // Another key is not held up by the first holder.
    auto other = std::async(std::launch::async, [&] { auto guard = cache.project_fetch_lock("versions:q"); });
    // This is an EXPECT because an ASSERT would return from the test here, with the first task
    // still waiting for a release that would never come. The time limit turns a lock shared
    // between keys into a failure and not a hang.
    EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
    release_first.count_down();
    ASSERT_TRUE(first.join());
    ASSERT_TRUE(second.join());
    EXPECT_EQ(events, (std::vector<std::string>{"first in", "first out", "second in"}));

    // A guard moved into another task is released when that task drops it.
    auto box = std::make_shared<std::optional<ContentCacheManager::FetchLockGuard>>(cache.project_fetch_lock("members:p"));
    ASSERT_TRUE(rt.spawn([box] {
                      auto mine = std::move(**box);
                      box->reset();
                  }).join());
    // A new request for the same key can finish only if the task really released it.
    auto again = std::async(std::launch::async, [&] { auto g = cache.project_fetch_lock("members:p"); });
    EXPECT_EQ(again.wait_for(10s), std::future_status::ready);
}

// This needs a file system that tells case apart. Elsewhere both names would be one file, and
// removing the first would take the second with it.
TEST(ContentCache, PathsDifferingInCaseKeepTheirOwnHashesAndThePruneTakesOnlyTheGoneOne) {
    Cache c;
    auto& cache = c.cache();
    const std::string upper = (c.dir() / "mods" / "Mod.jar").string();
    const std::string lower = (c.dir() / "mods" / "mod.jar").string();
    state_test::write_file(upper, "A");
    state_test::write_file(lower, "a");
    // The row id is the path's bytes in hex, which is how two such paths survive an id column that
    // ignores case: "M" becomes 4d and "m" becomes 6d, different digits and not the same letter in
    // two cases.
    cache.put_file_hashes({{upper, FileHashEntry{1, 10, "sha-upper"}}, {lower, FileHashEntry{1, 20, "sha-lower"}}});
    EXPECT_EQ(c.rows("data_type = 'file_hash'"), 2);
    // Even the smallest expiry is the largest possible number, so file hashes do not age out. They
    // go when their file is gone.
    EXPECT_EQ(c.query("SELECT min(expires) FROM cache WHERE data_type = 'file_hash'"), 9223372036854775807LL);

    auto got = cache.get_file_hashes({upper, lower});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[upper].value->sha1, "sha-upper");
    EXPECT_EQ(got[lower].value->sha1, "sha-lower");

    fs::remove(upper);
    EXPECT_EQ(cache.prune_missing_files().value(), 1u);
    got = cache.get_file_hashes({upper, lower});
    EXPECT_FALSE(got.contains(upper));
    ASSERT_TRUE(got.contains(lower));
    EXPECT_EQ(*got[lower].value, (FileHashEntry{1, 20, "sha-lower"}));
}

TEST(ContentCache, FileHashesAreLookedUpByIdAlone) {
    Cache c;
    ScopedCapture log;
    auto& cache = c.cache();
    const std::string kept = (c.dir() / "mods" / "a.jar").string();
    const std::string shouted = (c.dir() / "mods" / "b.jar").string();
    const std::string broken = (c.dir() / "mods" / "c.jar").string();
    const std::string unasked = (c.dir() / "mods" / "d.jar").string();  // a row beside the asked ones
    cache.put_file_hashes({{kept, FileHashEntry{1, 2, "sha-a"}}, {shouted, FileHashEntry{3, 4, "sha-b"}},
                           {broken, FileHashEntry{5, 6, "sha-c"}}, {unasked, FileHashEntry{7, 8, "sha-d"}}});
    // The same encoding the cache uses for its ids, so the updates below can address one row by
    // its path.
    const auto id_of = [](const std::string& path) { return utils::hash_utils::hex_lower(path); };
    // A row stored in upper-case hex still names its path; one that does not read as a hash
    // is answered as missing and deleted.
    c.sql("UPDATE cache SET id = upper(id) WHERE data_type = 'file_hash' AND id = '" + id_of(shouted) + "'");
    c.sql("UPDATE cache SET data = '{\"size\": \"x\"}' WHERE data_type = 'file_hash' AND id = '" + id_of(broken) + "'");

    StatementSpy spy;
    // The ids are read as one range, so rows nobody asked for can lie inside it. "mods/d.jar"
    // sorts between "mods/c.jar" and "none.jar" and is such a row; it must not appear in the
    // answer, hence the size of 2.
    auto got = cache.get_file_hashes({kept, shouted, broken, (c.dir() / "none.jar").string()});
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(*got[kept].value, (FileHashEntry{1, 2, "sha-a"}));
    EXPECT_EQ(*got[shouted].value, (FileHashEntry{3, 4, "sha-b"}));
    EXPECT_EQ(c.rows("data_type = 'file_hash'"), 3);  // only the undecodable row deleted

    std::string read;
    for (const auto& text : spy.texts())
        if (text.starts_with("SELECT id")) read = text;
    ASSERT_EQ(spy.count_starting_with("SELECT id"), 1u);
    auto conn = c.cache().pool()->acquire().value();
    auto stmt = conn->prepare("EXPLAIN QUERY PLAN " + read).value();
    ASSERT_TRUE(stmt.bind(1, "file_hash"));
    // A sample range for the plan: an absolute path starts with "/", which is 2f in hex, and the
    // byte ff sorts after every hex digit, so the two bounds enclose the ids that start with 2f.
    ASSERT_TRUE(stmt.bind(2, "2f"));
    ASSERT_TRUE(stmt.bind(3, "2f\xff"));
    std::string plan;
    while (stmt.step().value()) plan += stmt.column_text(3) + "\n";
    EXPECT_NE(plan.find("SEARCH cache USING INDEX sqlite_autoindex_cache_1 (id>? AND id<?)"), std::string::npos)
        << plan;
    // A scan would read the rows of the other data types as well, with their large texts, just to
    // find a few hashes.
    EXPECT_EQ(plan.find("SCAN cache"), std::string::npos) << plan;
    EXPECT_EQ(cache.get_file_hashes({unasked}).at(unasked).value->sha1, "sha-d");
}

// Rows are read as the record reader reads them, whatever wrote them: the text as written
// today, and texts of other forms (older writers, hand edits) read or refused alike.
TEST(ContentCache, FileHashRowsOfEveryFormReadAsTheRecordReaderReadsThem) {
    Cache c;
    ScopedCapture log;
    auto& cache = c.cache();
    const std::string path = (c.dir() / "mods" / "a.jar").string();
    const std::string other = (c.dir() / "other" / "b.jar").string();  // another folder, asked for too
    const auto id = utils::hash_utils::hex_lower(path);
    struct Case {
        std::string data;
        std::optional<FileHashEntry> read;  // none: refused, the row deleted
    };
    const Case cases[] = {
        {R"({"size":1000000,"mtime_ms":1700000000123,"sha1":"da39a3ee5e6b4b0d3255bfef95601890afd80709"})",
         FileHashEntry{1000000, 1700000000123, "da39a3ee5e6b4b0d3255bfef95601890afd80709"}},
        {R"({"size":0,"mtime_ms":18446744073709551615,"sha1":""})", FileHashEntry{0, 18446744073709551615ull, ""}},
        {R"({"size":18446744073709551616,"mtime_ms":2,"sha1":"s"})", std::nullopt},
        {R"({"size":01,"mtime_ms":2,"sha1":"s"})", std::nullopt},
        {R"({"size":-1,"mtime_ms":2,"sha1":"s"})", std::nullopt},
        {R"({"size":1.5,"mtime_ms":2,"sha1":"s"})", std::nullopt},
        {R"({ "size": 1, "mtime_ms": 2, "sha1": "s" })", FileHashEntry{1, 2, "s"}},
        {R"({"sha1":"s","mtime_ms":2,"size":1})", FileHashEntry{1, 2, "s"}},
        {R"({"size":1,"mtime_ms":2,"sha1":"s","extra":[1]})", FileHashEntry{1, 2, "s"}},
        {R"({"size":1,"size":1,"mtime_ms":2,"sha1":"s"})", std::nullopt},
        {R"({"size":1,"mtime_ms":2})", std::nullopt},
        {R"({"size":1,"mtime_ms":2,"sha1":null})", std::nullopt},
        {R"({"size":1,"mtime_ms":2,"sha1":"a\"b\\c\u0064"})", FileHashEntry{1, 2, "a\"b\\cd"}},
        {"{\"size\":1,\"mtime_ms\":2,\"sha1\":\"\xc3\xa9\"}", FileHashEntry{1, 2, "\xc3\xa9"}},
        {"{\"size\":1,\"mtime_ms\":2,\"sha1\":\"a\tb\"}", std::nullopt},
        {R"({"size":1,"mtime_ms":2,"sha1":"s"}x)", std::nullopt},
        {R"({"size":1,"mtime_ms":2,"sha1":"s"} )", FileHashEntry{1, 2, "s"}},
        {R"([1,2,"s"])", FileHashEntry{1, 2, "s"}},
    };
    for (const auto& [data, read] : cases) {
        SCOPED_TRACE(data);
        // Both rows are written afresh for each case, since a refused text deletes its row. The
        // odd values also show a missed UPDATE: the read would then give 9, 9 and "old".
        cache.put_file_hashes({{path, FileHashEntry{9, 9, "old"}}, {other, FileHashEntry{7, 7, "o"}}});
        std::string quoted;
        // Inside an SQL text literal a single quote is written twice.
        for (char ch : data) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
        c.sql("UPDATE cache SET data = '" + quoted + "' WHERE data_type = 'file_hash' AND id = '" + id + "'");
        // The table is first checked against the general reader and then the cache against the
        // table, so the two ways of reading cannot drift apart unnoticed.
        const auto reader = jr::from_text<FileHashEntry>(data);
        ASSERT_EQ(reader.has_value(), read.has_value()) << (reader ? "" : reader.error().message());
        if (reader) {
            EXPECT_EQ(*reader, *read);
        }

        auto got = cache.get_file_hashes({path, other});
        // The neighbour is asked for in the same call and must be answered whatever state the row
        // under test is in.
        EXPECT_EQ(got.at(other).value->sha1, "o");
        if (read) {
            ASSERT_TRUE(got.contains(path));
            EXPECT_EQ(*got[path].value, *read);
            EXPECT_EQ(c.rows("data_type = 'file_hash'"), 2);
        } else {
            EXPECT_FALSE(got.contains(path));
            EXPECT_EQ(c.rows("data_type = 'file_hash'"), 1);
        }
    }
}

TEST(ContentCache, UpkeepSweepsByAgeKeepsHashesOfPresentFilesAndShrinksOnlyAfterRemoving) {
    Cache c;
    ScopedCapture log;
    auto& cache = c.cache();
    const std::int64_t now = static_cast<std::int64_t>(c.now());
    const std::string file = (c.dir() / "kept.jar").string();
    state_test::write_file(file, "x");
    cache.put_file_hashes({{file, FileHashEntry{1, 1, "s"}}});
    c.sql("UPDATE cache SET expires = 1 WHERE data_type = 'file_hash'");  // expired decades ago
    // The sweep age is 30 days, or 30 x 86,400,000 = 2,592,000,000 ms. A row exactly that long
    // expired stays and one a single millisecond older goes, so the comparison is strict.
    c.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('edge', 't', NULL, NULL, " +
          std::to_string(now - 2'592'000'000) + "), ('older', 't', NULL, NULL, " + std::to_string(now - 2'592'000'001) +
          "), ('fresh', 't', NULL, NULL, " + std::to_string(now + 1) + ")");

    {
        // Deleting rows only frees pages within the file. The checkpoint empties the write-ahead
        // log and VACUUM rewrites the file smaller, a cost worth paying only when something was
        // removed.
        StatementSpy spy;
        cache.run_upkeep();
        EXPECT_EQ(spy.count_starting_with("PRAGMA wal_checkpoint(TRUNCATE)"), 1u);
        EXPECT_EQ(spy.count_starting_with("VACUUM"), 1u);
    }
    EXPECT_EQ(c.rows("id = 'older'"), 0);
    EXPECT_EQ(c.rows("id IN ('edge', 'fresh')"), 2);
    // This row expired far longer ago than the swept one, yet it stays: the age sweep passes over
    // file hashes, and the prune finds the file still there.
    EXPECT_EQ(c.rows("data_type = 'file_hash'"), 1);
    EXPECT_TRUE(log->has("Cache sweep removed 1 expired rows"));
    EXPECT_FALSE(log->has("stale file hashes"));

    // Nothing left to remove: no checkpoint, no VACUUM.
    {
        StatementSpy spy;
        // The clock has not moved, so "edge" still sits exactly on the limit and this run finds
        // nothing to do.
        cache.run_upkeep();
        EXPECT_EQ(spy.count_starting_with("PRAGMA wal_checkpoint"), 0u);
        EXPECT_EQ(spy.count_starting_with("VACUUM"), 0u);
    }

    // The file goes, its row goes; a failing VACUUM only warns.
    fs::remove(file);
    log->clear();
    {
        StatementSpy spy;
        // The deletion comes before the VACUUM and does not depend on it, so the row is gone
        // although the shrinking fails.
        spy.fail_when("VACUUM", "database is locked");
        cache.run_upkeep();
    }
    EXPECT_EQ(c.rows("data_type = 'file_hash'"), 0);
    EXPECT_TRUE(log->has("Cache sweep removed 1 stale file hashes"));
    EXPECT_EQ(warnings(log), std::vector<std::string>{"Cache VACUUM after sweep failed: Database error: database is locked"});
}

TEST(ContentCache, UpkeepFailuresAreWarningsAndTheNextStepStillRuns) {
    Cache c;
    ScopedCapture log;
    c.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('6e6f7065', 'file_hash', NULL, NULL, 1)");
    StatementSpy spy;
    // The pattern names the sweep's own DELETE, so the delete that the prune issues later still
    // goes through.
    spy.fail_when("DELETE FROM cache WHERE expires", "disk I/O error");
    c.cache().run_upkeep();
    const auto w = warnings(log);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], "Cache expiry sweep failed: Other error: Cache expiry sweep failed: Database error: disk I/O error");
    EXPECT_EQ(c.rows("data_type = 'file_hash'"), 0);  // the prune ran: "nope" does not exist
}

TEST(ContentCache, StartUpRemovesTheLegacyFileAndReturnsWhileTheUpkeepIsHeld) {
    Cache c;
    ScopedCapture log;
    const fs::path game = c.dir() / "game";
    // This setting lives outside the fixture, so the end of the test has to put it back or later
    // tests would see this folder.
    config::update_custom_game_dir(game);
    state_test::write_file(game / "content_cache.json", "{}");
    c.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('older', 't', NULL, NULL, 0)");

    StatementSpy spy;
    state_test::Gate gate("sweep");
    // Only the sweep's statement is held. Holding others as well could block the start itself,
    // which is the very thing that must return.
    spy.on_statement([&](std::string_view sql) {
        if (sql.starts_with("DELETE FROM cache WHERE expires")) gate.hook("sweep");
    });
    ASSERT_TRUE(c.cache().on_state_ready(nullptr));
    EXPECT_FALSE(fs::exists(game / "content_cache.json"));
    EXPECT_TRUE(log->has("Removed legacy content_cache.json (superseded by app.db)"));
    // Waiting until the sweep has arrived makes the next two checks certain: the background work
    // is in progress, and the expired row is still there because its DELETE has not run.
    gate.wait_reached();
    EXPECT_EQ(c.cache().background().running(), 1u);
    EXPECT_EQ(c.rows("id = 'older'"), 1);
    gate.release();
    // The upkeep runs in the background, so the row may be checked only after it has finished.
    c.cache().background().wait_idle();
    EXPECT_EQ(c.rows("id = 'older'"), 0);

    // A legacy path that cannot be deleted only warns; the start goes on.
    log->clear();
    // Writing a file below this name makes it a folder with something in it, which a plain remove
    // refuses to delete.
    state_test::write_file(game / "content_cache.json" / "inside", "x");
    ASSERT_TRUE(c.cache().on_state_ready(nullptr));
    c.cache().background().wait_idle();
    const auto w = warnings(log);
    ASSERT_EQ(w.size(), 1u);
    // Only the front is compared, because the rest is the system's own error text.
    EXPECT_EQ(w[0].rfind("Could not remove legacy content_cache.json: ", 0), 0u) << w[0];
    config::update_custom_game_dir(std::nullopt);
}

// Overwrites a page of the cache table's b-tree below its root (the root's right-most child)
// with bytes that are no page, in the closed database file.
void damage_a_cache_page(const fs::path& file, std::int64_t root) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[100];
    ASSERT_TRUE(f.read(reinterpret_cast<char*>(header), sizeof header));
    // The SQLite file header keeps the page size in bytes 16 and 17, high byte first: 10 00 in hex
    // is 4096. The largest size, 65536, does not fit in two bytes and is written as 1.
    std::uint32_t page_size = (header[16] << 8) | header[17];
    if (page_size == 1) page_size = 65536;
    unsigned char page[12];
    // Pages are numbered from 1, so page 5 of a file with 4096-byte pages starts at 4 x 4096 =
    // 16384.
    f.seekg(static_cast<std::streamoff>((root - 1) * page_size));
    ASSERT_TRUE(f.read(reinterpret_cast<char*>(page), sizeof page));
    // Only an interior page has a right-most child. A table small enough to fit in its root page
    // would have none, and the bytes read next would mean something else.
    ASSERT_EQ(page[0], 0x05) << "the table's root is an interior page";
    // Bytes 8 to 11 of an interior page hold the page number of its right-most child, high byte
    // first.
    const std::uint32_t child = (page[8] << 24) | (page[9] << 16) | (page[10] << 8) | page[11];
    // Page 1 carries the file header and the schema, and overwriting it would ruin the whole
    // database and not just the cache.
    ASSERT_GT(child, 1u);
    const std::string garbage(page_size, '\xff');
    f.seekp(static_cast<std::streamoff>((child - 1) * page_size));
    ASSERT_TRUE(f.write(garbage.data(), static_cast<std::streamsize>(garbage.size())));
}

// The cache is disposable: a damaged page of its table makes lookups of that range miss, and
// a clear, or the start-up's upkeep, drops the table and makes it anew; lookups then store and
// read again, the database checks sound, and the profiles in it stay as they were.
TEST(ContentCache, ADamagedCachePageIsHealedByClearOrUpkeepAndProfilesStay) {
    for (const bool by_clear : {true, false}) {
        SCOPED_TRACE(by_clear ? "clear" : "upkeep");
        Cache c;
        state::profile_store::ProfileStore store(c.db());
        state::profile_state::Profile kept;
        kept.name = "kept";
        kept.path = "kept";
        kept.game_version = "1.20.1";
        ASSERT_TRUE(store.upsert_many({kept}));
        // Each value holds 150 random bytes as 300 hex digits, so 3000 rows come to about a
        // megabyte. That spreads the table over many pages and makes its root an interior page.
        // The far-off expiry keeps the age sweep from choosing these rows.
        c.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
              "INSERT INTO cache (id, data_type, alias, data, expires) SELECT 'k' || i, 'x', NULL, "
              "'{\"name\":\"' || hex(randomblob(150)) || '\",\"n\":1}', 9000000000000 FROM n");
        const std::int64_t root = c.query("SELECT rootpage FROM sqlite_master WHERE name = 'cache'");
        // The damage is done between closing and opening, since an open connection could go on
        // answering from pages it has in memory.
        c.reopen([&](const fs::path& file) { damage_a_cache_page(file, root); });

        ScopedCapture log;
        std::vector<std::string> keys;
        // Asking for every key makes sure that the read meets the damaged page. The lookup then
        // misses as a whole and does not hand back the part it had already read.
        for (int i = 1; i <= 3000; ++i) keys.push_back("k" + std::to_string(i));
        EXPECT_TRUE(c.cache().get_entries<Item>("x", keys).empty());
        EXPECT_TRUE(has_prefix(warnings(log), "Cache read for 'x' failed: Database error: database disk image is malformed"));
        log->clear();
        if (by_clear) {
            auto cleared = c.cache().clear();
            ASSERT_TRUE(cleared) << cleared.error().message();
        } else {
            c.cache().run_upkeep();
            const auto w = warnings(log);
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0], "The content cache is damaged; it is dropped and made anew (profiles are not touched)");
        }

        EXPECT_EQ(c.rows(), 0);
        c.cache().put_entry<Item>("x", "k1", std::nullopt, Item{"again", 1}, 1000);
        const auto again = c.cache().get_entry<Item>("x", "k1");
        ASSERT_TRUE(again && again->value);
        EXPECT_EQ(again->value->name, "again");
        // The check covers the whole database, so it also shows that the profiles' tables came
        // through intact.
        EXPECT_EQ(c.query_text("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(c.query("SELECT count(*) FROM sqlite_master WHERE tbl_name = 'cache'"), 4);  // the table, three indexes
        const auto loaded = store.load_all();
        ASSERT_TRUE(loaded) << loaded.error().message();
        ASSERT_EQ(loaded->size(), 1u);
        EXPECT_EQ(loaded->begin()->second.name, "kept");
        // A sound table is left alone.
        log->clear();
        // The row written above must survive this run, which shows that the upkeep drops the table
        // only when it finds damage and not each time.
        c.cache().run_upkeep();
        EXPECT_TRUE(warnings(log).empty());
        EXPECT_EQ(c.rows(), 1);
    }
}

TEST(ContentCache, ForgettingAPlayerRemovesTheirIconAndOutfitOnly) {
    Cache c;
    const auto player = base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
    // The rows are stored under the same text form of the id that the removal looks for. With
    // another form nothing would match and the rows would stay.
    const std::string id = player.to_simple_string();
    for (const char* type : {"player_icon", "player_outfit"}) {
        c.cache().put_entry<jr::Json>(type, id, std::nullopt, jr::Json{{"plus", true}}, 1000);
        c.cache().put_entry<jr::Json>(type, "someone-else", std::nullopt, jr::Json{{"plus", false}}, 1000);
    }
    c.cache().forget_player(player);
    // The two rows under this id are gone, and the two stored under the other id in the same data
    // types remain.
    EXPECT_EQ(c.rows("id = '" + id + "'"), 0);
    EXPECT_EQ(c.rows("id = 'someone-else'"), 2);
}

TEST(ContentCache, CacheBehaviourReadsItsThreeTexts) {
    EXPECT_EQ(jr::from_text<state::CacheBehaviour>(R"("stale_while_revalidate")").value(),
              state::CacheBehaviour::StaleWhileRevalidate);
    EXPECT_EQ(jr::from_text<state::CacheBehaviour>(R"("must_revalidate")").value(), state::CacheBehaviour::MustRevalidate);
    EXPECT_EQ(jr::from_text<state::CacheBehaviour>(R"("bypass")").value(), state::CacheBehaviour::Bypass);
    // The reader's message gives the place as well: the text with its quotes is six characters
    // long, and the error is put at its end, column 6.
    auto fast = jr::from_text<state::CacheBehaviour>(R"("fast")");
    ASSERT_FALSE(fast);
    EXPECT_EQ(jr::reader_message(fast.error()),
              "unknown variant `fast`, expected one of `stale_while_revalidate`, `must_revalidate`, `bypass` at line 1 "
              "column 6");
    EXPECT_EQ(jr::to_text(state::CacheBehaviour::MustRevalidate), R"("must_revalidate")");
}

}  // namespace
