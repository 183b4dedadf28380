/*
 * Carries out the profile, content pack and world commands: each handler reads typed arguments
 * from JSON, works through the managers of the shared state or the helpers under state and utils,
 * and answers JSON. An update is tried on a copy of the record first, then the mods folder is
 * moved if the layout flips, and only then is the record stored. Creating and copying a profile
 * claim a unique folder before the record is built. World changes finish on disk before the
 * refresh event is sent, and a failed event never undoes them.
 */
#include "commands/profile_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/debug_text.hpp"
#include "base/uuid_text.hpp"
#include "commands/command_args.hpp"
#include "config/config.hpp"
#include "minecraft/modloader/modloader_installer.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/import_safety.hpp"
#include "utils/mc_records.hpp"
#include "utils/path_utils.hpp"
#include "state/content/datapack_utils.hpp"
#include "state/content/profile_utils.hpp"
#include "state/content/resourcepack_utils.hpp"
#include "state/content/shaderpack_utils.hpp"
#include "utils/system_info.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"
#include "utils/world_utils.hpp"

namespace commands::profile_command {

namespace fs = std::filesystem;
using state::ProfileManager;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

namespace {

constexpr std::string_view kTarget = "commands::profile_command";

// The hook lives in a function-local static and is handed out by reference, so the testing setter
// below and try_update_profile reach the same object. It starts empty, and callers must test it
// before calling, because calling an empty std::function throws.
std::function<void()>& update_pause() {
    static std::function<void()> hook;
    return hook;
}

using utils::path_text;

// The request applied to one record, field by field in the documented order; `log` for the
// first application only, so the lines appear once.
Result<void> apply_update(const UpdateProfileParams& p, Profile& profile, bool log) {
    // Used for the log lines only; no field here ever changes the id.
    const std::string id = profile.id.to_string();
    if (p.name) {
        if (log) LOG_INFO(kTarget, "Updating profile name to: {}", *p.name);
        profile.name = *p.name;
    }
    if (p.game_version) {
        if (log) LOG_INFO(kTarget, "Updating game_version to: {}", *p.game_version);
        profile.game_version = *p.game_version;
    }
    if (p.loader) {
        if (log) LOG_INFO(kTarget, "Updating loader to: {}", *p.loader);
        // An unknown loader name ends the update here, with the fields above already written to
        // `profile`. That is harmless on the first application, which works on a local copy. The
        // block has to stay ahead of the settings block, which reads profile.loader.
        profile.loader = TRY(state::profile_state::mod_loader_from_str(*p.loader));
    }
    if (p.loader_version) {
        if (log) LOG_INFO(kTarget, "Updating loader_version to: {}", *p.loader_version);
        profile.loader_version = *p.loader_version;
    }
    if (p.settings) {
        if (log) LOG_INFO(kTarget, "Updating settings: {}", state::profile_state::debug_string(*p.settings));
        // The settings are replaced whole, not merged: whatever the request's settings leave at a
        // default replaces the stored value. The overwrite version is then also filed under the
        // loader in force after this request. If one request switches the loader from A to B and
        // sends overwrite version 1.2, the entry for B becomes 1.2 and the request's entry for A,
        // if it has one, stays.
        profile.settings = *p.settings;
        auto& s = profile.settings;
        if (s.use_overwrite_loader_version && s.overwrite_loader_version && !s.overwrite_loader_version->empty())
            s.overwrite_loader_versions.insert_or_assign(std::string(state::profile_state::as_str(profile.loader)),
                                                         *s.overwrite_loader_version);
    }
    // The clear flag wins over a value sent along with it. Without the flag, an absent value means
    // "leave as it is", which is why clearing needs a field of its own. The group and the
    // preferred account follow the same pattern.
    if (p.clear_selected_tandel_pack.value_or(false)) {
        if (log) LOG_INFO(kTarget, "Clearing selected_tandel_pack_id for profile {}", id);
        profile.selected_tandel_pack_id.reset();
    } else if (p.selected_tandel_pack_id) {
        if (log) LOG_INFO(kTarget, "Updating selected_tandel_pack_id to: {} for profile {}", *p.selected_tandel_pack_id, id);
        profile.selected_tandel_pack_id = *p.selected_tandel_pack_id;
    } else {
        if (log)
            LOG_INFO(kTarget, "selected_tandel_pack_id not explicitly changed or cleared for profile {}. Current: {}",
                     id, utils::debug_form::of(profile.selected_tandel_pack_id));
    }
    if (p.clear_group.value_or(false)) {
        if (log) LOG_INFO(kTarget, "Clearing group for profile {}", id);
        profile.group.reset();
    } else if (p.group) {
        if (log) LOG_INFO(kTarget, "Updating group to: {}", *p.group);
        profile.group = *p.group;
    }
    if (p.use_shared_minecraft_folder) {
        if (log) LOG_INFO(kTarget, "Updating use_shared_minecraft_folder to: {}", *p.use_shared_minecraft_folder);
        profile.use_shared_minecraft_folder = *p.use_shared_minecraft_folder;
    }
    // There is no clear flag for this field, so a request can replace the information but not
    // remove it.
    if (p.tandel_information) {
        if (log) LOG_INFO(kTarget, "Updating tandel_information to: {}", utils::debug_form::of(*p.tandel_information));
        profile.tandel_information = *p.tandel_information;
    } else {
        if (log)
            LOG_INFO(kTarget, "tandel_information not provided or explicitly null, keeping existing: {}",
                     utils::debug_form::of(profile.tandel_information));
    }
    if (p.clear_preferred_account.value_or(false)) {
        if (log) LOG_INFO(kTarget, "Clearing preferred_account_id for profile {}", id);
        profile.preferred_account_id.reset();
    } else if (p.preferred_account_id) {
        // Apart from the loader name this is the only step that can fail, and both depend on the
        // request alone, not on the record. A request that passed once therefore passes again on
        // any other record, which try_update_profile relies on when it ignores the second result.
        auto parsed = base::Uuid::parse(*p.preferred_account_id);
        if (!parsed)
            return Err(AppError::other(fmt::format("Invalid UUID format for preferred_account_id: {}",
                                                   base::uuid_parse_error_text(*p.preferred_account_id))));
        if (log) LOG_INFO(kTarget, "Updating preferred_account_id to: {} for profile {}", parsed->to_string(), id);
        profile.preferred_account_id = *parsed;
    } else {
        if (log)
            LOG_INFO(kTarget, "preferred_account_id not explicitly changed or cleared for profile {}. Current: {}",
                     id, utils::debug_form::of(profile.preferred_account_id));
    }
    return {};
}

// The mods folder a profile's layout puts its mods in (standard profiles always the single one).
Result<fs::path> layout_mods_path(const Profile& profile) {
    // The flag for standard profiles is tested first, so for them the shared setting is not even
    // asked. The caller runs this on the record before and after the update to get the two ends of
    // the move.
    if (profile.is_standard_version || !profile.should_use_shared_minecraft_folder())
        return ProfileManager::get_profile_mods_path_single(profile);
    return ProfileManager::get_profile_mods_path_shared(profile);
}

// A group that names no folder of its own (stored before such names were refused).
bool has_usable_group(const Profile& profile) {
    // Only whether the check succeeds matters; its error is dropped. A stored group with a refused
    // name thus counts as no group, and the migration check answers "nothing to do" instead of
    // failing.
    return profile.group && ProfileManager::check_group_name(*profile.group).has_value();
}

// ---- the mods-folder move ----

struct ModsMove {
    std::vector<fs::path> keep;  // lexically normal

