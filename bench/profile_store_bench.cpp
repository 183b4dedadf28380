// The profile store's full load beside a plain pass over the same tables, and a save of an
// unchanged profile beside a changed one.
//
//   bench_profile_store_bench [profiles] [mods-per-profile]
//
// Defaults: 1,000 profiles with 200 mods each. The plain pass reads every column of every
// row as text and builds nothing: the load should stay within 4 times of it. The unchanged
// save of a 300-mod profile only hashes it: it should cost under a fifth of a changed one.
// Each figure is the best of three runs; the database lives in the temporary folder.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_profiles.hpp"
#include "bench_timing.hpp"
#include "config/config.hpp"
#include "state/db.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "base/uuid.hpp"

namespace ps = state::profile_state;
using bench_profiles::make_profile;
using bench_timing::best_seconds;
using bench_timing::check;

int main(int argc, char** argv) {
    const int profiles = argc > 1 ? atoi(argv[1]) : 1000;
    const int mods = argc > 2 ? atoi(argv[2]) : 200;
    const auto made = bench_profiles::database_of_profiles("tdx-store-bench", profiles, mods);
    const auto& dir = made.dir;
    const auto& db = made.db;
    state::profile_store::ProfileStore store(db);

    std::size_t loaded = 0;
    const double load = best_seconds([&] {
        auto map = store.load_all();
        check(map.has_value(), "load_all");
        loaded = map->size();
    });
    std::size_t bytes = 0;
    const double plain = best_seconds([&] {
        auto conn = state::pool_of(*db)->acquire();
        check(conn.has_value(), "acquire");
        for (const char* table : {"profiles", "profile_mods", "profile_sync_packs", "profile_disabled_tandel_mods"}) {
            auto stmt = (*conn)->prepare(fmt::format("SELECT * FROM {}", table));
            check(stmt.has_value(), "prepare");
            while (*stmt->step())
                for (int c = 0; c < stmt->column_count(); ++c) bytes += stmt->column_text(c).size();
        }
    });
    fmt::print("load_all of {} profiles x {} mods: {:.3f} s; plain text pass: {:.3f} s; ratio {:.2f} (target <= 4)\n",
               loaded, mods, load, plain, load / plain);

    ps::ProfileManager manager(dir / "profiles.json", db, db);
    ps::Profile big = make_profile(profiles + 1, 300);
    const auto id = big.id;
    {
        std::unique_lock lk(manager.profiles()->mutex);
        manager.profiles()->map.insert_or_assign(id, big);
    }
    check(manager.save_profile(id).has_value(), "first save");
    const double unchanged = best_seconds([&] { check(manager.save_profile(id).has_value(), "unchanged save"); }, 5);
    int n = 0;
    const double changed = best_seconds(
        [&] {
            {
                std::unique_lock lk(manager.profiles()->mutex);
                manager.profiles()->map.at(id).playtime_seconds = static_cast<std::uint64_t>(++n);
            }
            check(manager.save_profile(id).has_value(), "changed save");
        },
        5);
    fmt::print("save_profile of a 300-mod profile: unchanged {:.2f} ms, changed {:.2f} ms; ratio {:.3f} (target < 0.2)\n",
               unchanged * 1e3, changed * 1e3, unchanged / changed);

    if (auto pool = db->take()) pool->close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
