#pragma once
// The fallback pack of the curated packs' pack check: set and read.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::pack_fallback_commands {

// "config": {"fallback_pack_id": text} replaces the fallback; null.
Result<nlohmann::json> set_pack_fallback_config(const nlohmann::json& args);
// {"fallback_pack_id": text}
Result<nlohmann::json> get_pack_fallback_config(const nlohmann::json& args);

}  // namespace commands::pack_fallback_commands
