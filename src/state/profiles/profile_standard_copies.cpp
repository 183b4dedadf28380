// Editable copies of the standard profiles: one copy per catalogue entry, under the same id,
// whose catalogue-owned fields follow the catalogue while everything else belongs to the
// player; copies of withdrawn entries are retired while they were never installed or played.

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "error/try.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/profiles/tandel_versions_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"

namespace state::profile_state {

namespace {

constexpr std::string_view kTarget = "state::profile_state";

// A picture that names a file anywhere on the machine is not taken from the network
// catalogue.
std::optional<ProfileBanner> catalogue_picture(const std::optional<ProfileBanner>& picture) {
    // Any other kind of picture passes unchanged, and an absent one stays absent.
    if (picture && std::holds_alternative<ImageSource::AbsolutePath>(picture->source.value)) return std::nullopt;
    return picture;
}

// The "game" value lives among the record's extra JSON keys rather than in a field of its own. A
// missing key gives nullopt, which compares unequal to a key that holds JSON null.
std::optional<nlohmann::json> game_key(const Profile& profile) {
    if (auto it = profile.extra.find("game"); it != profile.extra.end()) return it->second;
    return std::nullopt;
}

std::string optional_text(const std::optional<std::string>& value) { return utils::debug_form::of(value); }

// Text for the log only: a value {"a":1} is shown as Some({"a":1}), a missing one as None.
std::string optional_json(const std::optional<nlohmann::json>& value) {
    return value ? "Some(" + value->dump() + ")" : std::string("None");
}

// A catalogue entry that could put folders outside the profiles root is not copied.
Result<void> check_standard(const Profile& standard) { return ProfileManager::check_profile_location(standard); }

}  // namespace

// Brings the stored copies in line with the catalogue in two passes: first it deletes unused
// copies whose entry is gone, then it updates or creates one copy for each entry offered. The
// checks before the passes end the run early, still as a success, when the catalogue or the loaded
// profiles are too incomplete to compare. An error returned from here is only logged by
// on_state_ready, so start-up goes on.
Result<void> ProfileManager::sync_standard_profiles() {
    // Overlapping runs (start-up and a refresh) would both create the same missing copies.
    std::lock_guard run(standard_sync_lock_);
    LOG_INFO(kTarget, "ProfileManager: Starting standard profiles synchronization...");
    TRY(ensure_profiles_loaded());

    const auto catalogue = standard_catalogue();
    if (!catalogue) {
        LOG_WARN(kTarget, "ProfileManager: Could not get global state for standard profile sync: {}",
                 "the standard profile catalogue is not available");
        return {};
    }
    // Copied out of the catalogue, so both passes work on one unchanging list.
    const std::vector<Profile> standards = catalogue->get_config().profiles;
    LOG_INFO(kTarget, "ProfileManager: Found {} standard profiles to sync", standards.size());
    // Must come before the deletion pass: with an empty list every copy would look withdrawn, and
    // all those not installed and never played would be deleted.
    if (standards.empty()) {
        LOG_INFO(kTarget, "ProfileManager: No standard profiles found, skipping sync");
        return {};
    }

    // With fewer profiles loaded than stored, missing copies may only be missing from memory.
    std::int64_t stored = 0;
    if (auto counts = store_->counts()) stored = counts->profiles;
    std::size_t loaded = 0;
    {
        // Held just long enough to read the size; the lock is released before the calls below that
        // work on the profiles.
        std::shared_lock lock(profiles_->mutex);
        loaded = profiles_->map.size();
    }
    // With 12 profiles stored and 9 loaded, a copy among the 3 absent ones would look missing and
    // be created a second time.
    if (stored > static_cast<std::int64_t>(loaded)) {
        LOG_WARN(kTarget,
                 "ProfileManager: skipping standard profile sync, the database holds {} profiles but only {} are loaded",
                 stored, loaded);
        return {};
    }

    // A separate list of profiles, so deleting from the manager inside the loop does not disturb
    // the iteration.
    const std::vector<Profile> snapshot = TRY(list_profiles());
    std::unordered_map<base::Uuid, base::Uuid> copy_of;
    // Maps the catalogue entry's id to the id of its copy. If two profiles name the same entry,
    // the later one in the list wins and is the one that gets updated.
    for (const auto& profile : snapshot)
        if (profile.source_standard_profile_id) copy_of.insert_or_assign(*profile.source_standard_profile_id, profile.id);
    std::unordered_set<base::Uuid> standard_ids;
    for (const auto& standard : standards) standard_ids.insert(standard.id);

    for (const auto& profile : snapshot) {
        // All conditions must hold before a copy is deleted: it came from the catalogue, its entry
        // is gone, it is not installed and it has no play time. A copy with 30 seconds of play
        // time stays, although nothing updates it any more.
        if (!profile.source_standard_profile_id || standard_ids.contains(*profile.source_standard_profile_id) ||
            profile.state != ProfileState::NotInstalled || profile.playtime_seconds != 0)
            continue;
        if (auto removed = delete_profile(profile.id))
            LOG_INFO(kTarget, "ProfileManager: Removed '{}', its standard profile is no longer offered", profile.name);
        else
            LOG_WARN(kTarget, "ProfileManager: Could not remove stale standard copy '{}': {}", profile.name,
                     removed.error().message());
    }

    std::uint32_t created = 0;
    std::uint32_t updated = 0;
    // Each entry stands alone: a failure is logged and the loop moves on, so the method returns
    // success even when some entries could not be copied or updated.
    for (const auto& standard : standards) {
        // Tested before the lookup, so an entry with a refused location neither creates a copy nor
        // changes an existing one.
        if (auto unsafe = check_standard(standard); !unsafe) {
            LOG_WARN(kTarget, "ProfileManager: Skipping standard profile '{}': {}", standard.name,
                     unsafe.error().message());
            continue;
        }
        if (auto it = copy_of.find(standard.id); it != copy_of.end()) {
            // Three outcomes: an error, true when at least one field was changed and saved, and
            // false when the copy already matched. Only true raises the updated count.
            auto changed = update_copy_with_forced_fields(it->second, standard);
            if (!changed) {
                LOG_WARN(kTarget, "ProfileManager: Failed to update copy {} for standard profile '{}': {}",
                         it->second.to_string(), standard.name, changed.error().message());
            } else if (*changed) {
                LOG_INFO(kTarget, "ProfileManager: Updated forced fields for copy {} of standard profile '{}'",
                         it->second.to_string(), standard.name);
                ++updated;
            }
        } else if (auto id = create_editable_copy_from_standard(standard)) {
            LOG_INFO(kTarget, "ProfileManager: Created editable copy {} for standard profile '{}'", id->to_string(),
                     standard.name);
            ++created;
        } else {
            LOG_WARN(kTarget, "ProfileManager: Failed to create copy for standard profile '{}': {}", standard.name,
                     id.error().message());
        }
    }
    LOG_INFO(kTarget, "ProfileManager: Standard profile sync complete. Created {} new copies, updated {} existing copies",
             created, updated);
    return {};
}

// Takes over the whole entry and then resets what must not come from it: the link to its origin,
// the times, the install state, the Java settings and the pictures.
Result<base::Uuid> ProfileManager::create_editable_copy_from_standard(const Profile& standard) {
    Profile copy = standard;
    // This link is what later runs search for. Without it the next sync would not recognise the
    // copy and would try to create another.
    copy.source_standard_profile_id = standard.id;
    copy.created = utils::Instant::now();
    copy.last_played = std::nullopt;
    copy.state = ProfileState::NotInstalled;
    // The catalogue comes from the network: which program runs the game stays the player's.
    const ProfileSettings defaults;
    // The remaining settings come from the entry once, at creation. update_copy_with_forced_fields
    // does not touch settings, so what the player changes there survives later syncs.
    copy.settings.java_path = defaults.java_path;
    copy.settings.use_custom_java_path = defaults.use_custom_java_path;
    copy.settings.custom_jvm_args = defaults.custom_jvm_args;
    // Filtered just as in the update, so a fresh copy does not differ from its entry merely
    // because a picture was left out.
    copy.banner = catalogue_picture(standard.banner);
    copy.background = catalogue_picture(standard.background);
    return create_profile(std::move(copy));
}

Result<bool> ProfileManager::update_copy_with_forced_fields(const base::Uuid& copy_id, const Profile& standard) {
    // Repeated here although the sync has tested the entry already, because this method writes the
    // entry's path into the copy whoever calls it.
    TRY(check_standard(standard));
    bool changed = false;
    {
        // Held exclusively over all comparisons and assignments, so a reader that takes the same
        // mutex does not see a copy with half its fields updated. The reference into the map is
        // used only inside this block.
        std::unique_lock lock(profiles_->mutex);
        auto it = profiles_->map.find(copy_id);
        // The id comes from an earlier listing, so the copy may have been deleted since then.
        if (it == profiles_->map.end()) return Err(AppError::profile_not_found(copy_id));
        Profile& copy = it->second;
        const std::string id = copy_id.to_string();
        if (copy.name != standard.name) {
            LOG_INFO(kTarget, "Updating name for copy {}: '{}' -> '{}'", id, copy.name, standard.name);
            copy.name = standard.name;
            changed = true;
        }
        if (copy.group != standard.group) {
            LOG_INFO(kTarget, "Updating group for copy {}: {} -> {}", id, optional_text(copy.group),
                     optional_text(standard.group));
            copy.group = standard.group;
            changed = true;
        }
        if (copy.game_version != standard.game_version) {
            LOG_INFO(kTarget, "Updating game version for copy {}: '{}' -> '{}'", id, copy.game_version,
                     standard.game_version);
            copy.game_version = standard.game_version;
            changed = true;
        }
        if (copy.loader != standard.loader) {
            LOG_INFO(kTarget, "Updating loader for copy {}: {} -> {}", id, debug_name(copy.loader),
                     debug_name(standard.loader));
            copy.loader = standard.loader;
            changed = true;
        }
        if (copy.loader_version != standard.loader_version) {
            LOG_INFO(kTarget, "Updating loader version for copy {}: {} -> {}", id, optional_text(copy.loader_version),
                     optional_text(standard.loader_version));
            copy.loader_version = standard.loader_version;
            changed = true;
        }
        if (copy.description != standard.description) {
            LOG_INFO(kTarget, "Updating description for copy {}", id);
            copy.description = standard.description;
            changed = true;
        }
        if (copy.selected_tandel_pack_id != standard.selected_tandel_pack_id) {
            LOG_INFO(kTarget, "Updating Tandel pack for copy {}: {} -> {}", id,
                     optional_text(copy.selected_tandel_pack_id), optional_text(standard.selected_tandel_pack_id));
            copy.selected_tandel_pack_id = standard.selected_tandel_pack_id;
            changed = true;
        }
        // Compares with the filtered picture, not the raw one. An entry whose banner is an
        // absolute path would otherwise differ from the copy on every run and cause a save each
        // time.
        if (auto banner = catalogue_picture(standard.banner); copy.banner != banner) {
            LOG_INFO(kTarget, "Updating banner for copy {}", id);
            copy.banner = std::move(banner);
            changed = true;
        }
        if (auto background = catalogue_picture(standard.background); copy.background != background) {
            LOG_INFO(kTarget, "Updating background for copy {}", id);
            copy.background = std::move(background);
            changed = true;
        }
        if (copy.is_standard_version != standard.is_standard_version) {
            LOG_INFO(kTarget, "Updating is_standard_version for copy {}: {} -> {}", id, copy.is_standard_version,
                     standard.is_standard_version);
            copy.is_standard_version = standard.is_standard_version;
            changed = true;
        }
        // Both sides are read as optionals, so adding, changing and removing the key are all seen.
        // If the entry has no "game" key, the copy loses its own.
        if (auto ours = game_key(copy), theirs = game_key(standard); ours != theirs) {
            LOG_INFO(kTarget, "Updating game for copy {}: {} -> {}", id, optional_json(ours), optional_json(theirs));
            if (theirs)
                copy.extra.insert_or_assign("game", *theirs);
            else
                copy.extra.erase("game");
            changed = true;
        }
        if (copy.path != standard.path) {
            LOG_INFO(kTarget, "Updating path for copy {}: '{}' -> '{}'", id, copy.path, standard.path);
            copy.path = standard.path;
            changed = true;
        }
    }
    // A copy that already matches is not written, so a sync without catalogue changes causes no
    // save here.
    if (!changed) return false;
    TRY(save_profile(copy_id));
    LOG_INFO(kTarget, "Saved forced field updates for copy {}", copy_id.to_string());
    return true;
}

}  // namespace state::profile_state
