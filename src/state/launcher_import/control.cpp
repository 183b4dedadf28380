/*
 * Keeps one shared atomic flag per running import, so a thread that knows only the id can stop it.
 * CancelGuard's constructor registers the flag and its destructor takes it out, while the work
 * holding the flag checks it between steps, for instance through ensure_not_cancelled.
 */
#include "state/launcher_import/control.hpp"

namespace state::launcher_import {

CancelFlag ImportCancels::register_import(const base::Uuid& id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::unique_lock lock(mu_);
    // A replaced flag lives on with its holder, but cancel no longer reaches it.
    flags_.insert_or_assign(id, flag);
    return flag;
}

bool ImportCancels::cancel(const base::Uuid& id) {
    std::shared_lock lock(mu_);
    const auto it = flags_.find(id);
    if (it == flags_.end()) return false;
    it->second->exchange(true);
    return true;
}

void ImportCancels::remove(const base::Uuid& id, const CancelFlag& flag) {
    std::unique_lock lock(mu_);
    const auto it = flags_.find(id);
    // Compares pointers, not values: an older guard's destructor must not drop a newer import's
    // flag.
    if (it != flags_.end() && it->second == flag) flags_.erase(it);
}

bool ImportCancels::contains(const base::Uuid& id) const {
    std::shared_lock lock(mu_);
    return flags_.contains(id);
}

CancelGuard::CancelGuard(std::shared_ptr<ImportCancels> cancels, const std::optional<base::Uuid>& event_id)
    : cancels_(std::move(cancels)) {
    if (cancels_ && event_id) {
        id_ = event_id;
        flag_ = cancels_->register_import(*event_id);
    } else {
        flag_ = std::make_shared<std::atomic<bool>>(false);
    }
}

CancelGuard::~CancelGuard() {
    if (cancels_ && id_) cancels_->remove(*id_, flag_);
}

Result<void> ensure_not_cancelled(const std::atomic<bool>& flag) {
    if (flag.load()) return Err(AppError::other("Import cancelled"));
    return {};
}

}  // namespace state::launcher_import
