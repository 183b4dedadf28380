#include "state/datapack_utils.hpp"

#include "error/try.hpp"

namespace state::datapack_utils {

Result<std::filesystem::path> get_datapacks_dir(const state::profile_state::Profile& profile) {
    return TRY(state::ProfileManager::calculate_instance_path_for_profile(profile)) / "datapacks";
}

}  // namespace state::datapack_utils
