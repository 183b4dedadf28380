#pragma once
// What the sync writers leave when the launcher is killed mid-write, swept at start-up before
// any sync runs (the store's start-up step calls it through state::SyncHooks): the temporary
// files of the write-back and the merges (atomic writes, "." + name + ".tmp" + 6 characters)
// and the hidden temporary siblings of whole copies and removals (whole_copy.hpp). They are
// looked for only where the writers put them: the sync packs folder; each pack's master folder
// (a seed's copy, made there before its target is stored); beside and in each target's master
// copy (the pack's own, every account's folder of the account pack; an external
// master outside the launcher is left alone); beside and in each target's copy in the instances
// of the profiles that run the pack, and in the backup folders of a linked folder there. Every
// folder is reached without following a link. Nothing is swept without the launcher folder's
// lock (State::folder_lock), so no other launcher's sync writes there; of this process's syncs,
// a pack whose lock is held (a sync runs) is left out. Beside the links a pack's deletion was
// releasing by a copy (releases_under_way.hpp: the profiles holding them no longer list the
// pack) the same leftovers go, the moved-aside link among them, and nothing else.

#include <filesystem>
#include <vector>

#include "base/uuid.hpp"

namespace state {
class State;
}

namespace sync_packs::leftovers {

struct Swept {
    std::vector<std::filesystem::path> removed;  // the leftovers removed
};

// Removes the leftovers and logs one line naming them (none: no line); a leftover that cannot
// be removed is a warning.
Swept sweep_temporaries(state::State& state);

// The same beside the links of the pack's releases that an earlier attempt left written down
// (cut short in this process, or before a start could sweep): for its retry, which holds the
// pack's lock.
Swept sweep_releases_of(const base::Uuid& pack_id);

}  // namespace sync_packs::leftovers
