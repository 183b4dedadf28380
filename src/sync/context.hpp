#pragma once
// What a sync handler is given for one target of one pack and one profile. The engine builds
// it for a single handler call; its references point into data the engine keeps alive for the
// call, and handlers change none of them.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "sync/report.hpp"
#include "sync/target_place.hpp"
#include "utils/runtime.hpp"

namespace state {
class SyncPackManager;
class LinkedFolders;
}  // namespace state

namespace sync_packs::link_policy {
class OwnLinks;
}
namespace sync_packs::handlers {
class RunHashes;
}

namespace sync_packs::context {

// (profile id, instance folder) of one distinct instance among a pack's subscribers.
using InstanceEntry = std::pair<base::Uuid, std::filesystem::path>;

struct SyncContext {
    // The account pack's folder key ("offline" or 32 hex digits); absent for other packs and in
    // previews.
    std::optional<std::string> account_key;
    const model::SyncPack& pack;
    const model::SyncTarget& target;
    const state::profile_state::Profile& profile;
    std::filesystem::path instance_dir;  // absolute
    // One entry per distinct instance folder of the pack's subscribers.
    const std::vector<InstanceEntry>& subscribers;
    // The target paths whose final claimant in this run is a folder link.
    const std::set<std::string>& linked_paths;
    state::SyncPackManager& store;
    std::shared_ptr<utils::Semaphore> io_semaphore;
    // Another subscribed profile uses the same instance folder (detach runs only).
    bool shares_instance = false;
    // The record of launcher-made links, kept in step with the folder links; none in tests
    // that do not look at it.
    state::LinkedFolders* linked_folders = nullptr;
    // The links a walk below this profile's instance may pass; none: no link passes.
    const link_policy::OwnLinks* own_links = nullptr;
    // The hashes of this run (each file read once); none: every hash reads its file.
    handlers::RunHashes* hashes = nullptr;

    // The master location of the target: for the account pack the account's folder (the
    // context's key, else "offline") joined with the normalised path; else a non-empty external
    // path as validated; else the pack's own master (link_policy::master_of).
    Result<std::filesystem::path> master_path() const;
    // The instance folder joined with the target path, as text (no file is looked at).
    Result<std::filesystem::path> instance_path() const;

    // The one way to the profile's copy of the target: a rooted walk from the instance folder
    // passing only the links of own_links (target_place.hpp).
    Result<places::Place> instance_place(places::rooted::Missing missing = places::rooted::Missing::Stop) const;
    // The master's place: walked from the account's folder or the pack's master folder (no link
    // passed), or an external master as validated.
    Result<places::Place> master_place(places::rooted::Missing missing = places::rooted::Missing::Stop) const;
    // The master and the profile's copy, refused when they lie inside each other.
    Result<void> keep_apart(const places::Place& master, const places::Place& copy) const;
    // (profile id, copy) for each subscriber entry whose copy is a regular file reached with no
    // link on the way or in its place; none for the account pack.
    std::vector<std::pair<base::Uuid, places::Place>> subscriber_copies() const;
    // An entry for this target with the action, no counts and no backup hint.
    report::SyncPreviewEntry preview_entry(report::SyncPreviewAction action) const;
    // (profile id, that instance's copy of the target) per subscriber entry whose path can be
    // formed; none for the account pack.
    std::vector<InstanceEntry> subscriber_target_paths() const;
    bool is_account_pack() const;
};

}  // namespace sync_packs::context
