#pragma once
// One-click fixes after a game crash: apply one action to a profile and answer the record
// from which the revert undoes it. The core keeps no applied fix; the record lives only on
// the wire between the page and these two commands, so its JSON form is the contract.
//
// An action names its subject by free text (a mod's name, file name or project id); the
// matching rule and the version pickers are here too.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "integrations/modrinth/records.hpp"
#include "integrations/unified_version.hpp"
#include "state/content/mod_dependencies.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "sync/profile_mods.hpp"
#include "utils/json_record.hpp"
#include "utils/json_record_ext.hpp"

namespace state {
class State;
}

namespace commands::crash_fix_command {

using integrations::unified_mod::ModPlatform;
using integrations::unified_mod::UnifiedVersion;
using state::profile_state::ModLoader;
using sync_packs::profile_mods::ProfileSyncPackMod;
using sync_packs::model::VersionOverride;

// ---- the applied fix record ----

// One profile mod whose version a conflict fix changed, with the version it had before.
struct ConflictRevert {
    base::Uuid mod_id;
    UnifiedVersion prev;

    bool operator==(const ConflictRevert&) const = default;
    static constexpr std::string_view json_name = "ConflictRevert";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("mod_id", &ConflictRevert::mod_id), jr::required("prev", &ConflictRevert::prev)};
    }
};

// One sync pack mod's override for one game version that a conflict fix set, with the
// override in force before (none: there was none).
struct SyncPinRevert {
    base::Uuid pack_id;
    base::Uuid mod_id;
    std::string mc_version;
    std::optional<VersionOverride> prev;

    // Sets this pack mod's override for mc_version to `value` (none removes it).
    Result<void> set(const std::optional<VersionOverride>& value, state::State& state) const;

    bool operator==(const SyncPinRevert&) const = default;
    static constexpr std::string_view json_name = "SyncPinRevert";
    static constexpr auto json_fields() {
        using R = SyncPinRevert;
        return jr::Fields{jr::required("pack_id", &R::pack_id), jr::required("mod_id", &R::mod_id),
                          jr::required("mc_version", &R::mc_version), jr::optional("prev", &R::prev)};
    }
};

