// The sync pack store's start-up step and its background repair: the folders, child rows and
// profile subscriptions of packs that no longer exist, and pack mods without a proper name.
//
// The repair runs beside the user's commands and launches, so it never writes from an early
// copy: the sweeps compare with the pack table as it is when each statement runs, a profile
// loses only the ids that still name no pack (applied to its list as it is then), and a mod is
// re-read before its name is set.

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/profiles/linked_folders.hpp"
#include "state/content/mod_lookup.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/path_utils.hpp"
#include "utils/trash_utils.hpp"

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
    if (auto swept = sweep_pack_folders(linked); !swept)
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

Result<std::vector<std::string>> SyncPackManager::sweep_pack_folders(const std::vector<fs::path>& linked) {
    std::set<std::string> packs;
    {
        auto pool = TRY(this->pool());
        auto conn = TRY(pool->acquire());
        auto stmt = TRY(conn->prepare("SELECT id FROM sync_packs"));
        while (TRY(stmt.step())) packs.insert(std::string(stmt.column_text(0)));
    }
    const fs::path root = sync_packs::paths::sync_packs_root();
    std::vector<std::string> stale;
    {
        std::error_code ec;
        for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().native();
            const auto id = base::Uuid::parse(name);
            std::error_code type_ec;
            if (!id || id->to_string() != name || !it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
            if (!packs.contains(name)) stale.push_back(name);
        }
    }
    std::vector<std::string> moved;
    for (const auto& name : stale) {
        const fs::path folder = root / name;
        std::error_code ec;
        const fs::path real = fs::canonical(folder, ec);
        const auto into = std::find_if(linked.begin(), linked.end(), [&](const fs::path& l) {
            return !ec && (l == real || utils::path_utils::lies_below(l, real));
        });
        if (into != linked.end()) {
            LOG_WARN(kTarget, "Kept the folder {} of a sync pack that no longer exists: the launcher's link to {} still "
                              "leads into it",
                     base::debug_quoted(folder), base::debug_quoted(*into));
            continue;
        }
        if (auto trashed = utils::trash_utils::move_path_to_trash(folder, "sync_packs"))
            moved.push_back(name);
        else
            LOG_WARN(kTarget, "Could not move sync pack folder {} to trash: {}", base::debug_quoted(folder),
                     trashed.error().message());
    }
    if (!moved.empty())
        LOG_INFO(kTarget, "Moved {} folder(s) of sync packs that no longer exist to the trash: {}", moved.size(),
                 fmt::join(moved, ", "));
    return moved;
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
