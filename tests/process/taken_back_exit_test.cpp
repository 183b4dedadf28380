// The end of a game that this run did not start: taken back from the process file at the start,
// it has no exit watcher, so the periodic check that finds it gone hands it to the exit handling
// (play time, sync packs' write-back, session record, exit event), once, without an exit status.
// And a game of this run, which its exit watcher and the check can both see end, is handled once.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>

#include "process_fixture.hpp"
#include "utils/log_archive.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace la = utils::log_archive;
using process_test::ProcessFixture;
using process_test::wait_until;
using state::EventType;

nlohmann::json session_json(const fs::path& p) { return nlohmann::json::parse(state_test::read_file(p)); }

// A game of an earlier run: a shell in its own process group in the instance folder, waiting for
// the file "go" there; it writes a crash report first when asked.
pid_t spawn_waiting_game(const fs::path& instance, bool crash) {
    const std::string script = std::string(crash ? "mkdir -p crash-reports; echo 'The game crashed' > crash-reports/crash-1.txt; " : "") +
                               "while [ ! -f go ]; do sleep 0.02; done";
    return process_test::spawn_group_leader({"/bin/sh", "-c", script}, instance);
}

struct Counts {
    std::atomic<int> write_backs{0};
};

// Services that count the sync packs' write-backs.
std::shared_ptr<Counts> count_write_backs(ProcessFixture& f) {
    auto counts = std::make_shared<Counts>();
    auto services = f.services();
    services.sync_write_back = [counts](const base::Uuid&) { ++counts->write_backs; };
    f.manager->set_services(services);
    return counts;
}

// The record of the game `pid` as an earlier run saved it in the process file, started 30 s
// before the process (still the same game), with its log session, which has its end when
// `ended` (that run handled the exit).
state::ProcessMetadata earlier_runs_record(ProcessFixture& f, pid_t pid, bool ended) {
    state::ProcessMetadata m;
    m.id = base::Uuid::new_v4();
    m.profile_id = f.profile_id;
    m.start_time = utils::Instant::now();
    m.start_time.seconds -= 30;
    m.state = state::ProcessState::running();
    m.pid = static_cast<std::uint32_t>(pid);
    // Known by its own identity, as the run that started it recorded it (once its exec has
    // shown its command line).
    EXPECT_TRUE(wait_until([&] {
        auto views = state::query_os_processes({m.pid});
        if (views.count(m.pid)) m.identity = state::identity_of(views[m.pid]);
        return m.identity.has_value();
    }));
    m.profile_name = "Test Pack";
    m.log_session_id = "2026-01-02_03-04-05_Test_Pack_" + m.id.to_string().substr(0, 8);
    la::SessionRecord record;
    record.session_id = *m.log_session_id;
    record.process_id = m.id;
    record.profile_id = f.profile_id;
    record.start_time = "2026-01-02T03:04:05+00:00";
    if (ended) {
        record.end_time = "2026-01-02T03:09:05+00:00";
        record.exit_code = 0;
        record.success = true;
    }
    const fs::path session = f.dir / "logs" / "game" / *m.log_session_id;
    fs::create_directories(session);
    EXPECT_TRUE(la::write_session_record(session, record));
    state_test::write_file(f.dir / "processes.json", state::processes_to_text({m}));
    return m;
}

