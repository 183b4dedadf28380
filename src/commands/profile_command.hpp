#pragma once
// The profile commands of the UI: create, read, list, search, update and delete profiles,
// their folders, the group-folder migration check, the standard-version refresh, the
// loader-version answer and the profile summaries; with their argument and answer records.
// Each command takes the call's JSON arguments and answers JSON; the manager they act on is
// the State's.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/config_state.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/content/profile_utils.hpp"
#include "state/profiles/tandel_versions_state.hpp"
#include "utils/json_record.hpp"
#include "base/uuid.hpp"

namespace state {
class State;
}

namespace commands::profile_command {

// The `params` of create_profile (snake_case keys).
struct CreateProfileParams {
    std::string name;
    std::string game_version;
    std::string loader;
    std::optional<std::string> loader_version;
    std::optional<std::string> selected_tandel_pack_id;
    std::optional<bool> use_shared_minecraft_folder;

    static constexpr std::string_view json_name = "CreateProfileParams";
    static constexpr auto json_fields() {
        using P = CreateProfileParams;
        return jr::Fields{jr::required("name", &P::name),
                          jr::required("game_version", &P::game_version),
                          jr::required("loader", &P::loader),
                          jr::optional("loader_version", &P::loader_version),
                          jr::optional("selected_tandel_pack_id", &P::selected_tandel_pack_id),
                          jr::optional("use_shared_minecraft_folder", &P::use_shared_minecraft_folder)};
    }
};

// The `params` of update_profile: every field optional, missing and null mean "not given";
// a clear flag counts only when true and wins over its value field.
struct UpdateProfileParams {
    std::optional<std::string> name;
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::optional<std::string> loader_version;
    std::optional<state::profile_state::ProfileSettings> settings;
    std::optional<std::string> selected_tandel_pack_id;
    std::optional<std::string> group;
    std::optional<bool> clear_group;
    std::optional<bool> use_shared_minecraft_folder;
    std::optional<bool> clear_selected_tandel_pack;
    std::optional<state::profile_state::TandelInformation> tandel_information;
    std::optional<std::string> preferred_account_id;
    std::optional<bool> clear_preferred_account;

    static constexpr std::string_view json_name = "UpdateProfileParams";
    static constexpr auto json_fields() {
        using P = UpdateProfileParams;
        return jr::Fields{jr::optional("name", &P::name),
                          jr::optional("game_version", &P::game_version),
                          jr::optional("loader", &P::loader),
                          jr::optional("loader_version", &P::loader_version),
                          jr::optional("settings", &P::settings),
                          jr::optional("selected_tandel_pack_id", &P::selected_tandel_pack_id),
                          jr::optional("group", &P::group),
                          jr::optional("clear_group", &P::clear_group),
                          jr::optional("use_shared_minecraft_folder", &P::use_shared_minecraft_folder),
                          jr::optional("clear_selected_tandel_pack", &P::clear_selected_tandel_pack),
                          jr::optional("tandel_information", &P::tandel_information),
                          jr::optional("preferred_account_id", &P::preferred_account_id),
                          jr::optional("clear_preferred_account", &P::clear_preferred_account)};
    }
};

// The `params` of copy_world: a world of one profile copied into another (or the same one).
struct CopyWorldParams {
    base::Uuid source_profile_id;
    std::string source_world_folder;
    base::Uuid target_profile_id;
    std::string target_world_name;

    static constexpr std::string_view json_name = "CopyWorldParams";
    static constexpr auto json_fields() {
        using P = CopyWorldParams;
        return jr::Fields{jr::required("source_profile_id", &P::source_profile_id),
                          jr::required("source_world_folder", &P::source_world_folder),
                          jr::required("target_profile_id", &P::target_profile_id),
                          jr::required("target_world_name", &P::target_world_name)};
    }
};

// The `params` of import_world: a world folder anywhere on disk copied into a profile.
struct ImportWorldParams {
    base::Uuid profile_id;
    std::string source_world_path;
    std::string target_world_name;

    static constexpr std::string_view json_name = "ImportWorldParams";
    static constexpr auto json_fields() {
        using P = ImportWorldParams;
        return jr::Fields{jr::required("profile_id", &P::profile_id),
                          jr::required("source_world_path", &P::source_world_path),
                          jr::required("target_world_name", &P::target_world_name)};
    }
};

// The `params` of copy_profile: the profile to copy (a user or a standard profile), the new
// name, and which of its files the copy receives. Read as an object or as an array of exactly
// five elements in this order.
struct CopyProfileParams {
    base::Uuid source_profile_id;
    std::string new_profile_name;
    std::optional<bool> use_shared_minecraft_folder;  // none: the source's effective value
    std::optional<std::vector<std::string>> include_files;  // full paths of the source's tree
    std::optional<bool> copy_all_files;  // counts only without include_files; none means true

