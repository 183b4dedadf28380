// The process file as the program's own start finds it, when it cannot be trusted whole. A game
// A ended while no launcher ran, half an hour after its start (its last log line); the file
// that holds its record also holds what a disk, an older version or a hand may leave there: a
// torn write, a date that is no date, an exit code past 32 bits, an end in 2100, a sign of life
// from the future, a record naming the launcher's own pid, or pid 1. Whatever the row, the
// start counts A's half hour once, keeps what it cannot read aside beside the file (named in
// the log), and takes back or signals nothing. A process file that cannot be replaced counts A
// once over three starts; a database held by another program when a game exits counts the
// session once when it frees.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "commands/permissions_command.hpp"
#include "config/config.hpp"
#include "fakes/recording_app_handle.hpp"
#include "state/processes/process_state.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "tandel_logging/log.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/instant.hpp"
#include "utils/log_archive.hpp"
#include "utils/sqlite.hpp"
#include "support/program_start.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using FileJson = nlohmann::json;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

constexpr std::int64_t kHalfHour = 1800;
constexpr std::int64_t kIn2100 = 4'102'444'800;

void touch_at(const fs::path& p, std::int64_t seconds) {
    const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ::utimes(p.c_str(), times);
}

// A pid no process has now.
std::uint32_t free_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<std::uint32_t>(pid);
}

std::int64_t ledger_rows(state::State& st) {
    auto pool = state::db::pool_of(st.db);
    if (!pool) return -1;
    auto conn = pool->acquire();
    if (!conn) return -1;
    auto v = (*conn)->query_int64("SELECT count(*) FROM app_meta WHERE key LIKE 'session_playtime:%'");
    return v && *v ? **v : -1;
}

std::vector<fs::path> kept_aside() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(config::root_dir(), ec))
        if (e.path().filename().string().starts_with("processes.json.unreadable-")) out.push_back(e.path());
    return out;
}

class ProcessFileAtStart : public ::testing::Test {
protected:
    std::shared_ptr<state::State> st;
    std::shared_ptr<fakes::RecordingAppHandle> shell;
    base::Uuid profile_id;
    fs::path instance;

    void SetUp() override {
        state::testing::reset_state();
        program_start::clear_root();
    }
    void TearDown() override {
        stop();
        tandel_logging::set_logger(nullptr);
        config::update_custom_game_dir(std::nullopt);
        commands::permissions_command::testing::reset_cache();
        program_start::clear_root();
    }
    void start() { program_start::start(st, shell); }
    void stop() { program_start::stop(st, shell); }
    // A profile with its game folder, made by a start that then ends.
    void make_profile() {
        start();
        ASSERT_FALSE(HasFatalFailure());
        Profile p;
        p.name = "Played";
        p.path = "Played";
        p.game_version = "1.20.1";
        p.loader = ModLoader::Vanilla;
        ASSERT_TRUE(st->profile_manager->create_profile(p));
        profile_id = p.id;
        const auto folder = state::ProfileManager::calculate_instance_path_for_profile(p);
        ASSERT_TRUE(folder);
        instance = *folder;
        fs::create_directories(instance);
        stop();
    }
    // A's record: a game that started an hour ago, its log written for the last time half an
    // hour in, its pid no process's now, its session open.
    state::ProcessMetadata game_a(std::int64_t started) {
        state::ProcessMetadata m;
        m.id = base::Uuid::new_v4();
        m.profile_id = profile_id;
        m.start_time = utils::Instant{started, 0};
        m.state = state::ProcessState::running();
        m.pid = free_pid();
        m.profile_name = "Played";
        m.memory_max_mb = 512;
        m.log_session_id = "2026-01-02_03-04-05_Played_" + m.id.to_string().substr(0, 8);
        utils::log_archive::SessionRecord session;
        session.session_id = *m.log_session_id;
        session.process_id = m.id;
        session.profile_id = profile_id;
        session.start_time = utils::to_rfc3339(m.start_time);
        const fs::path folder = utils::log_archive::archive_root() / *m.log_session_id;
        fs::create_directories(folder);
        EXPECT_TRUE(utils::log_archive::write_session_record(folder, session));
        state_test::write_file(instance / "logs" / "latest.log", "[12:30:00] [Render thread/INFO]: Stopping!\n");
        touch_at(instance / "logs" / "latest.log", started + kHalfHour);
        return m;
    }
    // After a start: A counted once, exactly its half hour, in the database and in memory; its
    // session ended; nothing of it in the table.
    void expect_a_counted_once(const state::ProcessMetadata& a, const std::shared_ptr<fs_fixture::LogCapture>& log) {
        EXPECT_EQ(program_start::stored_playtime(*st, profile_id), kHalfHour);
        EXPECT_EQ(st->profile_manager->get_profile(profile_id)->playtime_seconds, static_cast<std::uint64_t>(kHalfHour));
        EXPECT_EQ(log->matching("s of playtime to profile " + profile_id.to_string()).size(), 1u);
        EXPECT_TRUE(st->process_manager->list_processes().empty()) << "a record was taken back as a running game";
        const auto session = utils::log_archive::read_session_record(utils::log_archive::archive_root() / *a.log_session_id);
        ASSERT_TRUE(session);
        EXPECT_TRUE(session->end_time);
    }
};

