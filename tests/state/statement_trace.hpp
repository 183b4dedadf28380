#pragma once
// Records the SQL text of every statement run on a database's pooled connection while it
// lives (tests that check which rows a write touches use a pool that keeps one connection).

#include <sqlite3.h>

#include <string>
#include <vector>

#include "state/db.hpp"

namespace state_test {

class StatementTrace {
public:
    explicit StatementTrace(state::db::Db& db) : db_(db) {
        auto conn = state::pool_of(db_)->acquire();
        if (!conn) return;
        sqlite3_trace_v2(
            (*conn)->raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* ctx, void* stmt, void*) {
                const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
                static_cast<std::vector<std::string>*>(ctx)->push_back(sql ? sql : "");
                return 0;
            },
            &statements_);
    }
    ~StatementTrace() { stop(); }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    // Ends the recording (also when the database was closed meanwhile).
    void stop() {
        if (auto pool = state::pool_of(db_))
            if (auto conn = pool->acquire()) sqlite3_trace_v2((*conn)->raw(), 0, nullptr, nullptr);
    }
    const std::vector<std::string>& all() const { return statements_; }
    void clear() { statements_.clear(); }
    // The statements whose text starts with `prefix`, in the order they ran.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& s : statements_)
            if (s.rfind(prefix, 0) == 0) out.push_back(s);
        return out;
    }

private:
    state::db::Db& db_;
    std::vector<std::string> statements_;
};

}  // namespace state_test
