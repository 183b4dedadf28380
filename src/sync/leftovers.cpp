#include "sync/leftovers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/account_pack.hpp"
#include "sync/releases_under_way.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::leftovers {

namespace fs = std::filesystem;
namespace rooted = utils::rooted_dir;

namespace {

constexpr std::string_view kTarget = "sync::leftovers";

using Matches = std::function<bool(std::string_view name)>;

// The folder `parts` below `root`, reached with no link on the way; none when it is not there
// or a link stands in the way.
std::optional<rooted::UniqueFd> folder_below(const fs::path& root, std::span<const std::string> parts) {
    auto reached = rooted::open_below(root, parts, rooted::Missing::Stop);
    if (!reached || !*reached) return std::nullopt;
    return std::move(reached->dir);
}

class Sweep {
public:
    // Removes from the open folder the entries `matches` names: a file or link unlinked, a
    // folder with all it holds.
    void in(int dir, const Matches& matches) {
        const auto real = rooted::real_path_of(dir);
        if (!real) return;
        auto entries = rooted::list_at(dir, *real);
        if (!entries) {
            ++failed_;
            return;
        }
        for (const auto& entry : *entries) {
            if (!matches(entry.name)) continue;
            const fs::path path = *real / entry.name;
            if (!seen_.emplace(path, true).second) continue;
            if (entry.kind == rooted::DirEntry::Kind::Folder) {
                if (auto removed = utils::file_utils::remove_tree(path); !removed) {
                    LOG_WARN(kTarget, "Could not remove {}: {}", utils::path_text(path), removed.error().message());
                    ++failed_;
                    continue;
                }
            } else if (::unlinkat(dir, entry.name.c_str(), 0) != 0) {
                LOG_WARN(kTarget, "Could not remove {}: {}", utils::path_text(path), utils::file_utils::os_error_text(errno));
                ++failed_;
                continue;
            }
            swept_.removed.push_back(path);
        }
    }

    void in(const fs::path& root, std::span<const std::string> parts, const Matches& matches) {
        if (auto dir = folder_below(root, parts)) in(dir->get(), matches);
    }

    // Beside the entry `parts` (not empty) below `base`: the leftovers of writes to it. Answers
    // the folder that holds it; none when it is not there or a link stands in the way.
    std::optional<rooted::UniqueFd> beside(const fs::path& base, std::span<const std::string> parts) {
        auto dir = folder_below(base, parts.first(parts.size() - 1));
        if (dir) beside(dir->get(), parts.back());
        return dir;
    }
    void beside(int dir, const std::string& name) {
        in(dir, [&](std::string_view entry) {
            return paths::is_temp_sibling_of(entry, name) || utils::file_utils::is_atomic_temp_of(entry, name);
        });
    }

