/*
 * Works out where one target lives on disk: the master, this profile's copy and the copies in the
 * other subscribers' folders. The functions that give a Place normalise the target path first and
 * then walk from a root folder, so the links allowed on the way are chosen here, not by the
 * handler. The account pack has its own branch in master_place and no subscriber copies. Nothing
 * is kept between calls: each one works from the context's fields again.
 */
#include "sync/context.hpp"

#include <system_error>

#include "error/try.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "sync/account_pack.hpp"
#include "sync/link_policy.hpp"

namespace sync_packs::context {

namespace fs = std::filesystem;
using places::rooted::Missing;

bool SyncContext::is_account_pack() const { return pack.id == account_pack::ACCOUNT_PACK_ID; }

Result<fs::path> SyncContext::master_path() const { return link_policy::master_of(pack, target, account_key); }

Result<fs::path> SyncContext::instance_path() const { return paths::instance_path_for(instance_dir, target.path); }

Result<places::Place> SyncContext::instance_place(Missing missing) const {
    const std::string normalised = TRY(paths::normalize_target_path(target.path));
    return places::reach(instance_dir, normalised, missing, own_links ? own_links->pass() : places::rooted::LinkPass{});
}

Result<places::Place> SyncContext::master_place(Missing missing) const {
    const std::string normalised = TRY(paths::normalize_target_path(target.path));
    // Tested before the external path, so an external path on a target of the account pack has no
    // effect here.
    if (is_account_pack())
        return places::reach(account_pack::account_dir(account_key ? *account_key : account_pack::account_key(std::nullopt)),
                             normalised, missing);
    if (target.external_path && !target.external_path->empty()) {
        const fs::path master = TRY(paths::validate_external_master(*target.external_path));
        // The external master is not walked from a root, so the folder above it is made here; the
        // master itself is not.
        if (missing == Missing::Create) {
            std::error_code ec;
            fs::create_directories(master.parent_path(), ec);
            if (ec) return Err(AppError::io(ec, master.parent_path().native()));
        }
        return places::at(master);
    }
    return places::reach(paths::pack_master_dir(pack.id), normalised, missing);
}

Result<void> SyncContext::keep_apart(const places::Place& master, const places::Place& copy) const {
    // The master judged where it really is: through a link in its own place too.
    return places::keep_apart(paths::resolve_on_disk(master.path), copy.path, target.path);
}

report::SyncPreviewEntry SyncContext::preview_entry(report::SyncPreviewAction action) const {
    report::SyncPreviewEntry entry;
    entry.pack_id = pack.id;
    entry.pack_name = pack.name;
    entry.target_path = target.path;
    entry.kind = std::string(target.kind.discriminant());
    entry.action = action;
    return entry;
}

std::vector<InstanceEntry> SyncContext::subscriber_target_paths() const {
    std::vector<InstanceEntry> out;
    if (is_account_pack()) return out;
    for (const auto& [profile_id, folder] : subscribers)
        if (auto path = paths::instance_path_for(folder, target.path)) out.emplace_back(profile_id, std::move(*path));
    return out;
}

std::vector<std::pair<base::Uuid, places::Place>> SyncContext::subscriber_copies() const {
    std::vector<std::pair<base::Uuid, places::Place>> out;
    if (is_account_pack()) return out;
    const auto normalised = paths::normalize_target_path(target.path);
    // A target path that cannot be normalised gives an empty list, not an error; a caller sees the
    // same as when no copy exists.
    if (!normalised) return out;
    for (const auto& [profile_id, folder] : subscribers) {
        // This profile's own copy is reached as the handlers reach it; another's with no link.
        auto place = profile_id == profile.id ? instance_place() : places::reach(folder, *normalised, Missing::Stop);
        // A copy that cannot be reached is dropped like one that is no file, so one bad folder
        // does not hide the others.
        if (place && place->is_file()) out.emplace_back(profile_id, std::move(*place));
    }
    return out;
}

}  // namespace sync_packs::context