    static constexpr std::string_view json_name = "CopyProfileParams";
    static constexpr auto json_fields() {
        using P = CopyProfileParams;
        return jr::Fields{jr::required("source_profile_id", &P::source_profile_id),
                          jr::required("new_profile_name", &P::new_profile_name),
                          jr::optional("use_shared_minecraft_folder", &P::use_shared_minecraft_folder),
                          jr::optional("include_files", &P::include_files),
                          jr::optional("copy_all_files", &P::copy_all_files)};
    }
};

// A planned copy of a profile's game files between its group folder and its own folder.
using state::profile_utils::MigrationDirection;
using state::profile_utils::MigrationInfo;

// The export formats of the profile export.
enum class ExportFormat { Tandelpack, Mrpack, Curseforge };

// The answer of get_all_profiles_and_last_played: each profile without its mod list, with
// the number of its mods, and the profile to preselect.
struct AllProfilesAndLastPlayed {
    std::vector<std::pair<state::profile_state::Profile, std::size_t>> all_profiles;
    std::optional<base::Uuid> last_played_profile_id;

    // {"all_profiles": [{<profile keys>, "mods": [], ..., "mod_count": n}], "last_played_profile_id": ...}
    jr::Json to_json() const;
};

// ---- operations behind the commands ----

// The profile summaries and the profile to preselect: the recorded last-played id when it
// is listed, else the catalogue's main version, its first profile, or the first summary;
// a changed choice is written to the settings (a failed write is only logged).
Result<AllProfilesAndLastPlayed> all_profiles_and_last_played(state::ProfileManager& profiles,
                                                              state::ConfigManager& config,
                                                              const state::TandelVersionManager& catalogue);

// Reads the profile, applies the request, moves the mods folder when the change of group or
// shared flag moves the profile between layouts, and stores the fields on the record the
// manager holds at that moment (so changes made meanwhile by other tasks survive).
Result<void> try_update_profile(state::ProfileManager& manager, const base::Uuid& id,
                                const UpdateProfileParams& params);

// Copies the mods folder `old_dir` into `new_dir` and moves `old_dir` to the trash. A file
// of the target that a copied file replaces goes to the trash first. Folders in `keep` (the
// other profiles' mods folders) are neither copied nor trashed, and `old_dir` stays when one
// of them is it or lies in it. Only regular files and folders are copied; anything else stays
// behind with a warning.
Result<void> migrate_mods_directory(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                                    const std::vector<std::filesystem::path>& keep = {});

// Makes a new user profile out of `params.source_profile_id` (a standard profile when no user
// profile has that id): a fresh id, times and install state, a folder of its own under the
// profiles root, and all, none or the chosen files of the source's folder. The files are
// copied before the profile is stored; a chosen-files copy that lost a file fails and stores
// nothing (the new folder stays, as after every failure). Sends the refresh event; answers
// the stored id.
Result<base::Uuid> copy_profile_to_new(state::State& state, const CopyProfileParams& params);

// Whether the profile's game files lie in the other of its two folders.
Result<MigrationInfo> check_for_group_migration(state::ProfileManager& manager, const base::Uuid& id);

// The lines listing the candidates of an ambiguous profile name: "  <id> (group: <group>)"
// ("<no group>" without one), joined by line breaks.
std::string ambiguous_profile_lines(const std::vector<state::profile_state::Profile>& candidates);

namespace testing {
// Runs inside try_update_profile after the profile was read and before it is stored.
void set_update_pause(std::function<void()> hook);
}  // namespace testing

}  // namespace commands::profile_command

namespace utils::json_record {
template <>
struct EnumNames<commands::profile_command::ExportFormat> {
    using F = commands::profile_command::ExportFormat;
    static constexpr std::array values = {std::pair{F::Tandelpack, std::string_view("tandelpack")},
                                          std::pair{F::Mrpack, std::string_view("mrpack")},
                                          std::pair{F::Curseforge, std::string_view("curseforge")}};
};
}  // namespace utils::json_record

