#pragma once
// The sync engine runs the sync packs of one profile (before a launch, after the game exits,
// and when a profile leaves its packs). Stand-in until sync packs land: no profile has packs,
// so detaching succeeds at once.
//
// The namespace is `sync_packs`, not `sync`: a namespace named `sync` collides with the POSIX
// function `::sync()` wherever <unistd.h> is included.

#include <filesystem>
#include <vector>

#include "error/app_error.hpp"
#include "sync/model.hpp"
#include "base/uuid.hpp"

namespace sync_packs::engine {

class SyncEngine {
public:
    // Releases every target of the profile's packs (the account pack first) in `mode`, then
    // forgets the profile's adoption rows.
    static Result<void> detach_all(const base::Uuid& /*profile_id*/, model::DetachMode /*mode*/) { return {}; }
};

}  // namespace sync_packs::engine

namespace sync_packs {

// The jars directly in `folder` (links followed) whose extension is "jar" in any letter case,
// sorted by path. An unreadable folder gives none; an entry that cannot be read ends the
// listing with what was found so far.
std::vector<std::filesystem::path> list_pack_local_jars(const std::filesystem::path& folder);

}  // namespace sync_packs
