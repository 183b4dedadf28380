// Version switches of listed mod entries: one item, or many items of one profile with a single
// lock, save and dependency pass. Entries change in memory under the map's write lock; a failed
// save puts them back, so memory never holds what the store refused.

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "error/try.hpp"
#include "state/content/profile_mods.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/content/profile_utils.hpp"
#include "tandel_logging/log.hpp"

namespace state::profile_mods {

namespace {

constexpr std::string_view kLog = "state::profile_state";

namespace um = integrations::unified_mod;
using profile_state::ModSource;

// One entry before and after a switch.
struct SwitchedEntry {
    // The value put back when the save fails. If one batch switches an entry twice, this stays the
    // value from before the first switch.
    Mod before;
    // What the switch wrote to the map. put_back compares the whole entry with it to see whether
    // another task has changed the entry since.
    Mod after;
};

// Applies the version to a copy of the entry and checks the file the game will run; the entry
// itself is untouched on failure.
Result<Mod> switched_copy(const Mod& entry, const um::UnifiedVersion& version, const std::string& game_version) {
    Mod changed = entry;
    TRY(profile_utils::apply_unified_version_to_mod(changed, version, game_version));
    // Both views point into `changed`, so they are used before it is returned. A source that is
    // neither Modrinth nor CurseForge leaves them empty, and the check is run on the empty values.
    std::string_view file_name;
    std::string_view url;
    if (const auto* m = std::get_if<ModSource::Modrinth>(&changed.source.value)) {
        file_name = m->file_name;
        url = m->download_url;
    } else if (const auto* c = std::get_if<ModSource::CurseForge>(&changed.source.value)) {
        file_name = c->file_name;
        url = c->download_url;
    }
    TRY(profile_utils::check_mod_source(file_name, url));
    return changed;
}

// After a failed save: every entry that still holds what the switch wrote gets its old value
// back (an entry another task changed since keeps that change).
void put_back(ProfileManager& manager, const base::Uuid& profile_id, const std::vector<SwitchedEntry>& switched) {
    // Takes the map's write lock itself, so a caller must have released its own first. A profile
    // deleted in the meantime has nothing to restore.
    std::unique_lock lk(manager.profiles()->mutex);
    auto it = manager.profiles()->map.find(profile_id);
    if (it == manager.profiles()->map.end()) return;
    for (const auto& s : switched)
        for (auto& m : it->second.mods)
            if (m.id == s.after.id) {
                // The comparison covers the whole entry, not just its id. The break then ends the
                // search through the mods for this switch and the outer loop goes on to the next
                // one.
                if (m == s.after) m = s.before;
                break;
            }
}

}  // namespace

// Changes the entry under the lock, then saves and installs dependencies after the lock is
// released, so network requests do not hold up other users of the map. An error means the switch
// did not take effect or was undone; trouble with dependencies does not fail it.
Result<MissingDependencies> update_mod_with_switch_content_version_payload(ProfileManager& manager,
                                                            const SwitchContentVersionPayload& payload) {
    const std::string pid = payload.profile_id.to_string();
    LOG_INFO(kLog, "Updating mod in profile {} using unified version switch", pid);
    const auto& version = payload.new_version_details;
    SwitchedEntry switched;
    {
        std::unique_lock lk(manager.profiles()->mutex);
        auto it = manager.profiles()->map.find(payload.profile_id);
        if (it == manager.profiles()->map.end()) {
            LOG_ERROR(kLog, "Profile {} not found during unified mod update attempt.", pid);
            return Err(AppError::profile_not_found(payload.profile_id));
        }
        const std::string game_version = it->second.game_version;
        if (!payload.current_item_details)
            return Err(AppError::invalid_input("Missing current_item_details in payload."));
        const auto& item = *payload.current_item_details;
        auto& mods = it->second.mods;
        const auto at = profile_utils::find_mod_for_version_switch(mods, item);
        if (!at) {
            LOG_ERROR(kLog, "Mod not found in profile {} for update with unified version", pid);
            // The error carries an id, but the item may have none or one that does not parse; a
            // default Uuid stands in then.
            const auto mod_id = item.id ? base::Uuid::parse(*item.id) : std::nullopt;
            return Err(AppError::mod_not_found_in_profile(payload.profile_id, mod_id.value_or(base::Uuid())));
        }
        switched.before = mods[*at];
        // TRY leaves the function before the assignment below, so a refused version changes
        // nothing in the list.
        switched.after = TRY(switched_copy(mods[*at], version, game_version));
        mods[*at] = switched.after;
        LOG_INFO(kLog, "Successfully updated mod {} in profile {}", switched.after.id.to_string(), pid);
    }
    // Runs after the block has released the lock, which put_back needs to take again if the save
    // fails.
    if (auto saved = manager.save_mods(payload.profile_id, {switched.after.id}); !saved) {
        put_back(manager, payload.profile_id, {switched});
        return Err(std::move(saved).error());
    }
    LOG_INFO(kLog, "Profile {} saved after updating mod with unified version.", pid);
    MissingDependencies missing;
    if (!version.dependencies.empty()) {
        LOG_INFO(kLog, "Processing {} dependencies for updated mod", version.dependencies.size());
        // The switch is already saved, so a failure here is logged and an empty list is returned.
        if (auto r = install_missing_dependencies(manager, payload.profile_id, version.dependencies, version.source,
                                                  version.date_published);
            !r)
            LOG_ERROR(kLog, "Failed to install dependencies: {}", r.error().message());
        else
            missing = std::move(*r);
        mod_dependencies::log_missing(missing, version.name);
    }
    return missing;
}

// Goes through the payloads one by one: an item that cannot be applied is logged and left out, and
// its index does not appear in `applied`. A failed save undoes the whole batch and returns the
// error instead of an outcome.
Result<SwitchBatchOutcome> update_mods_with_switch_payloads(
    ProfileManager& manager, const base::Uuid& profile_id, const std::vector<SwitchContentVersionPayload>& payloads) {
    const std::string pid = profile_id.to_string();
    SwitchBatchOutcome outcome;
    std::vector<std::size_t>& applied = outcome.applied;
    std::vector<SwitchedEntry> switched;
    std::unordered_map<base::Uuid, std::size_t> switched_at;  // entry id -> its place in `switched`
    {
        std::unique_lock lk(manager.profiles()->mutex);
        auto it = manager.profiles()->map.find(profile_id);
        if (it == manager.profiles()->map.end()) return Err(AppError::profile_not_found(profile_id));
        const std::string game_version = it->second.game_version;
        auto& mods = it->second.mods;
        // A switch replaces an entry in place: the positions hold for the whole batch.
        const auto positions = profile_utils::mod_positions(mods);
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            const auto& payload = payloads[i];
            if (!payload.current_item_details) {
                LOG_WARN(kLog, "Bulk update entry {} has no current_item_details", i);
                // Skipping leaves the index out of `applied`, which is how the caller can tell
                // that this payload had no effect.
                continue;
            }
            const auto& item = *payload.current_item_details;
            const auto at = profile_utils::find_mod_for_version_switch(mods, item, &positions);
            if (!at) {
                LOG_WARN(kLog, "Bulk update could not find '{}' in profile {}", item.filename, pid);
                continue;
            }
            auto changed = switched_copy(mods[*at], payload.new_version_details, game_version);
            if (!changed) {
                LOG_ERROR(kLog, "Bulk update failed for '{}': {}", item.filename, changed.error().message());
                continue;
            }
            // Two items naming one entry: the first switch is what the second one replaces.
            const auto [earlier, first] = switched_at.try_emplace(changed->id, switched.size());
            if (!first) switched[earlier->second].after = *changed;
            else switched.push_back({mods[*at], *changed});
            // Has to come after the record is made: the push above reads the old entry from this
            // place and copies `changed`, which is moved away here.
            mods[*at] = std::move(*changed);
            applied.push_back(i);
        }
    }
    // With nothing applied there is nothing to save, and the empty outcome counts as success.
    if (applied.empty()) return outcome;
    std::vector<base::Uuid> ids;
    ids.reserve(switched.size());
    // `switched` has one record for each entry, so no id is listed twice even when two payloads
    // named the same entry.
    for (const auto& s : switched) ids.push_back(s.after.id);
    if (auto saved = manager.save_mods(profile_id, ids); !saved) {
        put_back(manager, profile_id, switched);
        return Err(std::move(saved).error());
    }
    LOG_INFO(kLog, "Bulk update applied {} of {} version switches in profile {}", applied.size(), payloads.size(), pid);
    // Shared by all versions of the batch, so a dependency that several of them need is resolved
    // once.
    std::unordered_set<std::string> seen;
    for (const std::size_t i : applied) {
        const auto& version = payloads[i].new_version_details;
        if (version.dependencies.empty()) continue;
        // Each version brings its own platform and date. A failure for one is logged and the
        // others still get their dependencies.
        auto r = install_missing_dependencies_seen(manager, profile_id, version.dependencies, version.source,
                                                   version.date_published, seen);
        if (!r) {
            LOG_ERROR(kLog, "Bulk update could not install dependencies: {}", r.error().message());
            continue;
        }
        mod_dependencies::log_missing(*r, version.name);
        outcome.missing_dependencies.insert(outcome.missing_dependencies.end(), r->begin(), r->end());
    }
    return outcome;
}

}  // namespace state::profile_mods
