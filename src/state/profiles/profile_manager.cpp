// The profile operations of the manager: lookup with the standard catalogue as fallback,
// listing and search, create, update, the subscriber query, and deletion.
//
// Every change is made to the map under its write lock, which is released before the
// profile is saved; no map lock is held across file-system or database work.

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/state_manager.hpp"
#include "state/profiles/tandel_versions_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/path_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/trash_utils.hpp"

namespace state::profile_state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "state::profile_state";

// The folders of one other profile, computed once for the deletion checks.
struct OtherFolders {
    std::string name;
    base::Uuid id;
    std::optional<fs::path> main;
    std::optional<fs::path> individual;
};

std::optional<fs::path> normal_or_none(const Result<fs::path>& path) {
    if (!path) return std::nullopt;
    return path->lexically_normal();
}

// A copy of every field but the mod list, which can be long.
Profile without_mods(const Profile& profile) {
    Profile out;
    jr::apply_fields(
        [&](const auto&... field) {
            ((field.key != std::string_view("mods") ? void(out.*(field.member) = profile.*(field.member)) : void()),
             ...);
        },
        Profile::json_fields());
    out.extra = profile.extra;
    return out;
}

}  // namespace

void ProfileManager::set_standard_catalogue(std::shared_ptr<const TandelVersionManager> catalogue) {
    std::lock_guard lock(catalogue_mu_);
    standard_catalogue_ = std::move(catalogue);
}

std::shared_ptr<const TandelVersionManager> ProfileManager::standard_catalogue() const {
    {
        std::lock_guard lock(catalogue_mu_);
        if (standard_catalogue_) return standard_catalogue_;
    }
    // In the running program the manager lives in the State, which is published before any
    // caller can reach it.
    if (auto state = State::try_get()) return state->tandel_version_manager;
    return nullptr;
}

Result<Profile> ProfileManager::get_profile(const base::Uuid& id) const {
    {
        std::shared_lock lock(profiles_->mutex);
        if (auto it = profiles_->map.find(id); it != profiles_->map.end()) return it->second;
    }
    if (auto catalogue = standard_catalogue())
        if (auto standard = catalogue->get_profile_by_id(id)) return std::move(*standard);
    LOG_INFO(kTarget, "Profile ID {} not found in standard versions either.", id.to_string());
    return Err(AppError::profile_not_found(id));
}

bool ProfileManager::holds_profile(const base::Uuid& id) const {
    std::shared_lock lock(profiles_->mutex);
    return profiles_->map.contains(id);
}

Result<std::vector<Profile>> ProfileManager::list_profiles() {
    TRY(ensure_profiles_loaded());
    std::shared_lock lock(profiles_->mutex);
    std::vector<Profile> out;
    out.reserve(profiles_->map.size());
    for (const auto& [id, profile] : profiles_->map) out.push_back(profile);
    return out;
}

std::set<std::string> ProfileManager::expected_mod_cache_paths() const {
    std::set<std::string> out;
    std::shared_lock lock(profiles_->mutex);
    for (const auto& [id, profile] : profiles_->map)
        for (const auto& mod : profile.mods)
            if (auto key = get_profile_mod_cache_key(mod.source))
                if (auto path = utils::mod_cache::relative_path(*key)) out.insert(path->generic_string());
    return out;
}

Result<std::vector<Profile>> ProfileManager::search_profiles(std::string_view query) {
    TRY(ensure_profiles_loaded());
    const std::string needle = utils::to_lowercase(query);
    std::shared_lock lock(profiles_->mutex);
    std::vector<Profile> out;
    for (const auto& [id, profile] : profiles_->map)
        if (utils::to_lowercase(profile.name).find(needle) != std::string::npos) out.push_back(profile);
    return out;
}

Result<std::vector<std::pair<Profile, std::size_t>>> ProfileManager::list_profiles_without_mods() {
    TRY(ensure_profiles_loaded());
    std::shared_lock lock(profiles_->mutex);
    std::vector<std::pair<Profile, std::size_t>> out;
    out.reserve(profiles_->map.size());
    for (const auto& [id, profile] : profiles_->map) out.emplace_back(without_mods(profile), profile.mods.size());
    return out;
}

