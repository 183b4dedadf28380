// The curated pack catalogue: the copy every reader takes (`get_config`) of a generated
// catalogue of 20 packs x 200 mods x 10 game versions x 4 loaders, beside reading the same
// catalogue from its pretty text (what the start-up load does), in the same run; target: the
// copy under 25 % of the read. Then the resolution of the pack at the top of a ladder of
// diamonds (each rung a pack inheriting from two packs that both inherit from the next rung),
// for 8, 12 and 16 rungs, printed to show how the time grows: with the packs (3 per rung), as
// a pack reached by several paths is walked once, not with the 2^rungs paths. Last, the
// resolution of the bottom of a chain of 400 packs (each inheriting from the next, 4 mods each:
// 1.2 MB of catalogue) beside a chain of 4, each in a child process of its own: the growth of
// the peak memory while it resolves, and its time. Target: the 400-pack chain under 50 MB.
//
//   bench_tandel_packs_bench [packs] [mods]
//
// The catalogue is read as the start-up load reads it (the cached file, with the cap on its
// size), so this also shows that a catalogue of this size still loads. Each figure is the best
// of three runs.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "fakes/pack_catalogues.hpp"
#include "fakes/peak_memory.hpp"
#include "integrations/tandel_api.hpp"
#include "state/curated_packs/tandel_packs_state.hpp"
#include "utils/file_utils.hpp"
#include "utils/json_record.hpp"

using bench_timing::best_seconds;
using bench_timing::check;
namespace tp = integrations::tandel_packs;