    // Matches exact paths only, not folders that contain a kept one. With /m/a/b kept, /m/a is
    // still entered and copied, and b is skipped when the recursion reaches it. `p` is normalised
    // here, but the entries of `keep` must already be, or equal folders would not match.
    bool kept(const fs::path& p) const { return std::find(keep.begin(), keep.end(), p.lexically_normal()) != keep.end(); }

    // Makes `to` a folder; a file or link in its place goes to the trash first.
    Result<void> ensure_folder(const fs::path& to) const {
        std::error_code ec;
        // symlink_status does not follow links, so a link to a folder is not taken for a folder,
        // and a dangling link still counts as existing. Both go to the trash below rather than
        // being written through.
        const auto st = fs::symlink_status(to, ec);
        if (fs::is_directory(st)) return {};
        if (fs::exists(st)) TRY(utils::trash_utils::move_path_to_trash(to, "mods"));
        // Also makes missing parent folders. It has to come after the trash step, since a file
        // left at this path would make it fail.
        fs::create_directories(to, ec);
        if (ec) return Err(AppError::io(ec, to.native()));
        return {};
    }

    // Merges `from` into `to`, recursing into subfolders. Entries that exist only in the target
    // stay, and a target file whose name clashes goes to the trash before the new one is written.
    // The first failure ends the whole copy and leaves what was already copied in the target; the
    // source is never changed here.
    Result<void> copy_folder(const fs::path& from, const fs::path& to) const {
        TRY(ensure_folder(to));
        std::error_code ec;
        fs::directory_iterator it(from, ec);
        if (ec) return Err(AppError::io(ec, from.native()));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return Err(AppError::io(ec, from.native()));
            const fs::path source = it->path();
            // Tested for the entries of a folder, not for the folder the copy starts from. A
            // starting folder that is itself in `keep` is therefore still copied, and the caller
            // decides whether it may be removed afterwards.
            if (kept(source)) {
                LOG_INFO(kTarget, "Leaving {} in place: it is the mods folder of another profile",
                         base::debug_quoted(source));
                continue;
            }
            const fs::path target = to / source.filename();
            // Asks about the entry itself, not what a link points to. A link to a folder is thus
            // not descended into, which also keeps a link pointing back up the tree from causing
            // endless recursion.
            const auto st = it->symlink_status(ec);
            if (ec) return Err(AppError::io(ec, source.native()));
            if (fs::is_directory(st)) {
                // An existing target folder is kept and filled, while a file or link of that name
                // is trashed by ensure_folder at the start of the nested call.
                TRY(copy_folder(source, target));
            } else if (fs::is_regular_file(st)) {
                // The link itself is examined, so a dangling link at the target also counts as
                // present and is moved away before the copy.
                if (fs::exists(fs::symlink_status(target, ec))) {
                    LOG_INFO(kTarget, "Moving {} to the trash before it is replaced", base::debug_quoted(target));
                    TRY(utils::trash_utils::move_path_to_trash(target, "mods"));
                }
                if (auto cec = utils::path_utils::copy_entry(source, target)) return Err(AppError::io(cec, source.native()));
            } else {
                // Pipes, sockets, devices and links are not mod files: opening a pipe could hang.
                LOG_WARN(kTarget, "Leaving {} behind: only regular files and folders are moved",
                         base::debug_quoted(source));
            }
        }
        return {};
    }
};

}  // namespace

// Each entry is the profile's own JSON with two keys set on top, followed by the id of the last
// played profile.
jr::Json AllProfilesAndLastPlayed::to_json() const {
    jr::Json profiles = jr::Json::array();
    for (const auto& [profile, mod_count] : all_profiles) {
        jr::Json summary = jr::to_value(profile);
        // Whatever list the record carried is replaced by an empty one, so the key keeps its array
        // type for readers while mod_count holds the number.
        summary["mods"] = jr::Json::array();
        summary["mod_count"] = mod_count;
        profiles.push_back(std::move(summary));
    }
    jr::Json out = jr::Json::object();
    out["all_profiles"] = std::move(profiles);
    // The key is present in either case; without a last played profile its value is null.
    out["last_played_profile_id"] = last_played_profile_id ? jr::Json(last_played_profile_id->to_string()) : jr::Json();
    return out;
}

// Copies first and removes second, so a failed copy leaves the old folder as it was. `keep` names
// folders that must stay where they are: they are not copied along, and if one of them is the old
// folder or lies inside it, the old folder is not trashed. Equal paths and a missing old folder
// are successes with nothing done.
Result<void> migrate_mods_directory(const fs::path& old_dir, const fs::path& new_dir, const std::vector<fs::path>& keep) {
    // Compared in normal form, so /a/b/../mods and /a/mods count as one folder. Without this
    // return, the copy would find each file already at its own target and trash it before reading
    // it.
    if (old_dir.lexically_normal() == new_dir.lexically_normal()) {
        LOG_INFO(kTarget, "Mods paths are identical, skipping migration");
        return {};
    }
    std::error_code ec;
    // This lets a profile without a mods folder change its layout. The new folder is not created
    // in that case.
    if (!fs::exists(old_dir, ec)) {
        LOG_INFO(kTarget, "Old mods directory {} doesn't exist, nothing to migrate", base::debug_quoted(old_dir));
        return {};
    }
    LOG_INFO(kTarget, "Starting mods migration from {} to {}", base::debug_quoted(old_dir), base::debug_quoted(new_dir));

    ModsMove move;
    const fs::path old_norm = old_dir.lexically_normal();
    for (const auto& k : keep) move.keep.push_back(k.lexically_normal());
    // A target inside the old folder must not be copied into itself.
    if (utils::path_utils::lies_below(new_dir.lexically_normal(), old_norm)) move.keep.push_back(new_dir.lexically_normal());
    // With /g/mods as the old folder, a kept /g/mods/x lies below it, so the result is true and
    // /g/mods stays; a kept /h/mods has no effect. A target inside the old folder was added to the
    // list above and counts too, since trashing the old folder would take the fresh copy with it.
    const bool old_stays = std::any_of(move.keep.begin(), move.keep.end(), [&](const fs::path& k) {
        return k == old_norm || utils::path_utils::lies_below(k, old_norm);
    });

    // The original error's kind is not passed on: callers see a general error that contains its
    // message.
    if (auto copied = move.copy_folder(old_dir, new_dir); !copied)
        return Err(AppError::other(fmt::format("Failed to copy mods directory: {}", copied.error().message())));

    if (old_stays) {
        LOG_INFO(kTarget, "Keeping {}: it is or holds the mods folder of another profile", base::debug_quoted(old_dir));
    } else {
        // Reached only after the whole copy succeeded. Should the trash step itself fail, the
        // caller gets the error although the new folder is already filled.
        TRY(utils::trash_utils::move_path_to_trash(old_dir, "mods"));
    }
    LOG_INFO(kTarget, "Successfully migrated mods from {} to {}", base::debug_quoted(old_dir),
             base::debug_quoted(new_dir));
    return {};
}