Result<base::Uuid> ProfileManager::create_profile(Profile profile) {
    LOG_INFO(kTarget, "Attempting to create profile named '{}' with relative path identifier: {}", profile.name,
             base::debug_quoted(profile.path));
    TRY(check_profile_location(profile));
    const fs::path dir = TRY(calculate_instance_path_for_profile(profile));
    LOG_INFO(kTarget, "Calculated absolute profile instance directory: {}", base::debug_quoted(dir));
    LOG_INFO(kTarget, "Creating profile instance directory at: {}", base::debug_quoted(dir));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err(AppError::io(ec, dir.native()));

    const base::Uuid id = profile.id;
    std::optional<Profile> before;  // a record of that id the map held already
    const Profile added = profile;
    {
        std::unique_lock lock(profiles_->mutex);
        if (auto it = profiles_->map.find(id); it != profiles_->map.end()) before = it->second;
        profiles_->map.insert_or_assign(id, std::move(profile));
    }
    LOG_INFO(kTarget, "Persisting the new profile {}", id.to_string());
    if (auto saved = save_profile(id); !saved) {
        // A profile that could not be stored must not stay listed (and be stored for good by
        // the next change): the map goes back to what it held unless another task changed it.
        std::unique_lock lock(profiles_->mutex);
        auto it = profiles_->map.find(id);
        if (it != profiles_->map.end() && it->second == added) {
            if (before) it->second = std::move(*before);
            else profiles_->map.erase(it);
        }
        return Err(std::move(saved).error());
    }
    return id;
}

Result<void> ProfileManager::update_profile(const base::Uuid& id, Profile profile) {
    TRY(check_profile_location(profile));
    {
        std::unique_lock lock(profiles_->mutex);
        profiles_->map.insert_or_assign(id, std::move(profile));
    }
    return save_profile(id);
}

Result<void> ProfileManager::modify_profile(const base::Uuid& id, const std::function<void(Profile&)>& change,
                                            const std::optional<Profile>& absent) {
    std::optional<Profile> before;  // none: the map did not hold the id
    Profile after;
    {
        std::unique_lock lock(profiles_->mutex);
        auto it = profiles_->map.find(id);
        if (it == profiles_->map.end() && !absent) return Err(AppError::profile_not_found(id));
        if (it != profiles_->map.end()) before = it->second;
        after = before ? *before : *absent;
        change(after);
        TRY(check_profile_location(after));
        profiles_->map.insert_or_assign(id, after);
    }
    auto saved = save_profile(id);
    if (!saved) {
        // A change that could not be stored must not stay visible as if it had been: the map
        // goes back to the stored record unless another task has changed it since.
        std::unique_lock lock(profiles_->mutex);
        auto it = profiles_->map.find(id);
        if (it != profiles_->map.end() && it->second == after) {
            if (before) it->second = std::move(*before);
            else profiles_->map.erase(it);
        }
    }
    return saved;
}

std::vector<Profile> ProfileManager::profiles_subscribed_to(const base::Uuid& sync_pack_id) const {
    std::shared_lock lock(profiles_->mutex);
    std::vector<Profile> out;
    for (const auto& [id, profile] : profiles_->map)
        if (std::find(profile.sync_pack_ids.begin(), profile.sync_pack_ids.end(), sync_pack_id) !=
            profile.sync_pack_ids.end())
            out.push_back(profile);
    return out;
}

Result<fs::path> ProfileManager::get_profile_instance_path(const base::Uuid& id) const {
    // The map stays read-locked while the catalogue is asked (map before catalogue).
    std::shared_lock lock(profiles_->mutex);
    if (auto it = profiles_->map.find(id); it != profiles_->map.end()) {
        LOG_TRACE(kTarget, "Found instance path {} for profile {}", base::debug_quoted(it->second.path),
                  id.to_string());
        return calculate_instance_path_for_profile(it->second);
    }
    if (auto catalogue = standard_catalogue())
        if (auto standard = catalogue->get_profile_by_id(id)) return calculate_instance_path_for_profile(*standard);
    LOG_WARN(kTarget,
             "Profile {} not found when getting instance path (not in regular profiles or standard versions).",
             id.to_string());
    return Err(AppError::profile_not_found(id));
}

