#pragma once
// Game-related helpers shared by several areas.

#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "base/uuid.hpp"

namespace utils::mc_utils {

// Whether a game version is from before 1.13: its first "."-separated piece is the number 0,
// or 1 followed by a numeric piece below 13. A bare "1", snapshots ("24w14a") and any
// non-numeric piece are not legacy.
bool is_legacy_minecraft_version(std::string_view version);

struct SkinData {
    std::string base64;   // the skin picture (PNG) as base64
    std::string variant;  // its model variant ("classic", "slim")
};

// The player's current skin. Stand-in until the skin services land: it answers that the
// lookup is not available.
Result<SkinData> fetch_skin_base64_for_uuid(const std::string& uuid);

}  // namespace utils::mc_utils
