// The content cache beside plain references measured in the same run.
//
//   bench_content_cache_bench [rows] [file-hash rows]
//
// Defaults: 100,000 rows and 20,000 "file_hash" rows, in a database in the temporary folder.
// - get_entries of 1, 100, 1,000 and 5,000 keys beside as many get_entry calls (p50 and p99
//   of each; target: 1,000 keys in one call within a tenth of the 1,000 single calls), and
//   the read statement alone through the SQLite library for the same keys (the floor under
//   get_entries), and that statement with each row decoded as the record;
// - put_entries of 1,000 rows beside 1,000 INSERT OR REPLACE run straight through the SQLite
//   library on a connection of its own, in one transaction, with the JSON texts made
//   beforehand (target: within 1.5 times);
// - on_state_ready on a table with the "file_hash" rows (their files exist) beside the
//   upkeep it starts (target: under 1% of it).

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "state/db.hpp"
#include "utils/hash_utils.hpp"
#include "base/uuid.hpp"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kType = "modrinth_version";

struct Version {
    std::string id;
    std::string project_id;
    std::string name;
    std::vector<std::string> game_versions;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &Version::id), jr::required("project_id", &Version::project_id),
                          jr::required("name", &Version::name), jr::required("game_versions", &Version::game_versions)};
    }
    static constexpr std::string_view json_name = "Version";
};

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        exit(1);
    }
}

