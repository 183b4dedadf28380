#pragma once
// Cancelling a running import: the flags of the imports that run under an event id, held by
// the State (`State::import_cancels`) and handed down. An import registers a fresh flag when
// it starts and its guard takes it out again however the import ends; only the cancel command
// sets a flag.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "base/uuid.hpp"
#include "error/app_error.hpp"

namespace state::launcher_import {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class ImportCancels {
public:
    // A fresh flag (false) under the id, replacing one already there.
    CancelFlag register_import(const base::Uuid& id);
    // Sets the flag of the import running under the id; false when none does.
    bool cancel(const base::Uuid& id);
    // Takes the id out while it still holds `flag` (a later import under the same id keeps its own).
    void remove(const base::Uuid& id, const CancelFlag& flag);
    bool contains(const base::Uuid& id) const;

private:
    mutable std::shared_mutex mu_;
    std::unordered_map<base::Uuid, CancelFlag> flags_;
};

// The flag of one import: registered under its event id while the guard lives; without an
// event id (or without a registry) a flag nobody can set.
class CancelGuard {
public:
    CancelGuard(std::shared_ptr<ImportCancels> cancels, const std::optional<base::Uuid>& event_id);
    ~CancelGuard();
    CancelGuard(const CancelGuard&) = delete;
    CancelGuard& operator=(const CancelGuard&) = delete;

    const CancelFlag& flag() const { return flag_; }

private:
    std::shared_ptr<ImportCancels> cancels_;
    std::optional<base::Uuid> id_;
    CancelFlag flag_;
};

// Other "Import cancelled" once the flag is set.
Result<void> ensure_not_cancelled(const std::atomic<bool>& flag);

}  // namespace state::launcher_import