namespace commands::profile_command {

// {"params": CreateProfileParams} -> the new profile's id.
Result<nlohmann::json> create_profile(const nlohmann::json& args);
// {"params": CopyProfileParams} -> the new profile's id.
Result<nlohmann::json> copy_profile(const nlohmann::json& args);
// {"id"} -> the profile (the standard profile when only the catalogue knows the id).
Result<nlohmann::json> get_profile(const nlohmann::json& args);
// No arguments -> every profile.
Result<nlohmann::json> list_profiles(const nlohmann::json& args);
// {"query"} -> the profiles whose name contains the query, letter case ignored.
Result<nlohmann::json> search_profiles(const nlohmann::json& args);
// {"profileId"} -> the instance folder as text.
Result<nlohmann::json> get_profile_instance_path(const nlohmann::json& args);
// No arguments -> the profiles root as text.
Result<nlohmann::json> get_default_profile_path(const nlohmann::json& args);
// {"id", "params": UpdateProfileParams} -> null.
Result<nlohmann::json> update_profile(const nlohmann::json& args);
// {"profileId"} -> MigrationInfo.
Result<nlohmann::json> check_for_group_migration_command(const nlohmann::json& args);
// {"id"} -> null.
Result<nlohmann::json> delete_profile(const nlohmann::json& args);
// No arguments -> the standard profiles after the download and the copy sync.
Result<nlohmann::json> refresh_standard_versions(const nlohmann::json& args);
// {"profileId", "minecraftVersion"} -> ResolvedLoaderVersion.
Result<nlohmann::json> resolve_loader_version(const nlohmann::json& args);
// No arguments -> AllProfilesAndLastPlayed.
Result<nlohmann::json> get_all_profiles_and_last_played(const nlohmann::json& args);
// No arguments -> the machine's memory in MB.
Result<nlohmann::json> get_system_ram_mb(const nlohmann::json& args);
// No arguments -> the default maximum game memory in MB.
Result<nlohmann::json> get_default_memory_max_mb(const nlohmann::json& args);

// ---- local content of a profile ----

// {"params": LoadItemsParams} -> the listed LocalContentItem records, in listing order.
Result<nlohmann::json> get_local_content(const nlohmann::json& args);
// {"params": CheckContentParams} -> ContentInstallStatus.
Result<nlohmann::json> is_content_installed(const nlohmann::json& args);
// {"params": BatchCheckContentParams} -> BatchContentInstallStatus.
Result<nlohmann::json> batch_check_content_installed(const nlohmann::json& args);

// ---- resource, shader and data packs of a profile (user or standard) ----

// {"profileId", "calculateHashes", "fetchModrinthData"} -> ResourcePackInfo records.
Result<nlohmann::json> get_local_resourcepacks(const nlohmann::json& args);
// {"profileId"} -> ShaderPackInfo records, hashed and matched on Modrinth.
Result<nlohmann::json> get_local_shaderpacks(const nlohmann::json& args);
// {"profileId"} -> DataPackInfo records, hashed and matched on Modrinth.
Result<nlohmann::json> get_local_datapacks(const nlohmann::json& args);
// {"profileId", "resourcepack", "newVersionDetails"} -> null once the pack is replaced.
Result<nlohmann::json> update_resourcepack_from_modrinth(const nlohmann::json& args);
// {"profileId", "shaderpack", "newVersionDetails"} -> null.
Result<nlohmann::json> update_shaderpack_from_modrinth(const nlohmann::json& args);
// {"profileId", "datapack", "newVersionDetails"} -> null.
Result<nlohmann::json> update_datapack_from_modrinth(const nlohmann::json& args);

// ---- worlds and servers of a profile (user or standard) ----

// {"profileId"} -> [WorldInfo], newest first.
Result<nlohmann::json> get_worlds_for_profile(const nlohmann::json& args);
// {"profileId"} -> [ServerInfo] of "servers.dat", in file order.
Result<nlohmann::json> get_servers_for_profile(const nlohmann::json& args);
// {"params": CopyWorldParams} -> the new world's folder name; one profile update event for the target.
Result<nlohmann::json> copy_world(const nlohmann::json& args);
// {"params": ImportWorldParams} -> the new world's folder name; one profile update event.
Result<nlohmann::json> import_world(const nlohmann::json& args);
// {"profileId", "worldFolder"} -> whether another process holds the world open.
Result<nlohmann::json> check_world_lock_status(const nlohmann::json& args);
// {"profileId", "worldFolder"} -> null; the world goes to the trash; one profile update event.
Result<nlohmann::json> delete_world(const nlohmann::json& args);

}  // namespace commands::profile_command