// The own identity of a live process, as a record that names it exactly would hold it.
std::optional<state::ProcessIdentity> live_identity(std::uint32_t pid) {
    auto views = state::query_os_processes({pid});
    if (!views.count(pid)) return std::nullopt;
    return state::identity_of(views[pid]);
}

TEST_F(ProcessFileAtStart, WhateverElseTheFileHoldsAIsCountedOnceAndTheUnreadableKeptAsideTable) {
    struct Row {
        const char* name;
        // The file's text around A's record (which the row may change).
        std::function<std::string(state::ProcessMetadata& a, const state::ProcessMetadata& b)> file;
        // What is kept aside, as it stood in the file; empty: nothing.
        std::function<std::string(const state::ProcessMetadata& b)> aside = {};
    };
    const auto b_with_end = [](const state::ProcessMetadata& b, FileJson ended) {
        FileJson value = FileJson::parse(jr::to_text(b, true));
        value["ended"] = std::move(ended);
        return value.dump(2);
    };
    const std::vector<Row> rows = {
        {"a torn file: the second record cut short",
         [](state::ProcessMetadata& a, const state::ProcessMetadata& b) {
             const std::string second = jr::to_text(b, true);
             return "[\n" + jr::to_text(a, true) + ",\n" + second.substr(0, second.size() / 2);
         },
         [](const state::ProcessMetadata& b) {
             const std::string second = jr::to_text(b, true);
             return second.substr(0, second.size() / 2) + "\n";
         }},
        {"an end time that is no date",
         [&](state::ProcessMetadata& a, const state::ProcessMetadata& b) {
             return "[" + jr::to_text(a, true) + ",\n" + b_with_end(b, {{"end_time", "yesterday"}, {"exit_code", 0}, {"success", true}}) + "]";
         },
         [&](const state::ProcessMetadata& b) {
             return b_with_end(b, {{"end_time", "yesterday"}, {"exit_code", 0}, {"success", true}}) + "\n";
         }},
        {"an exit code past 32 bits",
         [&](state::ProcessMetadata& a, const state::ProcessMetadata& b) {
             return "[" + jr::to_text(a, true) + ",\n" +
                    b_with_end(b, {{"end_time", "2026-01-02T03:30:00Z"}, {"exit_code", 4294967296LL}, {"success", false}}) + "]";
         },
         [&](const state::ProcessMetadata& b) {
             return b_with_end(b, {{"end_time", "2026-01-02T03:30:00Z"}, {"exit_code", 4294967296LL}, {"success", false}}) + "\n";
         }},
        {"an end in 2100",
         [](state::ProcessMetadata& a, const state::ProcessMetadata&) {
             a.ended = state::ProcessEnd{utils::Instant{kIn2100, 0}, 0, true};
             return state::processes_to_text({a});
         }},
        {"a sign of life from the future",
         [](state::ProcessMetadata& a, const state::ProcessMetadata&) {
             a.last_seen_alive = utils::Instant{utils::Instant::now().seconds + 86'400, 0};
             return state::processes_to_text({a});
         }},
        {"the launcher's own pid, known exactly",
         [](state::ProcessMetadata& a, const state::ProcessMetadata&) {
             a.pid = static_cast<std::uint32_t>(::getpid());
             a.identity = live_identity(a.pid);
             return state::processes_to_text({a});
         }},
        {"pid 1, known exactly",
         [](state::ProcessMetadata& a, const state::ProcessMetadata&) {
             a.pid = 1;
             a.identity = live_identity(1);
             return state::processes_to_text({a});
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row's own profile, from no play time.
        make_profile();
        ASSERT_FALSE(HasFatalFailure());
        std::error_code ec;
        for (const auto& old : kept_aside()) fs::remove(old, ec);
        const std::int64_t started = utils::Instant::now().seconds - 2 * kHalfHour;
        state::ProcessMetadata a = game_a(started);
        state::ProcessMetadata b = game_a(started);
        b.id = base::Uuid::new_v4();
        // B's own session is not the one A's log speaks of: only A's counts.
        touch_at(instance / "logs" / "latest.log", started + kHalfHour);
        const std::string text = row.file(a, b);
        state_test::write_file(config::root_dir() / "processes.json", text);

        auto log = fs_fixture::LogCapture::install();
        start();
        ASSERT_FALSE(HasFatalFailure());
        expect_a_counted_once(a, log);
        EXPECT_EQ(FileJson::parse(state_test::read_file(config::root_dir() / "processes.json")), FileJson::array());
        const auto aside = kept_aside();
        if (row.aside) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(state_test::read_file(aside[0]), row.aside(b));
            const auto named = log->matching("were kept aside in");
            ASSERT_EQ(named.size(), 1u);
            EXPECT_NE(named[0].message.find(aside[0].string()), std::string::npos) << named[0].message;
        } else {
            EXPECT_TRUE(aside.empty());
        }
        stop();
        tandel_logging::set_logger(nullptr);
    }
}

// "FS_IMMUTABLE_FL" on the file: not even root replaces it. Undone when it goes.
class Unreplaceable {
public:
    explicit Unreplaceable(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
        int on = flags_ | FS_IMMUTABLE_FL;
        ok = ::ioctl(fd_, FS_IOC_SETFLAGS, &on) == 0;
    }
    ~Unreplaceable() { release(); }
    void release() {
        if (ok) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        ok = false;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool ok = false;

private:
    int fd_;
    int flags_ = 0;
};

// The record of A cannot leave a file that cannot be replaced: each start finds it again, and
// counts it no more (the count's ledger row stays until the record has left the disk).
TEST_F(ProcessFileAtStart, AnUnreplaceableFileCountsAOnceOverThreeStarts) {
    make_profile();
    ASSERT_FALSE(HasFatalFailure());
    state::ProcessMetadata a = game_a(utils::Instant::now().seconds - 2 * kHalfHour);
    // No session record: only the count's own ledger tells a later start that it was counted.
    a.log_session_id.reset();
    const fs::path file = config::root_dir() / "processes.json";
    const std::string text = state::processes_to_text({a});
    state_test::write_file(file, text);
    Unreplaceable held(file);
    if (!held.ok) GTEST_SKIP() << "the file system or the user cannot make a file immutable here";
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("start " + std::to_string(n));
        auto log = fs_fixture::LogCapture::install();
        start();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(program_start::stored_playtime(*st, profile_id), kHalfHour);
        EXPECT_EQ(st->profile_manager->get_profile(profile_id)->playtime_seconds, static_cast<std::uint64_t>(kHalfHour));
        EXPECT_EQ(state_test::read_file(file), text);
        EXPECT_EQ(ledger_rows(*st), 1);
        stop();
        tandel_logging::set_logger(nullptr);
    }
    // Once the file can be replaced again, the record leaves it, and its ledger row goes with it.
    held.release();
    start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(program_start::stored_playtime(*st, profile_id), kHalfHour);
    EXPECT_EQ(FileJson::parse(state_test::read_file(file)), FileJson::array());
    EXPECT_EQ(ledger_rows(*st), 0);
}

// Another program holds the launcher's database (a writer's lock) when a game exits: the play
// time cannot be stored. The record stays in the process file with its end; once the database
// frees, the next check stores the session's time, once, and the record leaves the file.
TEST_F(ProcessFileAtStart, ADatabaseHeldAtTheExitCountsTheSessionOnceWhenItFrees) {
    make_profile();
    ASSERT_FALSE(HasFatalFailure());
    start();
    ASSERT_FALSE(HasFatalFailure());
    auto handled = std::make_shared<std::atomic<bool>>(false);
    st->process_manager->set_exit_listener([handled](const base::Uuid&) { handled->store(true); });
    state::StartProcessRequest r;
    r.profile_id = profile_id;
    r.command.program = "/bin/sh";
    r.command.args = {"-c", "while [ ! -e release ]; do sleep 0.02; done"};
    r.command.working_dir = instance;
    r.profile_name = "Played";
    r.memory_max_mb = 512;
    auto id = st->process_manager->start_process(r);
    ASSERT_TRUE(id) << id.error().message();
    {
        // It has played 40 s.
        std::unique_lock write(st->process_manager->processes()->mutex);
        st->process_manager->processes()->map.at(*id).metadata.start_time.seconds -= 40;
    }
    // The launcher's own connections wait 0.3 s for a lock instead of 30 s: the wait is the
    // same, only shorter.
    auto pool = state::db::pool_of(st->db);
    ASSERT_TRUE(pool);
    {
        std::vector<state::db::PooledConnection> all;
        for (int i = 0; i < 8; ++i) {
            auto conn = pool->acquire();
            ASSERT_TRUE(conn) << conn.error().message();
            ASSERT_TRUE((*conn)->exec("PRAGMA busy_timeout = 300"));
            all.push_back(std::move(*conn));
        }
    }
    auto holder = utils::sqlite::Connection::open(config::meta_dir() / "app.db", utils::sqlite::Connection::Mode::ReadWrite);
    ASSERT_TRUE(holder) << holder.error().message();
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE"));

    state_test::write_file(instance / "release", "1");
    ASSERT_TRUE(state_test::eventually([&] { return handled->load(); }, 60s));
    EXPECT_TRUE(st->process_manager->list_processes().empty());
    auto kept = state::processes_from_text(state_test::read_file(config::root_dir() / "processes.json"));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().id, *id);
    ASSERT_TRUE(kept->front().ended);
    const std::int64_t played = kept->front().ended->end_time.seconds - kept->front().start_time.seconds -
                                (kept->front().ended->end_time.nanos < kept->front().start_time.nanos ? 1 : 0);
    EXPECT_GE(played, 40);
    EXPECT_EQ(st->profile_manager->get_profile(profile_id)->playtime_seconds, 0u);

    // It frees.
    ASSERT_TRUE(holder->exec("ROLLBACK"));
    holder->close();
    auto log = fs_fixture::LogCapture::install();
    st->process_manager->run_process_check_cycle();
    st->process_manager->run_process_check_cycle();
    EXPECT_EQ(program_start::stored_playtime(*st, profile_id), played);
    EXPECT_EQ(st->profile_manager->get_profile(profile_id)->playtime_seconds, static_cast<std::uint64_t>(played));
    EXPECT_EQ(log->matching("s of playtime to profile " + profile_id.to_string()).size(), 1u);
    EXPECT_EQ(FileJson::parse(state_test::read_file(config::root_dir() / "processes.json")), FileJson::array());
    EXPECT_EQ(ledger_rows(*st), 0);
}

}  // namespace
