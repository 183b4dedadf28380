#pragma once
// Shader packs of a profile: where its instance keeps them.

#include <filesystem>

#include "error/app_error.hpp"
#include "state/profile_state.hpp"

namespace state::shaderpack_utils {

// The instance folder joined with "shaderpacks"; nothing is created. The instance folder's
// error when it cannot be computed.
Result<std::filesystem::path> get_shaderpacks_dir(const state::profile_state::Profile& profile);

}  // namespace state::shaderpack_utils
