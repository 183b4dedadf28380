// Pack mod resolution and the profile's view of its pack mods, each beside a reference measured
// in the same run:
// - resolve_pack_mods of N stale CurseForge mods against a fake that answers every file listing
//   after a delay, beside one such request alone: with 8 in flight the whole should take about
//   ceil(N/8) single requests (target: within 1.3 times of that);
// - load_for_profile over P packs of M mods and J pack-local jars each, beside get_packs of the
//   same ids (target: within 2 times).
//
//   bench_sync_resolution_bench [mods] [delay-ms] [packs] [mods-per-pack] [jars-per-pack]
//
// Defaults: 60 mods, 200 ms; 20 packs of 200 mods and 50 jars. The view's figure is the best of
// three runs; the resolution runs once (its cache would serve a second run).

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "bench_profiles.hpp"
#include "bench_timing.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "integrations/unified_content.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/profile_mods.hpp"
#include "sync/resolution.hpp"

namespace model = sync_packs::model;
namespace ps = state::profile_state;
namespace um = integrations::unified_mod;
using bench_timing::best_seconds;
using bench_timing::check;

namespace {

std::string files_page(std::uint32_t mod_id) {
    auto data = nlohmann::ordered_json::array();
    data.push_back(fakes::curseforge::file_value(mod_id * 10, mod_id, mod_id));
    return nlohmann::ordered_json{{"data", data},
                                  {"pagination", {{"index", 0}, {"pageSize", 50}, {"resultCount", 1}, {"totalCount", 1}}}}
        .dump();
}

}  // namespace

int main(int argc, char** argv) {
    const int mods = argc > 1 ? atoi(argv[1]) : 60;
    const int delay_ms = argc > 2 ? atoi(argv[2]) : 200;
    const int packs = argc > 3 ? atoi(argv[3]) : 20;
    const int pack_mods = argc > 4 ? atoi(argv[4]) : 200;
    const int jars = argc > 5 ? atoi(argv[5]) : 50;
    const auto database = bench_profiles::database_of_profiles("tdx-sync-resolution-bench", 0, 0);
    state::SyncPackManager store(database.db);

    // ---- resolution ----
    fakes::FakeCurseForge curseforge;
    auto pack = store.create_pack("Resolved", std::nullopt, std::nullopt);
    check(pack.has_value(), "create a pack");
    std::vector<ps::Mod> list;
    for (int i = 0; i <= mods; ++i) {
        const auto id = static_cast<std::uint32_t>(1000 + i);
        fakes::Response answer = fakes::Response::json(files_page(id));
        answer.stall = std::chrono::milliseconds(delay_ms);
        curseforge.answer("GET", "/v1/mods/" + std::to_string(id) + "/files", {answer});
        if (i == mods) break;  // the last one is the reference's
        ps::Mod m;
        m.source.value = ps::ModSource::CurseForge{std::to_string(id), "1", "old.jar", "https://edge.example/old.jar",
                                                   std::nullopt, std::nullopt};
        list.push_back(m);
        // A stale cached resolution: every mod goes online.
        check(store.set_mod_resolution(pack->id, "curseforge:" + std::to_string(id), "1.20.1", "fabric",
                                       {"1", std::nullopt, "old.jar", "https://edge.example/old.jar", std::nullopt,
                                        std::nullopt, 0})
                  .has_value(),
              "store a stale resolution");
    }
    check(store.add_mods(pack->id, list).has_value(), "store the mods");
    const auto stored = store.require_pack(pack->id);
    check(stored.has_value(), "read the pack");

    um::UnifiedModVersionsParams alone{um::ModPlatform::CurseForge, std::to_string(1000 + mods),
                                       std::vector<std::string>{"fabric"}, std::vector<std::string>{"1.20.1"}, 50, {}};
    const double single = best_seconds([&] { check(um::get_mod_versions_unified(alone).has_value(), "one request"); }, 1);
    std::size_t delivered = 0;
    const double all = best_seconds(
        [&] {
            auto [out, warnings] = sync_packs::resolution::resolve_pack_mods(store, *stored, "1.20.1", ps::ModLoader::Fabric);
            check(warnings.empty(), "every mod resolves");
            delivered = out.size();
        },
        1);
    check(delivered == static_cast<std::size_t>(mods), "every mod delivered");
    const double waves = std::ceil(mods / 8.0);
    fmt::print("resolve_pack_mods of {} stale mods at {} ms: {:.0f} ms; one request alone: {:.0f} ms; "
               "ratio to {} requests {:.2f} (target <= 1.3)\n",
               mods, delay_ms, all * 1e3, single * 1e3, waves, all / (waves * single));

    // ---- the profile's view ----
    std::vector<base::Uuid> ids;
    for (int p = 0; p < packs; ++p) {
        auto made = store.create_pack(fmt::format("Pack {}", p), std::nullopt, std::nullopt);
        check(made.has_value(), "create a pack");
        ids.push_back(made->id);
        check(store.add_mods(made->id, bench_profiles::make_profile(p, pack_mods).mods).has_value(), "store the mods");
        const auto dir = sync_packs::paths::pack_mods_dir(made->id);
        std::filesystem::create_directories(dir);
        for (int j = 0; j < jars; ++j) bench_files::write_random_file(dir / fmt::format("local-{}.jar", j), 16, j);
    }
    ps::Profile profile;
    profile.path = "viewer";
    profile.game_version = "1.20.1";
    profile.loader = ps::ModLoader::Fabric;
    profile.sync_pack_ids = ids;
    std::size_t lines = 0;
    const double view = best_seconds([&] {
        auto r = sync_packs::profile_mods::load_for_profile(store, profile);
        check(r.has_value(), "load_for_profile");
        lines = r->size();
    });
    const double read = best_seconds([&] { check(store.get_packs(ids).has_value(), "get_packs"); });
    fmt::print("load_for_profile over {} packs x ({} mods + {} jars) ({} lines): {:.1f} ms; get_packs of the same ids: "
               "{:.1f} ms; ratio {:.2f} (target <= 2)\n",
               packs, pack_mods, jars, lines, view * 1e3, read * 1e3, view / read);

    if (auto pool = database.db->take()) pool->close();
    std::error_code ec;
    std::filesystem::remove_all(database.dir, ec);
    return 0;
}