Result<fs::path> ProfileManager::get_profile_custom_mods_path(const base::Uuid& id) const {
    LOG_DEBUG(kTarget, "Attempting to get custom_mods path for profile {}", id.to_string());
    const fs::path instance = TRY(get_profile_instance_path(id));
    fs::path out = instance / "custom_mods";
    LOG_TRACE(kTarget, "Determined custom_mods path {} for profile {}", base::debug_quoted(out), id.to_string());
    return out;
}

// ---------------------------------------------------------------------------------------
// Deletion

namespace {

// Every other profile's folders, each computed once; a folder that cannot be computed is
// left out (it cannot be shared).
std::vector<OtherFolders> other_profile_folders(const ProfileTable& table, const base::Uuid& self) {
    std::vector<OtherFolders> out;
    std::shared_lock lock(table.mutex);
    for (const auto& [id, profile] : table.map) {
        if (id == self) continue;
        out.push_back({profile.name, id, normal_or_none(ProfileManager::calculate_instance_path_for_profile(profile)),
                       normal_or_none(ProfileManager::build_path_from_profile_path(profile.path))});
    }
    return out;
}

// Whether another profile uses exactly this folder (its main or its individual one, as
// `main` chooses), logged at the first match.
bool has_other_profile_with_same_path(const std::vector<OtherFolders>& others, const fs::path& folder, bool main) {
    for (const auto& other : others) {
        const auto& theirs = main ? other.main : other.individual;
        if (theirs && *theirs == folder) {
            LOG_INFO(kTarget, "Found another profile '{}' (ID: {}) using the same path: {}", other.name,
                     other.id.to_string(), base::debug_quoted(folder));
            return true;
        }
    }
    return false;
}

// Why a folder must not go to the trash even though no other profile uses it exactly:
// the profiles root and its two parents of shared folders, anything outside the root, and a
// folder that holds another profile's folder. None when it may go.
std::optional<std::string> refusal_to_trash(const std::vector<OtherFolders>& others, const fs::path& folder) {
    const fs::path root = default_profile_path().lexically_normal();
    if (folder == root || folder == root / "groups" || folder == root / "tandelclient")
        return "it is a shared parent folder of all profiles";
    if (!utils::path_utils::lies_below(folder, root)) return "it lies outside the profiles folder";
    for (const auto& other : others)
        for (const auto& theirs : {other.main, other.individual})
            if (theirs && utils::path_utils::lies_below(*theirs, folder))
                return fmt::format("it holds the folder of profile '{}' (ID: {})", other.name, other.id.to_string());
    return std::nullopt;
}

}  // namespace