// Runs in a fixed order: read the record, try the request on a copy, check names and folders, move
// the mods, then store. An error in any step before the store leaves the stored record unchanged,
// so a failed move keeps the profile on its old layout.
Result<void> try_update_profile(ProfileManager& manager, const base::Uuid& id, const UpdateProfileParams& params) {
    LOG_INFO(kTarget, "[CMD] try_update_profile for ID: {}. Received params: {}", id.to_string(),
             utils::debug_form::of(params));
    Profile updated = TRY(manager.get_profile(id));
    // Kept beside `updated` because the migration needs the layout and mods path from before the
    // request as well as those after it.
    const Profile old = updated;
    // get_profile also answers for standard profiles of the catalogue, so finding a record does
    // not show that the manager stores it. This flag decides below whether a record to start from
    // must be supplied.
    const bool catalogue_only = !manager.holds_profile(id);

    // A trial on the local copy that also writes the log lines. It brings out a bad loader name or
    // account id before anything on disk is touched.
    TRY(apply_update(params, updated, true));
    // Nothing is moved or stored for a record whose folders would leave the profiles root.
    if (params.group && !params.clear_group.value_or(false)) TRY(ProfileManager::check_group_name(*params.group));
    // Checks the updated record as a whole, so it also covers a group the request did not mention.
    TRY(ProfileManager::check_profile_location(updated));

    const bool clear_group = params.clear_group.value_or(false);
    // Clearing counts as a change only if there was a group, and setting one only if it differs.
    // With group "a" stored, sending "a" again gives false, sending "b" gives true, and sending
    // nothing gives false.
    const bool group_changed = clear_group ? old.group.has_value() : (params.group && params.group != old.group);
    // True as soon as the setting is sent, even with its old value. The comparison of the two
    // effective layouts below filters that out: if it is sent unchanged and nothing else changes,
    // both records give the same answer and nothing moves.
    const bool shared_setting_changed = params.use_shared_minecraft_folder.has_value();
    const bool migration_needed = (group_changed || shared_setting_changed) &&
                                  old.should_use_shared_minecraft_folder() != updated.should_use_shared_minecraft_folder();
    LOG_INFO(kTarget, "Migration check for profile {}: group_changed={}, shared_setting_changed={} -> migration_needed={}",
             id.to_string(), group_changed, shared_setting_changed, migration_needed);

    if (migration_needed) {
        LOG_INFO(kTarget, "Mods directory migration needed for profile {}", id.to_string());
        const fs::path old_path = TRY(layout_mods_path(old));
        const fs::path new_path = TRY(layout_mods_path(updated));
        // Tested here as well as in migrate_mods_directory, so that the list of the other
        // profiles' folders is not built for nothing.
        if (old_path.lexically_normal() == new_path.lexically_normal()) {
            LOG_INFO(kTarget, "Mods paths are identical, skipping migration for profile {}", id.to_string());
        } else {
            LOG_INFO(kTarget, "Migrating mods from {} to {} for profile {}", base::debug_quoted(old_path),
                     base::debug_quoted(new_path), id.to_string());
            // The mods folders the other profiles use now stay where they are.
            std::vector<fs::path> keep;
            // The profile being updated is left out, as its folder is the one to move. A profile
            // whose mods path cannot be worked out is passed over instead of failing the update.
            // If two profiles share one mods folder and one leaves it, the other's entry equals
            // the old path: the mods are copied and the folder stays for the other profile.
            for (const auto& other : TRY(manager.list_profiles()))
                if (other.id != id)
                    if (auto mods = ProfileManager::get_profile_mods_path(other)) keep.push_back(*mods);
            TRY(migrate_mods_directory(old_path, new_path, keep));
        }
    }

    // Sits between the early read and the store, so a test can change the record in this gap and
    // check that the change survives. Nothing runs when no hook is set.
    if (auto& pause = update_pause()) pause();

    // The fields go onto the record as it is now, so mods, play time and the last launch
    // recorded by other tasks since the read survive. A standard profile without a copy is
    // stored as its copy.
    std::optional<Profile> absent;
    if (catalogue_only) {
        absent = old;
        // The stored copy keeps the id of the standard profile and names that same id as its
        // source.
        absent->source_standard_profile_id = old.id;
    }
    // `updated` is not written back; the request is applied again to the record passed to the
    // callback. Ignoring the result is sound because the same request already went through the
    // trial above, and logging is off so that its lines do not appear twice.
    TRY(manager.modify_profile(id, [&](Profile& current) { (void)apply_update(params, current, false); }, absent));
    LOG_INFO(kTarget, "Profile {} updated successfully.", id.to_string());
    return {};
}

