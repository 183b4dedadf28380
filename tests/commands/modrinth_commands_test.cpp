// clear_content_cache_command through the launcher's dispatcher, on a real State and "app.db".
#include "commands/modrinth_commands.hpp"

#include <gtest/gtest.h>

#include "fakes/command_call.hpp"
#include "main/command_dispatcher.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using utils::sqlite::testing::StatementSpy;

// A published State in a temporary root; with `open_db` false the start stops before the
// database, so the cache's slot stays empty.
class Launcher {
public:
    explicit Launcher(bool open_db = true) {
        state::testing::reset_state();
        state::InitOptions options;
        options.root = root_.path();
        options.before_step = [open_db](std::string_view step) -> Result<void> {
            if (!open_db && step == "Database") return Err(AppError::other("no database in this test"));
            return {};
        };
        (void)state::State::init(nullptr, options);
        state_ = state::State::try_get();
        if (!state_) ADD_FAILURE() << "no State";
        else state_->content_cache_manager->background().wait_idle();  // the start-up upkeep
    }
    ~Launcher() {
        state_.reset();
        state::testing::reset_state();
    }

    state::State& state() { return *state_; }
    fs::path db_file() const { return root_.path() / "meta" / "app.db"; }
    fakes::CommandAnswer clear() { return fakes::dispatch_and_wait(*dispatcher_, "clear_content_cache_command"); }
    void sql(const std::string& text) {
        auto conn = state_->content_cache_manager->pool()->acquire().value();
        ASSERT_TRUE(conn->exec(text));
    }
    std::int64_t rows() {
        auto conn = state_->content_cache_manager->pool()->acquire().value();
        return conn->query_int64("SELECT count(*) FROM cache").value().value();
    }

private:
    state_test::TempDir root_;
    std::shared_ptr<state::State> state_;
    std::shared_ptr<app::CommandDispatcher> dispatcher_ = app::CommandDispatcher::with_launcher_commands();
};

TEST(ClearContentCacheCommand, WithoutDatabaseAnswersThreeZeros) {
    Launcher l(false);
    ASSERT_EQ(state::db::pool_of(l.state().db), nullptr);
    state_test::ScopedCapture log;
    const auto a = l.clear();
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, R"({"rows_deleted":0,"bytes_before":0,"bytes_after":0})");
    EXPECT_TRUE(log->has("Received clear_content_cache_command"));
}

TEST(ClearContentCacheCommand, DeletesEveryRowThenCheckpointsAndVacuumsEvenWhenEmpty) {
    Launcher l;
    for (int rows : {3, 0}) {
        SCOPED_TRACE(rows);
        for (int i = 0; i < rows; ++i)
            l.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('r" + std::to_string(i) +
                  "', 't', NULL, 'null', 1)");
        state_test::ScopedCapture log;
        StatementSpy spy;
        const auto a = l.clear();
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text.rfind(R"({"rows_deleted":)" + std::to_string(rows) + R"(,"bytes_before":)", 0), 0u) << a.text;
        const auto answer = a.json();
        EXPECT_GT(answer["bytes_before"].get<std::uint64_t>(), 0u);
        EXPECT_GT(answer["bytes_after"].get<std::uint64_t>(), 0u);
        EXPECT_EQ(l.rows(), 0);
        EXPECT_EQ(spy.count_starting_with("PRAGMA wal_checkpoint(TRUNCATE)"), 1u);
        EXPECT_EQ(spy.count_starting_with("VACUUM"), 1u);
        EXPECT_TRUE(log->has("Cleared " + std::to_string(rows) + " cache rows, "));
    }
}

TEST(ClearContentCacheCommand, MissingCompanionFilesAddNothing) {
    Launcher l;
    // The rollback journal leaves neither "-wal" nor "-shm" beside the file.
    auto wal_pool = l.state().db->take();
    wal_pool->close();
    auto pool = state::db::open(l.db_file(), false);
    ASSERT_TRUE(pool) << pool.error();
    l.state().db->replace(l.db_file(), *pool);
    ASSERT_FALSE(fs::exists(l.db_file().string() + "-shm"));
    ASSERT_FALSE(fs::exists(l.db_file().string() + "-wal"));
    const auto size = fs::file_size(l.db_file());

    const auto a = l.clear();
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.json()["bytes_before"].get<std::uint64_t>(), size);
    EXPECT_EQ(a.json()["bytes_after"].get<std::uint64_t>(), fs::file_size(l.db_file()));
}

TEST(ClearContentCacheCommand, AFailingDeleteIsTheAnswerAndNothingIsShrunk) {
    Launcher l;
    l.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('r', 't', NULL, 'null', 1)");
    StatementSpy spy;
    spy.fail_when("DELETE FROM cache", "database is locked");
    const auto a = l.clear();
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.json()["message"], "Other error: Could not clear the cache: Database error: database is locked");
    EXPECT_EQ(spy.count_starting_with("PRAGMA wal_checkpoint"), 0u);
    EXPECT_EQ(spy.count_starting_with("VACUUM"), 0u);
    EXPECT_EQ(l.rows(), 1);
}

}  // namespace