Result<void> ProfileManager::delete_profile(const base::Uuid& id) {
    std::optional<Profile> found;
    {
        std::shared_lock lock(profiles_->mutex);
        if (auto it = profiles_->map.find(id); it != profiles_->map.end()) found = it->second;
    }
    if (!found) {
        LOG_INFO(kTarget, "Profile with ID {} not found for deletion.", id.to_string());
        return Err(AppError::profile_not_found(id));
    }
    const Profile& profile = *found;

    auto main_path = calculate_instance_path_for_profile(profile);
    if (!main_path) {
        LOG_ERROR(kTarget, "Failed to calculate instance path for profile '{}': {}. Aborting directory deletion.",
                  profile.name, main_path.error().message());
        return Err(AppError::other(fmt::format("Could not calculate profile path: {}", main_path.error().message())));
    }
    const fs::path main = main_path->lexically_normal();
    LOG_INFO(kTarget, "Profile '{}' marked for deletion. Directory path: {}", profile.name, base::debug_quoted(main));

    // The main folder first: when it cannot go to the trash nothing else has changed yet.
    const auto others = other_profile_folders(*profiles_, id);
    std::error_code ec;
    if (has_other_profile_with_same_path(others, main, true)) {
        LOG_INFO(kTarget, "Another profile is using the same directory path {}. Skipping directory deletion.",
                 base::debug_quoted(main));
    } else if (auto why = refusal_to_trash(others, main)) {
        LOG_WARN(kTarget, "Leaving profile directory {} in place: {}.", base::debug_quoted(main), *why);
    } else {
        LOG_INFO(kTarget, "No other profile uses the directory path {}. Safe to delete.", base::debug_quoted(main));
        if (fs::exists(fs::symlink_status(main, ec))) {
            LOG_INFO(kTarget, "Moving profile directory to trash: {}", base::debug_quoted(main));
            auto moved = utils::trash_utils::move_path_to_trash(main, "profiles");
            if (!moved) {
                LOG_ERROR(kTarget, "Failed to move profile directory {} to trash: {}", base::debug_quoted(main),
                          moved.error().message());
                return Err(std::move(moved).error());
            }
            LOG_INFO(kTarget, "Profile directory moved to trash wrapper: {}", base::debug_quoted(*moved));
        } else {
            LOG_INFO(kTarget, "Profile directory {} does not exist. Skipping directory deletion.",
                     base::debug_quoted(main));
        }
    }

    auto individual_path = build_path_from_profile_path(profile.path);
    if (!individual_path) {
        LOG_WARN(kTarget, "Could not calculate the individual directory of profile '{}': {}. Skipping it.",
                 profile.name, individual_path.error().message());
    } else if (const fs::path individual = individual_path->lexically_normal(); individual == main) {
        LOG_INFO(kTarget, "Individual path is the same as main path, skipping separate deletion.");
    } else if (has_other_profile_with_same_path(others, individual, false)) {
        LOG_INFO(kTarget,
                 "Another profile is using the same individual directory path {}. Skipping individual directory deletion.",
                 base::debug_quoted(individual));
    } else if (auto why = refusal_to_trash(others, individual)) {
        LOG_WARN(kTarget, "Leaving individual profile directory {} in place: {}.", base::debug_quoted(individual),
                 *why);
    } else {
        LOG_INFO(kTarget, "No other profile uses the individual directory path {}. Safe to delete.",
                 base::debug_quoted(individual));
        if (fs::exists(fs::symlink_status(individual, ec))) {
            LOG_INFO(kTarget, "Moving individual profile directory to trash: {}", base::debug_quoted(individual));
            if (auto moved = utils::trash_utils::move_path_to_trash(individual, "profiles")) {
                LOG_INFO(kTarget, "Individual profile directory moved to trash wrapper: {}",
                         base::debug_quoted(*moved));
            } else {
                LOG_ERROR(kTarget, "Failed to move individual profile directory {} to trash: {}",
                          base::debug_quoted(individual), moved.error().message());
                LOG_WARN(kTarget, "Continuing despite individual path deletion failure.");
            }
        } else {
            LOG_INFO(kTarget, "Individual profile directory {} does not exist. Skipping deletion.",
                     base::debug_quoted(individual));
        }
    }

    // Detached only once its folders are gone, so a failed move leaves the packs attached.
    if (const auto state = State::try_get(); state && state->sync_hooks.detach_all)
        if (auto detached = state->sync_hooks.detach_all(id); !detached)
            LOG_WARN(kTarget, "Could not detach sync packs from profile {}: {}", id.to_string(),
                     detached.error().message());

    {
        // The row goes first: when it cannot be deleted the profile stays listed, as it
        // would come back from the database at the next start anyway.
        snapshot_before_first_write_of_day();
        std::lock_guard save(save_lock_);
        TRY(check_saves_allowed());
        TRY(store_->delete_profile_row(id));
        std::unique_lock lock(profiles_->mutex);
        if (profiles_->map.erase(id) == 0)
            LOG_WARN(kTarget, "Profile {} was not found in the map during final removal step.", id.to_string());
    }
    forget_persisted(id);
    // A reset must not bring the deleted profile back.
    snapshot_after_profile_change();
    LOG_INFO(kTarget, "Successfully removed profile entry {} from configuration.", id.to_string());
    return {};
}

}  // namespace state::profile_state