// Only compares the profile's setting with what lies in the two folders and reports a direction
// with both paths; it moves nothing. A profile without a usable group gets a default
// MigrationInfo.
Result<MigrationInfo> check_for_group_migration(ProfileManager& manager, const base::Uuid& id) {
    LOG_DEBUG(kTarget, "Starting group migration check for profile {}", id.to_string());
    const Profile profile = TRY(manager.get_profile(id));
    LOG_DEBUG(kTarget, "Profile '{}' - Group: {}, Version: {}, Path: {}", profile.name,
              utils::debug_form::of(profile.group), profile.game_version, profile.path);
    if (!has_usable_group(profile)) {
        LOG_DEBUG(kTarget, "Profile '{}' has no group, no migration needed", profile.name);
        return MigrationInfo{};
    }
    // Worked out from the record's path field alone, so it is the profile's own folder even while
    // the profile plays in the group's folder.
    const fs::path single = TRY(ProfileManager::build_path_from_profile_path(profile.path));
    LOG_DEBUG(kTarget, "Single instance directory: {}", base::debug_quoted(single));
    const fs::path group = TRY(ProfileManager::calculate_group_directory(profile));
    LOG_DEBUG(kTarget, "Group directory: {}", base::debug_quoted(group));

    const bool group_empty = state::profile_utils::is_directory_effectively_empty(group);
    const bool single_empty = state::profile_utils::is_directory_effectively_empty(single);
    const bool shared = profile.should_use_shared_minecraft_folder();
    LOG_DEBUG(kTarget, "Profile '{}' - Use shared minecraft folder: {}", profile.name, shared);
    LOG_DEBUG(kTarget, "Migration analysis - Group empty: {}, Single empty: {}", group_empty, single_empty);

    MigrationInfo info;
    // A move is proposed only when the folder the setting points to is empty and the other one is
    // not. Shared with an empty group folder and a filled single one gives instance to group. If
    // both folders are filled, or both empty, neither branch applies, so two filled folders are
    // never proposed for merging.
    if (shared && group_empty && !single_empty) {
        LOG_DEBUG(kTarget, "Migration needed: FromInstanceToGroup (profile uses shared folder)");
        info = {MigrationDirection::FromInstanceToGroup, path_text(single), path_text(group)};
    } else if (!shared && single_empty && !group_empty) {
        LOG_DEBUG(kTarget, "Migration needed: FromGroupToInstance (profile doesn't use shared folder)");
        // The paths are given as source, then target, so they are swapped against the branch
        // above. Direction and path order have to be changed together.
        info = {MigrationDirection::FromGroupToInstance, path_text(group), path_text(single)};
    } else {
        LOG_DEBUG(kTarget, "No migration needed - profile configuration matches current state");
    }
    LOG_DEBUG(kTarget, "Final migration result: {}", utils::debug_form::of(info));
    return info;
}

// One indented line per candidate, with line breaks between them but none at the end, so the text
// can be placed inside a message. An empty list gives an empty string. A profile without a group
// ends in "(group: <no group>)".
std::string ambiguous_profile_lines(const std::vector<Profile>& candidates) {
    std::string out;
    for (const auto& p : candidates) {
        if (!out.empty()) out += '\n';
        out += fmt::format("  {} (group: {})", p.id.to_string(), p.group ? *p.group : std::string("<no group>"));
    }
    return out;
}

namespace testing {
// Passing an empty function switches the pause off again, as try_update_profile tests the hook
// before calling it.
void set_update_pause(std::function<void()> hook) { update_pause() = std::move(hook); }
}  // namespace testing

// ---------------------------------------------------------------------------------------
// The command handlers

namespace {

// A record answered with its keys in record order.
template <class T>
Result<nlohmann::json> record_answer(const T& value) {
    // Turning the record into JSON can fail, and that failure becomes the command's error.
    return ordered_answer(TRY(jr::try_to_value(value)));
}

// A handler that keeps the returned pointer in a local variable holds the state alive until it
// returns.
std::shared_ptr<state::State> the_state() { return state::State::get(); }

}  // namespace

// Checks the version and the name before a folder is claimed, then builds the record and passes it
// to the manager. The answer is the new id as text.
Result<nlohmann::json> create_profile(const nlohmann::json& args) {
    const auto params = TRY(args::required<CreateProfileParams>(args, "params"));
    auto state = the_state();
    // A version that is no plain file name would put folders outside the profile's own.
    TRY(utils::import_safety::safe_file_component(params.game_version));

    const fs::path root = state::profile_state::default_profile_path();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return Err(AppError::io(ec, root.native()));

    // The cleaned name is used for the folder only; the record keeps the name as the user typed
    // it. A name with nothing left after cleaning is refused, since the folder would have no name.
    const std::string sanitized = state::profile_state::sanitize_file_name(params.name);
    if (sanitized.empty()) return Err(AppError::other("Profile name is invalid after sanitization."));
    // Claims the folder, so two creations with one name get two folders.
    const std::string segment = TRY(utils::path_utils::find_unique_profile_segment(root, sanitized));
    LOG_INFO(kTarget, "Unique segment: {}", segment);
    // create_directories is content with a folder that already exists, so it does not clash with
    // the one claimed above.
    fs::create_directories(root / segment, ec);
    if (ec) return Err(AppError::io(ec, (root / segment).native()));

    Profile profile;
    profile.id = base::Uuid::new_v4();
    profile.name = params.name;
    // Only the folder name below the profiles root is stored, not the full path.
    profile.path = segment;
    profile.game_version = params.game_version;
    profile.loader = TRY(state::profile_state::mod_loader_from_str(params.loader));
    profile.loader_version = params.loader_version;
    profile.created = utils::Instant::now();
    profile.selected_tandel_pack_id = params.selected_tandel_pack_id;
    profile.use_shared_minecraft_folder = params.use_shared_minecraft_folder.value_or(false);
    const auto id = TRY(state->profile_manager->create_profile(std::move(profile)));
    return nlohmann::json(id.to_string());
}

