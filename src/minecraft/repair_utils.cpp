/*
 * Repairs a profile in two passes that share nothing but the profile id and a RepairEnvironment of
 * callbacks. The game-file pass turns the profile's game version into its metadata and hands that
 * to the library, client and natives services in turn, stopping at the first error. The mod pass
 * moves the mods folder to the trash and then deletes cached files one by one, where a failure
 * raises a counter and the loop goes on. Each pass loads the profile itself, so either can be
 * called alone.
 */
#include "minecraft/repair_utils.hpp"

#include <cctype>

#include "config/config.hpp"
#include "error/try.hpp"
#include "integrations/tandel_packs.hpp"
#include "minecraft/api/mc_api.hpp"
#include "minecraft/downloads/mc_client_download.hpp"
#include "minecraft/downloads/mc_libraries_download.hpp"
#include "minecraft/downloads/mc_natives_download.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/mod_cache.hpp"
#include "utils/path_utils.hpp"
#include "utils/string_utils.hpp"
#include "utils/trash_utils.hpp"

namespace minecraft::repair_utils {

namespace fs = std::filesystem;
namespace dl = minecraft::downloads;
using state::profile_state::as_str;

namespace {

constexpr const char* kTarget = "utils::repair_utils";
constexpr std::string_view kModsTrashCategory = "managed_mods";

// Removes one cached file; counts it as removed or as an error. `kind`: "profile" or
// "Tandel pack", as the log lines name the two caches.
void remove_cache_file(const fs::path& file, std::string kind, std::uint64_t& removed, std::uint64_t& errors) {
    std::error_code ec;
    // A file that is not there counts neither as removed nor as an error. Two mods that share one
    // cache file therefore give removed 1, errors 0: the second call ends here.
    if (!fs::exists(file, ec)) {
        std::string capital = kind;
        // `kind` must not be empty, as its first letter is raised to start the log line: "profile"
        // becomes "Profile", "Tandel pack" stays. The cast is needed because toupper is undefined
        // for negative char values.
        capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
        LOG_DEBUG(kTarget, "{} mod cache file does not exist: {}", capital, file.string());
        return;
    }
    if (fs::remove(file, ec) && !ec) {
        ++removed;
        LOG_DEBUG(kTarget, "Removed {} mod cache file: {}", kind, file.string());
        return;
    }
    // remove() returns false without an error code when the file vanished after the exists()
    // check; the log line then names no_such_file_or_directory instead of an empty code.
    ++errors;
    LOG_WARN(kTarget, "Failed to remove {} mod cache file {}: {}", kind, file.string(),
             AppError::io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory), file.string()).message());
}

}  // namespace

RepairEnvironment default_environment(const state::State& state) {
    RepairEnvironment env;
    // The callbacks hold their own copies of the manager pointers, not the State reference, so a
    // later call does not read `state` again.
    env.get_profile = [manager = state.profile_manager](const base::Uuid& id) { return manager->get_profile(id); };
    // Read once here: a setting changed during a repair takes effect with the next environment.
    env.concurrent_downloads = static_cast<std::size_t>(state.config_manager->get_config().concurrent_downloads);
    env.pack_mods = [packs = state.tandel_pack_manager](std::string_view pack_id)
        -> Result<std::vector<integrations::tandel_packs::TandelModEntryDefinition>> {
        // TRY returns a failed pack lookup as this callback's own error, which repair_profile_mods
        // logs and counts.
        auto resolved = TRY(packs->get_config().get_resolved_pack_definition(pack_id));
        return std::move(resolved.mods);
    };
    return env;
}

Result<void> repair_profile(const base::Uuid& profile_id) {
    auto state = state::State::get();
    return repair_profile(profile_id, default_environment(*state));
}

Result<void> repair_profile(const base::Uuid& profile_id, const RepairEnvironment& env) {
    const std::string id = profile_id.to_string();
    LOG_INFO(kTarget, "Starting repair process for profile {}", id);
    // A failed lookup ends the repair before any file work. The copy loaded here feeds the log
    // lines; both steps load the profile again by id.
    const Profile profile = TRY(env.get_profile(profile_id));
    LOG_DEBUG(kTarget, "Repairing profile: {} ({})", profile.name, id);
    LOG_DEBUG(kTarget, "Game version: {}, Loader: {}", profile.game_version, as_str(profile.loader));
    TRY(repair_profile_libraries(profile_id, env));
    TRY(repair_profile_mods(profile_id, env));
    LOG_INFO(kTarget, "Profile repair completed successfully for profile {}", id);
    return {};
}

