#pragma once
// The curated pack catalogue for the UI: as stored, with every pack resolved, and refreshed
// from the launcher API.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::tandel_pack_commands {

// The catalogue held now, in its JSON form.
Result<nlohmann::json> get_tandel_packs(const nlohmann::json& args);
// The catalogue with each pack replaced by its resolved definition; a pack that does not
// resolve is left out (logged), the repositories as stored.
Result<nlohmann::json> get_tandel_packs_resolved(const nlohmann::json& args);
// Fetches and saves the catalogue for the launcher's current mode; null, or the fetch's or
// the save's error.
Result<nlohmann::json> refresh_tandel_packs(const nlohmann::json& args);

}  // namespace commands::tandel_pack_commands
