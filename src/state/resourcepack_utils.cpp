/*
 * Locates a profile's resource packs and lists them through the shared content pack code, which is
 * told the kind of pack by a template argument.
 */
#include "state/resourcepack_utils.hpp"

#include "error/try.hpp"

namespace state::resourcepack_utils {

Result<std::filesystem::path> get_resourcepacks_dir(const state::profile_state::Profile& profile) {
    // TRY returns the error early, so the folder name is joined only to a computed path.
    return TRY(state::ProfileManager::calculate_instance_path_for_profile(profile)) / "resourcepacks";
}

Result<std::vector<ResourcePackInfo>> get_resourcepacks_for_profile(const state::profile_state::Profile& profile,
                                                     bool calculate_hashes, bool fetch_modrinth_data) {
    return state::content_packs::list_packs_for_profile<state::content_packs::ResourcePackKind>(profile, calculate_hashes,
                                                                                        fetch_modrinth_data);
}

}  // namespace state::resourcepack_utils
