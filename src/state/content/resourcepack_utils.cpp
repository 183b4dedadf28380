/*
 * Joins "resourcepacks" to a profile's instance folder, and hands listing and updating to the
 * shared content_packs code, choosing the resource pack case through ResourcePackKind.
 */
#include "state/content/resourcepack_utils.hpp"

#include "error/try.hpp"
#include "tandel_logging/log.hpp"

namespace state::resourcepack_utils {

Result<std::filesystem::path> get_resourcepacks_dir(const state::profile_state::Profile& profile) {
    // TRY returns the path error at once, so neither the join nor the log line runs without an
    // instance folder.
    auto dir = TRY(state::ProfileManager::calculate_instance_path_for_profile(profile)) / "resourcepacks";
    LOG_DEBUG("state::resourcepack_utils", "Resourcepacks directory for profile {}: {}", profile.id.to_string(), dir.string());
    return dir;
}

Result<std::vector<ResourcePackInfo>> get_resourcepacks_for_profile(const state::profile_state::Profile& profile,
                                                     bool calculate_hashes, bool fetch_modrinth_data) {
    return state::content_packs::list_packs_for_profile<state::content_packs::ResourcePackKind>(profile, calculate_hashes,
                                                                                        fetch_modrinth_data);
}

Result<void> update_resourcepack_from_modrinth(const state::profile_state::Profile& profile, const ResourcePackInfo& pack,
                                   const integrations::modrinth::ModrinthVersion& version) {
    // No kind is spelled out, as the type of `pack` already carries ResourcePackKind.
    return state::content_packs::update_pack_from_modrinth(profile, pack, version);
}

}  // namespace state::resourcepack_utils
