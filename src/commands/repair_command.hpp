#pragma once
// `repair_profile`: re-checks a profile's game files and throws away its mod files
// (minecraft::repair_utils). Answers null once the whole repair has finished.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::repair_command {

// Argument `id`: the profile id as UUID text.
Result<nlohmann::json> repair_profile(const nlohmann::json& args);

}  // namespace commands::repair_command
