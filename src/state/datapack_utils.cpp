/*
 * Derives the data pack folder from the profile's instance path and lists the profile's packs
 * through the shared content-pack lister, instantiated with DataPackKind; both flags go to it
 * unchanged and its result comes back as it is.
 */
#include "state/datapack_utils.hpp"

#include "error/try.hpp"

namespace state::datapack_utils {

Result<std::filesystem::path> get_datapacks_dir(const state::profile_state::Profile& profile) {
    return TRY(state::ProfileManager::calculate_instance_path_for_profile(profile)) / "datapacks";
}

Result<std::vector<DataPackInfo>> get_datapacks_for_profile(const state::profile_state::Profile& profile,
                                                     bool calculate_hashes, bool fetch_modrinth_data) {
    return state::content_packs::list_packs_for_profile<state::content_packs::DataPackKind>(profile, calculate_hashes,
                                                                                        fetch_modrinth_data);
}

}  // namespace state::datapack_utils