double seconds_of(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Spread {
    double p50 = 0, p99 = 0;
};

Spread spread(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
    return {at(0.50), at(0.99)};
}

// Keys shaped like the file hashes the versions are stored under: 40 hex digits that differ
// from the first one on (numbers printed in hex would share a long run of leading zeros, which
// every case-insensitive key comparison has to walk).
std::string hash_key(int i) { return utils::hash_utils::calculate_sha1_from_bytes(std::to_string(i)); }

Version version(int i) {
    return Version{hash_key(i), fmt::format("proj{}", i % 977), fmt::format("Version {}", i), {"1.20.1", "1.20.2"}};
}

// The read statement of the cache, run straight through the library: rows stepped and
// their columns touched, nothing decoded.
// With `decode`, each row's data is also read as the record, as get_entries reads it.
std::size_t plain_read(sqlite3* db, std::string_view type, const std::vector<std::string>& keys, bool decode = false) {
    std::string list = "[";
    for (const auto& k : keys) list += (list.size() > 1 ? ",\"" : "\"") + k + "\"";
    list += "]";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, alias, data, expires FROM cache WHERE data_type = ?1 AND ( id IN (SELECT value "
                       "FROM json_each(?2)) OR (alias IS NOT NULL AND alias IN (SELECT value FROM json_each(?2))) )",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, type.data(), static_cast<int>(type.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, list.c_str(), static_cast<int>(list.size()), SQLITE_STATIC);
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        bytes += sqlite3_column_bytes(stmt, 0) + sqlite3_column_bytes(stmt, 2) + (sqlite3_column_int64(stmt, 3) > 0);
        if (decode) {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
            const std::string_view text(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2)));
            check(jr::from_text<Version>(text).has_value(), "decode a row");
        }
    }
    sqlite3_finalize(stmt);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? atoi(argv[1]) : 100'000;
    const int hash_rows = argc > 2 ? atoi(argv[2]) : 20'000;
    const auto dir = fs::temp_directory_path() / ("tdx-cache-bench-" + base::Uuid::new_v4().to_simple_string());
    fs::create_directories(dir);
    config::update_custom_game_dir(dir / "game");
    auto db = std::make_shared<state::db::Db>();
    check(state::db::open_or_reopen_at(*db, dir / "app.db").has_value(), "open the database");
    state::ContentCacheManager cache(db);

    // Fill: the versions by hash, in batches of 5,000.
    const double fill = seconds_of([&] {
        for (int start = 0; start < rows; start += 5000) {
            std::vector<state::Row2Write<Version>> batch;
            for (int i = start; i < std::min(rows, start + 5000); ++i)
                batch.push_back({hash_key(i), std::nullopt, version(i), 1'800'000});
            cache.put_entries(kType, batch);
        }
    });
    fmt::print("filled {} rows in {:.2f} s\n", rows, fill);

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, rows - 1);
    auto keys_of = [&](int n) {
        std::vector<std::string> keys;
        for (int i = 0; i < n; ++i) keys.push_back(hash_key(pick(rng)));
        return keys;
    };

    sqlite3* raw = nullptr;
    check(sqlite3_open_v2((dir / "app.db").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK, "open raw");
    // The settings of the cache's own connections that bear on reading and writing (no memory
    // map: a read error through one would end the process).
    sqlite3_exec(raw, "PRAGMA busy_timeout = 30000; PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);

    fmt::print("\nget_entries (one call) beside get_entry (as many calls) on the same keys, milliseconds; the\n"
               "two sides take turns going first, so that neither always meets the pages first:\n");
    for (int n : {1, 100, 1000, 5000}) {
        const int rounds = n >= 1000 ? 20 : 100;
        std::vector<double> batched, single, statement, decoded;
        for (int r = 0; r < rounds; ++r) {
            const auto keys = keys_of(n);
            auto one_call = [&] {
                std::size_t found = 0;
                batched.push_back(seconds_of([&] { found = cache.get_entries<Version>(kType, keys).size(); }) * 1e3);
                check(found == keys.size() || n > 1, "every key is found");
            };
            auto many_calls = [&] {
                single.push_back(seconds_of([&] {
                                     for (const auto& k : keys)
                                         check(cache.get_entry<Version>(kType, k).has_value(), "get_entry");
                                 }) *
                                 1e3);
            };
            if (r % 2 == 0) {
                one_call();
                many_calls();
            } else {
                many_calls();
                one_call();
            }
            statement.push_back(seconds_of([&] { check(plain_read(raw, kType, keys) > 0, "plain read"); }) * 1e3);
            decoded.push_back(seconds_of([&] { check(plain_read(raw, kType, keys, true) > 0, "plain read"); }) * 1e3);
        }
        const auto b = spread(batched), s = spread(single), q = spread(statement), d = spread(decoded);
        fmt::print("  {:>5} keys: get_entries p50 {:8.3f} p99 {:8.3f} | {:>5} x get_entry p50 {:8.3f} p99 {:8.3f} | "
                   "ratio p50 {:.3f}{}\n"
                   "              the read statement alone through the library: p50 {:8.3f} p99 {:8.3f} (ratio {:.3f})\n"
                   "              the statement and each row decoded as the record: p50 {:8.3f} p99 {:8.3f} (ratio {:.3f})\n",
                   n, b.p50, b.p99, n, s.p50, s.p99, b.p50 / s.p50, n == 1000 ? " (target <= 0.1)" : "", q.p50,
                   q.p99, q.p50 / s.p50, d.p50, d.p99, d.p50 / s.p50);
    }

    // Writes: 1,000 rows through the cache beside the same statement through the library.
    std::vector<state::Row2Write<Version>> thousand;
    for (int i = 0; i < 1000; ++i) thousand.push_back({fmt::format("w{}", i), std::nullopt, version(rows + i), 60'000});
    std::vector<std::string> texts;  // the reference gets its JSON ready-made
    for (const auto& row : thousand) texts.push_back(jr::to_text(*row.value));
    std::vector<double> ours, plain;
    for (int r = 0; r < 15; ++r) {
        ours.push_back(seconds_of([&] { cache.put_entries(kType, thousand); }) * 1e3);
        plain.push_back(seconds_of([&] {
                            check(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
                            sqlite3_stmt* stmt = nullptr;
                            sqlite3_prepare_v2(raw,
                                               "INSERT OR REPLACE INTO cache (id, data_type, alias, data, expires) "
                                               "VALUES (?1, ?2, ?3, ?4, ?5)",
                                               -1, &stmt, nullptr);
                            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count();
                            for (std::size_t i = 0; i < thousand.size(); ++i) {
                                sqlite3_bind_text(stmt, 1, thousand[i].id.c_str(), -1, SQLITE_TRANSIENT);
                                sqlite3_bind_text(stmt, 2, kType.data(), static_cast<int>(kType.size()), SQLITE_STATIC);
                                sqlite3_bind_null(stmt, 3);
                                sqlite3_bind_text(stmt, 4, texts[i].c_str(), -1, SQLITE_TRANSIENT);
                                sqlite3_bind_int64(stmt, 5, now + 60'000);
                                check(sqlite3_step(stmt) == SQLITE_DONE, "insert");
                                sqlite3_reset(stmt);
                            }
                            sqlite3_finalize(stmt);
                            check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
                        }) *
                        1e3);
    }
    sqlite3_close_v2(raw);
    const auto o = spread(ours), p = spread(plain);
    fmt::print("\nput_entries of 1000 rows: p50 {:.3f} ms p99 {:.3f} ms | plain sqlite3 transaction (JSON made "
               "beforehand): p50 {:.3f} ms p99 {:.3f} ms | ratio p50 {:.2f} (target <= 1.5)\n",
               o.p50, o.p99, p.p50, p.p99, o.p50 / p.p50);

    // Start-up: the hook beside the upkeep it starts, over hashes of files that exist.
    const fs::path mods = dir / "mods";
    fs::create_directories(mods);
    std::vector<std::pair<std::string, state::FileHashEntry>> hashes;
    for (int i = 0; i < hash_rows; ++i) {
        const fs::path file = mods / fmt::format("mod-{}.jar", i);
        std::ofstream(file).put('x');
        hashes.push_back({file.string(), state::FileHashEntry{1, 1, hash_key(i)}});
    }
    cache.put_file_hashes(hashes);
    const auto started = Clock::now();
    check(cache.on_state_ready(nullptr).has_value(), "on_state_ready");
    const double hook = std::chrono::duration<double>(Clock::now() - started).count();
    cache.background().wait_idle();
    const double upkeep = std::chrono::duration<double>(Clock::now() - started).count();
    fmt::print("\non_state_ready with {} file hashes: {:.3f} ms; the upkeep it started: {:.3f} ms; ratio {:.4f} "
               "(target < 0.01)\n",
               hash_rows, hook * 1e3, upkeep * 1e3, hook / upkeep);

    if (auto pool = db->take()) pool->close();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
