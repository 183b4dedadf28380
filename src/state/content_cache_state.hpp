#pragma once
// The content cache over the launcher database. Stand-in until the cache lands: it keeps the database handle, and its start-up step succeeds.

#include <filesystem>
#include <memory>

#include "state/post_init.hpp"
#include "state/db.hpp"

namespace state {

class ContentCacheManager : public PostInitializationHandler {
public:
    explicit ContentCacheManager(db::SharedDb db) : db_(std::move(db)) {}
    Result<void> on_state_ready(const AppHandle&) override { return {}; }

private:
    db::SharedDb db_;
};

}  // namespace state
