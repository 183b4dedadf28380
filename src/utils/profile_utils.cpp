#include "utils/profile_utils.hpp"

namespace utils::profile_utils {

std::optional<std::size_t> find_mod_for_version_switch(const std::vector<state::profile_state::Mod>& mods,
                                                       const LocalContentItem& item) {
    if (item.id) {
        for (std::size_t i = 0; i < mods.size(); ++i)
            if (mods[i].id.to_string() == *item.id) return i;
        return std::nullopt;
    }
    if (item.modrinth_info) return state::profile_state::find_mod_by_project_id(mods, item.modrinth_info->project_id);
    if (item.curseforge_info)
        return state::profile_state::find_mod_by_project_id(mods, item.curseforge_info->project_id);
    return std::nullopt;
}

}  // namespace utils::profile_utils
