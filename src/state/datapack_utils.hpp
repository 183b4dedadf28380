#pragma once
// Data packs of a profile: where its instance keeps them.

#include <filesystem>

#include "error/app_error.hpp"
#include "state/profile_state.hpp"

namespace state::datapack_utils {

// The instance folder joined with "datapacks"; nothing is created. The instance folder's
// error when it cannot be computed.
Result<std::filesystem::path> get_datapacks_dir(const state::profile_state::Profile& profile);

}  // namespace state::datapack_utils
