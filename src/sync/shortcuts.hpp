#pragma once
// The shortcut of a folder target whose master lives outside the pack (an external master): a
// symbolic link at the target's place in the pack's master folder, pointing at the external
// folder, so that the pack's folder on disk lists every folder target. Nothing records it: it
// follows the stored target, renewed whenever the target is stored and removed with it. Real
// content at that place is never replaced or removed.

#include "base/uuid.hpp"
#include "state/sync_packs/sync_pack_model.hpp"

namespace sync_packs::shortcuts {

// Whether the target has a shortcut: a folder link with a non-empty external master.
bool has_shortcut(const model::SyncTarget& target);
// Creates or renews the target's shortcut; never fails (a failed creation is logged).
void refresh(const base::Uuid& pack_id, const model::SyncTarget& target);
// Removes the shortcut of a target with an external master when one is there; never fails.
void remove(const base::Uuid& pack_id, const model::SyncTarget& target);

}  // namespace sync_packs::shortcuts
