// The sync pack store's start-up step and its background repair: the folders of packs without
// a record (brought back: they hold a player's files), the child rows and profile
// subscriptions of packs that no longer exist, and pack mods without a proper name.
//
// The repair runs beside the user's commands and launches, so it never writes from an early
// copy: the sweeps compare with the pack table as it is when each statement runs, a profile
// loses only the ids that still name no pack (applied to its list as it is then), and a mod is
// re-read before its name is set.

#include <fcntl.h>

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/profiles/linked_folders.hpp"
#include "state/content/mod_lookup.hpp"
#include "state/launcher_identity.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state {

namespace fs = std::filesystem;
namespace model = sync_packs::model;

namespace {

constexpr std::string_view kTarget = "state::sync_pack_state";

// The tables whose rows name their pack only by its id (exclusions are kept: they belong to
// the profiles and are cleared with the pack's mods).
constexpr std::string_view kSweeps[] = {
    "DELETE FROM sync_pack_targets WHERE pack_id NOT IN (SELECT id FROM sync_packs)",
    "DELETE FROM sync_pack_mods WHERE pack_id NOT IN (SELECT id FROM sync_packs)",
    "DELETE FROM sync_pack_mod_resolutions WHERE pack_id NOT IN (SELECT id FROM sync_packs)",
    "DELETE FROM sync_pack_target_state WHERE pack_id NOT IN (SELECT id FROM sync_packs)",
    "DELETE FROM sync_pack_adoptions WHERE pack_id NOT IN (SELECT id FROM sync_packs)",
};

// Shown with the folders a recovered pack holds.
constexpr std::string_view kRecoveredName = "Recovered pack";
constexpr std::string_view kRecoveredDescription =
    "Found without its record when the launcher started (after a database reset, or a deletion cut short); its "
    "folders are as they were.";
constexpr std::size_t kNamedEntries = 3;

// What a sync leaves behind while it writes: a hidden copy or an atomic write's file.
bool is_own_temporary(const std::string& name) {
    return sync_packs::paths::is_temp_sibling_name(name) || utils::file_utils::is_atomic_temp_name(name);
}

// Whether anything but folders, the launcher's own temporaries and the folder's mark lies below
// `folder`: a file or link there may be a player's. A folder that cannot be read wholly counts
// as holding one.
bool holds_entries(const fs::path& folder) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        if (type_ec) return true;
        if (is_own_temporary(name)) {
            if (fs::is_directory(status)) it.disable_recursion_pending();
            continue;
        }
        // The launcher's mark of the pack folder is its own too.
        if (it.depth() == 0 && name == launcher_identity::kMarkerName && fs::is_regular_file(status)) continue;
        if (!fs::is_directory(status)) return true;
    }
    return static_cast<bool>(ec);
}

