#pragma once
// The sync engine runs the sync packs of one profile (before a launch, after the game exits,
// and when a profile leaves its packs). Stand-in until the engine lands: no run changes
// anything, so detaching succeeds at once.
//
// The namespace is `sync_packs`, not `sync`: a namespace named `sync` collides with the POSIX
// function `::sync()` wherever <unistd.h> is included.

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/sync_hooks.hpp"

namespace sync_packs::engine {

class SyncEngine {
public:
    // Releases every target of the profile's packs (the account pack first) with detach mode
    // "drop".
    static Result<void> detach_all(const base::Uuid& /*profile_id*/) { return {}; }
};

// The engine's entry points for the state floor, which the start-up gives to State::init.
state::SyncHooks state_hooks();

}  // namespace sync_packs::engine
