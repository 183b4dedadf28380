#pragma once
// The records of sync packs. Only what callers outside the sync packs need so far.
//
// The namespace is `sync_packs`, not `sync`: a namespace named `sync` collides with the POSIX
// function `::sync()` wherever <unistd.h> is included.

namespace sync_packs::model {

// What a released target does with the profile's copy.
enum class DetachMode { KeepCopy, Drop, LeaveLink };

}  // namespace sync_packs::model
