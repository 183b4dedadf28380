#pragma once
// Pack mod resolution: a pack's mods turned into mod records for one game version and loader.
//
// The namespace is `sync_packs`, not `sync`: a namespace named `sync` collides with the POSIX
// function `::sync()` wherever <unistd.h> is included.

#include <string>
#include <utility>
#include <vector>

#include "state/profile_state.hpp"
#include "state/sync_pack_model.hpp"

namespace state {
class SyncPackManager;
}

namespace sync_packs::resolution {

// The mod's display name, else its id.
std::string label_of(const model::Mod& mod);

// The pack's enabled mods as records to launch with (entry order) and the warnings of the mods
// left out ("'<label>' could not be resolved for <game version>: <error>"). Never fails.
// For now: mods without a project key are delivered as stored; Modrinth and CurseForge mods are
// left out, each with the warning, as online resolution is not available yet.
std::pair<std::vector<model::Mod>, std::vector<std::string>> resolve_pack_mods(state::SyncPackManager& store,
                                                                              const model::SyncPack& pack,
                                                                              const std::string& game_version,
                                                                              state::profile_state::ModLoader loader);

}  // namespace sync_packs::resolution
