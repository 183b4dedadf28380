#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared statements with
// typed binding and column access, and a scoped transaction. Every failure becomes an
// AppError of kind Database carrying SQLite's own message. Tests may watch the statements
// through testing::StatementSpy.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace utils::sqlite {

// The Database error for a connection's last failure (or a bare result code).
AppError error_of(sqlite3* db, int rc);
AppError error_text(int rc, std::string_view message);
// Whether the error is SQLite's report of damaged pages ("database disk image is malformed").
bool is_corruption(const AppError& error);
// SQLite's (primary) result code of a Database error made by this layer; none for any other.
std::optional<int> result_code(const AppError& error);

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in the SQL text (?1, ?2 ...).
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, const std::optional<std::string>& value);
    Result<void> bind(int index, const std::optional<std::int64_t>& value);
    Result<void> bind_blob(int index, const std::vector<unsigned char>& value);
    Result<void> bind_null(int index);

    // One step: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Runs the statement to its end, ignoring rows.
    Result<void> run();
    Result<void> reset();

    int column_count() const;
    std::string column_name(int index) const;
    // Index of a result column by name; nullopt when the query has no such column.
    std::optional<int> column_index(std::string_view name) const;
    bool is_null(int index) const;
    std::int64_t column_int64(int index) const;
    double column_double(int index) const;
    std::string column_text(int index) const;  // NULL reads as ""
    std::optional<std::string> column_optional_text(int index) const;
    std::optional<std::int64_t> column_optional_int64(int index) const;
    std::vector<unsigned char> column_blob(int index) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    Result<void> check(int rc) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
public:
    // ReadOnlyNoLink: read-only, and a link in the database file's place is refused (a
    // database another program keeps).
    enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly, ReadOnlyNoLink };

    Connection() = default;
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    static Result<Connection> open(const std::filesystem::path& path, Mode mode = Mode::ReadWriteCreate);

    bool is_open() const { return db_ != nullptr; }
    // Runs one or more statements separated by semicolons (comments allowed).
    Result<void> exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    // The first column of the first row of a one-value query (NULL and no row give nullopt).
    Result<std::optional<std::string>> query_text(std::string_view sql);
    Result<std::optional<std::int64_t>> query_int64(std::string_view sql);

    bool in_transaction() const;
    std::int64_t last_insert_rowid() const;
    int changes() const;
    void close();

    sqlite3* raw() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// BEGIN (IMMEDIATE by default) ... COMMIT; rolled back when destroyed uncommitted.
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn, bool immediate = true);
    Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

namespace testing {

// Test seam: while a StatementSpy lives, every SQL text handed to Connection::prepare or
// Connection::exec, on any thread, is recorded; a text that begins with a prefix given to
// fail_when() fails with that message instead of running (SQLite's generic error code), and
// the function given to on_statement() sees each text first, on the thread that runs it (so
// a test can hold a statement back). One spy at a time.
class StatementSpy {
public:
    StatementSpy();
    ~StatementSpy();
    StatementSpy(const StatementSpy&) = delete;
    StatementSpy& operator=(const StatementSpy&) = delete;

    std::size_t count() const;
    std::vector<std::string> texts() const;
    std::size_t count_starting_with(std::string_view prefix) const;
    void fail_when(std::string prefix, std::string message);
    void on_statement(std::function<void(std::string_view sql)> fn);
    void clear();

    // Called by the wrapper: records the text; the injected failure's message, if any.
    std::optional<std::string> record(std::string_view sql);
    std::shared_ptr<std::function<void(std::string_view)>> statement_hook() const;

private:
    mutable std::mutex mu_;
    std::vector<std::string> texts_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::shared_ptr<std::function<void(std::string_view)>> hook_;
};

}  // namespace testing

}  // namespace utils::sqlite
