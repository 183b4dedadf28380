#include "state/profile_state.hpp"

namespace state::profile_state {

// The editable copies of the standard profiles are not kept in step yet: nothing to do.
Result<void> ProfileManager::sync_standard_profiles() { return {}; }

}  // namespace state::profile_state
