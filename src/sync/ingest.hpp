#pragma once
// What reaches a sync pack from outside: targets the user makes (stored with their external
// master checked and their shortcut kept in step, a new master seeded once from an existing
// file or folder), files and folders dropped onto a pack, Modrinth and CurseForge content
// payloads, and local jars (identified on both platforms, else kept as the pack's own copy).
// None of it takes a pack's lock or starts a sync run: subscribed profiles get the changes at
// their next sync.
//
// Every mod source stored here passes the profile mods' source check (one plain file-name
// component, https or http to a loopback host): a payload that fails it is refused before any
// write, a dependency that fails it is skipped with a warning, and an identified jar whose
// platform file fails it is kept as a local copy instead.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "integrations/unified_mod.hpp"
#include "state/content/profile_utils.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"

namespace sync_packs::ingest {

// What a drop made: the stored target, or the names of the jars it added.
struct DroppedSyncResult {
    std::optional<model::SyncTarget> target;
    std::vector<std::string> identified_mods;
    std::vector<std::string> local_jars;

    static constexpr std::string_view json_name = "DroppedSyncResult";
    static constexpr auto json_fields() {
        using D = DroppedSyncResult;
        return jr::Fields{jr::optional("target", &D::target), jr::required("identified_mods", &D::identified_mods),
                          jr::required("local_jars", &D::local_jars)};
    }
};

// A profile whose instance holds something at a target path, to seed a new master from.
struct SeedCandidate {
    base::Uuid profile_id;
    std::string profile_name;
    std::string path;
    bool exists = false;
    std::uint64_t entries = 0;
    std::optional<utils::Instant> last_played;
    // The pack that holds it, when it is a link into a pack's own folder (the account pack's
    // "config"): no other pack can share it.
    std::optional<base::Uuid> linked_pack_id;
    std::optional<std::string> linked_pack_name;

    static constexpr std::string_view json_name = "SeedCandidate";
    static constexpr auto json_fields() {
        using S = SeedCandidate;
        return jr::Fields{jr::required("profile_id", &S::profile_id),
                          jr::required("profile_name", &S::profile_name),
                          jr::required("path", &S::path),
                          jr::required("exists", &S::exists),
                          jr::required("entries", &S::entries),
                          jr::optional("last_played", &S::last_played),
                          jr::optional("linked_pack_id", &S::linked_pack_id, jr::SkipIfNone),
                          jr::optional("linked_pack_name", &S::linked_pack_name, jr::SkipIfNone)};
    }
};

// A pack of the store, by its id and name.
struct PackRef {
    base::Uuid id;
    std::string name;
};
// The pack of the store whose own folder `path` really lies in (reached through a profile's
// link to its master, or typed): none for any other path, and for a folder of no stored pack.
std::optional<PackRef> pack_holding(const std::filesystem::path& path);
// Other "'<path>' cannot be used as <use>: it belongs to the sync pack '<name>' (<id>)" when a
// pack holds `path` (the path as the caller named it): no second pack shares a pack's own
// folder, and the player learns which pack has it rather than where its folder lies.
Result<void> refuse_held_by_pack(std::string_view path, std::string_view use);

// ---- targets ----

// Checks a non-empty external master (stored in its checked form; refused when it and the
// target's folder in a profile the pack is set up in lie inside each other), stores the target
// and refreshes its shortcut. A shortcut the stored target of that id had is removed first when
// the path changes or the external master goes. A target of that id moving to another path or
// kind, and another target of the pack at the new path (which the store replaces), are released
// from those profiles first ("keep a copy"), and the target is stored only when that succeeded
// (release.hpp). Answers the target as stored.
Result<model::SyncTarget> store_target(const base::Uuid& pack_id, model::SyncTarget target);
// Fills the master of a target once from an existing file or folder: the seed passes the guard
// of external masters (validate_outside_path) first; an empty or missing seed does nothing; a
// master folder with content or anything at a master file's place is never overwritten; the
// master's place is reached by a rooted walk from the pack's master folder.
Result<void> seed_master_from(const base::Uuid& pack_id, std::string_view target_path,
                              const model::SyncTargetKind& kind, std::string_view seed);

struct TargetRemoval {
    std::optional<model::SyncTarget> removed;  // none: the pack had no such target
    std::uint64_t changed_profiles = 0;        // profiles whose copy the release changed
};
// Releases the target from every profile the pack is set up in, then removes it and its
// shortcut (release.hpp); a busy pack or a failed release refuses with the reason.
Result<TargetRemoval> remove_target(const base::Uuid& pack_id, const base::Uuid& target_id, model::DetachMode mode);

// ---- drops ----

// A name ending in ".jar" (ASCII case ignored).
bool is_jar(std::string_view file_name);
// A folder named "mods": its jars; another folder: a shared folder target; a jar: the jar;
// "options.txt": a merged options target; anything else: a copied file target. A dropped file
// or folder becomes the target's external master where it lies.
Result<DroppedSyncResult> add_dropped_path(const base::Uuid& pack_id, const std::filesystem::path& source);
// The profiles (temporary ones aside) whose instance holds the target path, one per distinct
// instance folder: the most recently played first, then the most entries, then by name.
Result<std::vector<SeedCandidate>> list_seed_candidates(std::string_view relative_path);

// ---- mods ----

// Adds (or replaces, same project) the payload's mod, pins its file for the subscribers' game
// versions it lists when asked, then adds its missing required dependencies.
Result<void> add_content(const base::Uuid& pack_id, const state::profile_utils::InstallContentPayload& payload,
                         bool pin_version);
// Adds the missing required dependencies of one version to the pack; never fails (what goes
// wrong is swallowed or logged).
void add_dependencies(const std::optional<std::string>& loader, const std::optional<std::string>& game_version,
                      integrations::unified_mod::ModPlatform platform, const std::string& project_id,
                      const std::string& version_id, const base::Uuid& pack_id);
// Identifies the jar: found on a platform, it becomes a pack mod (an entry of its project kept
// when equal, else replaced keeping its id) with its dependencies; otherwise it is copied into
// the pack's own "mods" folder.
Result<void> add_jar(const std::filesystem::path& path, const std::string& file_name, const base::Uuid& pack_id,
                     DroppedSyncResult& result);

}  // namespace sync_packs::ingest
