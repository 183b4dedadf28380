#pragma once
// Resource packs of a profile: where its instance keeps them and what lies there.

#include <filesystem>
#include <vector>

#include "error/app_error.hpp"
#include "state/content/content_packs.hpp"
#include "state/profiles/profile_state.hpp"

namespace state::resourcepack_utils {

// The instance folder joined with "resourcepacks"; nothing is created. The instance folder's
// error when it cannot be computed.
Result<std::filesystem::path> get_resourcepacks_dir(const state::profile_state::Profile& profile);

using ResourcePackModrinthInfo = state::content_packs::PackModrinthInfo<state::content_packs::ResourcePackKind>;
using ResourcePackInfo = state::content_packs::PackInfo<state::content_packs::ResourcePackKind>;

// The packs in that folder through the local content listing, in its order: with hashes and
// Modrinth data as asked. An empty list when the folder is missing; the listing's error.
Result<std::vector<ResourcePackInfo>> get_resourcepacks_for_profile(const state::profile_state::Profile& profile,
                                                     bool calculate_hashes, bool fetch_modrinth_data);

// Replaces the installed pack by the primary file of `version` (content_packs::update_pack).
Result<void> update_resourcepack_from_modrinth(const state::profile_state::Profile& profile, const ResourcePackInfo& pack,
                                   const integrations::modrinth::ModrinthVersion& version);

}  // namespace state::resourcepack_utils