namespace {

// The source of a copy: the user profile, else the catalogue's standard profile of that id.
Result<Profile> copy_source(state::State& state, const base::Uuid& id) {
    // Whatever the reason for a failed lookup, the search goes on in the catalogue. If that has no
    // match either, the caller gets the message built at the end and not the lookup's own error.
    if (auto found = state.profile_manager->get_profile(id)) return std::move(*found);
    LOG_INFO(kTarget, "Profile with ID {} not found, checking standard versions", id.to_string());
    for (const auto& standard : state.tandel_version_manager->get_config().profiles) {
        if (standard.id != id) continue;
        LOG_INFO(kTarget, "Converting standard profile '{}' to a user profile for copying", standard.name);
        return standard;
    }
    return Err(AppError::other(fmt::format("No profile or standard version found with ID {}", id.to_string())));
}

// The new record: the source's game setup under a fresh id, name and folder, fresh times and
// install state, no link to a standard profile and no extra keys.
Profile profile_copy(const Profile& source, const CopyProfileParams& params, std::string segment) {
    // Starts from a full copy, so each field not reset below is inherited, the group and settings
    // among them. A new field that belongs to one installation only has to be reset here as well,
    // or copies will carry it over.
    Profile p = source;
    p.id = base::Uuid::new_v4();
    p.name = params.new_profile_name;
    p.path = std::move(segment);
    // Without a wish in the request, the copy takes the layout the source actually uses, not its
    // stored flag. The two can differ, because the layout comes from a method and not from the
    // field.
    p.use_shared_minecraft_folder =
        params.use_shared_minecraft_folder.value_or(source.should_use_shared_minecraft_folder());
    p.created = utils::Instant::now();
    p.last_played.reset();
    // The record says not installed even if files are copied along.
    p.state = state::profile_state::ProfileState::NotInstalled;
    p.is_standard_version = false;
    p.source_standard_profile_id.reset();
    p.playtime_seconds = 0;
    p.extra.clear();
    return p;
}

// Copies the files the request asks for from `source` to `target`; answers how many.
Result<std::uint64_t> copy_requested_files(state::State& state, const CopyProfileParams& params,
                                           const fs::path& source, const fs::path& target, const base::Uuid& new_id) {
    // The include list is looked at first and copy_all_files only when there is no list. A list
    // with entries copies just those; an empty list copies nothing, even with copy_all_files true.
    // With no list, copy_all_files decides, and leaving it out means true.
    const std::string id = new_id.to_string();
    if (params.include_files && !params.include_files->empty()) {
        LOG_INFO(kTarget, "Copying only specified files ({} paths) to new profile {}", params.include_files->size(), id);
        // The call reports failures as a count instead of an error, so the count has to be
        // checked. With 2 failed and 8 copied, the message reads "2 of 10 files could not be
        // copied to the new profile".
        const auto counts = TRY(
            utils::path_utils::copy_profile_with_includes(source, target, *params.include_files, *state.io_semaphore));
        // A copy that silently lost chosen files would look complete to the user.
        if (counts.failed > 0)
            return Err(AppError::other(fmt::format("{} of {} files could not be copied to the new profile",
                                                   counts.failed, counts.failed + counts.copied)));
        return counts.copied;
    }
    if (params.include_files) {
        LOG_INFO(kTarget, "Empty include_files list, not copying any files to new profile {}", id);
        return 0;
    }
    if (!params.copy_all_files.value_or(true)) {
        LOG_INFO(kTarget, "copy_all_files explicitly set to false, not copying any files to new profile {}", id);
        return 0;
    }
    LOG_INFO(kTarget, "Copying all files recursively from {} to {} for new profile {}", path_text(source),
             path_text(target), id);
    TRY(utils::path_utils::copy_dir_recursively(source, target, *state.io_semaphore));
    // Counted in the target after the copy, since the recursive copy gives no number here. The
    // number only goes into the answer and the log, so a failed count is logged and becomes 0
    // instead of failing a finished copy.
    auto counted = utils::path_utils::count_files_recursively(target);
    if (!counted) LOG_WARN(kTarget, "Could not count the files copied to new profile {}: {}", id, counted.error().message());
    const std::uint64_t n = counted.value_or(0);
    LOG_INFO(kTarget, "Successfully copied all files ({} files) to new profile {}", n, id);
    return n;
}

}  // namespace

// Finds the source, claims a folder, copies the files and only then stores the record, so no
// profile is listed while its files are still being copied. An error after the claim passes
// through the guard below, which clears the folder away.
Result<base::Uuid> copy_profile_to_new(state::State& state, const CopyProfileParams& params) {
    LOG_INFO(kTarget, "Executing copy_profile command from profile {}", params.source_profile_id.to_string());
    const Profile source = TRY(copy_source(state, params.source_profile_id));

    const fs::path root = state::profile_state::default_profile_path();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return Err(AppError::io(ec, root.native()));

    const std::string sanitized = state::profile_state::sanitize_file_name(params.new_profile_name);
    if (sanitized.empty()) return Err(AppError::other("Profile name is invalid after sanitization."));
    // Claims the folder, so two copies under one name get two folders.
    std::string segment = TRY(utils::path_utils::find_unique_profile_segment(root, sanitized));
    LOG_INFO(kTarget, "Unique segment for copied profile: {}", segment);

    // `segment` is passed as a copy because the target path below still needs it.
    Profile profile = profile_copy(source, params, segment);
    const fs::path target = root / segment;
    // The claimed folder belongs to this copy: a failure moves it, with what was copied so far,
    // to the trash.
    utils::trash_utils::TrashUnlessKept claimed(target, "profiles");
    // The folder may already exist from the claim, which is no error for this call.
    fs::create_directories(target, ec);
    if (ec) return Err(AppError::io(ec, target.native()));
    // This is the folder the source plays in and not simply its own path. It must be worked out
    // from `source`, as the new record already has another path.
    const fs::path source_dir = TRY(ProfileManager::calculate_instance_path_for_profile(source));

    const std::uint64_t copied = TRY(copy_requested_files(state, params, source_dir, target, profile.id));
    LOG_INFO(kTarget, "Copied {} files to new profile {}", copied, profile.id.to_string());

    // The record is moved from here on; the code below uses the returned id and no longer reads
    // `profile`.
    const base::Uuid id = TRY(state.profile_manager->create_profile(std::move(profile)));
    // Must come after the record is stored. Any earlier and a failed store would leave a folder
    // without a profile; left out, the finished copy would go to the trash when the guard is
    // destroyed.
    claimed.keep();
    // The copy is complete by now, so a failed event is logged and the id still returned.
    if (auto sent = state.event_state->trigger_profile_update(id); !sent)
        LOG_ERROR(kTarget, "Failed to emit TriggerProfileUpdate event for profile {}: {}", id.to_string(),
                  sent.error().message());
    return id;
}

// The length test concerns only an array that is too short. An object, or a request without
// params, goes straight on to args::required, which decides whether it is acceptable.
Result<nlohmann::json> copy_profile(const nlohmann::json& args) {
    // The array form names every field, the optional ones too.
    if (const auto it = args.is_object() ? args.find("params") : args.end();
        it != args.end() && it->is_array() && it->size() < jr::field_count<CopyProfileParams>)
        return Err(args::argument_error(
            "params", fmt::format("invalid length {}, expected struct {} with {} elements", it->size(),
                                  CopyProfileParams::json_name, jr::field_count<CopyProfileParams>)));
    const auto params = TRY(args::required<CopyProfileParams>(args, "params"));
    return nlohmann::json(TRY(copy_profile_to_new(*the_state(), params)).to_string());
}

Result<nlohmann::json> get_profile(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "id"));
    return record_answer(TRY(the_state()->profile_manager->get_profile(id)));
}

Result<nlohmann::json> list_profiles(const nlohmann::json&) {
    return record_answer(TRY(the_state()->profile_manager->list_profiles()));
}

Result<nlohmann::json> search_profiles(const nlohmann::json& args) {
    const auto query = TRY(args::required<std::string>(args, "query"));
    return record_answer(TRY(the_state()->profile_manager->search_profiles(query)));
}

Result<nlohmann::json> get_profile_instance_path(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing get_profile_instance_path command for profile {}", id.to_string());
    const fs::path path = TRY(the_state()->profile_manager->get_profile_instance_path(id));
    return nlohmann::json(path_text(path));
}

Result<nlohmann::json> get_default_profile_path(const nlohmann::json&) {
    return nlohmann::json(path_text(state::profile_state::default_profile_path()));
}

