#pragma once
// The profile store commands of the UI: the backups of the legacy profile list, restoring
// one of them, the store's counts, and re-importing the retired list. Each takes the call's
// JSON arguments and answers JSON; the `_with` variants take the manager directly (tests).

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"

namespace commands {

// No arguments; [{"path", "backup_time", "file_size", "profile_count"}], newest first.
Result<nlohmann::json> list_profile_backups(const nlohmann::json& args);
// {"backupPath"}; null. Only a backup of "profiles.json" in its backups folder is accepted.
Result<nlohmann::json> restore_profile_backup(const nlohmann::json& args);
// No arguments; {"profileCount", "modCount", "legacyJsonAvailable"}.
Result<nlohmann::json> get_profile_store_status(const nlohmann::json& args);
// No arguments; the number of profiles imported from "profiles.json.migrated".
Result<nlohmann::json> reimport_profiles_from_legacy_json(const nlohmann::json& args);

Result<nlohmann::json> list_profile_backups_with(state::ProfileManager& manager);
Result<nlohmann::json> restore_profile_backup_with(state::ProfileManager& manager, const nlohmann::json& args);
Result<nlohmann::json> get_profile_store_status_with(state::ProfileManager& manager);
Result<nlohmann::json> reimport_profiles_from_legacy_json_with(state::ProfileManager& manager);

}  // namespace commands
