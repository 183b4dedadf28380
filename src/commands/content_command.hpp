#pragma once
// The content commands of a profile: installing platform files and local files, switching an
// item (or many) to another version, switching content on and off, removing it, and the
// update flags of mod entries. Each IPC form (`*_command`) reads its arguments and runs the
// typed body of the same name.
//
// Paths the page names are used only inside the profile's content folders: the instance's
// "resourcepacks", "shaderpacks" and "datapacks" and the mod folders (mod_scan_dirs). User
// files that these commands remove go to the trash.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "error/app_error.hpp"
#include "state/content/profile_mods.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/content/profile_utils.hpp"
#include "utils/json_record.hpp"

namespace commands::content_command {

using state::profile_utils::ContentType;
// The content installation request of the UI; the profile manager takes it as it is, so it is
// defined beside the manager's content records.
using InstallContentPayload = state::profile_utils::InstallContentPayload;
// An installed item as listed and the version to switch it to (also one element of a batch).
using SwitchContentVersionPayload = state::profile_mods::SwitchContentVersionPayload;

struct InstallLocalContentPayload {
    base::Uuid profile_id;
    std::vector<std::string> file_paths;  // in request order
    ContentType content_type = ContentType::Mod;

    static constexpr std::string_view json_name = "InstallLocalContentPayload";
    static constexpr auto json_fields() {
        using P = InstallLocalContentPayload;
        return jr::Fields{jr::required("profile_id", &P::profile_id), jr::required("file_paths", &P::file_paths),
                          jr::required("content_type", &P::content_type)};
    }
};

// Positions of a batch's items, each in exactly one list, ascending.
struct BatchUpdateResult {
    std::vector<std::uint64_t> applied;
    std::vector<std::uint64_t> failed;
    // The required dependencies of the switched versions that were left out.
    state::mod_dependencies::MissingDependencies missing_dependencies;

    bool operator==(const BatchUpdateResult&) const = default;
    static constexpr std::string_view json_name = "BatchUpdateResult";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("applied", &BatchUpdateResult::applied),
                          jr::required("failed", &BatchUpdateResult::failed),
                          jr::required("missing_dependencies", &BatchUpdateResult::missing_dependencies)};
    }
};

// One item to switch on or off: a file by path, a curated pack mod, or content by SHA-1
// (mod entries, then files of `content_type`).
struct ToggleContentPayload {
    base::Uuid profile_id;
    std::optional<std::string> sha1_hash;
    std::optional<std::string> file_path;
    bool enabled = true;
    std::optional<state::profile_state::TandelModIdentifier> tandel_mod_identifier;
    std::optional<ContentType> content_type;

    static constexpr std::string_view json_name = "ToggleContentPayload";
    static constexpr auto json_fields() {
        using P = ToggleContentPayload;
        return jr::Fields{jr::required("profile_id", &P::profile_id), jr::optional("sha1_hash", &P::sha1_hash),
                          jr::optional("file_path", &P::file_path), jr::required("enabled", &P::enabled),
                          jr::optional("tandel_mod_identifier", &P::tandel_mod_identifier),
                          jr::optional("content_type", &P::content_type)};
    }
};

struct BatchToggleResult {
    std::uint64_t mods_changed = 0;
    std::uint64_t tandel_changed = 0;
    std::uint64_t files_changed = 0;
    std::uint64_t failed = 0;

    bool operator==(const BatchToggleResult&) const = default;
    static constexpr std::string_view json_name = "BatchToggleResult";
    static constexpr auto json_fields() {
        using R = BatchToggleResult;
        return jr::Fields{jr::required("mods_changed", &R::mods_changed), jr::required("tandel_changed", &R::tandel_changed),
                          jr::required("files_changed", &R::files_changed), jr::required("failed", &R::failed)};
    }
};

// One item to remove: a file by path, or content by SHA-1 (mod entries and files, in the
// folders of `content_type` or all of them).
struct UninstallContentPayload {
    base::Uuid profile_id;
    std::optional<std::string> sha1_hash;
    std::optional<std::string> file_path;
    std::optional<ContentType> content_type;

    static constexpr std::string_view json_name = "UninstallContentPayload";
    static constexpr auto json_fields() {
        using P = UninstallContentPayload;
        return jr::Fields{jr::required("profile_id", &P::profile_id), jr::optional("sha1_hash", &P::sha1_hash),
                          jr::optional("file_path", &P::file_path), jr::optional("content_type", &P::content_type)};
    }
};

struct BatchUninstallResult {
    std::uint64_t mods_removed = 0;
    std::uint64_t files_deleted = 0;
    std::uint64_t failed = 0;

    bool operator==(const BatchUninstallResult&) const = default;
    static constexpr std::string_view json_name = "BatchUninstallResult";
    static constexpr auto json_fields() {
        using R = BatchUninstallResult;
        return jr::Fields{jr::required("mods_removed", &R::mods_removed),
                          jr::required("files_deleted", &R::files_deleted), jr::required("failed", &R::failed)};
    }
};

struct ToggleModUpdatesPayload {
    base::Uuid profile_id;
    base::Uuid mod_id;
    bool updates_enabled = true;

