#include "utils/migration_utils.hpp"

namespace utils::migration_utils {

// The migration table and its ledger are not built yet: nothing is changed.
std::vector<utils::Uuid> migrate_profiles(state::profile_state::ProfileMap&) { return {}; }

}  // namespace utils::migration_utils
