#pragma once
// Shader packs of a profile: where its instance keeps them and what lies there.

#include <filesystem>
#include <vector>

#include "error/app_error.hpp"
#include "state/content/content_packs.hpp"
#include "state/profiles/profile_state.hpp"

namespace state::shaderpack_utils {

// The instance folder joined with "shaderpacks"; nothing is created. The instance folder's
// error when it cannot be computed.
Result<std::filesystem::path> get_shaderpacks_dir(const state::profile_state::Profile& profile);

using ShaderPackModrinthInfo = state::content_packs::PackModrinthInfo<state::content_packs::ShaderPackKind>;
using ShaderPackInfo = state::content_packs::PackInfo<state::content_packs::ShaderPackKind>;

// The packs in that folder through the local content listing, in its order: with hashes and
// Modrinth data as asked. An empty list when the folder is missing; the listing's error.
Result<std::vector<ShaderPackInfo>> get_shaderpacks_for_profile(const state::profile_state::Profile& profile,
                                                     bool calculate_hashes, bool fetch_modrinth_data);

// Replaces the installed pack by the primary file of `version` (content_packs::update_pack).
Result<void> update_shaderpack_from_modrinth(const state::profile_state::Profile& profile, const ShaderPackInfo& pack,
                                   const integrations::modrinth::ModrinthVersion& version);

}  // namespace state::shaderpack_utils
