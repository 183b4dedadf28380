#pragma once
// Records of a profile's local content as the content listing reports them, and lookups
// from a listed item back to the profile's mod entries.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/profile_state.hpp"

namespace utils::profile_utils {

// What Modrinth knows of a content item.
struct GenericModrinthInfo {
    std::string project_id;
};

// What CurseForge knows of a content item.
struct GenericCurseForgeInfo {
    std::string project_id;  // decimal text
};

// One content file of a profile.
struct LocalContentItem {
    std::optional<GenericModrinthInfo> modrinth_info;
    std::optional<GenericCurseForgeInfo> curseforge_info;
    std::optional<std::string> id;  // hyphenated lower-case UUID of the mod entry
};

// The mod entry that a listed item stands for: by the entry id when the item has one (and
// then only by it), else by the Modrinth project id, else by the CurseForge project id.
std::optional<std::size_t> find_mod_for_version_switch(const std::vector<state::profile_state::Mod>& mods,
                                                       const LocalContentItem& item);

// Whether a folder holds nothing that counts: true when it is missing (a dangling link
// included) or cannot be read, or when every entry is hidden (a name starting with ".") or
// named exactly "mods". Entries are not looked into. Only reads; never fails.
bool is_directory_effectively_empty(const std::filesystem::path& path);

}  // namespace utils::profile_utils
