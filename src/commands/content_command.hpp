#pragma once
// The content installation request of the UI, read with the usual record rules (snake_case
// keys; unknown keys ignored). The profile manager takes it as it is, so it is defined beside
// the manager's content records.

#include "state/profile_utils.hpp"

namespace commands::content_command {

using InstallContentPayload = state::profile_utils::InstallContentPayload;

}  // namespace commands::content_command
