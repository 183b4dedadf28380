/*
 * Wraps a SQLite connection, its prepared statements and its transactions in move-only owners, and
 * turns SQLite's failure codes into Database errors. SQL enters through Connection::exec or
 * Connection::prepare, and both ask watched() first, so a living test spy can record, delay or
 * fail a text before SQLite sees it. A prepared Statement is then bound, stepped and read column
 * by column; Transaction issues its BEGIN, COMMIT and ROLLBACK through exec and so passes the spy
 * too. The spy is process-wide state: a pointer under a mutex, with an atomic flag in front of it.
 */
#include "utils/sqlite.hpp"

#include <sqlite3.h>

#include <atomic>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "base/debug_text.hpp"

namespace utils::sqlite {

namespace {

// Lets watched() return without touching the mutex while no spy lives, which is the normal case.
std::atomic<bool> g_spy_active{false};
// Guards g_spy. It is taken before a spy's own mu_, so code that holds mu_ must not ask for it.
std::mutex g_spy_mu;
testing::StatementSpy* g_spy = nullptr;

// The injected failure for this text while a spy watches; nothing otherwise. The spy's
// function runs outside the lock, since it may hold this thread back.
std::optional<AppError> watched(std::string_view sql) {
    if (!g_spy_active.load(std::memory_order_acquire)) return std::nullopt;
    std::shared_ptr<std::function<void(std::string_view)>> hook;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(g_spy_mu);
        // The spy may have gone between the flag check and the lock, so the pointer is checked
        // again.
        if (!g_spy) return std::nullopt;
        // The shared pointer keeps the function alive once the lock is released, even if
        // on_statement() replaces it or the spy is destroyed meanwhile.
        hook = g_spy->statement_hook();
        failure = g_spy->record(sql);
    }
    if (hook && *hook) (*hook)(sql);
    if (failure) return error_text(SQLITE_ERROR, *failure);
    return std::nullopt;
}

}  // namespace

// The debug text doubles as storage for the code: result_code() parses it back, so its opening
// words and the comma after the number must change in both places together.
AppError error_text(int rc, std::string_view message) {
    std::string msg(message);
    return AppError::wrap(ErrorKind::Database, msg,
                          fmt::format("SqliteError {{ code: {}, message: {} }}", rc, base::debug_quoted(msg)));
}

// An error without a SQLite code gives nullopt, which never equals SQLITE_CORRUPT.
bool is_corruption(const AppError& error) { return result_code(error) == SQLITE_CORRUPT; }

// Recovers the code from the text error_text() wrote: "SqliteError { code: 11, message: ..." gives
// 11. A different kind, payload or prefix, or a number not followed by a comma, gives none.
std::optional<int> result_code(const AppError& error) {
    if (error.kind() != ErrorKind::Database) return std::nullopt;
    const auto* c = std::get_if<error::ComponentError>(&error.payload());
    constexpr std::string_view prefix = "SqliteError { code: ";
    if (!c || !c->debug.starts_with(prefix)) return std::nullopt;
    int code = 0;
    const char* first = c->debug.data() + prefix.size();
    const auto [end, ec] = std::from_chars(first, c->debug.data() + c->debug.size(), code);
    if (ec != std::errc() || end == first || *end != ',') return std::nullopt;
    return code;
}

// The connection's message describes its latest failed call, so this must run before another
// SQLite call on the same handle. Without a handle only the generic text for the code is
// available.
AppError error_of(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return error_text(rc, msg ? msg : sqlite3_errstr(rc));
}

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }

// The statement held so far is finalized before the other's is taken over, or it would leak. The
// connection pointer is only borrowed, so it needs no release.
Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = o.db_;
        stmt_ = o.stmt_;
        o.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Result<void> Statement::check(int rc) const {
    if (rc == SQLITE_OK) return {};
    return Err(error_of(db_, rc));
}

