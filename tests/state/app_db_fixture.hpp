#pragma once
// A real migrated "app.db" and a game-data folder ("gamedata") in a temporary folder, for the tests of the
// stores that share the launcher database (statements run on the pool as the stores do).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "state/db.hpp"
#include "state_test_support.hpp"

namespace state_test {

class AppDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::update_custom_game_dir(dir_ / "gamedata");
        auto r = state::db::open_or_reopen_at(*db_, dir_ / "app.db");
        ASSERT_TRUE(r) << r.error().message();
    }
    void TearDown() override {
        if (auto pool = db_->take()) pool->close();
        config::update_custom_game_dir(std::nullopt);
    }
    void exec(const std::string& sql) {
        auto conn = state::pool_of(*db_)->acquire();
        ASSERT_TRUE(conn);
        auto r = (*conn)->exec(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
    // The first column of the first row as a number; -1 without one.
    std::int64_t count(const std::string& sql) {
        auto conn = state::pool_of(*db_)->acquire();
        auto r = (*conn)->query_int64(sql);
        return r && *r ? **r : -1;
    }

    TempDir dir_;
    std::shared_ptr<state::db::Db> db_ = std::make_shared<state::db::Db>();
};

}  // namespace state_test