Result<void> repair_profile_libraries(const base::Uuid& profile_id, const RepairEnvironment& env) {
    const Profile profile = TRY(env.get_profile(profile_id));
    const std::string& version = profile.game_version;
    LOG_INFO(kTarget, "Repairing Minecraft libraries for profile {} (version {})", profile_id.to_string(), version);
    const fs::path meta_dir = config::meta_dir();

    const auto api = minecraft::api::mc_api::MinecraftApiService::in_folder(meta_dir / "minecraft_cache");
    // This record feeds the three services below: its libraries go to the download, the whole
    // record to the client jar, and its libraries and id to the natives.
    const auto meta = TRY(api.get_piston_meta_for_version(version));

    // Existing files are checked by hash: a jar of the right size but wrong bytes is fetched again.
    dl::mc_libraries_download::MinecraftLibrariesDownloadService libraries(meta_dir / "libraries");
    libraries.concurrent_downloads = env.concurrent_downloads;
    libraries.verify_existing_hashes = true;
    TRY(libraries.download_libraries(meta.libraries));
    LOG_DEBUG(kTarget, "Libraries verified for version {}", version);

    dl::mc_client_download::MinecraftClientDownloadService client(meta_dir / "versions");
    client.verify_existing_hashes = true;
    TRY(client.download_client(meta));
    LOG_DEBUG(kTarget, "Client jar verified for version {}", version);

    // Must follow the library download: this service is given the same libraries folder, whose
    // jars have just been checked by hash.
    const dl::mc_natives_download::MinecraftNativesDownloadService natives(meta_dir / "natives", meta_dir / "libraries");
    TRY(natives.extract_natives(meta.libraries, meta.id, true));
    LOG_DEBUG(kTarget, "Natives re-extracted for version {}", version);

    LOG_INFO(kTarget, "Library repair completed for profile {} (version {})", profile_id.to_string(), version);
    return {};
}

Result<void> repair_profile_mods(const base::Uuid& profile_id, const RepairEnvironment& env) {
    const std::string id = profile_id.to_string();
    LOG_INFO(kTarget, "Repairing mods for profile {}", id);
    const Profile profile = TRY(env.get_profile(profile_id));

    // The folder may hold jars the user put there by hand: it goes to the trash, not away.
    const fs::path mods_dir = TRY(state::ProfileManager::get_profile_mods_path(profile));
    std::error_code ec;
    // A missing mods folder is a normal state, not an error, and the cache clean-up below still
    // runs.
    if (fs::exists(mods_dir, ec)) {
        LOG_INFO(kTarget, "Moving mods directory to trash: {}", mods_dir.string());
        if (auto moved = utils::trash_utils::move_path_to_trash(mods_dir, kModsTrashCategory); !moved) {
            LOG_WARN(kTarget, "Failed to move mods directory {} to trash: {}", mods_dir.string(), moved.error().message());
            // An Io error passes unchanged and another kind is rewrapped with its message, so
            // callers see one kind for a failed move. Returning here also leaves the mod cache as
            // it was.
            if (moved.error().kind() == ErrorKind::Io) return Err(moved.error());
            return Err(AppError::io_message(moved.error().message()));
        }
        LOG_INFO(kTarget, "Successfully moved mods directory to trash");
    } else {
        LOG_DEBUG(kTarget, "Mods directory does not exist, skipping deletion: {}", mods_dir.string());
    }

    const fs::path cache = utils::mod_cache::cache_dir();
    // Without a cache folder neither the profile's nor the pack's loop has anything to delete, so
    // both are skipped and the repair succeeds.
    if (!fs::exists(cache, ec)) {
        LOG_DEBUG(kTarget, "Mod cache directory does not exist: {}", cache.string());
        LOG_INFO(kTarget, "Mod repair completed for profile {}", id);
        return {};
    }

    LOG_INFO(kTarget, "Cleaning mod cache for profile {} mods", id);
    std::uint64_t removed = 0, errors = 0;
    for (const auto& mod : profile.mods) {
        auto key = state::profile_state::get_profile_mod_cache_key(mod.source);
        // A failed key is carried over into `path`, so the one check below covers both a source
        // that gives no cache key and a key that gives no path.
        auto path = key ? utils::mod_cache::cache_path(cache, *key) : Result<fs::path>(Err(key.error()));
        if (!path) {
            LOG_WARN(kTarget, "Could not determine filename for profile mod {}: {}", mod.display_name.value_or("unknown"),
                     path.error().message());
            ++errors;
            continue;
        }
        remove_cache_file(*path, "profile", removed, errors);
    }

    if (const auto pack_id = profile.effective_tandel_pack_id(); !pack_id) {
        LOG_DEBUG(kTarget, "Profile has no selected Tandel pack, skipping Tandel mod cache cleanup");
    } else {
        LOG_INFO(kTarget, "Cleaning Tandel pack mod cache for pack: {}", *pack_id);
        auto mods = env.pack_mods(*pack_id);
        // An unavailable pack definition adds a single error however many mods the pack has. The
        // profile's own mods have been handled by then.
        if (!mods) {
            LOG_WARN(kTarget, "Failed to get Tandel pack definition for {}: {}", *pack_id, mods.error().message());
            ++errors;
        } else {
            const std::string_view loader = as_str(profile.loader);
            for (const auto& entry : *mods) {
                auto path = integrations::tandel_packs::get_tandel_mod_cache_path(entry, profile.game_version, loader);
                if (!path) {
                    LOG_WARN(kTarget, "Could not determine cache path for Tandel pack mod {}: {}",
                             entry.display_name.value_or(entry.id), path.error().message());
                    ++errors;
                    continue;
                }
                // Both loops add to the same counters. Three profile files and one pack file
                // removed, plus one pack entry without a path, are logged as 4 files removed, 1
                // errors.
                remove_cache_file(*path, "Tandel pack", removed, errors);
            }
        }
    }
    LOG_INFO(kTarget, "Cache cleanup completed: {} files removed, {} errors", removed, errors);
    LOG_INFO(kTarget, "Mod repair completed for profile {}", id);
    return {};
}

}  // namespace minecraft::repair_utils
