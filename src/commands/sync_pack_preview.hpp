#pragma once
// The two read-only sync pack commands: what a run of chosen packs would do to a profile, and
// the clashes between the packs the profile subscribes to. They change nothing and take no
// pack lock.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::sync_pack_command {

// {"profileId", "packIds"} -> [SyncPreviewEntry], in run order; [] for a temporary profile.
Result<nlohmann::json> preview_profile_sync(const nlohmann::json& args);
// {"profileId"} -> [SyncConflict] among the profile's own packs, in the order found.
Result<nlohmann::json> get_profile_sync_conflicts(const nlohmann::json& args);

}  // namespace commands::sync_pack_command
