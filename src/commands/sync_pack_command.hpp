#pragma once
// The sync pack commands: packs (list, read, create, edit, picture, delete, folder,
// subscribers), targets (add, count users, remove), drops and seed candidates, a profile's
// subscriptions and sync on demand, pack mods (add content, remove, local jars, exclusions,
// switches, version overrides, batches), the profile's view of its pack mods, a pack's mod
// matrix and resolving one mod again. Each takes the call's JSON arguments and answers JSON;
// the work is done by the sync pack store and the sync/ modules, reached through the State.
//
// The parameter records below are read from the "params" (or list) argument with the JSON
// record readers: keys exactly as written, unknown keys ignored, the array form accepted, and
// an unreadable record fails the call before anything is done.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "commands/command_args.hpp"
#include "error/app_error.hpp"
#include "state/content/profile_utils.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "utils/json_record.hpp"

namespace commands::sync_pack_command {

using sync_packs::model::DetachMode;
using sync_packs::model::SyncTargetKind;
using sync_packs::model::VersionOverride;

struct CreateSyncPackParams {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;

    static constexpr std::string_view json_name = "CreateSyncPackParams";
    static constexpr auto json_fields() {
        using P = CreateSyncPackParams;
        return jr::Fields{jr::required("name", &P::name), jr::optional("description", &P::description),
                          jr::optional("icon", &P::icon)};
    }
};

struct UpdateSyncPackParams {
    base::Uuid pack_id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::optional<bool> enabled;
    std::optional<std::int64_t> sort_order;
    bool clear_description = false;
    bool clear_icon = false;

    static constexpr std::string_view json_name = "UpdateSyncPackParams";
    static constexpr auto json_fields() {
        using P = UpdateSyncPackParams;
        return jr::Fields{jr::required("pack_id", &P::pack_id),
                          jr::optional("name", &P::name),
                          jr::optional("description", &P::description),
                          jr::optional("icon", &P::icon),
                          jr::optional("enabled", &P::enabled),
                          jr::optional("sort_order", &P::sort_order),
                          jr::optional("clear_description", &P::clear_description, jr::NotNullable),
                          jr::optional("clear_icon", &P::clear_icon, jr::NotNullable)};
    }
};

struct ImportSyncPackIconParams {
    base::Uuid pack_id;
    std::string path;

    static constexpr std::string_view json_name = "ImportSyncPackIconParams";
    static constexpr auto json_fields() {
        using P = ImportSyncPackIconParams;
        return jr::Fields{jr::required("packId", &P::pack_id), jr::required("path", &P::path)};
    }
};

struct DeleteSyncPackParams {
    base::Uuid pack_id;
    DetachMode detach_mode = DetachMode::KeepCopy;

    static constexpr std::string_view json_name = "DeleteSyncPackParams";
    static constexpr auto json_fields() {
        using P = DeleteSyncPackParams;
        return jr::Fields{jr::required("pack_id", &P::pack_id),
                          jr::optional("detach_mode", &P::detach_mode, jr::NotNullable, jr::DefaultWith([] { return DetachMode::KeepCopy; }))};
    }
};

struct SyncTargetParams {
    base::Uuid pack_id;
    std::optional<base::Uuid> target_id;
    std::string path;
    bool enabled = true;
    SyncTargetKind kind;
    std::optional<std::string> external_path;
    std::optional<std::string> seed_from;

    static constexpr std::string_view json_name = "SyncTargetParams";
    static constexpr auto json_fields() {
        using P = SyncTargetParams;
        return jr::Fields{jr::required("pack_id", &P::pack_id),
                          jr::optional("target_id", &P::target_id),
                          jr::required("path", &P::path),
                          jr::optional("enabled", &P::enabled, jr::NotNullable, jr::DefaultWith([] { return true; })),
                          jr::required("kind", &P::kind),
                          jr::optional("external_path", &P::external_path),
                          jr::optional("seed_from", &P::seed_from)};
    }
};

struct AddContentToSyncPackParams {
    base::Uuid pack_id;
    state::profile_utils::InstallContentPayload payload;
    bool pin_version = false;

    static constexpr std::string_view json_name = "AddContentToSyncPackParams";
    static constexpr auto json_fields() {
        using P = AddContentToSyncPackParams;
        return jr::Fields{jr::required("pack_id", &P::pack_id), jr::required("payload", &P::payload),
                          jr::optional("pin_version", &P::pin_version, jr::NotNullable)};
    }
};

struct SetProfileSyncPacksParams {
    base::Uuid profile_id;
    std::vector<base::Uuid> pack_ids;
    DetachMode detach_mode = DetachMode::KeepCopy;

