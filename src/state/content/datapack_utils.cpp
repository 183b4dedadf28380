/*
 * Binds data packs to the code shared by the pack kinds: listing and updating go straight to
 * state::content_packs, and only the folder path is worked out here, from the profile's instance
 * path.
 */
#include "state/content/datapack_utils.hpp"

#include "error/try.hpp"
#include "tandel_logging/log.hpp"

namespace state::datapack_utils {

Result<std::filesystem::path> get_datapacks_dir(const state::profile_state::Profile& profile) {
    // TRY hands a failed path calculation back to the caller; the folder is neither created nor
    // checked here, so it may not exist.
    auto dir = TRY(state::ProfileManager::calculate_instance_path_for_profile(profile)) / "datapacks";
    LOG_DEBUG("state::datapack_utils", "Datapacks directory for profile {}: {}", profile.id.to_string(), dir.string());
    return dir;
}

Result<std::vector<DataPackInfo>> get_datapacks_for_profile(const state::profile_state::Profile& profile,
                                                     bool calculate_hashes, bool fetch_modrinth_data) {
    return state::content_packs::list_packs_for_profile<state::content_packs::DataPackKind>(profile, calculate_hashes,
                                                                                        fetch_modrinth_data);
}

Result<void> update_datapack_from_modrinth(const state::profile_state::Profile& profile, const DataPackInfo& pack,
                                   const integrations::modrinth::ModrinthVersion& version) {
    return state::content_packs::update_pack_from_modrinth(profile, pack, version);
}

}  // namespace state::datapack_utils
