#pragma once
// The content cache over the launcher database. Stand-in until the cache lands: it keeps the
// database handle, its start-up step succeeds, and it can delete rows by id.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "state/db.hpp"
#include "state/post_init.hpp"
#include "utils/uuid.hpp"

namespace state {

class ContentCacheManager : public PostInitializationHandler {
public:
    explicit ContentCacheManager(db::SharedDb db) : db_(std::move(db)) {}
    Result<void> on_state_ready(const AppHandle&) override { return {}; }

    // Deletes the rows of the data type whose id is in the list (ids compare without letter
    // case). Without a database nothing happens; an SQL failure is only logged.
    void delete_ids(std::string_view data_type, const std::vector<std::string>& ids) const;
    // Drops the cached outfit and icon of a player (id as 32 hex digits without hyphens).
    void forget_player(const utils::Uuid& player) const;

private:
    db::SharedDb db_;
};

}  // namespace state
