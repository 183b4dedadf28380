// The sync pack store's listing beside the three SELECTs it is made of, stepped through SQLite
// with nlohmann parsing each mod's record, in the same run.
//
//   bench_sync_pack_store_bench [packs] [mods-per-pack] [targets-per-pack]
//
// Defaults: 50 packs of 300 mods and 10 targets. list_packs should stay within 2.5 times of
// the plain pass; get_packs with two ids reads only those two packs. Each
// figure is the best of three runs; the database lives in the temporary folder.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "bench_profiles.hpp"
#include "bench_timing.hpp"
#include "state/db.hpp"
#include "state/sync_packs/sync_pack_state.hpp"

namespace model = sync_packs::model;
namespace ps = state::profile_state;
using bench_timing::best_seconds;
using bench_timing::check;

int main(int argc, char** argv) {
    const int packs = argc > 1 ? atoi(argv[1]) : 50;
    const int mods = argc > 2 ? atoi(argv[2]) : 300;
    const int targets = argc > 3 ? atoi(argv[3]) : 10;
    // `dir` and `db` are references into `database`, so it has to live until the cleanup at the
    // end of main.
    const auto database = bench_profiles::database_of_profiles("tdx-sync-bench", 0, 0);
    const auto& dir = database.dir;
    const auto& db = database.db;
    state::SyncPackManager store(db);

    std::vector<base::Uuid> ids;
    for (int p = 0; p < packs; ++p) {
        auto pack = store.create_pack(fmt::format("Pack {}", p), std::string("A pack"), std::nullopt);
        check(pack.has_value(), "create a pack");
        ids.push_back(pack->id);
        // Target paths differ within a pack but repeat from one pack to the next: every pack has
        // its own `config/t0`, `config/t1` and so on.
        for (int t = 0; t < targets; ++t) {
            model::SyncTarget target{base::Uuid::new_v4(), fmt::format("config/t{}", t), true,
                                     model::SyncTargetKind{model::SyncTargetKind::DirLink{}}, std::nullopt};
            check(store.upsert_target(pack->id, target).has_value(), "store a target");
        }
        const std::vector<ps::Mod> list = bench_profiles::make_profile(p, mods).mods;
        check(store.add_mods(pack->id, list).has_value(), "store the mods");
    }

    // The count starts again at zero in each run, because the lambda is timed more than once.
    // Without that, two packs of 300 mods would add up to 1,800 over three runs instead of 600,
    // and the comparison with the plain pass would fail.
    std::size_t listed_mods = 0;
    const double list = best_seconds([&] {
        auto all = store.list_packs();
        check(all.has_value(), "list_packs");
        listed_mods = 0;
        for (const auto& p : *all) listed_mods += p.mods.size();
    });
    // The first and the last pack made; with a single pack both ids are the same.
    const double two = best_seconds([&] { check(store.get_packs({ids[0], ids.back()}).has_value(), "get_packs"); });
    std::size_t parsed = 0;
    std::size_t plain_mods = 0;
    // Taking the connection and preparing the statements are inside the timing. The statements are
    // declared after `conn`, so they are destroyed before it at the end of each run.
    const double plain = best_seconds([&] {
        auto conn = state::pool_of(*db)->acquire();
        check(conn.has_value(), "acquire");
        parsed = 0;
        plain_mods = 0;
        auto packs_stmt = (*conn)->prepare("SELECT * FROM sync_packs ORDER BY sort_order ASC, created ASC");
        check(packs_stmt.has_value(), "prepare packs");
        nlohmann::json all_ids = nlohmann::json::array();
        while (*packs_stmt->step()) all_ids.push_back(packs_stmt->column_text(0));
        // All the pack ids travel as one JSON array in one bound parameter, which json_each
        // spreads into rows, so the SQL text stays the same for any number of packs.
        const std::string id_list = all_ids.dump();
        auto targets_stmt = (*conn)->prepare(
            "SELECT id, pack_id, path, enabled, kind, external_path FROM sync_pack_targets "
            "WHERE pack_id IN (SELECT value FROM json_each(?1)) ORDER BY path ASC");
        // Parameters count from 1 but columns from 0: column 4 read below is `kind`.
        check(targets_stmt.has_value() && targets_stmt->bind(1, id_list).has_value(), "prepare targets");
        while (*targets_stmt->step()) parsed += nlohmann::json::parse(targets_stmt->column_text(4)).size();
        auto mods_stmt = (*conn)->prepare(
            "SELECT pack_id, mod_id, data, version_overrides FROM sync_pack_mods "
            "WHERE pack_id IN (SELECT value FROM json_each(?1))");
        check(mods_stmt.has_value() && mods_stmt->bind(1, id_list).has_value(), "prepare mods");
        // Column 2 is `data`, the mod's record; `version_overrides` is selected but not parsed.
        // Adding up the sizes puts each parse result to use.
        while (*mods_stmt->step()) {
            parsed += nlohmann::json::parse(mods_stmt->column_text(2)).size();
            ++plain_mods;
        }
    });
    // Both counts come from the last run of their lambda. The ratio means something only if the
    // two sides read the same number of mods.
    check(parsed > 0 && plain_mods == listed_mods, "the plain pass reads every mod the listing gives");
    fmt::print("list_packs of {} packs x {} mods x {} targets ({} mods): {:.1f} ms; get_packs of two ids: {:.1f} ms; "
               "three SELECTs with nlohmann parsing: {:.1f} ms; ratio {:.2f} (target <= 2.5)\n",
               packs, mods, targets, listed_mods, list * 1e3, two * 1e3, plain * 1e3, list / plain);

    // The pool is closed before its folder is removed. A failed removal lands in `ec` and does not
    // change the exit code.
    if (auto pool = db->take()) pool->close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