Result<nlohmann::json> update_profile(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "id"));
    const auto params = TRY(args::required<UpdateProfileParams>(args, "params"));
    LOG_INFO(kTarget, "[CMD] update_profile called for ID: {} with params: {}", id.to_string(),
             utils::debug_form::of(params));
    // The error is logged in the form of a CommandError but returned as it came, so the caller
    // still sees its original kind.
    if (auto done = try_update_profile(*the_state()->profile_manager, id, params); !done) {
        LOG_ERROR(kTarget, "[CMD] update_profile failed for ID: {}: {}", id.to_string(),
                  CommandError::from(done.error()).debug());
        return Err(std::move(done).error());
    }
    LOG_INFO(kTarget, "[CMD] update_profile successful for ID: {}", id.to_string());
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> check_for_group_migration_command(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing check_for_group_migration command for profile {}", id.to_string());
    const auto info = TRY(check_for_group_migration(*the_state()->profile_manager, id));
    LOG_INFO(kTarget, "Group migration check result for profile {}: {}", id.to_string(), utils::debug_form::of(info));
    return record_answer(info);
}

Result<nlohmann::json> delete_profile(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "id"));
    TRY(the_state()->profile_manager->delete_profile(id));
    return nlohmann::json(nullptr);
}

// Fetches the catalogue, brings the standard profiles in line with it and answers the catalogue's
// profiles.
Result<nlohmann::json> refresh_standard_versions(const nlohmann::json&) {
    LOG_INFO(kTarget, "Refreshing standard versions via command...");
    auto state = the_state();
    // A failed fetch ends the command, so the sync below runs only after a successful one.
    if (auto fetched = state->tandel_version_manager->fetch_and_update_config(); !fetched) {
        LOG_ERROR(kTarget, "Failed to refresh standard versions via command: {}", fetched.error().message());
        return Err(std::move(fetched).error());
    }
    LOG_INFO(kTarget, "Successfully refreshed standard versions via command.");
    // A failed sync is only a warning: the answer comes from the catalogue, which has been updated
    // by then.
    if (auto synced = state->profile_manager->sync_standard_profiles(); !synced)
        LOG_WARN(kTarget, "Failed to sync standard profiles after refresh: {}", synced.error().message());
    return record_answer(state->tandel_version_manager->get_config().profiles);
}

Result<nlohmann::json> resolve_loader_version(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto minecraft_version = TRY(args::required<std::string>(args, "minecraftVersion"));
    LOG_TRACE(kTarget, "Executing resolve_loader_version command for profile {} with MC version {}", id.to_string(),
              minecraft_version);
    auto state = the_state();
    const Profile profile = TRY(state->profile_manager->get_profile(id));
    // Held in a local because the resolver gets a pointer to it, which has to stay valid for the
    // whole call.
    const auto packs = state->tandel_pack_manager->get_config();
    const auto resolved =
        minecraft::modloader::ModloaderFactory::resolve_loader_version(profile, minecraft_version, &packs);
    nlohmann::ordered_json out;
    // Without a version the key is still there, with null as its value; the reason is given in
    // both cases and tells the caller how the result came about.
    out["version"] = resolved.version ? nlohmann::ordered_json(*resolved.version) : nlohmann::ordered_json();
    out["reason"] = minecraft::modloader::as_str(resolved.reason);
    return ordered_answer(out);
}

Result<nlohmann::json> get_all_profiles_and_last_played(const nlohmann::json&) {
    LOG_INFO(kTarget, "Executing get_all_profiles_and_last_played command");
    auto state = the_state();
    return ordered_answer(TRY(all_profiles_and_last_played(*state->profile_manager, *state->config_manager,
                                                           *state->tandel_version_manager))
                              .to_json());
}

// Returns the profile list with a last played id. A stored id that is still in the list is used as
// it is. Otherwise a default is chosen and written to the config, so this query can change the
// settings.
Result<AllProfilesAndLastPlayed> all_profiles_and_last_played(state::ProfileManager& profiles,
                                                              state::ConfigManager& config,
                                                              const state::TandelVersionManager& catalogue) {
    // Has to come before the listing, because an id missing from an incomplete list would be taken
    // for deleted and replaced.
    TRY(profiles.ensure_profiles_loaded());
    AllProfilesAndLastPlayed result;
    result.all_profiles = TRY(profiles.list_profiles_without_mods());

    const auto stored = config.get_config().last_played_profile;
    const auto listed = [&](const base::Uuid& id) {
        return std::any_of(result.all_profiles.begin(), result.all_profiles.end(),
                           [&](const auto& entry) { return entry.first.id == id; });
    };
    // The usual case: nothing is chosen and the config is not written.
    if (stored && listed(*stored)) {
        result.last_played_profile_id = stored;
        return result;
    }
    if (stored) LOG_INFO(kTarget, "Last played profile ID {} no longer exists. Marking for reset.", stored->to_string());
    LOG_INFO(kTarget, "Last played profile ID is not set or invalid. Attempting to set a default.");

    std::optional<base::Uuid> candidate;
    const auto standards = catalogue.get_config().profiles;
    // The choice goes by rank: the standard profile marked as the main version, else the first
    // standard profile, else the first profile of the list. If there are no profiles at all, the
    // candidate stays empty.
    if (!standards.empty()) {
        const auto main = std::find_if(standards.begin(), standards.end(), [](const Profile& p) {
            return p.tandel_information && p.tandel_information->is_main_version;
        });
        if (main != standards.end()) {
            candidate = main->id;
        } else {
            LOG_INFO(kTarget, "No main version found in standard profiles. Using first standard profile as default.");
            candidate = standards.front().id;
        }
    } else {
        LOG_INFO(kTarget, "No standard profiles available. Using first user profile as default.");
        if (!result.all_profiles.empty()) candidate = result.all_profiles.front().first.id;
    }

    // Compares two optionals. If nothing was stored and nothing was found, they are equal and no
    // save happens. If a deleted profile's id was stored and nothing was found, they differ, and
    // the stale id is cleared from the config.
    if (candidate != stored) {
        LOG_INFO(kTarget, "Updating last_played_profile in config to: {}", utils::debug_form::of(candidate));
        // Only this one field changes, on the settings as they are now.
        auto current = config.get_config();
        current.last_played_profile = candidate;
        if (auto saved = config.set_config(std::move(current)))
            LOG_INFO(kTarget, "Successfully updated last_played_profile_id in launcher config.");
        else
            LOG_WARN(kTarget,
                     "Failed to update launcher config with new last_played_profile_id: {}. Proceeding with potentially "
                     "stale config value for this response.",
                     saved.error().message());
    }
    // The answer carries the new choice even if saving it failed. The stored value then stays as
    // it was, and the next call has to choose again.
    result.last_played_profile_id = candidate;
    return result;
}

