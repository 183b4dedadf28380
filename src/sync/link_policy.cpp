/*
 * Works out which folder is a target's master and which links in an instance a rooted walk may go
 * through. OwnLinks::of keeps the links on which the packs and the record of made links agree;
 * pass() turns them into a callback that checks a link again when the walk meets it. Both work
 * with real paths, so an instance folder reached through a link still matches.
 */
#include "sync/link_policy.hpp"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include "error/try.hpp"
#include "state/profiles/linked_folders.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "sync/account_pack.hpp"

namespace sync_packs::link_policy {

namespace fs = std::filesystem;
namespace rooted = utils::rooted_dir;

Result<fs::path> master_of(const model::SyncPack& pack, const model::SyncTarget& target,
                           const std::optional<std::string>& account_key) {
    if (pack.id == account_pack::ACCOUNT_PACK_ID) {
        const std::string normalised = TRY(paths::normalize_target_path(target.path));
        return account_pack::account_dir(account_key ? *account_key : account_pack::account_key(std::nullopt)) /
               fs::path(normalised);
    }
    if (target.external_path && !target.external_path->empty())
        return paths::validate_external_master(*target.external_path);
    return paths::master_path_for(pack.id, target.path);
}

OwnLinks OwnLinks::of(const fs::path& instance, const std::vector<model::SyncPack>& packs,
                      const std::optional<std::string>& account_key, state::LinkedFolders* record) {
    OwnLinks out;
    if (!record) return out;
    std::error_code ec;
    const fs::path real_instance = fs::canonical(instance, ec);
    if (ec) return out;
    for (const auto& pack : packs) {
        if (!pack.enabled) continue;
        const bool account = pack.id == account_pack::ACCOUNT_PACK_ID;
        // Without a key master_of would still answer a folder for the account pack, so its links
        // are left out before it is asked.
        if (account && !account_key) continue;
        for (const auto& target : pack.targets) {
            if (!target.enabled || !std::holds_alternative<model::SyncTargetKind::DirLink>(target.kind.value)) continue;
            const auto normalised = paths::normalize_target_path(target.path);
            const auto master = master_of(pack, target, account_key);
            if (!normalised || !master) continue;
            const fs::path real_master = fs::canonical(*master, ec);
            if (ec) continue;
            const fs::path link = real_instance / fs::path(*normalised);
            // The record may hold the link under the instance path as given: with /a/inst leading
            // to /b/inst and the target config, /b/inst/config is asked for first, then
            // /a/inst/config.
            const auto recorded = record->target_of(link);
            const auto recorded_as_typed = recorded ? recorded : record->target_of(instance / fs::path(*normalised));
            // An unrecorded link has no value here and so differs from the master, as does one
            // recorded for another master.
            if (recorded_as_typed != real_master) continue;
            out.links_.push_back(Entry{link, real_master, pack.id});
        }
    }
    return out;
}

OwnLinks OwnLinks::inside_pack_folders() const {
    OwnLinks out;
    for (const auto& entry : links_)
        if (paths::pack_folder_of(entry.master) == entry.pack) out.links_.push_back(entry);
    return out;
}

std::vector<base::Uuid> OwnLinks::packs() const {
    std::vector<base::Uuid> out;
    for (const auto& entry : links_)
        if (std::find(out.begin(), out.end(), entry.pack) == out.end()) out.push_back(entry.pack);
    return out;
}

std::vector<fs::path> OwnLinks::masters() const {
    std::vector<fs::path> out;
    for (const auto& entry : links_)
        if (std::find(out.begin(), out.end(), entry.master) == out.end()) out.push_back(entry.master);
    return out;
}

rooted::LinkPass OwnLinks::pass() const {
    if (links_.empty()) return {};
    // The links are copied into the callback, so it may outlive this object.
    return [links = links_](const fs::path& link) -> std::optional<rooted::UniqueFd> {
        std::error_code ec;
        // Only the parent is made real; resolving the link too would give the folder it leads to,
        // not its place.
        const fs::path real = fs::canonical(link.parent_path(), ec) / link.filename();
        if (ec) return std::nullopt;
        for (const auto& entry : links) {
            if (entry.link != real) continue;
            // The check is made on the opened folder, so the descriptor handed back is the one
            // compared, even if the link changes meanwhile.
            rooted::UniqueFd dir(::open(link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir || rooted::real_path_of(dir.get()) != entry.master) return std::nullopt;
            return dir;
        }
        return std::nullopt;
    };
}

}  // namespace sync_packs::link_policy