Result<void> Statement::bind(int index, std::int64_t value) { return check(sqlite3_bind_int64(stmt_, index, value)); }
Result<void> Statement::bind(int index, double value) { return check(sqlite3_bind_double(stmt_, index, value)); }
// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may die
// before the statement runs.
Result<void> Statement::bind(int index, std::string_view value) {
    return check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}
Result<void> Statement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind_null(index);
}
Result<void> Statement::bind_blob(int index, const std::vector<unsigned char>& value) {
    return check(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other code is a failure, a busy database included; nothing is retried here.
    return Err(error_of(db_, rc));
}

Result<void> Statement::run() {
    while (true) {
        auto more = step();
        if (!more) return Err(std::move(more).error());
        if (!*more) return {};
    }
}

// The result of sqlite3_reset is dropped because it repeats the failure of the last step, which
// step() has already returned. Clearing the bindings sets the parameters to NULL, so they must be
// bound again before the next run.
Result<void> Statement::reset() {
    sqlite3_reset(stmt_);
    return check(sqlite3_clear_bindings(stmt_));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
    const char* n = sqlite3_column_name(stmt_, index);
    return n ? n : "";
}

// Names are compared byte for byte, case included, and the first of several equal names wins.
std::optional<int> Statement::column_index(std::string_view name) const {
    int n = column_count();
    for (int i = 0; i < n; ++i) {
        const char* c = sqlite3_column_name(stmt_, i);
        if (c && name == c) return i;
    }
    return std::nullopt;
}

bool Statement::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
    // The text is fetched before its length, since fetching may convert the value to UTF-8 and so
    // change the byte count. Using the length keeps NUL bytes inside the text.
    const auto* p = sqlite3_column_text(stmt_, index);
    int n = sqlite3_column_bytes(stmt_, index);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Statement::column_optional_text(int index) const {
    // The type is tested before the value is read, because column_text() gives "" both for NULL
    // and for an empty text.
    if (is_null(index)) return std::nullopt;
    return column_text(index);
}

std::optional<std::int64_t> Statement::column_optional_int64(int index) const {
    if (is_null(index)) return std::nullopt;
    return column_int64(index);
}

std::vector<unsigned char> Statement::column_blob(int index) const {
    // SQLite returns a null pointer for a blob of length zero, so that and NULL both give an empty
    // vector.
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
    int n = sqlite3_column_bytes(stmt_, index);
    return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
}

// ---- Connection ----

Connection::Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        close();
        db_ = o.db_;
        o.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() { close(); }

// Clearing the handle makes a second call harmless. With sqlite3_close_v2 a connection that still
// has unfinalized statements is released only when the last of them is finalized.
void Connection::close() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Result<Connection> Connection::open(const std::filesystem::path& path, Mode mode) {
    // Plain file names only (no URI parsing), one thread at a time per connection.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case Mode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
        case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
        case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
        case Mode::ReadOnlyNoLink: flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW; break;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.string().c_str(), &db, flags, nullptr);
    // A failed open usually still yields a handle. It holds the error message and must be closed,
    // so the error is built first.
    if (rc != SQLITE_OK) {
        AppError e = error_of(db, rc);
        if (db) sqlite3_close_v2(db);
        return Err(std::move(e));
    }
    // Keeps result codes primary, the form that is_corruption() compares with; an extended code
    // would not equal SQLITE_CORRUPT.
    sqlite3_extended_result_codes(db, 0);
    Connection c;
    c.db_ = db;
    return c;
}

Result<void> Connection::exec(std::string_view sql) {
    if (auto injected = watched(sql)) return Err(std::move(*injected));
    // sqlite3_exec needs a terminated string, which a view does not promise.
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return {};
    // SQLite allocates this message, so it is copied before being freed; freeing a null pointer
    // does nothing.
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return Err(error_text(rc, msg));
}

