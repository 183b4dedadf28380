#pragma once
// Records the SQL text of every statement run on any connection of one database file while a
// StatementTrace lives, from any thread (a pool may lend a second connection to a background
// task meanwhile).
//
// Every connection the test program opens carries one trace callback, installed as it opens;
// the callback writes into one recorder that is never destroyed, so a connection that outlives
// a StatementTrace, or was lent elsewhere while it ran, never reaches freed memory.

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "state/db.hpp"

namespace state_test {

namespace statement_trace_detail {

struct Recorder {
    std::mutex mu;
    std::string file;  // the traced database as SQLite names it; empty: nothing is recorded
    std::vector<std::string> statements;
};

inline Recorder& recorder() {
    static Recorder* const r = new Recorder;  // never destroyed: callbacks may run at exit
    return *r;
}

inline int on_statement(unsigned, void*, void* stmt, void*) {
    auto* s = static_cast<sqlite3_stmt*>(stmt);
    const char* file = sqlite3_db_filename(sqlite3_db_handle(s), "main");
    Recorder& r = recorder();
    std::lock_guard lock(r.mu);
    if (r.file.empty() || file == nullptr || r.file != file) return 0;
    const char* sql = sqlite3_sql(s);
    r.statements.emplace_back(sql ? sql : "");
    return 0;
}

inline int install(sqlite3* db, char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
    return SQLITE_OK;
}

// Registered before main, so before the first connection of the program opens.
inline const bool registered = [] {
    recorder();
    return sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install)) == SQLITE_OK;
}();

}  // namespace statement_trace_detail

class StatementTrace {
public:
    explicit StatementTrace(state::db::Db& db) {
        std::string file;
        if (auto pool = state::pool_of(db))
            if (auto conn = pool->acquire())
                if (const char* name = sqlite3_db_filename((*conn)->raw(), "main")) file = name;
        auto& r = statement_trace_detail::recorder();
        std::lock_guard lock(r.mu);
        r.file = std::move(file);
        r.statements.clear();
    }
    ~StatementTrace() { stop(); }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    // Ends the recording; what was recorded stays readable.
    void stop() {
        auto& r = statement_trace_detail::recorder();
        std::lock_guard lock(r.mu);
        r.file.clear();
    }
    std::vector<std::string> all() const {
        auto& r = statement_trace_detail::recorder();
        std::lock_guard lock(r.mu);
        return r.statements;
    }
    void clear() {
        auto& r = statement_trace_detail::recorder();
        std::lock_guard lock(r.mu);
        r.statements.clear();
    }
    // The statements whose text starts with `prefix`, in the order they ran.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& s : all())
            if (s.rfind(prefix, 0) == 0) out.push_back(std::move(s));
        return out;
    }
};

}  // namespace state_test
