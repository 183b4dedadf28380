#pragma once
// The throw-away instances that earlier runs left below the instances root ("tandelclient/temp"):
// the reaping of utils::trash_utils with this launcher's folder and process checks.

#include "utils/trash_utils.hpp"

namespace state::temp_profiles {

// The instances root's "tandelclient/temp", this process's start and the live-process check.
utils::trash_utils::TempReapOptions default_temp_reap_options();
// Reaps with the options above.
void reap_temp_profiles();

}  // namespace state::temp_profiles
