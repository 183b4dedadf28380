// "Reset database and restart" of a damaged database (its header destroyed, its write-ahead log
// still holding rows), killed at each of its writes (support/crash_cut.hpp), then what follows
// a crash: the next start (which finishes or undoes the cut reset before it opens anything) and,
// while the database is still damaged, the player's Reset again. Every cut ends as the uncut
// run: the newest snapshot is the database, the damaged set is kept whole aside once, and
// neither the reset's record nor its copy of the snapshot stays behind.

#include <gtest/gtest.h>

#include <fstream>

#include "state/db.hpp"
#include "state_test_support.hpp"
#include "support/crash_cut.hpp"
#include "utils/sqlite.hpp"

namespace {
namespace db_reset_cut {

namespace fs = std::filesystem;
using utils::sqlite::Connection;

fs::path meta(const fs::path& root) { return root / "launcher" / "meta"; }
fs::path database(const fs::path& root) { return meta(root) / "app.db"; }
fs::path snapshots(const fs::path& root) { return meta(root) / "backups" / "db"; }
fs::path as_found(const fs::path& root) { return root / "as-found"; }
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// A database in use whose last rows are in its write-ahead log, a snapshot of an earlier state
// beside it, then its header destroyed: the set as a crash that damaged it leaves it.
void lay_out(const fs::path& root) {
    const fs::path path = database(root);
    const fs::path kept = root / "kept";
    fs::create_directories(kept);
    {
        state::db::Db holder;
        ASSERT_TRUE(state::db::open_or_reopen_at(holder, path));
        auto pool = state::db::pool_of(holder);
        {
            auto conn = pool->acquire().value();
            ASSERT_TRUE(conn->exec("INSERT INTO app_meta VALUES ('which', 'snapshot')"));
        }
        ASSERT_TRUE(state::db::vacuum_into(holder, snapshots(root) / "app.db.1699999000.recent"));
        auto conn = pool->acquire().value();
        ASSERT_TRUE(conn->exec("PRAGMA wal_autocheckpoint = 0; PRAGMA wal_checkpoint(TRUNCATE)"));
        ASSERT_TRUE(conn->exec("UPDATE app_meta SET value = 'live' WHERE key = 'which'"));
        for (const char* suffix : {"", "-wal"}) fs::copy_file(path.string() + suffix, kept / (std::string("app.db") + suffix));
    }
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
    for (const char* suffix : {"", "-wal"}) fs::rename(kept / (std::string("app.db") + suffix), path.string() + suffix);
    fs::remove(kept);
    ASSERT_GT(fs::file_size(path.string() + "-wal"), 0u) << "the log holds the last rows";
    state_test::destroy_header(path);
    // As found, to compare what the reset sets aside with (outside the launcher's folder).
    fs::create_directories(as_found(root));
    for (const char* suffix : {"", "-wal"}) fs::copy_file(path.string() + suffix, as_found(root) / (std::string("app.db") + suffix));
}

// A start (the cut reset finished or undone first), then Reset while the database is damaged.
std::optional<std::string> start_then_reset(const fs::path& root) {
    const fs::path path = database(root);
    state::db::finish_interrupted_reset(path);
    if (state::db::examine_database(path).health == state::db::Health::Sound) return std::nullopt;
    auto reset = state::db::reset_database_at(path, nullptr, snapshots(root), kNow);
    if (!reset) return reset.error().message();
    const auto after = state::db::examine_database(path);
    if (after.health != state::db::Health::Sound) return "no sound database after the reset: " + after.why;
    return std::nullopt;
}

std::string which(const fs::path& root) {
    auto conn = Connection::open(database(root), Connection::Mode::ReadOnly);
    if (!conn) return "unreadable: " + conn.error().message();
    auto value = conn->query_text("SELECT value FROM app_meta WHERE key = 'which'");
    return value ? value->value_or("none") : "unreadable: " + value.error().message();
}

// The names in the database's folder, the database's own value, and what is set aside.
std::string described(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(meta(root)))
        if (e.path().filename() != "backups" && !e.path().filename().string().ends_with("-shm"))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out = "app.db holds: " + which(root) + "\n";
    for (const auto& n : names) out += n + "\n";
    return out;
}

crash_cut::Operation reset_operation() {
    crash_cut::Operation op;
    op.name = "database-reset";
    op.prepare = lay_out;
    op.start = [](const fs::path& root) { return crash_cut::Started{[root] { return start_then_reset(root); }, [] {}}; };
    // The snapshot is the player's profile list; the damaged set (checked below) too, under
    // another name.
    op.player_files = {"launcher/meta/backups"};
    op.launcher_folders = {"launcher"};
    op.check = [](const fs::path& root) {
        std::vector<std::string> faults;
        if (which(root) != "snapshot") faults.push_back("app.db is not the snapshot: " + which(root));
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(meta(root))) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("app.db.broken.") && !name.ends_with("-wal") && !name.ends_with("-shm")) aside.push_back(e.path());
        }
        if (aside.size() != 1) faults.push_back("the damaged set is aside " + std::to_string(aside.size()) + " times");
        for (const auto& base : aside)
            for (const char* suffix : {"", "-wal"})
                if (state_test::read_file(base.string() + suffix) != state_test::read_file(as_found(root) / (std::string("app.db") + suffix)))
                    faults.push_back(base.filename().string() + suffix + " is not the damaged app.db" + suffix + " whole");
        for (const char* left : {"app.db.reset", "app.db.restoring"})
            if (fs::exists(meta(root) / left)) faults.push_back(std::string(left) + " stays");
        for (const auto& e : fs::directory_iterator(meta(root)))
            if (e.path().filename().string().starts_with(".app.db.reset")) faults.push_back("the record's temporary stays");
        return faults;
    };
    op.outcome = described;
    return op;
}

TEST(DbResetCut, Child) {
    if (!crash_cut::child_main(reset_operation())) GTEST_SKIP() << "runs only as a child of DbResetCut";
}

TEST(DbResetCut, EveryCutThenAStartEndsAsTheUncutReset) {
    const auto report = crash_cut::run_cuts(reset_operation(), {.child_test = "DbResetCut.Child", .cuts = 40});
    EXPECT_GE(report.writes, 5u) << "the reset's writes were not counted";
    std::size_t killed = 0;
    for (const auto& run : report.runs) killed += run.killed;
    EXPECT_GE(killed + 1, report.runs.size()) << "the cut points must cut";
}

}  // namespace db_reset_cut
}  // namespace
