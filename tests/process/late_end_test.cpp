// Games that ended while no launcher ran, ended by the next start: each session ends at the
// game's last sign of life that can be believed (never later than now, never before its start),
// a failed game's resumed handling keeps its crash report, no post-exit hook runs out of its
// time, the ends are handled in the order they happened, a session whose play time cannot be
// stored keeps its record until it is, and many records end in batches.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

#include "process_fixture.hpp"
#include "utils/log_archive.hpp"

namespace {

namespace fs = std::filesystem;
using process_test::ProcessFixture;
using process_test::set_mtime;
using state::EventType;
using LateJson = nlohmann::json;

constexpr std::int64_t kYear2100 = 4'102'444'800;

// The record of a game that started an hour ago in the profile's folder and is gone now.
state::ProcessMetadata gone_game(const ProcessFixture& f, std::int64_t started) {
    state::ProcessMetadata m;
    m.id = base::Uuid::new_v4();
    m.profile_id = f.profile_id;
    m.start_time = utils::Instant{started, 0};
    m.state = state::ProcessState::running();
    m.pid = process_test::gone_pid();
    m.memory_max_mb = 512;
    return m;
}

std::vector<std::uint64_t> played_seconds(const ProcessFixture& f) {
    std::lock_guard lock(f.rec->mu);
    std::vector<std::uint64_t> out;
    for (const auto& [profile, seconds] : f.rec->playtime) out.push_back(seconds);
    return out;
}

// The end a start gives a game it did not see end, row by row: what the game left (its log,
// its options, the last check that saw it, an end recorded by a cut handling) at times that
// lie well before the start, so that taking "now" for the end would show.
TEST(LateEnd, TheSessionEndsAtTheLastSignOfLifeThatCanBeBelievedTable) {
    const std::int64_t now = utils::Instant::now().seconds;
    const std::int64_t start = now - 3600;
    struct Case {
        const char* name;
        std::optional<std::int64_t> log;           // logs/latest.log written then
        std::optional<std::int64_t> options;       // options.txt written then
        std::optional<std::int64_t> last_seen;     // last_seen_alive
        std::optional<std::int64_t> recorded_end;  // ended.end_time
        std::uint64_t played;
    };
    const std::vector<Case> cases = {
        {"its log, half an hour in", start + 1800, {}, {}, {}, 1800},
        {"no log: the last check that saw it", {}, {}, start + 1200, {}, 1200},
        {"no log (a version before logs): the options it saved as it quit", {}, start + 900, {}, {}, 900},
        {"the latest of its log, its options and the check", start + 100, start + 700, start + 400, {}, 700},
        {"a check later than now is none", start + 1800, {}, now + 3600, {}, 1800},
        {"a log written in the future is none", kYear2100, {}, start + 600, {}, 600},
        {"options written in the future are none", start + 300, kYear2100, {}, {}, 300},
        {"an end recorded in 2100 is not believed", start + 1800, {}, {}, kYear2100, 1800},
        {"an end recorded before its start is not believed", start + 1800, {}, {}, start - 100, 1800},
        {"an end recorded within the session stands", start + 1800, {}, {}, start + 1000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessFixture f;
        auto m = gone_game(f, start);
        const fs::path instance = f.dir / "inst";
        if (c.log) {
            state_test::write_file(instance / "logs" / "latest.log", "[12:00:00] [Render thread/INFO]: Stopping!\n");
            set_mtime(instance / "logs" / "latest.log", *c.log);
        }
        if (c.options) {
            state_test::write_file(instance / "options.txt", "fov:0.75\n");
            set_mtime(instance / "options.txt", *c.options);
        }
        if (c.last_seen) m.last_seen_alive = utils::Instant{*c.last_seen, 0};
        if (c.recorded_end) m.ended = state::ProcessEnd{utils::Instant{*c.recorded_end, 0}, 0, true};
        state_test::write_file(f.dir / "processes.json", state::processes_to_text({m}));

        ASSERT_TRUE(f.manager->on_state_ready(nullptr));
        EXPECT_EQ(played_seconds(f), std::vector<std::uint64_t>{c.played});
        EXPECT_TRUE(f.manager->list_processes().empty());
        EXPECT_EQ(LateJson::parse(state_test::read_file(f.dir / "processes.json")), LateJson::array());
    }
}

// A failed game whose handling a kill cut short: the next start goes on with the end recorded
// then, and the crash report the game wrote goes with its exit event, as in the uncut handling.
TEST(LateEnd, AFailedGamesResumedHandlingKeepsItsCrashReport) {
    ProcessFixture f;
    const std::int64_t start = utils::Instant::now().seconds - 600;
    auto m = gone_game(f, start);
    m.ended = state::ProcessEnd{utils::Instant{start + 300, 0}, 1, false};
    state_test::write_file(f.dir / "inst" / "crash-reports" / "crash-2026-01-01_12.00.00-client.txt", "The game crashed\n");
    set_mtime(f.dir / "inst" / "crash-reports" / "crash-2026-01-01_12.00.00-client.txt", start + 299);
    state_test::write_file(f.dir / "processes.json", state::processes_to_text({m}));

    ASSERT_TRUE(f.manager->on_state_ready(nullptr));
    const auto exited = f.events_of(EventType::MinecraftProcessExited);
    ASSERT_EQ(exited.size(), 1u);
    const LateJson payload = LateJson::parse(exited[0].message);
    EXPECT_EQ(payload["success"], false);
    EXPECT_EQ(payload["exit_code"], 1);
    EXPECT_EQ(payload["crash_report_content"], "The game crashed\n");
    EXPECT_EQ(exited[0].error, "Process exited with code 1. Intentionally stopped: false");
    EXPECT_EQ(played_seconds(f), std::vector<std::uint64_t>{300});
}

// A post-exit hook ("shut down after the game", "back up my worlds") belongs to the moment the
// game ends; a game that ended before this start ended long ago: its hook is not run now.
TEST(LateEnd, NoPostExitHookRunsForAGameThatEndedBeforeTheStart) {
    state_test::ScopedCapture log;
    ProcessFixture f;
    const std::int64_t start = utils::Instant::now().seconds - 600;
    auto ended_unseen = gone_game(f, start);
    ended_unseen.post_exit_hook = "/bin/sh -c true";
    auto cut_short = gone_game(f, start);
    cut_short.post_exit_hook = "/bin/sh -c true";
    cut_short.ended = state::ProcessEnd{utils::Instant{start + 60, 0}, 0, true};
    state_test::write_file(f.dir / "processes.json", state::processes_to_text({ended_unseen, cut_short}));

    ASSERT_TRUE(f.manager->on_state_ready(nullptr));
    ASSERT_EQ(f.events_of(EventType::MinecraftProcessExited).size(), 2u);
    EXPECT_EQ(log->count("Not running the post-exit hook of process"), 2);
    EXPECT_FALSE(log->has("Executing post-exit hook"));
    EXPECT_FALSE(log->has("Post-exit hook spawned"));
}

// Three games of three profiles ended while no launcher ran; the file lists them in another
// order than they ended. The start handles them in the order of their ends: what each left (its
// write-back into the sync packs) follows as a launcher that saw the exits would have had it.
TEST(LateEnd, TheEndsAreHandledInTheOrderTheyHappened) {
    ProcessFixture f;
    const std::int64_t start = utils::Instant::now().seconds - 3600;
    const std::vector<std::int64_t> ended_at = {start + 900, start + 300, start + 600};  // file order
    std::vector<state::ProcessMetadata> records;
    for (std::size_t i = 0; i < ended_at.size(); ++i) {
        auto m = gone_game(f, start);
        m.profile_id = base::Uuid::new_v4();
        const fs::path instance = f.dir / ("inst-" + m.profile_id.to_string());
        state_test::write_file(instance / "logs" / "latest.log", "Stopping!\n");
        set_mtime(instance / "logs" / "latest.log", ended_at[i]);
        records.push_back(m);
    }
    auto services = f.services();
    services.instance_path = [dir = f.dir.path()](const base::Uuid& profile) -> Result<fs::path> {
        return dir / ("inst-" + profile.to_string());
    };
    auto written_back = std::make_shared<std::vector<base::Uuid>>();
    auto mu = std::make_shared<std::mutex>();
    services.sync_write_back = [written_back, mu](const base::Uuid& profile) {
        std::lock_guard lock(*mu);
        written_back->push_back(profile);
    };
    f.manager->set_services(services);
    state_test::write_file(f.dir / "processes.json", state::processes_to_text(records));

    ASSERT_TRUE(f.manager->on_state_ready(nullptr));
    EXPECT_EQ(*written_back, (std::vector<base::Uuid>{records[1].profile_id, records[2].profile_id, records[0].profile_id}));
    std::vector<base::Uuid> reported;
    for (const auto& e : f.events_of(EventType::MinecraftProcessExited)) reported.push_back(*e.target_id);
    EXPECT_EQ(reported, (std::vector<base::Uuid>{records[1].id, records[2].id, records[0].id}));
}

// The play time cannot be stored at the game's exit (the database is held by another program):
// the record stays in the process file, with its end, until it is; the next check counts it,
// once, and only then does the record leave the file and its count's ledger row go.
TEST(LateEnd, APlayTimeThatCannotBeStoredKeepsItsRecordUntilItIs) {
    ProcessFixture f;
    auto refuse = std::make_shared<std::atomic<bool>>(true);
    auto counted = std::make_shared<std::vector<std::uint64_t>>();
    auto forgotten = std::make_shared<std::vector<base::Uuid>>();
    auto mu = std::make_shared<std::mutex>();
    auto services = f.services();
    services.add_playtime = [refuse, counted, mu](const base::Uuid&, const base::Uuid&, std::uint64_t seconds) -> Result<bool> {
        if (refuse->load()) return Err(AppError::database("database is locked"));
        std::lock_guard lock(*mu);
        counted->push_back(seconds);
        return true;
    };
    services.forget_playtime = [forgotten, mu](const std::vector<base::Uuid>& ids) {
        std::lock_guard lock(*mu);
        forgotten->insert(forgotten->end(), ids.begin(), ids.end());
    };
    f.manager->set_services(services);

    auto started = f.manager->start_process(f.shell_game(f.wait_for_go() + "exit 0"));
    ASSERT_TRUE(started) << started.error().message();
    {
        std::unique_lock write(f.manager->processes()->mutex);
        f.manager->processes()->map.at(*started).metadata.start_time.seconds -= 40;
    }
    f.go();
    ASSERT_TRUE(f.wait_exit(*started));
    // Out of the table (the window shows no game), still in the file, with its end.
    EXPECT_TRUE(f.manager->list_processes().empty());
    auto kept = state::processes_from_text(state_test::read_file(f.dir / "processes.json"));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().id, *started);
    ASSERT_TRUE(kept->front().ended);
    EXPECT_TRUE(counted->empty());
    EXPECT_TRUE(forgotten->empty());
    // A check while the database is still held changes nothing.
    f.manager->run_process_check_cycle();
    EXPECT_TRUE(counted->empty());
    EXPECT_EQ(state::processes_from_text(state_test::read_file(f.dir / "processes.json"))->size(), 1u);

    // It frees: the next check counts the session once, the record leaves, the ledger row goes.
    refuse->store(false);
    f.manager->run_process_check_cycle();
    f.manager->run_process_check_cycle();
    ASSERT_EQ(counted->size(), 1u);
    EXPECT_GE(counted->front(), 40u);
    EXPECT_LE(counted->front(), 40u + 20u);
    EXPECT_EQ(LateJson::parse(state_test::read_file(f.dir / "processes.json")), LateJson::array());
    EXPECT_EQ(*forgotten, std::vector<base::Uuid>{*started});
}

// Many records of games that ended while no launcher ran (2,001 here; 10,001 were measured):
// one write of the process file marks their ends, then one write per batch of 1,000 takes a
// batch out; each session is counted once.
TEST(LateEnd, ManyRecordsEndInBatchesWithOneWriteEach) {
    state_test::ScopedCapture log;
    ProcessFixture f;
    const std::int64_t start = utils::Instant::now().seconds - 3600;
    state::ProcessMetadata one = gone_game(f, start);
    one.last_seen_alive = utils::Instant{start + 60, 0};
    std::vector<state::ProcessMetadata> records(2'001, one);
    for (auto& r : records) r.id = base::Uuid::new_v4();
    state_test::write_file(f.dir / "processes.json", state::processes_to_text(records));

    ASSERT_TRUE(f.manager->on_state_ready(nullptr));
    EXPECT_EQ(played_seconds(f), std::vector<std::uint64_t>(2'001, 60));
    EXPECT_EQ(log->count("Successfully saved"), 1 + 3);
    EXPECT_EQ(LateJson::parse(state_test::read_file(f.dir / "processes.json")), LateJson::array());
}

}  // namespace
