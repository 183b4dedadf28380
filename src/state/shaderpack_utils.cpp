#include "state/shaderpack_utils.hpp"

#include "error/try.hpp"

namespace state::shaderpack_utils {

Result<std::filesystem::path> get_shaderpacks_dir(const state::profile_state::Profile& profile) {
    return TRY(state::ProfileManager::calculate_instance_path_for_profile(profile)) / "shaderpacks";
}

}  // namespace state::shaderpack_utils
