#pragma once
// The start-up data migrations of the profiles: a fixed table run over the freshly loaded
// profile map before it is published. The profile manager writes back exactly the profiles
// whose ids come back.

#include <vector>

#include "state/profile_state.hpp"
#include "utils/uuid.hpp"

namespace utils::migration_utils {

// Runs the profile migrations over `profiles` in place and gives back the ids of the
// profiles they changed, each once. Never fails.
std::vector<utils::Uuid> migrate_profiles(state::profile_state::ProfileMap& profiles);

}  // namespace utils::migration_utils
