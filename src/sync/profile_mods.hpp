#pragma once
// The sync pack mods as one profile sees them. Stand-in until sync packs land: the answer is
// what a test set (no packs otherwise).
//
// The namespace is `sync_packs`, not `sync`: a namespace named `sync` collides with the POSIX
// function `::sync()` wherever <unistd.h> is included.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"

namespace state {
class State;
namespace profile_state {
struct Profile;
}
}  // namespace state

namespace sync_packs::profile_mods {

// One mod of a subscribed pack with the profile's exclusions, the per-version overrides and the
// resolutions applied.
struct ProfileSyncPackMod {
    base::Uuid pack_id;
    std::optional<base::Uuid> mod_id;
    std::string mod_key;
    std::string display_name;
    std::optional<std::string> platform;  // "modrinth" or "curseforge"
    std::optional<std::string> project_id;
    std::optional<std::string> version_id;
    std::optional<std::string> filename;
    bool pinned = false;
    // "active", "pending", "disabled", "disabled_for_version", "excluded_here" or "shadowed".
    std::string status;
};

// "active", "pending" and "shadowed": the mod is (or will be) in the game.
bool is_live(const ProfileSyncPackMod& mod);

// The pack mods of the profile's subscribed packs, in the store's order.
Result<std::vector<ProfileSyncPackMod>> load_for_profile(const std::shared_ptr<state::State>& state,
                                                         const state::profile_state::Profile& profile);

namespace testing {
using Loader = std::function<Result<std::vector<ProfileSyncPackMod>>(const state::profile_state::Profile&)>;
// What load_for_profile answers until reset with an empty function.
void set_loader(Loader loader);
}  // namespace testing

}  // namespace sync_packs::profile_mods
