#pragma once
// The sync pack store over the launcher database. Stand-in until the store lands: it keeps the database handle, and its start-up step succeeds.

#include <filesystem>
#include <memory>

#include "state/post_init.hpp"
#include "state/db.hpp"

namespace state {

class SyncPackManager : public PostInitializationHandler {
public:
    explicit SyncPackManager(db::SharedDb db) : db_(std::move(db)) {}
    Result<void> on_state_ready(const AppHandle&) override { return {}; }

private:
    db::SharedDb db_;
};

}  // namespace state
