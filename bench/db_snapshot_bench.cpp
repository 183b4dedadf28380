// The database snapshot taken after every profile create, copy or delete (VACUUM INTO a new
// file), beside a plain copy of the same database file with cp, for a database of profiles
// alone and for the same database with a filled content cache.
//
//   bench_db_snapshot_bench [profiles] [mods-per-profile] [cache-megabytes]
//
// Defaults: 1,000 profiles with 20 mods each, and a cache of 20 MB for the second figure.
// Each figure is the best of five runs; the database lives in the temporary folder.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_profiles.hpp"
#include "bench_timing.hpp"
#include "state/db.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "utils/subprocess.hpp"

namespace ps = state::profile_state;
namespace fs = std::filesystem;
using bench_timing::best_seconds;
using bench_timing::check;

namespace {

std::uint64_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// The snapshot as the profile manager takes it, and cp of the database file beside it.
void measure(const char* what, ps::ProfileManager& manager, const std::shared_ptr<state::db::Db>& db, const fs::path& dir) {
    {
        auto conn = state::pool_of(*db)->acquire();
        check(conn.has_value() && (*conn)->exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value(), "checkpoint");
    }
    const double snapshot = best_seconds([&] { manager.snapshot_after_profile_change(); }, 5);
    utils::subprocess::Command cp;
    cp.program = "/bin/cp";
    cp.args = {(dir / "app.db").string(), (dir / "copy.db").string()};
    const double copy = best_seconds(
        [&] {
            auto done = utils::subprocess::run_captured(cp);
            check(done && *done && (*done)->success(), "cp");
        },
        5);
    fmt::print("{}: database {:.1f} MB; snapshot (VACUUM INTO) {:.1f} ms; cp of the file {:.1f} ms; ratio {:.1f}\n", what,
               size_of(dir / "app.db") / 1e6, snapshot * 1e3, copy * 1e3, snapshot / copy);
}

}  // namespace

int main(int argc, char** argv) {
    const int profiles = argc > 1 ? atoi(argv[1]) : 1000;
    const int mods = argc > 2 ? atoi(argv[2]) : 20;
    const int cache_mb = argc > 3 ? atoi(argv[3]) : 20;
    const auto made = bench_profiles::database_of_profiles("tdx-snapshot-bench", profiles, mods);
    const auto& dir = made.dir;
    const auto& db = made.db;
    ps::ProfileManager manager(dir / "profiles.json", db, db);
    measure(fmt::format("{} profiles x {} mods", profiles, mods).c_str(), manager, db, dir);

    {
        // Cache rows of 2 KB, as platform records are.
        auto conn = state::pool_of(*db)->acquire();
        check(conn.has_value(), "acquire");
        check((*conn)
                  ->exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                                     "INSERT INTO cache (id, data_type, alias, data, expires) "
                                     "SELECT 'k' || i, 'bench', NULL, hex(randomblob(1000)), 0 FROM n",
                                     cache_mb * 500))
                  .has_value(),
              "fill the cache");
    }
    measure(fmt::format("the same with a {} MB content cache", cache_mb).c_str(), manager, db, dir);

    if (auto pool = db->take()) pool->close();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