    static constexpr std::string_view json_name = "ToggleModUpdatesPayload";
    static constexpr auto json_fields() {
        using P = ToggleModUpdatesPayload;
        return jr::Fields{jr::required("profile_id", &P::profile_id), jr::required("mod_id", &P::mod_id),
                          jr::required("updates_enabled", &P::updates_enabled)};
    }
};

struct BulkModUpdateEntry {
    base::Uuid mod_id;
    bool updates_enabled = true;

    static constexpr std::string_view json_name = "BulkModUpdateEntry";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("mod_id", &BulkModUpdateEntry::mod_id),
                          jr::required("updates_enabled", &BulkModUpdateEntry::updates_enabled)};
    }
};

struct BulkToggleModUpdatesPayload {
    base::Uuid profile_id;
    std::vector<BulkModUpdateEntry> mod_updates;

    static constexpr std::string_view json_name = "BulkToggleModUpdatesPayload";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("profile_id", &BulkToggleModUpdatesPayload::profile_id),
                          jr::required("mod_updates", &BulkToggleModUpdatesPayload::mod_updates)};
    }
};

// ---- typed bodies ----

// Packs are downloaded into their folder; a mod becomes (or replaces) an entry of the mod list
// and its required dependencies are added. Answers the dependencies left out.
Result<state::mod_dependencies::MissingDependencies> install_content_to_profile(InstallContentPayload payload);
// The answer of an installing command: {"missing_dependencies": [...]}.
nlohmann::json missing_dependencies_answer(state::mod_dependencies::MissingDependencies missing);

// Copies one file; fails when the target exists. The default copies the bytes.
using CopyFile = std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;
Result<void> copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Packs are copied into their folder (never over a file there, at most as many at once as the
// State's I/O semaphore allows); jars go to the local mod import. Success sends the profile
// update event.
Result<void> install_local_content_to_profile(const InstallLocalContentPayload& payload,
                                              const CopyFile& copy = copy_new_file);

Result<state::mod_dependencies::MissingDependencies> switch_content_version(const SwitchContentVersionPayload& payload);
Result<BatchUpdateResult> update_contents_from_profile(const std::vector<SwitchContentVersionPayload>& payloads);

Result<void> toggle_content_from_profile(const ToggleContentPayload& payload);
Result<BatchToggleResult> toggle_contents_from_profile(const std::vector<ToggleContentPayload>& payloads);
// Renames one listed file between its two forms ("<name>" and "<name>.disabled"), never onto
// an existing file.
Result<void> toggle_single_asset_file(std::string_view label, std::string_view file_name,
                                      const std::filesystem::path& path, bool currently_disabled, bool target_enabled);

struct Sha1Removal {
    std::uint64_t mods_removed = 0;
    std::uint64_t files_removed = 0;
    bool mod_error = false;
    bool file_error = false;
};
Result<void> uninstall_content_from_profile(const UninstallContentPayload& payload);
Result<Sha1Removal> uninstall_content_by_sha1_internal(const base::Uuid& profile_id, const std::string& sha1,
                                                       std::optional<ContentType> content_type);
Result<BatchUninstallResult> uninstall_contents_from_profile(const std::vector<UninstallContentPayload>& payloads);
// Moves to the trash the files of the profile's content folders (narrowed by the type) whose
// SHA-1 is in the set; each file is hashed once.
struct SweepCount {
    std::uint64_t deleted = 0;
    std::uint64_t failed = 0;
};
Result<SweepCount> delete_files_by_hash(const state::profile_state::Profile& profile,
                                        const std::unordered_set<std::string>& hashes,
                                        std::optional<ContentType> content_type);

Result<void> toggle_mod_updates(const ToggleModUpdatesPayload& payload);
Result<void> bulk_toggle_mod_updates(const base::Uuid& profile_id, const std::vector<BulkModUpdateEntry>& entries);

// ---- IPC forms ----

// {payload: InstallContentPayload} -> {missing_dependencies}.
Result<nlohmann::json> install_content_to_profile_command(const nlohmann::json& args);
// {payload: InstallLocalContentPayload} -> null.
Result<nlohmann::json> install_local_content_to_profile_command(const nlohmann::json& args);
// {payload: SwitchContentVersionPayload} -> {missing_dependencies}.
Result<nlohmann::json> switch_content_version_command(const nlohmann::json& args);
// {payloads: [SwitchContentVersionPayload]} -> BatchUpdateResult.
Result<nlohmann::json> update_contents_from_profile_command(const nlohmann::json& args);
// {payload: ToggleContentPayload} -> null.
Result<nlohmann::json> toggle_content_from_profile_command(const nlohmann::json& args);
// {payloads: [ToggleContentPayload]} -> BatchToggleResult.
Result<nlohmann::json> toggle_contents_from_profile_command(const nlohmann::json& args);
// {payload: UninstallContentPayload} -> null.
Result<nlohmann::json> uninstall_content_from_profile_command(const nlohmann::json& args);
// {payloads: [UninstallContentPayload]} -> BatchUninstallResult.
Result<nlohmann::json> uninstall_contents_from_profile_command(const nlohmann::json& args);
// {payload: ToggleModUpdatesPayload} -> null.
Result<nlohmann::json> toggle_mod_updates_command(const nlohmann::json& args);
// {payload: BulkToggleModUpdatesPayload} -> null.
Result<nlohmann::json> bulk_toggle_mod_updates_command(const nlohmann::json& args);

}  // namespace commands::content_command
