#pragma once
// Profile repair: re-checks the game's own files of the profile's game version (libraries
// and client jar against their hashes, natives against their marker) and throws away the
// profile's mod files so the next launch fetches them fresh: the mods folder goes to the
// trash (category "managed_mods", so jars the user put there can be restored) and the
// cached copies of the profile's mods and of its curated pack's mods are deleted.
//
// The repair answers through its result and the log only; it emits no events. A failure
// of the game files ends it before any mod file is touched.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/profiles/profile_state.hpp"
#include "base/uuid.hpp"

namespace state {
class State;
}

namespace minecraft::repair_utils {

using state::profile_state::Profile;

// What the repair reaches outside itself; the game-data folder is config::meta_dir().
struct RepairEnvironment {
    std::function<Result<Profile>(const base::Uuid&)> get_profile;
    std::size_t concurrent_downloads = 10;
    // The mods of a resolved curated pack.
    std::function<Result<std::vector<integrations::tandel_packs::TandelModEntryDefinition>>(std::string_view pack_id)>
        pack_mods;
};

// The environment of the running program: the state's profile manager, the configured
// number of concurrent downloads and the cached curated pack catalogue.
RepairEnvironment default_environment(const state::State& state);

// Both steps for the profile (State::get and its default environment).
Result<void> repair_profile(const base::Uuid& profile_id);
Result<void> repair_profile(const base::Uuid& profile_id, const RepairEnvironment& env);
// Libraries, client jar and natives of the profile's game version. VersionNotFound
// "Version <v> not found" when the manifest does not list it.
Result<void> repair_profile_libraries(const base::Uuid& profile_id, const RepairEnvironment& env);
// The mods folder to the trash (a failed move is an Io error), then the mod cache clean-up,
// whose failures are logged and counted but never fail the repair.
Result<void> repair_profile_mods(const base::Uuid& profile_id, const RepairEnvironment& env);

}  // namespace minecraft::repair_utils
