// A profile's sync pack subscriptions: changed in the map and written as their own rows.

#include <mutex>
#include <shared_mutex>

#include "error/try.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"

namespace state::profile_state {

Result<void> ProfileManager::set_profile_sync_packs(const base::Uuid& id, const std::vector<base::Uuid>& pack_ids) {
    return update_profile_sync_packs(id, [&](const std::vector<base::Uuid>&) { return pack_ids; });
}

Result<void> ProfileManager::update_profile_sync_packs(
    const base::Uuid& id, const std::function<std::vector<base::Uuid>(const std::vector<base::Uuid>&)>& next) {
    // Under the save lock, so that a whole-profile save of an older copy cannot write the old
    // list back after these rows.
    std::lock_guard save(save_lock_);
    const auto transient = transient_ids();
    std::vector<base::Uuid> written;
    bool persist = false;
    {
        std::unique_lock lock(profiles_->mutex);
        auto it = profiles_->map.find(id);
        if (it == profiles_->map.end()) return Err(AppError::profile_not_found(id));
        std::vector<base::Uuid> list = next(it->second.sync_pack_ids);
        if (list == it->second.sync_pack_ids) return {};
        it->second.sync_pack_ids = list;
        persist = should_persist(it->second, transient);
        written = std::move(list);
    }
    if (!persist) return {};
    TRY(check_saves_allowed());
    TRY(store_->set_sync_pack_ids(id, written));
    forget_persisted(id);
    snapshot_after_rows_changed();
    return {};
}

}  // namespace state::profile_state
