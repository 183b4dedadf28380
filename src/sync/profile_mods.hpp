#pragma once
// The sync pack mods as one profile sees them: one line per pack mod and per pack-local jar of
// its subscribed, enabled packs, each with its state for that profile (in effect, waiting for a
// resolution, off in the pack, off for the profile's game version, excluded by the profile, or
// shadowed by another copy of the same project). Only stored data is read (packs, cached
// resolutions, exclusions, the packs' jar folders); nothing is resolved online, so it is cheap
// enough for every request. The list installs nothing: the mods handler delivers a launch's.
//
// The namespace is `sync_packs`, not `sync`: a namespace named `sync` collides with the POSIX
// function `::sync()` wherever <unistd.h> is included.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/processes/process_state.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/resolution.hpp"
#include "utils/json_record.hpp"

namespace state {
class State;
}  // namespace state

namespace sync_packs::profile_mods {

// One subscribed pack with what the profile needs of it.
struct ProfilePackInput {
    model::SyncPack pack;
    std::vector<std::string> jar_names;
    resolution::Resolutions resolutions;
    std::set<std::string> excluded;
};

// One line of the list.
struct ProfileSyncPackMod {
    base::Uuid pack_id;
    std::string pack_name;
    std::optional<std::string> pack_icon;
    std::optional<base::Uuid> mod_id;  // none for a local jar
    std::string mod_key;               // the mod id, or "jar:" + the jar's file name
    std::string display_name;
    std::optional<std::string> platform;  // "modrinth" or "curseforge"
    std::optional<std::string> project_id;
    std::optional<std::string> version_id;
    std::optional<std::string> version_name;
    std::optional<std::string> filename;
    bool pinned = false;
    // "active", "pending", "disabled", "disabled_for_version", "excluded_here" or "shadowed".
    std::string status = "active";
    std::optional<std::string> shadowed_by_pack;  // the pack whose copy is in effect instead

    bool operator==(const ProfileSyncPackMod&) const = default;

    // A line of the input's pack with this key and name, status "active", nothing else set.
    static ProfileSyncPackMod in_pack(const ProfilePackInput& input, std::string mod_key, std::string display_name);

    static constexpr std::string_view json_name = "ProfileSyncPackMod";
    static constexpr auto json_fields() {
        using M = ProfileSyncPackMod;
        return jr::Fields{jr::required("pack_id", &M::pack_id),
                          jr::required("pack_name", &M::pack_name),
                          jr::optional("pack_icon", &M::pack_icon),
                          jr::optional("mod_id", &M::mod_id),
                          jr::required("mod_key", &M::mod_key),
                          jr::required("display_name", &M::display_name),
                          jr::optional("platform", &M::platform),
                          jr::optional("project_id", &M::project_id),
                          jr::optional("version_id", &M::version_id),
                          jr::optional("version_name", &M::version_name),
                          jr::optional("filename", &M::filename),
                          jr::required("pinned", &M::pinned),
                          jr::required("status", &M::status),
                          jr::optional("shadowed_by_pack", &M::shadowed_by_pack)};
    }
};

// "active", "pending" and "shadowed": the mod is (or will be) in the game.
bool is_live(const ProfileSyncPackMod& mod);

// The lines of the profile's subscribed, enabled packs in subscription order; empty for a
// profile without packs or on a temporary instance path. Only the pack read can fail:
// exclusions, resolutions and jar folders that cannot be read count as empty.
Result<std::vector<ProfileSyncPackMod>> load_for_profile(state::SyncPackManager& store,
                                                         const state::profile_state::Profile& profile);
// The same through the State's store.
Result<std::vector<ProfileSyncPackMod>> load_for_profile(const std::shared_ptr<state::State>& state,
                                                         const state::profile_state::Profile& profile);

// The profile's lines as its crash manifest lists them (the State's store); the State's sync
// hooks hand this to the manifest, which sits on a floor below.
Result<std::vector<state::SyncPackModListing>> manifest_listing(const state::profile_state::Profile& profile);

// Pure: the lines of the inputs (subscription order) against the profile's own mods.
std::vector<ProfileSyncPackMod> profile_pack_mods(const std::vector<ProfilePackInput>& inputs,
                                                  const std::vector<model::Mod>& own_mods,
                                                  const std::string& game_version,
                                                  state::profile_state::ModLoader loader);

}  // namespace sync_packs::profile_mods