struct AppliedFix {
    struct Disable {
        base::Uuid profile_id;
        base::Uuid mod_id;
        bool operator==(const Disable&) const = default;
        static constexpr std::string_view json_name = "AppliedFix::Disable";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("profile_id", &Disable::profile_id), jr::required("mod_id", &Disable::mod_id)};
        }
    };
    struct Enable {
        base::Uuid profile_id;
        base::Uuid mod_id;
        bool operator==(const Enable&) const = default;
        static constexpr std::string_view json_name = "AppliedFix::Enable";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("profile_id", &Enable::profile_id), jr::required("mod_id", &Enable::mod_id)};
        }
    };
    struct TandelMod {
        base::Uuid profile_id;
        std::string pack_id;
        std::string mod_id;
        std::string game_version;
        ModLoader loader = ModLoader::Vanilla;
        bool prev_disabled = false;
        bool operator==(const TandelMod&) const = default;
        static constexpr std::string_view json_name = "AppliedFix::TandelMod";
        static constexpr auto json_fields() {
            using T = TandelMod;
            return jr::Fields{jr::required("profile_id", &T::profile_id),     jr::required("pack_id", &T::pack_id),
                              jr::required("mod_id", &T::mod_id),             jr::required("game_version", &T::game_version),
                              jr::required("loader", &T::loader),             jr::required("prev_disabled", &T::prev_disabled)};
        }
    };
    struct Install {
        base::Uuid profile_id;
        base::Uuid new_mod_id;
        bool operator==(const Install&) const = default;
        static constexpr std::string_view json_name = "AppliedFix::Install";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("profile_id", &Install::profile_id),
                              jr::required("new_mod_id", &Install::new_mod_id)};
        }
    };
    struct Loader {
        base::Uuid profile_id;
        std::string loader_key;
        bool prev_use_overwrite = false;
        std::optional<std::string> prev_legacy;
        std::optional<std::string> prev_map;
        bool operator==(const Loader&) const = default;
        static constexpr std::string_view json_name = "AppliedFix::Loader";
        static constexpr auto json_fields() {
            using L = Loader;
            return jr::Fields{jr::required("profile_id", &L::profile_id), jr::required("loader_key", &L::loader_key),
                              jr::required("prev_use_overwrite", &L::prev_use_overwrite),
                              jr::optional("prev_legacy", &L::prev_legacy), jr::optional("prev_map", &L::prev_map)};
        }
    };
    struct Modver {
        base::Uuid profile_id;
        base::Uuid mod_id;
        UnifiedVersion prev;
        bool operator==(const Modver&) const = default;
        static constexpr std::string_view json_name = "AppliedFix::Modver";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("profile_id", &Modver::profile_id), jr::required("mod_id", &Modver::mod_id),
                              jr::required("prev", &Modver::prev)};
        }
    };
    struct Conflict {
        base::Uuid profile_id;
        std::vector<ConflictRevert> mods;
        std::vector<SyncPinRevert> sync_pins;
        bool operator==(const Conflict&) const = default;
        static constexpr std::string_view json_name = "AppliedFix::Conflict";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("profile_id", &Conflict::profile_id), jr::required("mods", &Conflict::mods),
                              jr::optional("sync_pins", &Conflict::sync_pins, jr::NotNullable)};
        }
    };
    struct SyncExclusion {
        base::Uuid profile_id;
        base::Uuid pack_id;
        std::string mod_key;
        bool excluded = false;
        bool operator==(const SyncExclusion&) const = default;
        static constexpr std::string_view json_name = "AppliedFix::SyncExclusion";
        static constexpr auto json_fields() {
            using S = SyncExclusion;
            return jr::Fields{jr::required("profile_id", &S::profile_id), jr::required("pack_id", &S::pack_id),
                              jr::required("mod_key", &S::mod_key), jr::required("excluded", &S::excluded)};
        }
    };
    struct Pack {
        base::Uuid profile_id;
        std::optional<std::string> prev_pack_id;
        bool operator==(const Pack&) const = default;
        static constexpr std::string_view json_name = "AppliedFix::Pack";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("profile_id", &Pack::profile_id),
                              jr::optional("prev_pack_id", &Pack::prev_pack_id)};
        }
    };
    struct Repair {
        base::Uuid profile_id;
        bool operator==(const Repair&) const = default;
        static constexpr std::string_view json_name = "AppliedFix::Repair";
        static constexpr auto json_fields() { return jr::Fields{jr::required("profile_id", &Repair::profile_id)}; }
    };

    std::variant<Disable, Enable, TandelMod, Install, Loader, Modver, Conflict, SyncExclusion, Pack, Repair> value;
    bool operator==(const AppliedFix&) const = default;
};

// ---- the action and the answer ----

struct CrashActionDto {
    std::string type;    // one of the ten action names, compared exactly
    std::string target;  // what the action is about; for "resolve_conflict" only the skip reason
    std::optional<std::string> target_version;
    std::optional<std::vector<std::string>> targets;
    std::optional<std::string> direction;  // "downgrade", else the newest version

    static constexpr std::string_view json_name = "CrashActionDto";
    static constexpr auto json_fields() {
        using A = CrashActionDto;
        return jr::Fields{jr::required("type", &A::type), jr::required("target", &A::target),
                          jr::optional("targetVersion", &A::target_version), jr::optional("targets", &A::targets),
                          jr::optional("direction", &A::direction)};
    }
};

// {"status": "applied", "fix": AppliedFix} or {"status": "skipped", "reason": text}.
struct ApplyOutcome {
    std::optional<AppliedFix> fix;  // none: skipped
    std::string reason;
    // The required dependencies an installed mod left out ("missing_dependencies" when any).
    state::mod_dependencies::MissingDependencies missing_dependencies;

    static ApplyOutcome applied(AppliedFix fix) { return {std::move(fix), {}}; }
    static ApplyOutcome skipped(std::string reason) { return {std::nullopt, std::move(reason)}; }
    jr::Json to_json() const;
};

// ---- targets and versions ----

// The ASCII letters and digits of the text, capitals lowered; everything else dropped.
std::string norm(std::string_view text);
// By name (normalised), by file name (cut at the first loader or "-mc" marker, else at the
// first '-' or '_', lower-cased in full Unicode) and by project id (normalised).
bool matches_target(std::string_view target, const std::optional<std::string>& name,
                    const std::optional<std::string>& file_name, const std::optional<std::string>& project_id);
