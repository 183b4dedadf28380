#pragma once
// Generated curated pack catalogues for the resolution's tests and benchmarks.
//
//   chain_catalogue(400, 4)   "chain-0" inherits from "chain-1", ... down to "chain-399"

#include <string>

#include <fmt/format.h>

#include "integrations/tandel_packs.hpp"

namespace pack_catalogues {

// A chain of `packs` packs, each inheriting from the next and bringing `mods` mods of its own
// with files for 4 game versions x 2 loaders: about 3 KB of catalogue text per pack with 4 mods
// (400 such packs: 1.2 MB). Resolving "chain-0" gives packs x mods mods.
inline integrations::tandel_packs::TandelModpacksConfig chain_catalogue(int packs, int mods) {
    namespace tp = integrations::tandel_packs;
    tp::TandelModpacksConfig c;
    for (int p = 0; p < packs; ++p) {
        tp::TandelPackDefinition& pack = c.packs[fmt::format("chain-{}", p)];
        pack.display_name = fmt::format("Chain {}", p);
        if (p + 1 < packs) pack.inherits_from = std::vector<std::string>{fmt::format("chain-{}", p + 1)};
        for (int m = 0; m < mods; ++m) {
            tp::TandelModEntryDefinition mod;
            mod.id = fmt::format("mod-{}-{}", p, m);
            mod.source.kind = tp::TandelModSourceDefinition::Modrinth{fmt::format("P{:05}{}", p, m), fmt::format("slug-{}-{}", p, m)};
            for (int v = 0; v < 4; ++v)
                for (const char* loader : {"fabric", "quilt"})
                    mod.compatibility[fmt::format("1.21.{}", v)][loader] = {fmt::format("{}.{}.0+{}", m, v, loader), std::nullopt,
                                                                            std::nullopt};
            pack.mods.push_back(std::move(mod));
        }
    }
    return c;
}

}  // namespace pack_catalogues
