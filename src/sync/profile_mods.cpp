/*
 * Builds the per-profile list of sync pack mods in two stages: gathering stored data from the
 * store, then a computation that touches neither store nor disk. The gathering stage bundles each
 * enabled pack with its exclusions, cached resolutions and local jar names, keeping the order the
 * store returned. The computation first walks all packs to settle which one supplies each project,
 * then walks them again to write the lines. That order matters, because a line's status can depend
 * on a pack that comes later in the list.
 */
#include "sync/profile_mods.hpp"

#include <map>

#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"

namespace sync_packs::profile_mods {

namespace ps = state::profile_state;

// Status stays at its default "active", which the jar lines rely on: they only overwrite it when
// the profile excludes the jar.
ProfileSyncPackMod ProfileSyncPackMod::in_pack(const ProfilePackInput& input, std::string mod_key,
                                               std::string display_name) {
    ProfileSyncPackMod line;
    line.pack_id = input.pack.id;
    line.pack_name = input.pack.name;
    line.pack_icon = input.pack.icon;
    line.mod_key = std::move(mod_key);
    line.display_name = std::move(display_name);
    return line;
}

bool is_live(const ProfileSyncPackMod& mod) {
    return mod.status == "active" || mod.status == "pending" || mod.status == "shadowed";
}

Result<std::vector<ProfileSyncPackMod>> load_for_profile(state::SyncPackManager& store, const ps::Profile& profile) {
    if (profile.sync_pack_ids.empty() || paths::is_temp_profile_path(profile.path))
        return std::vector<ProfileSyncPackMod>{};
    auto packs = TRY(store.get_packs(profile.sync_pack_ids));
    auto exclusions = store.get_profile_exclusions(profile.id).value_or(std::map<base::Uuid, std::set<std::string>>{});
    std::vector<ProfilePackInput> inputs;
    for (auto& pack : packs) {
        // Skipped before any input is built, so a disabled pack yields no lines and cannot shadow
        // another pack's copy either.
        if (!pack.enabled) continue;
        ProfilePackInput input;
        if (auto it = exclusions.find(pack.id); it != exclusions.end()) {
            input.excluded = std::move(it->second);
            exclusions.erase(it);
        }
        input.resolutions = store.get_mod_resolutions(pack.id).value_or(resolution::Resolutions{});
        input.jar_names = paths::list_pack_local_jar_names(pack.id).value_or(std::vector<std::string>{});
        // Moved last, since the lookups above still read the pack's id.
        input.pack = std::move(pack);
        inputs.push_back(std::move(input));
    }
    return profile_pack_mods(inputs, profile.mods, profile.game_version, profile.loader);
}

Result<std::vector<ProfileSyncPackMod>> load_for_profile(const std::shared_ptr<state::State>& state,
                                                         const ps::Profile& profile) {
    return load_for_profile(*state->sync_pack_manager, profile);
}

Result<std::vector<state::SyncPackModListing>> manifest_listing(const ps::Profile& profile) {
    const auto st = state::State::try_get();
    // Without a State the caller gets an error, not an empty list that would read as "no pack
    // mods".
    if (!st) return Err(AppError::other("sync packs are not available"));
    std::vector<state::SyncPackModListing> out;
    for (auto& line : TRY(load_for_profile(st, profile)))
        out.push_back({std::move(line.display_name), std::move(line.filename), std::move(line.version_name),
                       std::move(line.status), line.mod_id});
    return out;
}

std::vector<ProfileSyncPackMod> profile_pack_mods(const std::vector<ProfilePackInput>& inputs,
                                                  const std::vector<model::Mod>& own_mods,
                                                  const std::string& game_version, ps::ModLoader loader) {
    // Projects the profile supplies itself. An own mod that is off or does not target this game
    // version is left out, so it does not shadow a pack's copy.
    std::set<std::string> own_keys;
    for (const auto& mod : own_mods)
        if (mod.enabled && mod.targets_game_version(game_version))
            if (auto key = resolution::project_key_of(mod)) own_keys.insert(std::move(*key));

    // The last pack in subscription order that offers a project (and has not switched it off
    // or been told to leave it out) is the one whose copy the game gets.
    std::map<std::string, std::size_t> winner;
    // Later packs overwrite earlier ones. With packs 0, 1 and 2 all offering one project and the
    // profile excluding it from pack 2, the winner is 1: pack 0's line is shadowed by pack 1, and
    // pack 2's reads "excluded_here".
    for (std::size_t i = 0; i < inputs.size(); ++i)
        for (const auto& entry : inputs[i].pack.mods) {
            if (!entry.mod.enabled) continue;
            const auto o = entry.override_for(game_version);
            if (o && std::holds_alternative<model::VersionOverride::Disabled>(o->value)) continue;
            if (inputs[i].excluded.contains(entry.mod.id.to_string())) continue;
            if (auto key = resolution::project_key_of(entry.mod)) winner[*key] = i;
        }

    std::vector<ProfileSyncPackMod> lines;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& input = inputs[i];
        for (const auto& entry : input.pack.mods) {
            const auto project_key = resolution::project_key_of(entry.mod);
            const resolution::ResolvedVersion* cached =
                project_key ? resolution::cached_for(input.resolutions, *project_key, game_version, loader) : nullptr;
            const auto row = resolution::matrix_row(entry, game_version, loader, cached);
            const std::string mod_key = entry.mod.id.to_string();

            auto line = ProfileSyncPackMod::in_pack(input, mod_key, resolution::label_of(entry.mod));
            // The first match decides, so a copy that is off or excluded says so even when another
            // copy exists. The profile's own mods are checked before the winning pack; such a line
            // is "shadowed" with no pack named. A mod without a project key cannot be matched to
            // other copies and is "active" here.
            if (!entry.mod.enabled) line.status = "disabled";
            else if (row.status == "disabled") line.status = "disabled_for_version";
            else if (input.excluded.contains(mod_key)) line.status = "excluded_here";
            else if (!project_key) line.status = "active";
            else if (own_keys.contains(*project_key)) line.status = "shadowed";
            else if (auto w = winner.find(*project_key); w != winner.end() && w->second != i) {
                line.status = "shadowed";
                line.shadowed_by_pack = inputs[w->second].pack.name;
            } else line.status = row.status == "unresolved" ? "pending" : "active";

            line.mod_id = entry.mod.id;
            if (auto key = ps::mod_project_key(entry.mod)) {
                line.platform = std::string(key->first);
                line.project_id = std::string(key->second);
            }
            line.version_id = row.resolved_version_id;
            // Without a project key the version stored with the mod itself is shown, not one from
            // the row.
            line.version_name = project_key ? row.resolved_version_name : entry.mod.version;
            line.filename = row.resolved_filename;
            line.pinned = row.status == "override_pinned";
            lines.push_back(std::move(line));
        }
        // Jars carry no project key, so they take no part in shadowing. Their exclusion keys are
        // looked up in the same set as the mod ids.
        for (const auto& name : input.jar_names) {
            auto line = ProfileSyncPackMod::in_pack(input, model::jar_exclusion_key(name), name);
            line.filename = name;
            if (input.excluded.contains(line.mod_key)) line.status = "excluded_here";
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace sync_packs::profile_mods
