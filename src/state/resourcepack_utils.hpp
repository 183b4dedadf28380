#pragma once
// Resource packs of a profile: where its instance keeps them.

#include <filesystem>

#include "error/app_error.hpp"
#include "state/profile_state.hpp"

namespace state::resourcepack_utils {

// The instance folder joined with "resourcepacks"; nothing is created. The instance folder's
// error when it cannot be computed.
Result<std::filesystem::path> get_resourcepacks_dir(const state::profile_state::Profile& profile);

}  // namespace state::resourcepack_utils