// Only the first statement of the text is compiled; anything after it is ignored, unlike in
// exec().
Result<Statement> Connection::prepare(std::string_view sql) {
    if (auto injected = watched(sql)) return Err(std::move(*injected));
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return Err(error_of(db_, rc));
    }
    return Statement(db_, stmt);
}

// The value is returned as a copy of its own, because the statement is finalized on return. Rows
// after the first are never fetched.
Result<std::optional<std::string>> Connection::query_text(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return Err(std::move(stmt).error());
    auto row = stmt->step();
    if (!row) return Err(std::move(row).error());
    if (!*row) return std::optional<std::string>();
    return stmt->column_optional_text(0);
}

Result<std::optional<std::int64_t>> Connection::query_int64(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return Err(std::move(stmt).error());
    auto row = stmt->step();
    if (!row) return Err(std::move(row).error());
    if (!*row) return std::optional<std::int64_t>();
    return stmt->column_optional_int64(0);
}

// Autocommit is off exactly while a transaction is open, so this also notices when SQLite has
// rolled one back by itself after an error.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn, bool immediate) {
    // IMMEDIATE takes the write lock now, so a competing writer shows up here and not at the first
    // write inside the transaction.
    auto r = conn.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!r) return Err(std::move(r).error());
    return Transaction(&conn);
}

// Does nothing after a successful commit or a move, when conn_ is null, nor when SQLite has
// already ended the transaction. A destructor cannot report a failure, so the result is dropped.
// The connection must outlive this object and stay at its address.
Transaction::~Transaction() {
    if (conn_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
    auto r = conn_->exec("COMMIT");
    if (r) conn_ = nullptr;  // a failed COMMIT leaves the transaction open: the destructor rolls it back
    return r;
}

// ---- testing::StatementSpy ----

namespace testing {

StatementSpy::StatementSpy() {
    std::lock_guard lock(g_spy_mu);
    // The pointer is set before the flag, so a thread that sees the flag finds the spy.
    g_spy = this;
    g_spy_active.store(true, std::memory_order_release);
}

// Taking the lock waits for a thread that is inside record(), so no thread uses the spy once it is
// gone.
StatementSpy::~StatementSpy() {
    std::lock_guard lock(g_spy_mu);
    g_spy_active.store(false, std::memory_order_release);
    g_spy = nullptr;
}

// The text is recorded even when it is going to fail. Prefixes are tried in the order they were
// added, and the first match supplies the message.
std::optional<std::string> StatementSpy::record(std::string_view sql) {
    std::lock_guard lock(mu_);
    texts_.emplace_back(sql);
    for (const auto& [prefix, message] : failures_)
        if (sql.starts_with(prefix)) return message;
    return std::nullopt;
}

std::size_t StatementSpy::count() const {
    std::lock_guard lock(mu_);
    return texts_.size();
}

std::vector<std::string> StatementSpy::texts() const {
    std::lock_guard lock(mu_);
    return texts_;
}

std::size_t StatementSpy::count_starting_with(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& t : texts_)
        if (std::string_view(t).starts_with(prefix)) ++n;
    return n;
}

void StatementSpy::fail_when(std::string prefix, std::string message) {
    std::lock_guard lock(mu_);
    failures_.emplace_back(std::move(prefix), std::move(message));
}

std::shared_ptr<std::function<void(std::string_view)>> StatementSpy::statement_hook() const {
    std::lock_guard lock(mu_);
    return hook_;
}

void StatementSpy::on_statement(std::function<void(std::string_view sql)> fn) {
    std::lock_guard lock(mu_);
    // A new function object replaces the old one instead of changing it, so a call already running
    // on another thread finishes with the function it started with.
    hook_ = std::make_shared<std::function<void(std::string_view)>>(std::move(fn));
}

// Forgets only the recorded texts; the injected failures and the hook stay in force.
void StatementSpy::clear() {
    std::lock_guard lock(mu_);
    texts_.clear();
}

}  // namespace testing

}  // namespace utils::sqlite
