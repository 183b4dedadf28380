/*
 * Locates a profile's shader packs and lists them through the shared content pack code, with the
 * pack kind fixed at compile time.
 */
#include "state/shaderpack_utils.hpp"

#include "error/try.hpp"

namespace state::shaderpack_utils {

Result<std::filesystem::path> get_shaderpacks_dir(const state::profile_state::Profile& profile) {
    // A failed instance path leaves through TRY before the join, so no partial path is returned.
    return TRY(state::ProfileManager::calculate_instance_path_for_profile(profile)) / "shaderpacks";
}

Result<std::vector<ShaderPackInfo>> get_shaderpacks_for_profile(const state::profile_state::Profile& profile,
                                                     bool calculate_hashes, bool fetch_modrinth_data) {
    return state::content_packs::list_packs_for_profile<state::content_packs::ShaderPackKind>(profile, calculate_hashes,
                                                                                        fetch_modrinth_data);
}

}  // namespace state::shaderpack_utils