namespace {

tp::TandelModpacksConfig make_catalogue(int packs, int mods) {
    const char* loaders[] = {"fabric", "forge", "neoforge", "quilt"};
    tp::TandelModpacksConfig c;
    c.repositories["main"] = "https://maven.example/releases";
    for (int p = 0; p < packs; ++p) {
        tp::TandelPackDefinition& pack = c.packs[fmt::format("pack-{}", p)];
        pack.display_name = fmt::format("Pack {}", p);
        pack.description = "A generated pack of the benchmark, with a description of ordinary length.";
        pack.assets = {"ui", "sounds"};
        pack.listing = {"performance", p, false};
        for (int m = 0; m < mods; ++m) {
            tp::TandelModEntryDefinition mod;
            mod.id = fmt::format("mod-{}-{}", p, m);
            mod.display_name = fmt::format("Mod {} of pack {}", m, p);
            mod.source.kind = tp::TandelModSourceDefinition::Modrinth{fmt::format("P{:06}", m), fmt::format("slug-{}", m)};
            for (int v = 0; v < 10; ++v)
                for (const char* loader : loaders)
                    mod.compatibility[fmt::format("1.21.{}", v)][loader] = {fmt::format("{}.{}.0+{}", m, v, loader), std::nullopt,
                                                                            std::nullopt};
            pack.mods.push_back(std::move(mod));
        }
    }
    return c;
}

// rung-0 at the top; rung-i inherits from left-i and right-i, which both inherit from rung-(i+1).
tp::TandelModpacksConfig make_ladder(int rungs) {
    tp::TandelModpacksConfig c;
    auto mod = [](const std::string& id) {
        tp::TandelModEntryDefinition m;
        m.id = id;
        m.source.kind = tp::TandelModSourceDefinition::Url{};
        m.compatibility["1.21"]["fabric"] = {"https://files.example/" + id + ".jar", id + ".jar", std::nullopt};
        return m;
    };
    for (int i = 0; i <= rungs; ++i) {
        const std::string rung = fmt::format("rung-{}", i);
        c.packs[rung].mods = {mod(rung)};
        if (i == rungs) break;
        const std::string next = fmt::format("rung-{}", i + 1);
        c.packs[rung].inherits_from = std::vector<std::string>{fmt::format("left-{}", i), fmt::format("right-{}", i)};
        for (const char* side : {"left", "right"}) {
            auto& p = c.packs[fmt::format("{}-{}", side, i)];
            p.inherits_from = std::vector<std::string>{next};
            p.mods = {mod(fmt::format("{}-{}", side, i))};
        }
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const int packs = argc > 1 ? atoi(argv[1]) : 20;
    const int mods = argc > 2 ? atoi(argv[2]) : 200;

    // First, while the heap is small: each chain built and resolved in a child of its own, its
    // peak reset before each stretch, so freed memory of earlier work hides nothing.
    printf("get_resolved_pack_definition at the bottom of a chain (each pack 4 mods), in a child each:\n");
    for (const int length : {4, 400}) {
        fflush(stdout);
        bench_timing::in_child([&] {
            peak_memory::Growth built;
            const auto chain = pack_catalogues::chain_catalogue(length, 4);
            const long catalogue_kib = built.kib();
            double best_ms = 1e9;
            long growth_kib = 0;
            for (int round = 0; round < 3; ++round) {
                peak_memory::Growth growth;
                const auto started = std::chrono::steady_clock::now();
                auto r = chain.get_resolved_pack_definition("chain-0");
                best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
                check(r.has_value() && r->mods.size() == static_cast<std::size_t>(length) * 4, "resolve the chain");
                growth_kib = std::max(growth_kib, growth.kib());
            }
            const std::size_t text = jr::to_text(chain).size();  // after: its freed memory would hide growth
            printf("  %3d packs (%.2f MB of catalogue text, %.1f MB in memory): peak growth %.1f MB, %.3f ms "
                   "(target for 400: under 50 MB)\n",
                   length, static_cast<double>(text) / 1e6, static_cast<double>(catalogue_kib) / 1024.0,
                   static_cast<double>(growth_kib) / 1024.0, best_ms);
            fflush(stdout);
        });
    }

    state::TandelPackManager manager("/nonexistent/tandel_modpacks.json");
    manager.set_mode_source([] { return std::optional<bool>(); });
    manager.set_config(make_catalogue(packs, mods));
    const std::string pretty = jr::to_text(manager.get_config(), true);

    char folder[] = "/tmp/tandel-packs-bench-XXXXXX";
    check(mkdtemp(folder) != nullptr, "make a temporary folder");
    const std::filesystem::path file = std::filesystem::path(folder) / "tandel_modpacks.json";
    check(utils::file_utils::write_atomic(file, pretty).has_value(), "write the cached file");

    std::size_t kept = 0;
    const double copy = best_seconds([&] { kept += manager.get_config().packs.size(); });
    const double read = best_seconds([&] {
        state::TandelPackManager loaded(file);
        loaded.set_mode_source([] { return std::optional<bool>(); });
        check(loaded.on_state_ready(nullptr).has_value(), "load the cached file");
        check(loaded.get_config().packs.size() == static_cast<std::size_t>(packs), "the cached file loads whole");
        kept += loaded.get_config().packs.size();
    });
    std::filesystem::remove_all(folder);
    printf("catalogue: %d packs x %d mods x 10 game versions x 4 loaders, pretty text %.1f MB (cap %.1f MB)\n", packs,
           mods, static_cast<double>(pretty.size()) / 1e6,
           static_cast<double>(integrations::tandel_api::kMaxLauncherDocumentBytes) / 1e6);
    printf("  get_config (deep copy)     %8.1f ms\n", copy * 1e3);
    printf("  start-up load of the file  %8.1f ms\n", read * 1e3);
    printf("  copy / read                %8.1f %% (target: under 25 %%)\n", copy / read * 100.0);

    printf("get_resolved_pack_definition at the top of a ladder of diamonds:\n");
    for (const int rungs : {8, 12, 16}) {
        const auto ladder = make_ladder(rungs);
        std::size_t resolved_mods = 0;
        const double t = best_seconds([&] {
            auto r = ladder.get_resolved_pack_definition("rung-0");
            check(r.has_value(), "resolve the ladder");
            resolved_mods = r->mods.size();
        });
        printf("  %2d rungs (%6d paths to the bottom): %10.3f ms, %zu mods\n", rungs, 1 << rungs, t * 1e3, resolved_mods);
    }

    return kept > 0 ? 0 : 1;
}
