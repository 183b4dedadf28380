#include "utils/profile_utils.hpp"

#include <system_error>

#include "tandel_logging/log.hpp"
#include "utils/string_utils.hpp"
#include "utils/utf8_utils.hpp"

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

bool is_directory_effectively_empty(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    constexpr std::string_view kTarget = "utils::profile_utils";
    std::error_code ec;
    // status() follows links, so a dangling link reads as nothing there.
    if (!fs::exists(fs::status(path, ec))) {
        LOG_DEBUG(kTarget, "Directory doesn't exist, considering empty: {}", utils::debug_quoted(path));
        return true;
    }
    fs::directory_iterator it(path, ec);
    if (ec) {
        LOG_DEBUG(kTarget, "Error reading directory {}: {}", utils::debug_quoted(path), ec.message());
        return true;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = utils::utf8_lossy(it->path().filename().native());
        if (name.starts_with('.') || name == "mods") {
            LOG_DEBUG(kTarget, "Ignoring hidden file or mods folder in directory check: {}",
                      utils::debug_quoted(it->path()));
            continue;
        }
        LOG_DEBUG(kTarget, "Directory NOT empty - found non-hidden entry: {}", utils::debug_quoted(it->path()));
        return false;
    }
    LOG_DEBUG(kTarget, "Directory is effectively empty (only hidden files or no files): {}", utils::debug_quoted(path));
    return true;
}

}  // namespace utils::profile_utils
