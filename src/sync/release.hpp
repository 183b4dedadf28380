#pragma once
// Release, then change the store: the one operation behind every command that takes a pack or
// a target away from profiles (a profile's new list of packs, a removed target, a batch
// removal, a target moved to another path, a deleted pack). The pack's lock is taken once, as
// a sync run takes it; the pack (or the one target) is released from each profile in turn;
// only when every release succeeded does the store change, with the lock still held, so no
// run can link the pack again in between. A busy pack or a failed release refuses the command
// with the reason and leaves the store as it was: a link the store no longer knows would
// dangle for good.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "sync/report.hpp"

namespace state {
class State;
}

namespace sync_packs::release {

using state::profile_state::Profile;

// The profiles a pack is set up in: the profiles that list it; for the account pack, which no
// profile lists, the profiles with a recorded launch account.
std::vector<Profile> holders_of(state::State& state, const base::Uuid& pack_id);

// What leaves which profiles.
struct Leaving {
    base::Uuid pack_id;
    std::vector<base::Uuid> target_ids;  // targets of the pack, as stored now; none: the whole pack
    std::vector<Profile> profiles;       // released in this order
    // A link another subscriber of the same folder still uses stays (the pack leaves some
    // profiles); off when the pack or target leaves every profile that has it.
    bool keep_shared_links = true;
    // The pack goes: after the profiles, every link the record of launcher-made links holds into
    // the pack's folder is released too (one a profile left when it let go of the pack, one of a
    // target replaced meanwhile), as the folder link handler releases its own; a link left
    // there would dangle into the trash.
    bool recorded_links = false;
};

struct Released {
    report::SyncReport report;           // the release runs together (packs, conflicts, warnings)
    std::uint64_t changed_profiles = 0;  // profiles whose copy a release changed
};

// Releases `leaving` in `mode`, then runs `store`. The refusal is AppError Other
// "<refused>: <reason>", the reason naming the pack, the profile and what failed ("sync pack
// '<name>' is busy with another sync, try again when it is done", "profile '<name>' could not
// be released: '<target>': <error>", "the link <link> into its folder could not be released:
// <error>"); `store` is not called then, and the profiles released before the failure stay
// released. With `recorded_links`, a record of links that cannot be read refuses before any
// profile is released ("the record of the launcher's links into its folder cannot be read:
// <error>"). An error of `store` is answered as it is.
Result<Released> release_then_store(state::State& state, const Leaving& leaving, model::DetachMode mode,
                                    std::string_view refused, const std::function<Result<void>()>& store);

}  // namespace sync_packs::release
