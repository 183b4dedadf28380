#pragma once
// What the pre-launch sync of a profile's sync packs hands to the installation: the mods the
// packs add and the jars of the packs' own "mods" folders, loaded where they lie. It sits
// beside the profile records it carries. Stand-in until sync packs land: the installation
// runs with the empty result.

#include <filesystem>
#include <vector>

#include "state/profile_state.hpp"

namespace sync_packs {

struct LaunchSyncResult {
    std::vector<state::profile_state::Mod> mods;        // in pack order
    std::vector<std::filesystem::path> local_jars;      // in pack order
};

}  // namespace sync_packs