TEST(TakenBackGame, ItsEndIsHandledAsAnExitOnceTable) {
    struct Case {
        const char* name;
        bool crash;             // the game writes a crash report while it runs
        bool stopped;           // ended by the stop command instead of by itself
        bool success;
    };
    const std::vector<Case> cases = {
        {"ends by itself", false, false, true},
        {"writes a crash report, then ends", true, false, false},
        {"stopped from the window", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessFixture f;
        const auto counts = count_write_backs(f);

        const fs::path instance = f.dir / "inst";
        const pid_t pid = spawn_waiting_game(instance, c.crash);
        ASSERT_GT(pid, 0);
        if (c.crash) ASSERT_TRUE(wait_until([&] { return fs::exists(instance / "crash-reports" / "crash-1.txt"); }));

        const state::ProcessMetadata m = earlier_runs_record(f, pid, false);
        const fs::path session = f.dir / "logs" / "game" / *m.log_session_id;

        ASSERT_TRUE(f.manager->on_state_ready(nullptr));
        ASSERT_TRUE(f.manager->get_process_metadata(m.id)) << "the game was not taken back";

        if (c.stopped) ASSERT_TRUE(f.manager->stop_process(m.id));
        else state_test::write_file(instance / "go", "1");
        // The periodic task runs beside these cycles: whichever sees the end first handles it.
        ASSERT_TRUE(wait_until([&] {
            f.manager->run_process_check_cycle();
            return f.wait_exit(m.id, std::chrono::seconds(0));
        }));
        const auto elapsed = utils::Instant::now().seconds - m.start_time.seconds;
        // Further cycles find nothing more to do.
        f.manager->run_process_check_cycle();
        f.manager->run_process_check_cycle();

        const auto exited = f.events_of(EventType::MinecraftProcessExited);
        ASSERT_EQ(exited.size(), 1u);
        EXPECT_EQ(exited[0].target_id, m.id);
        const auto payload = nlohmann::json::parse(exited[0].message);
        EXPECT_EQ(payload["profile_id"], f.profile_id.to_string());
        EXPECT_EQ(payload["success"], c.success);
        EXPECT_TRUE(payload["exit_code"].is_null());
        EXPECT_EQ(payload["process_metadata"]["log_session_id"], *m.log_session_id);
        EXPECT_EQ(payload["process_metadata"]["state"], c.stopped ? "Stopping" : "Running");
        if (c.crash) {
            EXPECT_EQ(payload["crash_report_content"], "The game crashed\n");
            EXPECT_EQ(exited[0].error, "Process exited with code -1. Intentionally stopped: false");
        } else {
            EXPECT_TRUE(payload["crash_report_content"].is_null());
            EXPECT_FALSE(exited[0].error);
        }

        const auto done = session_json(session / "session.json");
        ASSERT_EQ(f.rec->playtime.size(), 1u);
        EXPECT_EQ(f.rec->playtime[0].first, f.profile_id);
        EXPECT_GE(f.rec->playtime[0].second, 30u);
        EXPECT_LE(static_cast<std::int64_t>(f.rec->playtime[0].second), elapsed);
        EXPECT_EQ(counts->write_backs.load(), 1);
        EXPECT_TRUE(done["end_time"].get<std::string>().ends_with("+00:00"));
        EXPECT_EQ(done["success"], c.success);
        EXPECT_FALSE(done.contains("exit_code"));
        EXPECT_FALSE(f.manager->get_process_metadata(m.id));
        EXPECT_TRUE(session_json(f.dir / "processes.json").empty());
        EXPECT_FALSE(f.manager->has_crash_report_watcher(m.id));
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// A record whose session has its end: an earlier run handled the game's exit but died before it
// could forget it, and the pid is alive again (another Java, or the game that run took for gone).
// The start does not take it back: its end would count a second time, and Stop would end the
// process. The record leaves the file; the process is left alone.
TEST(TakenBackGame, ARecordWhoseSessionEndedIsNotTakenBack) {
    ProcessFixture f;
    const auto counts = count_write_backs(f);
    const fs::path instance = f.dir / "inst";
    const pid_t pid = spawn_waiting_game(instance, false);
    ASSERT_GT(pid, 0);
    const state::ProcessMetadata m = earlier_runs_record(f, pid, true);
    const fs::path session = f.dir / "logs" / "game" / *m.log_session_id;
    const std::string session_before = state_test::read_file(session / "session.json");

    ASSERT_TRUE(f.manager->on_state_ready(nullptr));
    EXPECT_FALSE(f.manager->get_process_metadata(m.id));
    EXPECT_FALSE(f.manager->has_crash_report_watcher(m.id));
    EXPECT_TRUE(session_json(f.dir / "processes.json").empty());
    EXPECT_TRUE(process_test::pid_running(pid));

    state_test::write_file(instance / "go", "1");
    ASSERT_TRUE(wait_until([&] { return !process_test::pid_running(pid); }));
    f.manager->run_process_check_cycle();
    EXPECT_TRUE(f.events_of(EventType::MinecraftProcessExited).empty());
    EXPECT_TRUE(f.rec->playtime.empty());
    EXPECT_EQ(counts->write_backs.load(), 0);
    EXPECT_EQ(state_test::read_file(session / "session.json"), session_before);
    ::waitpid(pid, nullptr, 0);
}

// A game of this run ends: its exit watcher is inside the exit handling when the periodic check
// finds the pid gone. The check leaves the game to its watcher, so the exit is handled once.
TEST(TakenBackGame, AGameOfThisRunIsLeftToItsExitWatcher) {
    ProcessFixture f;
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool inside = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    auto counts = std::make_shared<Counts>();
    auto services = f.services();
    services.sync_write_back = [counts](const base::Uuid&) { ++counts->write_backs; };
    // The first play time the exit handling adds waits for the test: the watcher is then
    // between the game's end and the removal of its entry.
    services.add_playtime = [rec = f.rec, gate](const base::Uuid& id, const base::Uuid&,
                                                std::uint64_t seconds) -> Result<bool> {
        {
            std::unique_lock lock(gate->mu);
            const bool first = !gate->inside;
            gate->inside = true;
            gate->cv.notify_all();
            if (first) gate->cv.wait(lock, [&] { return gate->open; });
        }
        std::lock_guard lock(rec->mu);
        rec->playtime.emplace_back(id, seconds);
        return true;
    };
    f.manager->set_services(services);

    auto started = f.manager->start_process(f.shell_game(f.wait_for_go() + "exit 0"));
    ASSERT_TRUE(started) << started.error().message();
    const base::Uuid id = *started;
    {
        std::unique_lock write(f.manager->processes()->mutex);
        f.manager->processes()->map.at(id).metadata.start_time.seconds -= 5;
    }
    f.go();
    {
        std::unique_lock lock(gate->mu);
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->inside; }));
    }
    // The watcher has reaped the game: the check sees it gone.
    f.manager->run_process_check_cycle();
    EXPECT_TRUE(f.manager->get_process_metadata(id)) << "the check took the entry from its exit watcher";
    {
        std::lock_guard lock(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(f.wait_exit(id));
    f.manager->run_process_check_cycle();

    ASSERT_EQ(f.rec->playtime.size(), 1u);
    EXPECT_GE(f.rec->playtime[0].second, 5u);
    EXPECT_EQ(counts->write_backs.load(), 1);
    const auto exited = f.events_of(EventType::MinecraftProcessExited);
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(exited[0].message)["exit_code"], 0);
    EXPECT_FALSE(f.manager->get_process_metadata(id));
}

}  // namespace
