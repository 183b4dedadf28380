#pragma once
// Records of a profile's local content as the content listing reports them, and lookups
// from a listed item back to the profile's mod entries.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/profile_command.hpp"
#include "error/app_error.hpp"
#include "state/event_state.hpp"
#include "state/profile_state.hpp"
#include "utils/runtime.hpp"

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

// Carries out a planned copy of the profile's game files between its own folder and its
// group's folder ("copying_initial_data" events for the profile). None: nothing. The record
// comes from the page, so only the copy between this profile's two folders in the record's
// direction is made; other paths, or a record without both paths, are refused.
Result<void> execute_group_migration(const commands::profile_command::MigrationInfo& info,
                                     const state::profile_state::Profile& profile, const state::EventState& events,
                                     utils::Semaphore& semaphore);

}  // namespace utils::profile_utils
