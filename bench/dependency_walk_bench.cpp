// The dependency walk of one Modrinth add beside the dependency resolver on the same graph.
//
//   bench_dependency_walk_bench [projects]
//
// Default: 500 projects on a Modrinth fake on 127.0.0.1, each requiring the next (one cycle
// through all) and two others spread over the graph. One add_modrinth_mod with dependencies
// into a fresh profile (every project becomes an entry, each saved), beside
// resolve_required_dependencies_seen over the top version's dependencies with a fresh seen
// set (nothing saved), best of five each taken in turns, with the requests each sent. Target: the add within
// 1.2 times the resolver in time and in requests.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "bench_state.hpp"
#include "bench_timing.hpp"
#include "config/config.hpp"
#include "fakes/fake_modrinth.hpp"
#include "state/content/mod_dependencies.hpp"
#include "state/content/profile_mods.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"

namespace fs = std::filesystem;
namespace mr = integrations::modrinth;
namespace um = integrations::unified_mod;
namespace ps = state::profile_state;
namespace pm = state::profile_mods;
namespace md = state::mod_dependencies;
using bench_timing::check;

namespace {

mr::ModrinthVersion graph_version(std::size_t i, std::size_t n) {
    auto v = fakes::FakeModrinth::version(fmt::format("gv{}", i), fmt::format("g{}", i), fmt::format("{:040x}", i + 1));
    v.date_published = "2024-01-01T00:00:00Z";
    v.dependencies.clear();
    for (const std::size_t j : {(i + 1) % n, (i * 7 + 3) % n, (i * 13 + 5) % n})
        v.dependencies.push_back(mr::ModrinthDependency{std::nullopt, fmt::format("g{}", j), std::nullopt,
                                                        mr::ModrinthDependencyType::Required});
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 500;
    state_test::TempDir root;
    auto state = bench_state::launcher_state(root.path());
    auto& manager = *state->profile_manager;

    fakes::FakeModrinth modrinth;
    for (std::size_t i = 0; i < n; ++i) modrinth.add_version(graph_version(i, n));
    const mr::ModrinthVersion top = graph_version(0, n);
    const auto& file = top.files.front();
    const pm::ModrinthModSpec spec{top.project_id, top.id,          file.filename,     file.url,
                                   file.hashes.sha1, top.name,      top.version_number, top.loaders,
                                   top.game_versions};

    // A fresh profile for each round, made before the clock runs.
    constexpr int kRounds = 5;
    std::vector<base::Uuid> profiles;
    for (int i = 0; i < kRounds; ++i) {
        ps::Profile profile;
        profile.name = fmt::format("Walk {}", i);
        profile.path = fmt::format("walk-{}", i);
        profile.game_version = "1.20.1";
        profile.loader = ps::ModLoader::Fabric;
        const auto id = manager.create_profile(profile);
        check(id.has_value(), "create_profile");
        profiles.push_back(*id);
    }
    int round = 0;
    std::size_t add_requests = 0;
    const auto run_add = [&] {
        const base::Uuid& id = profiles[static_cast<std::size_t>(round++)];
        modrinth.server.clear_requests();
        const auto missing = pm::add_modrinth_mod(manager, id, spec, true);
        check(missing && missing->empty(), "add_modrinth_mod");
        add_requests = modrinth.server.request_count();
    };
    const auto top_unified = um::UnifiedVersion::from(top);
    std::size_t resolver_requests = 0;
    const auto run_resolver = [&] {
        std::unordered_set<std::string> seen{md::seen_key(um::ModPlatform::Modrinth, top.project_id)};
        modrinth.server.clear_requests();
        const auto r = md::resolve_required_dependencies_seen(top_unified.dependencies, top.date_published,
                                                              um::ModPlatform::Modrinth, "fabric", "1.20.1",
                                                              md::kDependencyDepthBudget, seen);
        check(r.resolved.size() + 1 == n && r.unresolved.empty(), "resolver");
        resolver_requests = modrinth.server.request_count();
    };
    // Taken in turns, so a change of the machine's load meets both alike.
    double add_seconds = 1e9;
    double resolver_seconds = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        add_seconds = std::min(add_seconds, bench_timing::best_seconds(run_add, 1));
        resolver_seconds = std::min(resolver_seconds, bench_timing::best_seconds(run_resolver, 1));
    }
    // Every round added every project; what writing them costs alone: the same rows again.
    std::vector<base::Uuid> entry_ids;
    for (const auto& id : profiles) {
        const auto walked = manager.get_profile(id);
        check(walked && walked->mods.size() == n, "every project added");
        entry_ids.clear();
        for (const auto& m : walked->mods) entry_ids.push_back(m.id);
    }
    const double save_seconds =
        bench_timing::best_seconds([&] { check(manager.save_mods(profiles.back(), entry_ids).has_value(), "save_mods"); });

    fmt::print("dependency walk over {} projects (best of {}, taken in turns)\n", n, kRounds);
    fmt::print("  add_modrinth_mod with dependencies: {:8.3f} s, {:5} requests (entries saved in one write: {:.3f} s)\n",
               add_seconds, add_requests, save_seconds);
    fmt::print("  resolve_required_dependencies_seen: {:8.3f} s, {:5} requests (nothing saved)\n", resolver_seconds,
               resolver_requests);
    fmt::print("  ratio: time {:.2f}x, requests {:.2f}x (target: within 1.2x)\n", add_seconds / resolver_seconds,
               static_cast<double>(add_requests) / static_cast<double>(resolver_requests));
    state.reset();
    state::testing::reset_state();
    config::update_custom_game_dir(std::nullopt);
    return 0;
}
