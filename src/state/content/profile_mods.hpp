#pragma once
// The mod operations of the profile manager: a profile's mod list (switch entries on and off,
// remove them, switch curated pack mods off per profile), Modrinth adds with their required
// dependencies, content payloads and version switches (profile_mods.cpp), and the mod files of
// the instance: picked jars and "custom_mods" (profile_mod_files.cpp).
//
// Entries change in memory first, under the map's write lock; then only the changed rows are
// written, in step with whole-profile saves (ProfileManager::write_profile_rows), or the
// changed entries saved (ProfileManager::save_mods). A failed write keeps the change in memory.
// Transient profiles change in memory only. Operations that change the mod list look only at
// the map. Entries only name their files; only the file operations touch the instance.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/modrinth/records.hpp"
#include "integrations/unified_version.hpp"
#include "state/content/mod_dependencies.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/content/profile_utils.hpp"

namespace state::profile_mods {

using profile_state::Mod;
using profile_state::ModLoader;
using profile_state::Profile;
using profile_state::ProfileManager;
using profile_state::TandelModIdentifier;

// ---- the mod list ----

// Other "Mod with ID <mod> not found in profile <profile>" unless the profile holds it.
Result<void> require_mod(const ProfileManager& manager, const base::Uuid& profile_id, const base::Uuid& mod_id);
// The number of entries removed; ids the profile does not hold are ignored.
Result<std::size_t> delete_mods(ProfileManager& manager, const base::Uuid& profile_id,
                                const std::vector<base::Uuid>& mod_ids);
Result<std::size_t> delete_mod(ProfileManager& manager, const base::Uuid& profile_id, const base::Uuid& mod_id);
// The number of entries whose flag changed.
Result<std::size_t> set_mods_enabled(ProfileManager& manager, const base::Uuid& profile_id,
                                     const std::vector<base::Uuid>& mod_ids, bool enabled);
Result<std::size_t> set_mod_enabled(ProfileManager& manager, const base::Uuid& profile_id, const base::Uuid& mod_id,
                                    bool enabled);
// (pack mod, enabled): enabled removes it from the switched-off set, disabled adds it. The
// number of changes that changed the set; their rows in one transaction.
using TandelModChange = std::pair<TandelModIdentifier, bool>;
Result<std::size_t> set_tandel_mod_statuses(ProfileManager& manager, const base::Uuid& profile_id,
                                            const std::vector<TandelModChange>& changes);
Result<std::size_t> set_tandel_mod_status(ProfileManager& manager, const base::Uuid& profile_id, std::string pack_id,
                                          std::string mod_id, std::string game_version, ModLoader loader,
                                          bool disabled);

// ---- Modrinth versions with their dependencies ----

// The installs below answer the required dependencies they left out, each with its reason;
// the install itself goes on without them.
using mod_dependencies::MissingDependencies;

// One Modrinth version as a mod entry.
struct ModrinthModSpec {
    std::string project_id;
    std::string version_id;
    std::string file_name;
    std::string download_url;
    std::optional<std::string> file_hash_sha1;
    std::optional<std::string> mod_name;
    std::optional<std::string> version_number;
    std::optional<std::vector<std::string>> loaders;
    std::optional<std::vector<std::string>> game_versions;
};

// Adds the version unless an entry with exactly its source exists, saves the new entry, and
// with `add_dependencies` walks its required dependencies on Modrinth once, adding each with
// its own: every project is asked about once per walk (at most kMaxDependencyProjects), and a
// project the profile already holds in any version counts as present (switched on when off)
// and is not walked below. Fails for a file name that is not one plain component or an
// address that is not https (http only to loopback), with the profile unchanged; failures
// inside the walk are logged, answered, and the walk goes on.
Result<MissingDependencies> add_modrinth_mod(ProfileManager& manager, const base::Uuid& profile_id,
                                             const ModrinthModSpec& spec, bool add_dependencies);

// Adds, replaces (same project, other file) or keeps the entry a content payload describes,
// saves it, and with `install_dependencies` adds the version's missing required dependencies
// (a Modrinth version is also cached under its file's SHA-1). A new or changed source passes
// the check of add_modrinth_mod.
Result<MissingDependencies> add_mod_from_payload(ProfileManager& manager,
                                                 const profile_utils::InstallContentPayload& payload,
                                                 bool install_dependencies);
// Resolves the required dependencies and switches on, keeps or adds each (a dependency
// without a file is skipped with a warning); a project the profile holds is not asked about.
// A caller installing several mods passes one seen set so a shared dependency is handled
// once. Only a failure to read the profile fails; the rest is answered.
Result<MissingDependencies> install_missing_dependencies(ProfileManager& manager, const base::Uuid& profile_id,
                                          const std::vector<integrations::unified_mod::UnifiedDependency>& deps,
                                          integrations::unified_mod::ModPlatform platform,
                                          const std::string& parent_date);
Result<MissingDependencies> install_missing_dependencies_seen(ProfileManager& manager, const base::Uuid& profile_id,
                                               const std::vector<integrations::unified_mod::UnifiedDependency>& deps,
                                               integrations::unified_mod::ModPlatform platform,
                                               const std::string& parent_date, std::unordered_set<std::string>& seen);
// (entry id, enabled) of the first platform entry of that project (either platform).
std::optional<std::pair<base::Uuid, bool>> installed_dependency(const std::vector<Mod>& mods,
                                                                std::string_view project_id);
// Switches one entry to a platform-neutral version and saves it; a failed save puts the entry back.
Result<void> update_mod_to_unified_version(ProfileManager& manager, const base::Uuid& profile_id,
                                           const base::Uuid& mod_id,
                                           const integrations::unified_mod::UnifiedVersion& version);
// Switches one Modrinth entry to `version` and saves it, then adds the required dependencies
// the profile lacks (each with its own, under one seen set).
Result<MissingDependencies> update_profile_modrinth_mod_version(ProfileManager& manager, const base::Uuid& profile_id,
                                                 const base::Uuid& mod_id,
                                                 const integrations::modrinth::ModrinthVersion& version);

// ---- version switches of listed items ----

// One installed item as the content listing gave it, and the version to switch it to. The
// item may be absent for the reader; every switch refuses it then.
struct SwitchContentVersionPayload {
    base::Uuid profile_id;
    profile_utils::ContentType content_type = profile_utils::ContentType::Mod;
    std::optional<profile_utils::LocalContentItem> current_item_details;
    integrations::unified_mod::UnifiedVersion new_version_details;

