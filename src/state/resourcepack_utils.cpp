#include "state/resourcepack_utils.hpp"

#include "error/try.hpp"

namespace state::resourcepack_utils {

Result<std::filesystem::path> get_resourcepacks_dir(const state::profile_state::Profile& profile) {
    return TRY(state::ProfileManager::calculate_instance_path_for_profile(profile)) / "resourcepacks";
}

}  // namespace state::resourcepack_utils