// The entry names of a folder (UTF-8, damaged bytes replaced), the launcher's temporaries left
// out, sorted.
std::vector<std::string> entry_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!is_own_temporary(name)) names.push_back(utils::utf8_lossy(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "Recovered pack (saves, config)": the first entries of its master, so that the player knows
// it by what it holds.
std::string recovered_name(const base::Uuid& id) {
    std::vector<std::string> names = entry_names(sync_packs::paths::pack_master_dir(id));
    if (names.empty() && !entry_names(sync_packs::paths::pack_mods_dir(id)).empty()) names.push_back("mods");
    if (names.empty()) return std::string(kRecoveredName);
    const bool more = names.size() > kNamedEntries;
    names.resize(std::min(names.size(), kNamedEntries));
    return fmt::format("{} ({}{})", kRecoveredName, fmt::join(names, ", "), more ? ", …" : "");
}

// The pack's picture: the newest "icon-<milliseconds>.<ext>" file in its folder, as the icon
// import answers it.
std::optional<std::string> recovered_icon(const base::Uuid& id) {
    std::optional<std::pair<std::string, fs::path>> newest;
    std::error_code ec;
    for (fs::directory_iterator it(sync_packs::paths::pack_dir(id), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().native();
        std::error_code type_ec;
        if (!name.starts_with("icon-") || !it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        const std::string stamp = name.substr(0, name.find('.'));
        // Newest by the milliseconds in the name (equal lengths compare as numbers).
        if (!newest || std::pair(stamp.size(), stamp) > std::pair(newest->first.size(), newest->first))
            newest.emplace(stamp, it->path());
    }
    if (!newest) return std::nullopt;
    return utils::path_text(newest->second);
}

// The folder-link targets the master's recorded links show: the launcher recorded a link to
// master/<path> only for a folder-link target at <path>.
std::vector<model::SyncTarget> targets_of_links(const base::Uuid& id, const std::vector<fs::path>& linked) {
    std::vector<model::SyncTarget> out;
    std::error_code ec;
    const fs::path master = fs::canonical(sync_packs::paths::pack_master_dir(id), ec);
    if (ec) return out;
    std::set<std::string> paths;
    for (const auto& link : linked) {
        if (!utils::path_utils::lies_below(link, master)) continue;
        const model::SyncTargetKind kind{model::SyncTargetKind::DirLink{}};
        auto path = sync_packs::paths::validate_target_path(link.lexically_relative(master).generic_string(), kind);
        if (!path || !paths.insert(*path).second) continue;
        out.push_back(model::SyncTarget{base::Uuid::new_v4(), std::move(*path), true, kind, std::nullopt});
    }
    return out;
}

// Takes from each pack folder below `root` (reached without following a link) what a mark's
// write killed midway left: the atomic writer's temporary, named after the mark. It is the
// launcher's own file, never a player's, whichever launcher folder's write it was, and while
// the start holds the game folder's lock no launcher is writing a mark there.
void remove_mark_leftovers(const fs::path& root, const std::vector<base::Uuid>& ids) {
    const utils::file_utils::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    for (const auto& id : ids) {
        const std::string name = id.to_string();
        const utils::file_utils::UniqueFd folder(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder) utils::file_utils::remove_atomic_temps_of(folder.get(), launcher_identity::kMarkerName, root / name);
    }
}

}  // namespace

Result<void> SyncPackManager::on_state_ready(const AppHandle&) {
    if (!is_available()) {
        LOG_WARN(kTarget, "Sync packs are disabled: the launcher database is not available");
        return {};
    }
    const fs::path root = sync_packs::paths::sync_packs_root();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) LOG_WARN(kTarget, "Could not create the sync packs directory: {}", AppError::io(ec, root.native()).message());

    // No sync runs yet: what deletions and syncs cut short left goes now.
    const auto state = State::try_get();
    std::vector<fs::path> linked;
    if (state && state->linked_folders) linked = state->linked_folders->targets();
    std::function<std::optional<OwnPack>(const base::Uuid&)> own_pack;
    if (state) own_pack = state->sync_hooks.own_pack;
    // Without a State (no identity, no lock) no folder can be told to be this launcher's.
    const launcher_identity::Ownership owner = state ? state->identity.here() : launcher_identity::Ownership{};
    if (auto swept = sweep_pack_folders(owner, linked, own_pack); !swept)
        LOG_WARN(kTarget, "Could not sweep the sync packs folder: {}", swept.error().message());
    if (state && state->sync_hooks.sweep_leftovers) state->sync_hooks.sweep_leftovers();

    wait_for_repair();
    // The manager outlives the task (its destructor waits for it), so the task may use it.
    auto task = utils::Runtime::global().spawn([this] {
        if (auto reaped = reap_orphans(); !reaped)
            LOG_WARN(kTarget, "Sync pack orphan reap failed: {}", reaped.error().message());
        if (auto repaired = repair_display_names(); !repaired)
            LOG_WARN(kTarget, "Sync pack name repair failed: {}", repaired.error().message());
    });
    std::lock_guard lk(repair_mu_);
    repair_.emplace(std::move(task));
    return {};
}

void SyncPackManager::wait_for_repair() {
    std::optional<utils::Task<void>> task;
    {
        std::lock_guard lk(repair_mu_);
        task.swap(repair_);
    }
    if (task) (void)task->join();
}

Result<void> SyncPackManager::reap_orphans() {
    auto pool = TRY(this->pool());
    std::set<base::Uuid> existing;
    {
        auto conn = TRY(pool->acquire());
        auto stmt = TRY(conn->prepare("SELECT id FROM sync_packs"));
        while (TRY(stmt.step()))
            if (auto id = base::Uuid::parse(stmt.column_text(0))) existing.insert(*id);
    }
    pause_at("reap:ids_read");
    {
        auto conn = TRY(pool->acquire());
        for (std::string_view sweep : kSweeps)
            if (auto swept = conn->exec(sweep); !swept)
                LOG_WARN(kTarget, "Sync pack orphan sweep failed: {}", swept.error().message());
    }

    if (!profiles_) return Err(AppError::other("The profile manager is not available"));
    const auto profiles = TRY(profiles_->list_profiles());
    pause_at("reap:profiles_listed");
    for (const auto& profile : profiles) {
        if (profile.sync_pack_ids.empty()) continue;
        std::vector<base::Uuid> missing;
        for (const auto& id : profile.sync_pack_ids)
            if (!existing.contains(id)) missing.push_back(id);
        if (missing.empty()) continue;
        // A pack made since the ids were read (the account pack at a first launch) stays.
        auto gone = ids_without_pack(missing);
        if (!gone) {
            LOG_WARN(kTarget, "Could not persist orphan sweep for profile {}: {}", profile.id.to_string(),
                     gone.error().message());
            continue;
        }
        if (gone->empty()) continue;
        std::size_t dropped = 0;
        auto saved = profiles_->update_profile_sync_packs(profile.id, [&](const std::vector<base::Uuid>& current) {
            std::vector<base::Uuid> kept;
            dropped = 0;
            for (const auto& id : current) {
                if (gone->contains(id)) ++dropped;
                else kept.push_back(id);
            }
            return kept;
        });
        if (dropped > 0)
            LOG_DEBUG(kTarget, "Dropping {} orphaned sync pack subscription(s) from profile {}", dropped,
                      profile.id.to_string());
        if (!saved && saved.error().kind() != error::ErrorKind::ProfileNotFound)
            LOG_WARN(kTarget, "Could not persist orphan sweep for profile {}: {}", profile.id.to_string(),
                     saved.error().message());
    }
    return {};
}

Result<std::vector<std::string>> SyncPackManager::sweep_pack_folders(
    const launcher_identity::Ownership& owner, const std::vector<fs::path>& linked,
    const std::function<std::optional<OwnPack>(const base::Uuid&)>& own_pack) {
    std::set<std::string> packs;
    {
        auto pool = TRY(this->pool());
        auto conn = TRY(pool->acquire());
        auto stmt = TRY(conn->prepare("SELECT id FROM sync_packs"));
        while (TRY(stmt.step())) packs.insert(std::string(stmt.column_text(0)));
    }
    const fs::path root = sync_packs::paths::sync_packs_root();
    std::vector<base::Uuid> stale;
    std::vector<base::Uuid> recorded;
    {
        std::error_code ec;
        for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().native();
            const auto id = base::Uuid::parse(name);
            std::error_code type_ec;
            if (!id || id->to_string() != name || !it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
            if (!packs.contains(name)) stale.push_back(*id);
            else recorded.push_back(*id);
        }
    }
    remove_mark_leftovers(root, stale);
    remove_mark_leftovers(root, recorded);
    // A folder whose pack this database holds is this launcher's: one made before folders were
    // marked gets its mark now, so that it stays known as this launcher's after a reset.
    if (owner.self)
        for (const auto& id : recorded)
            if (auto marked = launcher_identity::mark_folder(sync_packs::paths::pack_dir(id), *owner.self); !marked)
                LOG_WARN(kTarget, "Could not mark the folder of the sync pack {} as this launcher folder's: {}",
                         id.to_string(), marked.error().message());
    std::vector<std::string> recovered;
    std::vector<std::string> moved;
    for (const auto& id : stale) {
        const fs::path folder = sync_packs::paths::pack_dir(id);
        // Only this launcher folder's own: another's pack (its record in the other's database),
        // or a folder that cannot be told, stays as it is, neither brought back nor trashed.
        const auto marker = launcher_identity::read_marker(folder);
        if (owner.judge(marker) != launcher_identity::Maker::ThisLauncher) {
            LOG_WARN(kTarget, "Left the sync pack folder {} as it is, without a pack here: {}", base::debug_quoted(folder),
                     owner.why_left(marker));
            continue;
        }
        std::optional<OwnPack> own = own_pack ? own_pack(id) : std::nullopt;
        std::error_code ec;
        const fs::path real = fs::canonical(folder, ec);
        const bool linked_into = std::any_of(linked.begin(), linked.end(), [&](const fs::path& l) {
            return ec || l == real || utils::path_utils::lies_below(l, real);
        });
        // Folders and nothing else, and no launcher's link into them: what a deletion cut short,
        // or a folder opened for a pack that never was, leaves; nothing of a player's is in it.
        if (!own && !linked_into && !holds_entries(folder)) {
            if (auto trashed = utils::trash_utils::move_path_to_trash(folder, "sync_packs"))
                moved.push_back(id.to_string());
            else
                LOG_WARN(kTarget, "Could not move the empty sync pack folder {} to trash: {}", base::debug_quoted(folder),
                         trashed.error().message());
            continue;
        }
        // A folder that may hold a player's files comes back as the pack it was, its folders as
        // they are: what the launcher knows of it (its own packs; the links it recorded into
        // the master) and a name made of what it holds.
        const std::string name = own ? own->name : recovered_name(id);
        std::vector<model::SyncTarget> targets = own ? own->targets : targets_of_links(id, linked);
        auto made = create_pack_with_id(id, name, own ? own->description : std::string(kRecoveredDescription),
                                        own ? std::nullopt : recovered_icon(id));
        if (!made) {
            LOG_WARN(kTarget, "Could not bring back the sync pack folder {}; it stays as it is: {}",
                     base::debug_quoted(folder), made.error().message());
            continue;
        }
        for (auto& target : targets)
            if (auto stored = upsert_target(id, target); !stored)
                LOG_WARN(kTarget, "Could not bring back the target '{}' of the sync pack {}: {}", target.path,
                         id.to_string(), stored.error().message());
        LOG_WARN(kTarget, "Brought back the sync pack {} as '{}' with {} target(s): its folder {} had no record",
                 id.to_string(), name, targets.size(), base::debug_quoted(folder));
        recovered.push_back(id.to_string());
    }
    if (!moved.empty())
        LOG_INFO(kTarget, "Moved {} empty folder(s) of sync packs that no longer exist to the trash: {}", moved.size(),
                 fmt::join(moved, ", "));
    return recovered;
}

Result<void> SyncPackManager::repair_display_names() {
    const auto packs = TRY(list_packs());
    pause_at("repair:packs_listed");
    for (const auto& pack : packs) {
        std::vector<model::Mod> selected;
        for (auto& mod : model::SyncPack::plain_mods(pack.mods))
            if (needs_display_name(mod)) selected.push_back(std::move(mod));
        if (selected.empty()) continue;
        const auto titles = mod_lookup::project_titles_for(selected);
        std::vector<std::pair<base::Uuid, std::string>> named;
        for (const auto& mod : selected)
            if (auto title = mod_lookup::title_for(titles, mod)) named.emplace_back(mod.id, std::move(*title));
        if (named.empty()) continue;
        LOG_INFO(kTarget, "Restoring {} mod name(s) in sync pack '{}'", named.size(), pack.name);
        TRY(restore_names(pack.id, named));
    }
    return {};
}

}  // namespace state