    // The places of one target below `base` (a master's root or an instance): beside its copy,
    // the leftovers of writes to it; in a linked folder, every hidden leftover of a move; and in
    // an instance, the leftovers in the folder's backup folders.
    void target(const fs::path& base, const model::SyncTarget& target, bool instance) {
        const auto normalised = paths::normalize_target_path(target.path);
        if (!normalised) return;
        const auto parts = rooted::segments(*normalised);
        if (!parts || parts->empty()) return;
        const std::string name = parts->back();
        const bool folder = std::holds_alternative<model::SyncTargetKind::DirLink>(target.kind.value);
        auto dir = beside(base, *parts);
        if (!dir) return;
        if (!folder) return;
        in(base, *parts, paths::is_temp_sibling_name);
        if (!instance) return;
        const std::string backups = name + ".local-";
        auto entries = rooted::list_at(dir->get(), base);
        if (!entries) return;
        for (const auto& entry : *entries) {
            if (entry.kind != rooted::DirEntry::Kind::Folder || !entry.name.starts_with(backups)) continue;
            const rooted::UniqueFd backup(
                ::openat(dir->get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (backup) in(backup.get(), paths::is_temp_sibling_name);
        }
    }

    // Beside each link that a release by a copy was taking back when the process ended (by its
    // real path, reached from the file system's root with no link on the way, as the release
    // reached it); a link whose leftovers are all gone is crossed out. While the link or the
    // copy that took its place is there, a leftover beside it is a part of a copy or the link
    // moved aside; with nothing in its place (a file system that cannot swap two entries, cut
    // between the link's removal and the copy's rename), the hidden copy may be the only one
    // left, and stays.
    void released(const std::vector<releases_under_way::Release>& releases) {
        std::vector<releases_under_way::Release> done;
        for (const auto& release : releases) {
            done.push_back(release);
            const auto parts = rooted::segments(release.link.relative_path().native());
            if (!parts || parts->empty()) continue;
            const auto dir = folder_below("/", std::span(*parts).first(parts->size() - 1));
            if (!dir) continue;
            if (!rooted::stat_at(dir->get(), parts->back())) {
                LOG_WARN(kTarget, "Left what a release cut short left beside {} as it is: nothing is in its place, so a "
                         "hidden copy there may be the only one",
                         utils::path_text(release.link));
                continue;
            }
            const std::size_t failed = failed_;
            beside(dir->get(), parts->back());
            if (failed_ != failed) done.pop_back();
        }
        releases_under_way::forget(done);
    }

    Swept done() { return std::move(swept_); }

private:
    std::map<fs::path, bool> seen_;
    std::size_t failed_ = 0;
    Swept swept_;
};

bool any_leftover(std::string_view name) {
    return paths::is_temp_sibling_name(name) || utils::file_utils::is_atomic_temp_name(name);
}

void log_removed(const Swept& swept) {
    if (swept.removed.empty()) return;
    std::vector<std::string> shown;
    for (const auto& path : swept.removed) shown.push_back(utils::path_text(path));
    LOG_INFO(kTarget, "Removed {} temporary file(s) that cut-short syncs left behind: {}", shown.size(),
             fmt::join(shown, ", "));
}

}  // namespace

Swept sweep_temporaries(state::State& state) {
    // "No writer runs" is decided for the whole launcher folder: under its lock no other
    // launcher writes there, and of this process's writers a pack that a sync holds is left out.
    if (!state.folder_lock) {
        LOG_WARN(kTarget, "Not looking for what cut-short syncs left: the launcher folder is not locked");
        return {};
    }
    Sweep sweep;
    auto& store = *state.sync_pack_manager;
    sweep.in(paths::sync_packs_root(), {}, any_leftover);
    {
        // The releases of packs no sync holds now (a deleted pack's among them).
        std::vector<releases_under_way::Release> releases = releases_under_way::under_way();
        std::map<base::Uuid, std::pair<std::shared_ptr<std::timed_mutex>, std::unique_lock<std::timed_mutex>>> held;
        std::erase_if(releases, [&](const releases_under_way::Release& r) {
            auto [it, fresh] = held.try_emplace(r.pack_id);
            auto& [mutex, lock] = it->second;
            if (fresh) {
                mutex = store.lock_for(r.pack_id);
                lock = std::unique_lock(*mutex, std::try_to_lock);
            }
            return !lock.owns_lock();
        });
        sweep.released(releases);
    }
    auto packs = store.list_packs();
    if (!packs) {
        LOG_WARN(kTarget, "Not looking for what cut-short syncs left: the sync packs could not be read: {}",
                 packs.error().message());
        return {};
    }
    // A pack a sync runs now keeps its files as they are.
    std::vector<std::unique_lock<std::timed_mutex>> held;
    std::map<base::Uuid, const model::SyncPack*> idle;
    for (const auto& pack : *packs) {
        std::unique_lock lock(*store.lock_for(pack.id), std::try_to_lock);
        if (!lock.owns_lock()) continue;
        held.push_back(std::move(lock));
        idle.emplace(pack.id, &pack);
    }

    for (const auto& [id, pack] : idle) {
        std::vector<fs::path> bases;
        if (id == account_pack::ACCOUNT_PACK_ID) {
            const fs::path accounts = account_pack::accounts_dir();
            if (auto dir = folder_below(accounts, {})) {
                sweep.in(dir->get(), paths::is_temp_sibling_name);
                if (auto entries = rooted::list_at(dir->get(), accounts))
                    for (const auto& entry : *entries)
                        if (entry.kind == rooted::DirEntry::Kind::Folder && account_pack::is_account_key(entry.name))
                            bases.push_back(accounts / entry.name);
            }
        } else {
            // A seed's copy is made in the master folder itself, before its target is stored.
            sweep.in(paths::pack_master_dir(id), {}, paths::is_temp_sibling_name);
            bases.push_back(paths::pack_master_dir(id));
        }
        for (const auto& target : pack->targets) {
            // An external master is the player's folder outside the launcher: left alone.
            if (id != account_pack::ACCOUNT_PACK_ID && target.external_path && !target.external_path->empty()) continue;
            for (const auto& base : bases) sweep.target(base, target, false);
        }
    }

    if (auto profiles = state.profile_manager->list_profiles()) {
        for (const auto& profile : *profiles) {
            if (paths::is_temp_profile_path(profile.path)) continue;
            const auto instance = state::ProfileManager::calculate_instance_path_for_profile(profile);
            if (!instance) continue;
            std::vector<base::Uuid> ids = profile.sync_pack_ids;
            ids.push_back(account_pack::ACCOUNT_PACK_ID);
            for (const auto& id : ids)
                if (auto it = idle.find(id); it != idle.end())
                    for (const auto& target : it->second->targets) sweep.target(*instance, target, true);
        }
    } else {
        LOG_WARN(kTarget, "Not looking into instances for what cut-short syncs left: {}", profiles.error().message());
    }

    Swept swept = sweep.done();
    log_removed(swept);
    return swept;
}

Swept sweep_releases_of(const base::Uuid& pack_id) {
    Sweep sweep;
    sweep.released(releases_under_way::under_way(pack_id));
    Swept swept = sweep.done();
    log_removed(swept);
    return swept;
}

}  // namespace sync_packs::leftovers
