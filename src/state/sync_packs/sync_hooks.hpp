#pragma once
// What the state floor asks of the sync packs, whose engine sits on the floor above it: the
// start-up gives these hooks to State::init (InitOptions::sync_hooks), and the managers call
// them through the State. Without them (tests that do not run sync packs) a profile has no
// pack to release and nothing is written back.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/processes/process_state.hpp"
#include "state/sync_packs/sync_pack_model.hpp"

namespace state {

// A pack the launcher makes by itself, as it makes it: what the start brings back when it
// finds the pack's folder without its record.
struct OwnPack {
    std::string name;
    std::optional<std::string> description;
    std::vector<sync_packs::model::SyncTarget> targets;
};

struct SyncHooks {
    // Releases every pack of the profile (the account pack first) with detach mode "drop".
    std::function<Result<void>(const base::Uuid& profile_id)> detach_all;
    // Writes the instance's changes back into the masters after the game exits; logs its own
    // outcome.
    std::function<void(const base::Uuid& profile_id)> write_back_after_exit;
    // Removes what syncs killed mid-write left in the sync packs' folders and the instances;
    // the store's start-up step calls it before any sync can run.
    std::function<void()> sweep_leftovers;
    // The pack mod lines of the profile as its crash manifest lists them.
    std::function<Result<std::vector<SyncPackModListing>>(const profile_state::Profile&)> pack_mods;
    // The pack of this id when the launcher makes it by itself (the account pack); none for
    // any other id.
    std::function<std::optional<OwnPack>(const base::Uuid& pack_id)> own_pack;
};

}  // namespace state