    static constexpr std::string_view json_name = "SetProfileSyncPacksParams";
    static constexpr auto json_fields() {
        using P = SetProfileSyncPacksParams;
        return jr::Fields{jr::required("profile_id", &P::profile_id), jr::required("pack_ids", &P::pack_ids),
                          jr::optional("detach_mode", &P::detach_mode, jr::NotNullable, jr::DefaultWith([] { return DetachMode::KeepCopy; }))};
    }
};

struct ProfileSyncModRef {
    base::Uuid pack_id;
    std::string mod_key;

    static constexpr std::string_view json_name = "ProfileSyncModRef";
    static constexpr auto json_fields() {
        using P = ProfileSyncModRef;
        return jr::Fields{jr::required("pack_id", &P::pack_id), jr::required("mod_key", &P::mod_key)};
    }
};

struct SetSyncPackModVersionOverrideParams {
    base::Uuid pack_id;
    base::Uuid mod_id;
    std::string mc_version;
    std::optional<VersionOverride> override_value;

    static constexpr std::string_view json_name = "SetSyncPackModVersionOverrideParams";
    static constexpr auto json_fields() {
        using P = SetSyncPackModVersionOverrideParams;
        return jr::Fields{jr::required("pack_id", &P::pack_id), jr::required("mod_id", &P::mod_id),
                          jr::required("mc_version", &P::mc_version), jr::optional("override", &P::override_value)};
    }
};

enum class SyncPackEntryKind { Target, Mod, Jar };

struct SyncPackEntryRef {
    base::Uuid pack_id;
    SyncPackEntryKind kind = SyncPackEntryKind::Target;
    std::string id;

    static constexpr std::string_view json_name = "SyncPackEntryRef";
    static constexpr auto json_fields() {
        using P = SyncPackEntryRef;
        return jr::Fields{jr::required("packId", &P::pack_id), jr::required("kind", &P::kind),
                          jr::required("id", &P::id)};
    }
};

struct SyncPackBatchResult {
    std::uint64_t removed = 0;
    std::uint64_t failed = 0;
    bool operator==(const SyncPackBatchResult&) const = default;

