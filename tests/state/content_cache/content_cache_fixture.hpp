#pragma once
// A content cache over a fresh "app.db" (made by the real migrations) in a temporary folder,
// on a manual clock: the fixture of the content cache tests.

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "state/content_cache/content_cache_state.hpp"
#include "state/db.hpp"
#include "state/state_test_support.hpp"
#include "utils/runtime.hpp"

namespace state_test {

// A content cache over a fresh database in a temporary folder, on a manual clock.
class ContentCacheOnDisk {
public:
    explicit ContentCacheOnDisk(bool open = true) : db_(std::make_shared<state::db::Db>()), cache_(db_, clock_) {
        if (!open) return;
        auto pool = state::db::open(path(), true);
        if (!pool) ADD_FAILURE() << pool.error();
        else db_->replace(path(), *pool);
    }
    ~ContentCacheOnDisk() {
        cache_.background().wait_idle();
        if (auto pool = db_->take()) pool->close();
    }

    // Closes the pool and opens the file again, as a later start of the launcher does;
    // `between` sees the closed file (a test damages it there).
    void reopen(const std::function<void(const std::filesystem::path&)>& between = {}) {
        cache_.background().wait_idle();
        if (auto pool = db_->take()) pool->close();
        if (between) between(path());
        auto pool = state::db::open(path(), true);
        ASSERT_TRUE(pool) << pool.error();
        db_->replace(path(), *pool);
    }

    std::filesystem::path dir() const { return dir_.path(); }
    const std::shared_ptr<state::db::Db>& db() const { return db_; }
    std::filesystem::path path() const { return dir_ / "app.db"; }
    state::ContentCacheManager& cache() { return cache_; }
    utils::ManualClock& clock() { return clock_; }
    std::uint64_t now() { return cache_.now_ms(); }

    void sql(const std::string& text) {
        auto conn = db_->pool()->acquire();
        ASSERT_TRUE(conn) << conn.error().message();
        auto r = (*conn)->exec(text);
        ASSERT_TRUE(r) << r.error().message();
    }
    std::int64_t query(const std::string& text) {
        auto conn = db_->pool()->acquire().value();
        return conn->query_int64(text).value().value_or(-1);
    }
    std::int64_t rows(const std::string& where = "1") { return query("SELECT count(*) FROM cache WHERE " + where); }
    // The first column of the first row as text; empty for no row or NULL.
    std::string query_text(const std::string& text) {
        auto conn = db_->pool()->acquire().value();
        return conn->query_text(text).value().value_or("");
    }
    void idle() { cache_.background().wait_idle(); }

private:
    TempDir dir_;
    utils::ManualClock clock_;
    std::shared_ptr<state::db::Db> db_;
    state::ContentCacheManager cache_;
};

}  // namespace state_test
