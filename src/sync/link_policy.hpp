#pragma once
// Which links a sync run may pass on its way to a target. A link in an instance leads wherever
// whoever made it chose: a world, a pack or a player may plant one, and a pack switched off
// leaves its link to a folder outside. The runs pass only the links the launcher itself made
// for the packs the profile runs now: at the path of an enabled folder target of an enabled
// pack of the profile (the account pack under the run's account key), recorded as made to that
// target's master (state/linked_folders.hpp), still leading there, the master being the pack's
// own folder or an external master the guard accepts (validate_external_master). Every other
// link in a parent segment stops the walk (target_place.hpp), and a final link that is not the
// pack's own is never read or written through.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "utils/rooted_dir.hpp"

namespace state {
class LinkedFolders;
}

namespace sync_packs::link_policy {

// The master a target's copies follow: for the account pack the folder of the account key
// ("offline" without one) joined with the target path; else a non-empty external path as the
// guard answers it; else the pack's own master.
Result<std::filesystem::path> master_of(const model::SyncPack& pack, const model::SyncTarget& target,
                                        const std::optional<std::string>& account_key);

class OwnLinks {
public:
    OwnLinks() = default;  // passes no link

    // The links of `packs` (the profile's, the account pack among them) in `instance`; disabled
    // packs and targets, unrecorded links and masters that do not exist are left out.
    static OwnLinks of(const std::filesystem::path& instance, const std::vector<model::SyncPack>& packs,
                       const std::optional<std::string>& account_key, state::LinkedFolders* record);

    // The pass of a rooted walk below the instance: one of these links, leading to its master
    // now, goes on in the master (opened through the link and checked by its real path).
    utils::rooted_dir::LinkPass pass() const;
    std::size_t size() const { return links_.size(); }

    // Those of these links whose master lies in its pack's own folder (pack_dir, taken where it
    // really is): an external master, a folder of the player's, is left out.
    OwnLinks inside_pack_folders() const;
    // The packs of these links, each once, in their order.
    std::vector<base::Uuid> packs() const;
    // The masters of these links (their real paths), each once, in their order.
    std::vector<std::filesystem::path> masters() const;

private:
    struct Entry {
        std::filesystem::path link;    // real path of the instance folder joined with the target path
        std::filesystem::path master;  // the master's real path
        base::Uuid pack;
    };
    std::vector<Entry> links_;
};

}  // namespace sync_packs::link_policy
