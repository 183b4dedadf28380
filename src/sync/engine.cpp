#include "sync/engine.hpp"

namespace sync_packs::engine {

state::SyncHooks state_hooks() {
    state::SyncHooks hooks;
    hooks.detach_all = [](const base::Uuid& profile_id) { return SyncEngine::detach_all(profile_id); };
    return hooks;
}

}  // namespace sync_packs::engine