    static constexpr std::string_view json_name = "SwitchContentVersionPayload";
    static constexpr auto json_fields() {
        using P = SwitchContentVersionPayload;
        return jr::Fields{jr::required("profile_id", &P::profile_id), jr::required("content_type", &P::content_type),
                          jr::optional("current_item_details", &P::current_item_details),
                          jr::required("new_version_details", &P::new_version_details)};
    }
};

// Switches the mod entry the item names (by its entry id) to the new version and saves it,
// then adds the version's missing required dependencies (answered, not failed). A failed save
// puts the entry back as it was.
Result<MissingDependencies> update_mod_with_switch_content_version_payload(ProfileManager& manager,
                                                            const SwitchContentVersionPayload& payload);
// The same for many items of one profile: one lock, one save of every switched entry and one
// dependency pass whose visited projects are shared. Gives the positions within `payloads`
// that were switched and the dependencies left out; a missing profile or a failed save fails
// the whole group (the entries then are put back as they were).
struct SwitchBatchOutcome {
    std::vector<std::size_t> applied;
    MissingDependencies missing_dependencies;
};
Result<SwitchBatchOutcome> update_mods_with_switch_payloads(
    ProfileManager& manager, const base::Uuid& profile_id, const std::vector<SwitchContentVersionPayload>& payloads);

// Sets `updates_enabled` of the listed entries whose flag differs and writes their rows (not
// for a transient profile). A failed write puts the flags back.
Result<void> set_mods_updates_enabled(ProfileManager& manager, const base::Uuid& profile_id,
                                      const std::vector<base::Uuid>& mod_ids, bool value);

// ---- mod files of the instance ----

// Picked jars: the ones Modrinth knows by SHA-1 become entries of the very file they are
// (nothing copied); the others, and a jar whose version lists no file with its SHA-1, are
// copied into the instance's "custom_mods", which every loader's final list takes (never over
// an existing file or its switched-off form).
Result<void> import_local_mods_to_profile(ProfileManager& manager, const base::Uuid& profile_id,
                                          const std::vector<std::filesystem::path>& files);
// The jars of the profile's "custom_mods" (made when missing), switched-off ones included.
Result<std::vector<profile_utils::CustomModInfo>> list_custom_mods(const ProfileManager& manager,
                                                                   const Profile& profile);
// Renames between "<name>" and "<name>.disabled"; never onto an existing file.
Result<void> set_custom_mod_enabled(const ProfileManager& manager, const base::Uuid& profile_id,
                                    const std::string& filename, bool enabled);
// Moves "<name>" (else "<name>.disabled") to the trash.
Result<void> delete_custom_mod_file(const ProfileManager& manager, const base::Uuid& profile_id,
                                    const std::string& filename);

}  // namespace state::profile_mods