bool find_installed_mod(std::string_view target, const state::profile_state::Mod& mod);

// A switched-on profile mod first; else the last live sync pack mod; else the switched-off
// profile mod; else a pack mod that is not live; else nothing.
using CrashTarget = std::variant<std::monostate, state::profile_state::Mod, ProfileSyncPackMod>;
Result<CrashTarget> find_target(const std::shared_ptr<state::State>& state, const state::profile_state::Profile& profile,
                                std::string_view target);

// The first version whose number begins with `wanted`; else the newest for the game version;
// else the newest overall (ties: the later in the list).
std::optional<UnifiedVersion> pick_update_target(const std::vector<UnifiedVersion>& versions,
                                                 const std::optional<std::string>& wanted,
                                                 const std::string& game_version);
// Not downgrade: the newest. Downgrade: the newest older than the current version (none when
// the current one is not listed or is the oldest).
std::optional<UnifiedVersion> pick_directional(const std::vector<UnifiedVersion>& versions,
                                               const std::string& current_id, bool downgrade);
// The Modrinth version to install for a missing mod: the first whose number begins with
// `wanted`, else the first listed; none for an empty list.
Result<std::optional<integrations::modrinth::ModrinthVersion>> resolve_version(const std::string& project,
                                                                               const std::optional<std::string>& wanted,
                                                                               const std::string& loader_key,
                                                                               const std::string& game_version);
Result<std::vector<UnifiedVersion>> unified_versions(const std::string& project_id, const std::string& loader_key,
                                                     ModPlatform platform);
// None unless the pack mod names "modrinth" or "curseforge", a project and a mod id.
Result<std::optional<std::pair<std::vector<UnifiedVersion>, base::Uuid>>> sync_mod_versions(
    const ProfileSyncPackMod& pack_mod, const std::string& loader_key);
// Pins the pack mod to `new_version_id` for the profile's game version; the record to undo it.
Result<SyncPinRevert> pin_sync_version(state::State& state, const state::profile_state::Profile& profile,
                                       const ProfileSyncPackMod& pack_mod, const std::string& new_version_id,
                                       const base::Uuid& mod_id);
Result<AppliedFix> set_sync_exclusion(state::State& state, const base::Uuid& profile_id,
                                      const ProfileSyncPackMod& pack_mod, bool excluded);

// ---- the commands ----

Result<ApplyOutcome> apply_crash_fix(const base::Uuid& profile_id, const CrashActionDto& action);
// A "modver" or "conflict" record whose earlier versions name another platform or project
// than the mod entry, or a file outside that platform's file hosts, is refused before any
// change: the game would run what the record makes the installer fetch.
Result<void> revert_crash_fix(const AppliedFix& applied);

// {"profileId", "action": CrashActionDto} -> ApplyOutcome.
Result<nlohmann::json> apply_crash_fix_command(const nlohmann::json& args);
// {"applied": AppliedFix} -> null.
Result<nlohmann::json> revert_crash_fix_command(const nlohmann::json& args);

namespace testing {
// Called by apply_crash_fix right after it took the profile snapshot.
void set_snapshot_pause(std::function<void()> hook);
}  // namespace testing

}  // namespace commands::crash_fix_command

namespace utils::json_record {
namespace ext {
template <>
struct TaggedUnion<commands::crash_fix_command::AppliedFix> {
    static constexpr std::string_view tag_key = "kind";
    static constexpr std::string_view name = "AppliedFix";
    static constexpr std::array<std::string_view, 10> tags = {"disable",  "enable",   "tandel_mod",     "install",
                                                              "loader",   "modver",   "conflict",       "sync_exclusion",
                                                              "pack",     "repair"};
};
}  // namespace ext
template <>
struct Codec<commands::crash_fix_command::AppliedFix> {
    static Result<commands::crash_fix_command::AppliedFix> read(const Json& v, ReadContext& ctx);
    static Json write(const commands::crash_fix_command::AppliedFix& v);
};
// Array form: all five elements.
template <>
struct Codec<commands::crash_fix_command::CrashActionDto> {
    static Result<commands::crash_fix_command::CrashActionDto> read(const Json& v, ReadContext& ctx);
    static Json write(const commands::crash_fix_command::CrashActionDto& v);
};
}  // namespace utils::json_record