Result<nlohmann::json> get_system_ram_mb(const nlohmann::json&) {
    LOG_INFO(kTarget, "Received command get_system_ram_mb");
    return nlohmann::json(utils::system_info::total_ram_mb());
}

Result<nlohmann::json> get_default_memory_max_mb(const nlohmann::json&) {
    return nlohmann::json(state::profile_state::default_memory_max_mb());
}

// ---- local content ----

Result<nlohmann::json> get_local_content(const nlohmann::json& args) {
    namespace pu = state::profile_utils;
    const auto params = TRY(args::required<pu::LoadItemsParams>(args, "params"));
    const auto type = pu::content_type_debug_name(params.content_type);
    LOG_INFO(kTarget, "Executing get_local_content command for profile {}, content_type: '{}', calc_hashes: {}, fetch_modrinth: {}",
             params.profile_id.to_string(), type, params.calculate_hashes, params.fetch_modrinth_data);
    // The result is kept instead of using TRY so that the failure can be logged with the content
    // type and profile before it is passed on.
    auto items = pu::LocalContentLoader::load_items(params);
    if (!items) {
        LOG_ERROR(kTarget, "Failed to load content type '{}' for profile {}: {}", type, params.profile_id.to_string(),
                  items.error().message());
        return Err(std::move(items).error());
    }
    return record_answer(*items);
}

Result<nlohmann::json> is_content_installed(const nlohmann::json& args) {
    namespace pu = state::profile_utils;
    const auto params = TRY(args::required<pu::CheckContentParams>(args, "params"));
    LOG_INFO(kTarget, "Executing check_content_installed command for profile {}", utils::debug_form::of(params));
    return record_answer(TRY(pu::check_content_installed(params)));
}

Result<nlohmann::json> batch_check_content_installed(const nlohmann::json& args) {
    namespace pu = state::profile_utils;
    const auto params = TRY(args::required<pu::BatchCheckContentParams>(args, "params"));
    LOG_INFO(kTarget, "Executing batch_check_content_installed command for profile {} with {} items",
             params.profile_id.to_string(), params.requests.size());
    return record_answer(TRY(pu::check_content_installed_batch(params.profile_id, params.requests)));
}

// ---- resource, shader and data packs ----

Result<nlohmann::json> get_local_resourcepacks(const nlohmann::json& args) {
    // All arguments are read before the profile is looked up, so a malformed request fails without
    // touching the state.
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const bool hashes = TRY(args::required<bool>(args, "calculateHashes"));
    const bool modrinth = TRY(args::required<bool>(args, "fetchModrinthData"));
    LOG_INFO(kTarget, "Executing get_local_resourcepacks command for profile {}, fetch_modrinth_data: {}", id.to_string(),
             modrinth);
    const auto profile = TRY(the_state()->profile_manager->get_profile(id));
    return record_answer(TRY(state::resourcepack_utils::get_resourcepacks_for_profile(profile, hashes, modrinth)));
}

Result<nlohmann::json> get_local_shaderpacks(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing get_local_shaderpacks command for profile {}", id.to_string());
    const auto profile = TRY(the_state()->profile_manager->get_profile(id));
    // The two switches are fixed to true here and for the data packs below, whereas the resource
    // pack command takes its two from the request.
    return record_answer(TRY(state::shaderpack_utils::get_shaderpacks_for_profile(profile, true, true)));
}

Result<nlohmann::json> get_local_datapacks(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing get_local_datapacks command for profile {}", id.to_string());
    const auto profile = TRY(the_state()->profile_manager->get_profile(id));
    return record_answer(TRY(state::datapack_utils::get_datapacks_for_profile(profile, true, true)));
}

namespace {

// The three pack update commands: {"profileId", <record key>, "newVersionDetails"} -> null.
// Each command reads its own keys, so that the command contract sees the pack record's type.
template <class Info>
Result<nlohmann::json> update_pack(const base::Uuid& id, std::string_view command, std::string_view record_key,
                                   const Info& pack, const integrations::modrinth::ModrinthVersion& version,
                                   Result<void> (*update)(const state::profile_state::Profile&, const Info&,
                                                          const integrations::modrinth::ModrinthVersion&)) {
    // The pack type is deduced both from the record and from the function pointer, so pairing a
    // record with another pack kind's update function does not compile. `command` and `record_key`
    // are used for this log line only.
    LOG_INFO(kTarget, "Received command {}: profile={}, {}={}, new_version_id={}", command, id.to_string(), record_key,
             pack.filename, version.id);
    const auto profile = TRY(the_state()->profile_manager->get_profile(id));
    TRY(update(profile, pack, version));
    return nlohmann::json(nullptr);
}

}  // namespace

Result<nlohmann::json> update_resourcepack_from_modrinth(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto pack = TRY(args::required<state::resourcepack_utils::ResourcePackInfo>(args, "resourcepack"));
    const auto version = TRY(args::required<integrations::modrinth::ModrinthVersion>(args, "newVersionDetails"));
    // The two names repeat the command name and the argument key as log text; changing them does
    // not change what is read from the request, so a rename has to be made in both places.
    return update_pack(id, "update_resourcepack_from_modrinth", "resourcepack", pack, version,
                       &state::resourcepack_utils::update_resourcepack_from_modrinth);
}
Result<nlohmann::json> update_shaderpack_from_modrinth(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto pack = TRY(args::required<state::shaderpack_utils::ShaderPackInfo>(args, "shaderpack"));
    const auto version = TRY(args::required<integrations::modrinth::ModrinthVersion>(args, "newVersionDetails"));
    return update_pack(id, "update_shaderpack_from_modrinth", "shaderpack", pack, version,
                       &state::shaderpack_utils::update_shaderpack_from_modrinth);
}
Result<nlohmann::json> update_datapack_from_modrinth(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto pack = TRY(args::required<state::datapack_utils::DataPackInfo>(args, "datapack"));
    const auto version = TRY(args::required<integrations::modrinth::ModrinthVersion>(args, "newVersionDetails"));
    return update_pack(id, "update_datapack_from_modrinth", "datapack", pack, version,
                       &state::datapack_utils::update_datapack_from_modrinth);
}

// ---- worlds and servers ----