    static constexpr std::string_view json_name = "SyncPackBatchResult";
    static constexpr auto json_fields() {
        using R = SyncPackBatchResult;
        return jr::Fields{jr::required("removed", &R::removed), jr::required("failed", &R::failed)};
    }
};

// ---- packs ----
// {} -> SyncPack: the first pack in list order, else a new "Default".
Result<nlohmann::json> get_or_create_default_sync_pack(const nlohmann::json& args);
// {} -> [SyncPack].
Result<nlohmann::json> get_sync_packs(const nlohmann::json& args);
// {"packId"} -> SyncPack or null.
Result<nlohmann::json> get_sync_pack(const nlohmann::json& args);
// {"params": CreateSyncPackParams} -> SyncPack.
Result<nlohmann::json> create_sync_pack(const nlohmann::json& args);
// {"params": UpdateSyncPackParams} -> SyncPack.
Result<nlohmann::json> update_sync_pack(const nlohmann::json& args);
// The most bytes a sync pack's picture may have.
inline constexpr std::uint64_t kMaxSyncPackIconBytes = 4ull * 1024 * 1024;
// {"params": ImportSyncPackIconParams} -> the stored picture's path. The file must be a picture
// this launcher shows (PNG, JPEG, GIF or WebP, read whole by the bounded decode) of at most
// kMaxSyncPackIconBytes; it is kept, written whole, as "icon-<ms>.<its format's extension>".
Result<nlohmann::json> import_sync_pack_icon(const nlohmann::json& args);

// ---- around a pack ----
// {"packId"} -> [SyncPackSubscriber].
Result<nlohmann::json> get_sync_pack_subscribers(const nlohmann::json& args);
// {"packId", "targetPath"?} -> the path opened or revealed through the shell's opener.
Result<nlohmann::json> open_sync_pack_folder(const nlohmann::json& args, const CommandContext& context);
// {"params": DeleteSyncPackParams} -> null when the pack's folder went (or there was none);
// else {"folder_left": the folder, "reason": why, as one sentence, "why": {"kind", ...}}, the
// kind with its parts: "made_elsewhere" {"named": the launcher folder its mark names},
// "no_identity" {"named"} (this run has no identity of its own), "unmarked" {}, "linked_from"
// {"paths": the first three links, "more": how many others} (from folders that are not this
// launcher folder's profiles), "not_looked_through" {"path", "detail": the system's reason}.
Result<nlohmann::json> delete_sync_pack(const nlohmann::json& args);

// ---- targets ----
// {"params": SyncTargetParams} -> SyncTarget.
Result<nlohmann::json> add_sync_pack_target(const nlohmann::json& args);
// {"packId", "targetPath"} -> how many subscribers have the path as a link.
Result<nlohmann::json> count_sync_pack_target_users(const nlohmann::json& args);
// {"packId", "targetId", "detachMode"?} -> how many profiles the detach changed.
Result<nlohmann::json> remove_sync_pack_target(const nlohmann::json& args);
// {"packId", "sourcePath"} -> DroppedSyncResult.
Result<nlohmann::json> add_dropped_sync_target(const nlohmann::json& args);
// {"relativePath"} -> [SeedCandidate].
Result<nlohmann::json> list_sync_seed_candidates(const nlohmann::json& args);

// ---- subscriptions ----
// {"params": SetProfileSyncPacksParams} -> SyncReport of the detach run (or the empty report).
Result<nlohmann::json> set_profile_sync_packs(const nlohmann::json& args);
// {"profileId"} -> SyncReport. Refused while a game of the profile runs.
Result<nlohmann::json> sync_profile_now(const nlohmann::json& args);

// ---- mods ----
// {"params": AddContentToSyncPackParams} -> null.
Result<nlohmann::json> add_content_to_sync_pack(const nlohmann::json& args);
// {"packId", "projectId"} -> null.
Result<nlohmann::json> remove_content_from_sync_pack(const nlohmann::json& args);
// {"packId", "modId"} -> null.
Result<nlohmann::json> remove_mod_from_sync_pack(const nlohmann::json& args);
// {"packId"} -> [file name].
Result<nlohmann::json> get_sync_pack_local_jars(const nlohmann::json& args);
// {"packId", "fileName"} -> null.
Result<nlohmann::json> remove_sync_pack_local_jar(const nlohmann::json& args);
// The body of the command above, also one item of a batch removal.
Result<void> remove_sync_pack_local_jar(const base::Uuid& pack_id, const std::string& file_name);
// {"profileId", "mods": [ProfileSyncModRef], "excluded"} -> null.
Result<nlohmann::json> set_profile_sync_mods_excluded(const nlohmann::json& args);
// {"packId", "modId", "enabled"} -> null.
Result<nlohmann::json> set_sync_pack_mod_enabled(const nlohmann::json& args);
// {"entries": [SyncPackEntryRef]} -> SyncPackBatchResult.
Result<nlohmann::json> remove_sync_pack_entries(const nlohmann::json& args);
// {"entries": [SyncPackEntryRef], "enabled"} -> number of mods changed.
Result<nlohmann::json> set_sync_pack_mods_enabled(const nlohmann::json& args);
// {"params": SetSyncPackModVersionOverrideParams} -> null.
Result<nlohmann::json> set_sync_pack_mod_version_override(const nlohmann::json& args);

// ---- the profile's view, the matrix ----
// {"profileId"} -> [ProfileSyncPackMod].
Result<nlohmann::json> get_profile_sync_pack_mods(const nlohmann::json& args);
// {"packId"} -> [SyncPackModMatrix].
Result<nlohmann::json> get_sync_pack_mod_matrix(const nlohmann::json& args);
// {"packId", "modId", "mcVersion"?, "loader"?} -> [SyncPackModMatrixRow].
Result<nlohmann::json> resolve_sync_pack_mod(const nlohmann::json& args);

}  // namespace commands::sync_pack_command

namespace utils::json_record {
template <>
struct EnumNames<commands::sync_pack_command::SyncPackEntryKind> {
    using K = commands::sync_pack_command::SyncPackEntryKind;
    static constexpr std::array values = {std::pair{K::Target, std::string_view("target")},
                                          std::pair{K::Mod, std::string_view("mod")},
                                          std::pair{K::Jar, std::string_view("jar")}};
};
}  // namespace utils::json_record
