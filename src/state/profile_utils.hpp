#pragma once
// Records of a profile's local content as the content listing reports them, and lookups
// from a listed item back to the profile's mod entries.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "state/event_state.hpp"
#include "state/profile_state.hpp"
#include "utils/json_record.hpp"
#include "utils/runtime.hpp"

namespace state::profile_utils {

// A planned copy of a profile's game files between its own folder and its group's folder.
enum class MigrationDirection { None, FromGroupToInstance, FromInstanceToGroup };

struct MigrationInfo {
    MigrationDirection direction = MigrationDirection::None;
    std::optional<std::string> source_path;  // folder paths as text, invalid UTF-8 replaced
    std::optional<std::string> target_path;

    bool operator==(const MigrationInfo&) const = default;

    static constexpr std::string_view json_name = "MigrationInfo";
    static constexpr auto json_fields() {
        return std::tuple{jr::required("direction", &MigrationInfo::direction),
                          jr::optional("source_path", &MigrationInfo::source_path),
                          jr::optional("target_path", &MigrationInfo::target_path)};
    }
};

}  // namespace state::profile_utils

namespace utils::json_record {
template <>
struct EnumNames<state::profile_utils::MigrationDirection> {
    using D = state::profile_utils::MigrationDirection;
    static constexpr std::array values = {std::pair{D::None, std::string_view("None")},
                                          std::pair{D::FromGroupToInstance, std::string_view("FromGroupToInstance")},
                                          std::pair{D::FromInstanceToGroup, std::string_view("FromInstanceToGroup")}};
};
}  // namespace utils::json_record

namespace state::profile_utils {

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
Result<void> execute_group_migration(const MigrationInfo& info,
                                     const state::profile_state::Profile& profile, const state::EventState& events,
                                     utils::Semaphore& semaphore);

// Sends one "copying_initial_data" event for `profile_id` with a message, a progress value
// and, for a failure, its error text.
Result<void> emit_copy_progress(const EventState& events, const base::Uuid& profile_id, std::string message,
                                double progress, std::optional<std::string> error = std::nullopt);

// Copies one file after another, sending a "copying_initial_data" event for `profile_id`
// after each file with progress 0.2 + 0.8 x copied/total (at most 1.0).
Result<void> copy_dir_with_progress(const std::filesystem::path& source, const std::filesystem::path& target,
                                    utils::Semaphore& semaphore, const EventState& events,
                                    const base::Uuid& profile_id, std::uint64_t total_files);

}  // namespace state::profile_utils
