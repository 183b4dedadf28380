#pragma once
// The loader names other launchers write, mapped to the profile's loader.

#include <optional>
#include <string_view>

#include "state/profiles/profile_state.hpp"

namespace state::launcher_import {

// Trimmed and ASCII-lower-cased: "", "vanilla", "none", "minecraft" are vanilla; "forge";
// "fabric", "legacyfabric", "legacy fabric", "fabricmc"; "quilt", "quiltmc"; "neoforge",
// "neoforged". Any other name gives none (the caller marks the instance "unknown_loader").
std::optional<profile_state::ModLoader> loader_from_name(std::string_view name);

}  // namespace state::launcher_import
