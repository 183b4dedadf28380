#include "sync/resolution.hpp"

#include <fmt/format.h>

#include "state/sync_pack_state.hpp"

namespace sync_packs::resolution {

std::string label_of(const model::Mod& mod) {
    if (mod.display_name && !mod.display_name->empty()) return *mod.display_name;
    return mod.id.to_string();
}

std::pair<std::vector<model::Mod>, std::vector<std::string>> resolve_pack_mods(state::SyncPackManager& /*store*/,
                                                                              const model::SyncPack& pack,
                                                                              const std::string& game_version,
                                                                              state::profile_state::ModLoader /*loader*/) {
    std::vector<model::Mod> mods;
    std::vector<std::string> warnings;
    for (const auto& entry : pack.mods) {
        if (!entry.mod.enabled) continue;
        if (!project_key_of(entry.mod)) {
            mods.push_back(entry.mod);
            continue;
        }
        warnings.push_back(fmt::format("'{}' could not be resolved for {}: {}", label_of(entry.mod), game_version,
                                       AppError::other("online resolution of sync pack mods is not available").message()));
    }
    return {std::move(mods), std::move(warnings)};
}

}  // namespace sync_packs::resolution
