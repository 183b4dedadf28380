#pragma once
// The rollout alias table of the curated packs: set whole, read, its status, and the
// effective pack id of a selection. None of these fails once its arguments read.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::pack_rollout_commands {

// "config": {"aliases": {pack id: pack id}} replaces the table; null.
Result<nlohmann::json> set_pack_rollout_config(const nlohmann::json& args);
// {"aliases": {...}}
Result<nlohmann::json> get_pack_rollout_config(const nlohmann::json& args);
// {"override_mode", "aliases", "active"}
Result<nlohmann::json> get_pack_rollout_status(const nlohmann::json& args);
// "packId" -> the effective pack id.
Result<nlohmann::json> get_effective_pack_id(const nlohmann::json& args);
// Whether the table has entries (whatever the override setting says).
Result<nlohmann::json> is_pack_rollout_active(const nlohmann::json& args);
// "packId" -> whether its effective id differs from it.
Result<nlohmann::json> is_pack_aliased(const nlohmann::json& args);

}  // namespace commands::pack_rollout_commands