namespace {

// World and server lookups log under this second target, apart from kTarget, so log filters can
// treat them separately.
constexpr std::string_view kFilesTarget = "utils::mc_utils";

// The profile (a user profile, else the standard profile of that id) and the folder it plays
// in; `area` tags the log lines ("[Worlds]", "[Servers]").
Result<std::pair<Profile, fs::path>> profile_and_instance(state::State& state, std::string_view area,
                                                          const base::Uuid& id) {
    auto& manager = *state.profile_manager;
    // The manager's lookup covers both kinds of profile, so no separate search of the catalogue is
    // needed here.
    auto profile = manager.get_profile(id);
    if (!profile) {
        if (profile.error().kind() == ErrorKind::ProfileNotFound)
            LOG_ERROR(kFilesTarget, "{} Profile ID {} not found as user profile or standard profile.", area,
                      id.to_string());
        return Err(std::move(profile).error());
    }
    // The profile is already found; this second question only picks the wording of the log line.
    if (manager.holds_profile(id))
        LOG_INFO(kFilesTarget, "{} Found user profile: {}", area, profile->name);
    else
        LOG_INFO(kFilesTarget, "{} ID {} matches standard profile: {}. Proceeding with standard profile object.", area,
                 id.to_string(), profile->name);
    fs::path instance = TRY(ProfileManager::calculate_instance_path_for_profile(*profile));
    return std::pair{std::move(*profile), std::move(instance)};
}

utils::world_utils::InstancePathLookup instance_lookup(const std::shared_ptr<state::State>& state) {
    // The lambda captures the shared pointer by value, so the state lives at least as long as the
    // lookup. The world helpers receive just this function and need not know the profile manager.
    return [state](const base::Uuid& id) { return state->profile_manager->get_profile_instance_path(id); };
}

// The refresh event after a world change; a failure is only logged.
void announce_profile_update(const base::Uuid& id, std::string_view no_state_text, std::string_view failed_format) {
    // Called when the world is already changed on disk. A missing state is therefore only a
    // warning, and nothing is returned that could turn the finished change into a failed command.
    auto state = state::State::try_get();
    if (!state) {
        LOG_WARN(kTarget, "{}", no_state_text);
        return;
    }
    // The format arrives as a parameter and is not checked when compiling. It may use two
    // placeholders, the id first and the error message second; a third would throw when the text
    // is formatted.
    if (auto sent = state->event_state->trigger_profile_update(id); !sent)
        LOG_WARN(kTarget, "{}", fmt::format(fmt::runtime(failed_format), id.to_string(), sent.error().message()));
}

}  // namespace

Result<nlohmann::json> get_worlds_for_profile(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing get_worlds_for_profile command for profile {}", id.to_string());
    LOG_INFO(kFilesTarget, "[Worlds] Getting worlds for profile {}", id.to_string());
    auto state = the_state();
    const auto [profile, instance] = TRY(profile_and_instance(*state, "[Worlds]", id));
    // The worlds are read from "saves" inside the folder the profile plays in, so profiles that
    // play in one folder are shown the same worlds.
    return record_answer(TRY(utils::mc_utils::list_worlds(instance / "saves", profile.name, id)));
}

Result<nlohmann::json> get_servers_for_profile(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing get_servers_for_profile command for profile {}", id.to_string());
    LOG_INFO(kFilesTarget, "[Servers] Getting servers for profile {}", id.to_string());
    auto state = the_state();
    const auto [profile, instance] = TRY(profile_and_instance(*state, "[Servers]", id));
    // Unlike the world list, this is handed the instance folder itself and not a subfolder.
    return record_answer(TRY(utils::mc_utils::read_servers(instance, profile.name, id)));
}

Result<nlohmann::json> copy_world(const nlohmann::json& args) {
    const auto p = TRY(args::required<CopyWorldParams>(args, "params"));
    LOG_INFO(kTarget, "Executing copy_world command: from profile {} ('{}') to profile {} (name: '{}')",
             p.source_profile_id.to_string(), p.source_world_folder, p.target_profile_id.to_string(),
             p.target_world_name);
    // The helper returns the name of the folder it created, and this is what the command answers.
    // Callers should address the new world by it and not by the name they asked for.
    const std::string folder =
        TRY(utils::world_utils::copy_world_directory(p.source_profile_id, p.source_world_folder, p.target_profile_id,
                                                     p.target_world_name, instance_lookup(the_state())));
    // Only the target profile is announced. Comparing the two ids affects just the wording of the
    // warning.
    announce_profile_update(p.target_profile_id, "Could not get state to emit profile update event after world copy.",
                            p.source_profile_id == p.target_profile_id
                                ? "Failed to emit profile update event for profile {}: {}"
                                : "Failed to emit profile update event for target profile {}: {}");
    LOG_INFO(kTarget, "Successfully executed copy_world command. New folder name: {}", folder);
    return nlohmann::json(folder);
}

Result<nlohmann::json> import_world(const nlohmann::json& args) {
    const auto p = TRY(args::required<ImportWorldParams>(args, "params"));
    LOG_INFO(kTarget, "Executing import_world command: importing world from '{}' to profile {} with name '{}'",
             p.source_world_path, p.profile_id.to_string(), p.target_world_name);
    // The source is a path from the request, not a world of some profile, so the lookup is needed
    // for the target alone.
    const std::string folder = TRY(utils::world_utils::import_world_from_external_path(
        fs::path(p.source_world_path), p.profile_id, p.target_world_name, instance_lookup(the_state())));
    announce_profile_update(p.profile_id, "Could not get state to emit profile update event after world import.",
                            "Failed to emit profile update event for profile {}: {}");
    LOG_INFO(kTarget, "Successfully executed import_world command. New folder name: {}", folder);
    return nlohmann::json(folder);
}

Result<nlohmann::json> check_world_lock_status(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto world = TRY(args::required<std::string>(args, "worldFolder"));
    LOG_INFO(kTarget, "Executing check_world_lock_status for profile {}, world '{}'", id.to_string(), world);
    return nlohmann::json(TRY(utils::world_utils::is_world_locked(id, world, instance_lookup(the_state()))));
}

Result<nlohmann::json> delete_world(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto world = TRY(args::required<std::string>(args, "worldFolder"));
    LOG_INFO(kTarget, "Executing delete_world command for profile {}, world '{}'", id.to_string(), world);
    TRY(utils::world_utils::delete_world_directory(id, world, instance_lookup(the_state())));
    // Done here and not through announce_profile_update because the warning also names the world,
    // which the helper's two placeholders leave no room for. The rule is the same: once the world
    // is deleted, a missing state or failed event is logged and the command still succeeds.
    auto state = state::State::try_get();
    if (!state) {
        LOG_WARN(kTarget, "Could not get state to emit profile update event after world deletion.");
    } else if (auto sent = state->event_state->trigger_profile_update(id); !sent) {
        LOG_WARN(kTarget, "Failed to emit profile update event after deleting world '{}' from profile {}: {}", world,
                 id.to_string(), sent.error().message());
    }
    LOG_INFO(kTarget, "Successfully executed delete_world command.");
    return nlohmann::json(nullptr);
}

}  // namespace commands::profile_command
