// Crash reports, the periodic check, metrics, queries, the log cursor and the log windows.

#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "commands/process_command.hpp"
#include "desktop/windows.hpp"
#include "fakes/recording_app_handle.hpp"
#include "process_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using process_test::ProcessFixture;
using process_test::wait_until;
using state::EventType;
namespace pc = commands::process_command;
namespace pw = desktop::windows;

using process_test::set_mtime;

// ---- crash reports ----------------------------------------------------------------------------

TEST(CrashWatcher, OnlyCrashReportsCreatedDirectlyInTheFolderCount) {
    // The capture has to exist before the watcher starts, because the test reads the watcher's log
    // lines from it.
    state_test::ScopedCapture capture;
    ProcessFixture f;
    const fs::path folder = f.dir / "inst" / "crash-reports";
    const auto id = base::Uuid::new_v4();
    ASSERT_TRUE(f.manager->start_crash_report_watcher(id, folder));  // creates the folder
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(capture->has("Created directory"));

    // This file is written outside and then renamed into the folder. A move is not a creation, so
    // it must not count even though its name fits.
    state_test::write_file(f.dir / "elsewhere" / "crash-moved.txt", "m");
    fs::rename(f.dir / "elsewhere" / "crash-moved.txt", folder / "crash-moved.txt");  // moved in
    fs::create_directories(folder / "sub");
    state_test::write_file(folder / "sub" / "crash-deep.txt", "d");                  // in a sub-folder
    state_test::write_file(folder / "crash-other.log", "o");                         // another ending
    fs::create_directories(folder / "crash-dir.txt");                                // a folder
    // The file that counts is made last. A notice for one of the decoys before it would therefore
    // be queued ahead of this one and be received first.
    state_test::write_file(folder / "crash-2024-01-01.txt", "c");                    // the one that counts
    ASSERT_TRUE(wait_until([&] { return capture->has("crash-2024-01-01.txt"); }));
    // The watcher logs before it sends: wait for the notice itself.
    const auto notice = f.manager->crash_report_tx().recv_for(std::chrono::seconds(5));
    // The receive has a time limit, so a notice that is not sent fails the test instead of
    // blocking it.
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->path, folder / "crash-2024-01-01.txt");
    EXPECT_FALSE(f.manager->crash_report_tx().try_recv());
    EXPECT_EQ(capture->count("Crash report file created"), 1);

    // A second start replaces the first; stopping twice only warns the second time.
    ASSERT_TRUE(f.manager->start_crash_report_watcher(id, folder));
    // One stop must be enough although the watcher was started twice, which shows that the second
    // start did not leave the first one registered beside it.
    f.manager->stop_crash_report_watcher(id);
    f.manager->stop_crash_report_watcher(id);
    EXPECT_TRUE(capture->has("No active crash report watcher found to stop for process " + id.to_string()));
    // A file where the folder should be.
    state_test::write_file(f.dir / "file", "x");
    auto refused = f.manager->start_crash_report_watcher(id, f.dir / "file");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("is not a directory"), std::string::npos);
}

TEST(FetchCrashReport, Table) {
    // A fixed base time lets the rows place their start times exactly before, at or after the
    // files' times.
    const std::int64_t t0 = 1'700'000'000;
    struct Case {
        const char* name;
        bool with_process;
        std::optional<std::string> start;
        nlohmann::json expected;
        std::size_t events;
    };
    // The start time filters the reports: t0 + 500 lies after both and leaves none, while t0 + 100
    // equals the time of crash-b and still lets it through. "yesterday" cannot be parsed and is
    // treated as if no start had been given.
    const std::vector<Case> cases = {
        {"newest by mtime, no process: no event", false, std::nullopt, "newest", 0},
        {"start after every mtime: null", true, utils::to_rfc3339({t0 + 500, 0}), nullptr, 0},
        {"start equal to an mtime counts", true, utils::to_rfc3339({t0 + 100, 0}), "newest", 2},
        {"unreadable start counts as none", true, "yesterday", "newest", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessFixture f;
        const fs::path folder = f.dir / "inst" / "crash-reports";
        state_test::write_file(folder / "crash-a.txt", "older");
        state_test::write_file(folder / "crash-b.txt", "newest");
        state_test::write_file(folder / "other.txt", "not a report");
        // Writing a file sets its time to the present, so the times are set afterwards. other.txt
        // gets the newest one, which shows that the name is checked before the age.
        set_mtime(folder / "crash-a.txt", t0);
        set_mtime(folder / "crash-b.txt", t0 + 100);
        set_mtime(folder / "other.txt", t0 + 200);
        const auto process_id = base::Uuid::new_v4();
        nlohmann::json args = {{"profileId", f.profile_id.to_string()}};
        // Optional arguments are left out of the JSON altogether when a row does not use them,
        // rather than sent as null.
        if (c.with_process) args["processId"] = process_id.to_string();
        if (c.start) args["processStartTime"] = *c.start;
        auto answer = pc::fetch_crash_report_with(*f.manager, args);
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(*answer, c.expected);
        std::vector<state::EventPayload> events;
        {
            // The events are copied under the recorder's lock, so the checks below work on a list
            // that other threads cannot change.
            std::lock_guard lock(f.rec->mu);
            events = f.rec->events;
        }
        ASSERT_EQ(events.size(), c.events);
        if (c.events == 2) {
            EXPECT_EQ(events[0].event_type, EventType::CrashReportContentAvailable);
            // The message is compared as text, so the expected value is built with ordered_json:
            // process_id has to come before content.
            EXPECT_EQ(events[0].message, nlohmann::ordered_json({{"process_id", process_id.to_string()}, {"content", "newest"}}).dump());
            EXPECT_EQ(events[1].event_type, EventType::MinecraftOutput);
            EXPECT_EQ(events[1].message, "[CRASH REPORT - crash-b.txt]:\nnewest");
            EXPECT_EQ(events[1].target_id, process_id);
            // With a process id given, the text is also kept for that process, which is how the
            // exit event can carry it later.
            EXPECT_EQ(f.manager->crash_report_content(process_id), "newest");
        }
    }
}

TEST(FetchCrashReport, StoredTextTravelsWithTheExitEvent) {
    ProcessFixture f;
    state_test::write_file(f.dir / "inst" / "crash-reports" / "crash-x.txt", "boom");
    auto started = f.manager->start_process(f.shell_game(f.wait_for_go() + "exit 1"));
    ASSERT_TRUE(started);
    // The game is still waiting for go() here, so the report is stored before the exit handling
    // looks for it.
    ASSERT_TRUE(pc::fetch_crash_report_with(*f.manager, {{"profileId", f.profile_id.to_string()},
                                                         {"processId", started->to_string()}}));
    f.go();
    ASSERT_TRUE(f.wait_exit(*started));
    const auto exited = f.events_of(EventType::MinecraftProcessExited);
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(exited[0].message)["crash_report_content"], "boom");
    // The stored text is dropped once the exit has been handled, so it does not pile up for games
    // that are gone.
    EXPECT_FALSE(f.manager->crash_report_content(*started));
}

// ---- periodic check and metrics ---------------------------------------------------------------

state::ProcessMetadata record(std::uint32_t pid, utils::Instant start, base::Uuid profile) {
    // The record has no identity, which leaves the pid and the start time to tell the process by.
    // A test that needs an identity sets it afterwards.
    state::ProcessMetadata m;
    m.id = base::Uuid::new_v4();
    m.profile_id = profile;
    m.start_time = start;
    m.state = state::ProcessState::running();
    m.pid = pid;
    return m;
}

TEST(PeriodicCheck, OneCycle) {
    ProcessFixture f;
    // A live game without watcher.
    pid_t live = ::fork();
    // execl does not return when it succeeds, so _exit is reached when the program could not be
    // started. Without it the child would carry on running the tests.
    if (live == 0) {
        ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    // A pid that is gone.
    pid_t dead = ::fork();
    // The waitpid that follows matters: an unreaped child would remain as a zombie, and its pid
    // would still exist.
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    auto live_entry = record(static_cast<std::uint32_t>(live), utils::Instant::now(), f.profile_id);
    // Known by its identity once it runs the program.
    ASSERT_TRUE(wait_until([&] {
        // Between fork and exec the child still looks like the test program. An identity taken
        // then would not match the sleep later, so the loop waits for the new name first.
        auto views = state::query_os_processes({live_entry.pid});
        if (!views.count(live_entry.pid) || views[live_entry.pid].name != "sleep") return false;
        live_entry.identity = state::identity_of(views[live_entry.pid]);
        return live_entry.identity.has_value();
    }));
    const auto dead_entry = record(static_cast<std::uint32_t>(dead), utils::Instant::now(), f.profile_id);
    // Our own pid, recorded as started far away from its real start: replaced by another program.
    const auto replaced_entry =
        record(static_cast<std::uint32_t>(::getpid()), utils::Instant{utils::Instant::now().seconds - 100'000, 0}, f.profile_id);
    {
        std::unique_lock write(f.manager->processes()->mutex);
        // The three entries go in under one lock, so the periodic task cannot see a half-filled
        // table.
        for (const auto& m : {live_entry, dead_entry, replaced_entry}) f.manager->processes()->map.emplace(m.id, state::Process{m});
    }
    const auto orphan = base::Uuid::new_v4();
    // This watcher belongs to an id that has no entry in the table, so the cycle is expected to
    // stop it.
    ASSERT_TRUE(f.manager->start_crash_report_watcher(orphan, f.dir / "orphan"));

    // One cycle has to do four things: drop the dead and the replaced entry, save what is left,
    // give the live game the crash report watcher it lacks, and stop the orphaned watcher.
    f.manager->run_process_check_cycle();

    const auto left = f.manager->list_processes();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, live_entry.id);
    const auto saved = nlohmann::json::parse(state_test::read_file(f.dir / "processes.json"));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["id"], live_entry.id.to_string());
    EXPECT_TRUE(f.manager->has_crash_report_watcher(live_entry.id));
    EXPECT_FALSE(f.manager->has_crash_report_watcher(orphan));

    // Metrics of the running game.
    state::MetricsCollector collector;
    // Each cycle sends one event for the one running entry, so two cycles make two events. The
    // second is examined, as it has an earlier sample before it.
    collector.run_cycle(*f.manager->processes(), f.manager->services().emit);
    collector.run_cycle(*f.manager->processes(), f.manager->services().emit);
    const auto metrics = f.events_of(EventType::ProcessMetricsUpdate);
    ASSERT_EQ(metrics.size(), 2u);
    const auto sample = nlohmann::json::parse(metrics[1].message);
    EXPECT_EQ(sample["process_id"], live_entry.id.to_string());
    EXPECT_GT(sample["memory_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_GE(sample["cpu_percent"].get<double>(), 0.0);
    EXPECT_LE(sample["cpu_percent"].get<double>(), 100.0);
    EXPECT_TRUE(sample["timestamp"].get<std::string>().ends_with("Z"));

    // Entries that are not Running get no metrics.
    {
        std::unique_lock write(f.manager->processes()->mutex);
        // The process itself is still alive, so the missing third event below can come from
        // nothing but the changed state.
        f.manager->processes()->map.at(live_entry.id).metadata.state = state::ProcessState::stopping();
    }
    collector.run_cycle(*f.manager->processes(), f.manager->services().emit);
    EXPECT_EQ(f.events_of(EventType::ProcessMetricsUpdate).size(), 2u);

    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
}

TEST(Queries, UnknownIdsAnswerNullOrEmpty) {
    ProcessFixture f;
    auto m = record(1, utils::Instant::now(), f.profile_id);
    // An identity is set on purpose: without one, its absence from the answers would prove
    // nothing.
    m.identity = state::ProcessIdentity{"boot", 7, 3, std::string(64, 'a')};
    {
        std::unique_lock write(f.manager->processes()->mutex);
        f.manager->processes()->map.emplace(m.id, state::Process{m});
    }
    // A single lookup answers null for an unknown process, while the lookup by profile answers an
    // empty list. Neither is an error.
    EXPECT_TRUE(pc::get_process_with(*f.manager, {{"processId", base::Uuid::new_v4().to_string()}})->is_null());
    EXPECT_EQ(commands::answer_text(*pc::get_processes_by_profile_with(*f.manager, {{"profileId", base::Uuid::new_v4().to_string()}})),
              "[]");
    const auto one = commands::answer_text(*pc::get_process_with(*f.manager, {{"processId", m.id.to_string()}}));
    EXPECT_EQ(nlohmann::json::parse(one)["pid"], 1);
    // The identity (a digest of arguments that hold the session's token) never reaches a page.
    EXPECT_FALSE(nlohmann::json::parse(one).contains("identity"));
    // The list is a separate command from the single lookup, so it is checked for the identity as
    // well.
    const auto all = nlohmann::json::parse(commands::answer_text(*pc::get_processes_with(*f.manager)));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].contains("identity"));
}

// ---- log cursor -----------------------------------------------------------------------------

TEST(LogCursor, Table) {
    state_test::TempDir dir;
    const fs::path root = dir.path();
    // 24,576 lines of 128 bytes: 3,145,728 bytes.
    std::string big;
    // Each line is its own index padded to 127 digits plus the line break. All lines differ, so a
    // slice taken from the wrong offset cannot match by accident.
    for (int i = 0; i < 24576; ++i) big += fmt::format("{:0127d}\n", i);
    ASSERT_EQ(big.size(), 3'145'728u);
    state_test::write_file(root / "big" / "tdx-process.log", big);
    state_test::write_file(root / "long" / "tdx-process.log", std::string(1000, 'L'));
    // The two complete lines take 8 bytes and the unfinished "thr" brings the file to 11, which is
    // where the cursors 8 and 11 in the table come from.
    state_test::write_file(root / "partial" / "tdx-process.log", "one\ntwo\nthr");

    struct Case {
        const char* name;
        std::string session;
        std::uint64_t cursor;
        std::optional<std::uint64_t> max;
        bool follow;
        std::uint64_t want_cursor;
        std::string want_output;  // "" or an exact text
        std::size_t want_size;
        bool new_file;
    };
    // Following starts 1 MiB before the end: 3,145,728 - 1,048,576 = 2,097,152. This is a line
    // start here (16,384 × 128), yet the first line is still skipped, so the output begins 128
    // bytes later while the cursor counts from the tail itself.
    const std::uint64_t tail = 2'097'152;
    // A read is held between 1 byte and 512 KiB: a maximum of 0 moves the cursor from 5 to 6, and
    // 10,000,000 moves it from 1 to 524,289. A cursor beyond the end means that the log was
    // replaced, so new_file is set and reading starts over. A missing log is no error and puts the
    // cursor back to 0.
    const std::vector<Case> cases = {
        {"follow from 0: tail, first partial line skipped", "big", 0, std::nullopt, true, tail + 524'288,
         big.substr(tail + 128, 524'288 - 128), 524'288 - 128, false},
        {"no follow: first 512 KiB", "big", 0, std::nullopt, false, 524'288, big.substr(0, 524'288), 524'288, false},
        {"cursor past the end, follow: from the tail", "big", 9'999'999, std::nullopt, true, tail + 524'288, "",
         524'288 - 128, true},
        {"cursor past the end, no follow: from the start", "big", 9'999'999, std::nullopt, false, 524'288, "", 524'288, true},
        {"maxBytes 0 reads one byte", "big", 5, 0, false, 6, big.substr(5, 1), 1, false},
        {"maxBytes above the limit is capped", "big", 1, 10'000'000, false, 1 + 524'288, "", 524'288, false},
        {"a line longer than the limit comes in pieces", "long", 0, 100, true, 100, std::string(100, 'L'), 100, false},
        {"last line without feed waits", "partial", 0, std::nullopt, true, 8, "one\ntwo\n", 8, false},
        {"nothing new after the last feed", "partial", 8, std::nullopt, true, 8, "", 0, false},
        {"cursor at the end", "partial", 11, std::nullopt, false, 11, "", 0, false},
        {"missing session log", "nothing-here", 7, std::nullopt, true, 0, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = state::read_process_log_cursor(root, c.session, c.cursor, c.max, c.follow);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->cursor, c.want_cursor);
        EXPECT_EQ(r->output.size(), c.want_size);
        // Rows with an empty expected text are not compared here, but the size above has already
        // been checked for them.
        if (!c.want_output.empty()) {
            EXPECT_EQ(r->output, c.want_output);
        }
        EXPECT_EQ(r->new_file, c.new_file);
    }
    // The id is used as a folder name below the root. Separators and ".." could lead out of it and
    // an empty id would name the root itself, so these are refused, ".." even in the middle of a
    // name.
    for (const std::string bad : {"..", "a/b", "a\\b", "", "x..y"}) {
        auto r = state::read_process_log_cursor(root, bad, 0, std::nullopt, false);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "Other error: Invalid log session id: " + bad);
    }
}

TEST(LogCursor, TokensAreMaskedInTheAnswerOnly) {
    state_test::TempDir dir;
    // The line ends with a line break, so a following read hands it out at once instead of waiting
    // for the rest.
    const std::string line = "Launching with --accessToken eyJhbGciOiJIUzI1NiJ9.c2VjcmV0.c2lnbmF0dXJl\n";
    state_test::write_file(dir / "s" / "tdx-process.log", line);
    auto answer = pc::get_process_log_cursor_with(dir.path(), {{"sessionId", "s"}, {"cursor", 0}, {"follow", true}});
    ASSERT_TRUE(answer);
    const auto json = nlohmann::json::parse(commands::answer_text(*answer));
    EXPECT_EQ(json["output"].get<std::string>().find("eyJhbGciOiJIUzI1NiJ9"), std::string::npos) << json["output"];
    // The cursor counts the bytes of the file and not those of the masked text. Otherwise the next
    // read would start at the wrong place whenever masking changed the length.
    EXPECT_EQ(json["cursor"], line.size());
    // The ten characters compared are the opening brace, the quoted key and the colon, which fixes
    // cursor as the first key of the answer.
    EXPECT_EQ(commands::answer_text(*answer).substr(0, 10), R"({"cursor":)");
    // Masking happens on the way out, and the file keeps its original text.
    EXPECT_EQ(state_test::read_file(dir / "s" / "tdx-process.log"), line);
}

// ---- windows --------------------------------------------------------------------------------

TEST(LogWindows, GameLogWindowOpensOnceThenComesToTheFront) {
    fakes::RecordingAppHandle app;
    // The space and the ampersand have to be escaped in the address. A bare & would end the value
    // after "a b" and begin another parameter.
    ASSERT_TRUE(pw::open_minecraft_log_window(app, std::string("a b&c")));
    ASSERT_TRUE(pw::open_minecraft_log_window(app, std::nullopt));
    const auto calls = app.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_NE(calls[0].find("minecraft_log_window"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("minecraft-log-window.html?crashedProcess=a%20b%26c"), std::string::npos) << calls[0];
    // The first call created the window. The second opening has to show up among the later calls
    // as a show and a focus, in whichever order.
    const std::vector<std::string> tail(calls.begin() + 1, calls.end());
    EXPECT_NE(std::find(tail.begin(), tail.end(), "show minecraft_log_window"), tail.end());
    EXPECT_NE(std::find(tail.begin(), tail.end(), "set_focus minecraft_log_window"), tail.end());
    const auto st = app.window_state("minecraft_log_window");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->width, 1200);
    EXPECT_EQ(st->height, 800);
    EXPECT_FALSE(st->decorated);
}

TEST(LogWindows, SingleLogWindowAndMainWindow) {
    fakes::RecordingAppHandle app;
    // The window's label contains the instance id, so each instance gets a log window of its own.
    // Both the instance name and the account name hold a space, which must arrive as %20.
    ASSERT_TRUE(pw::open_single_log_window(app, "inst1", "My Pack", "pid1", std::string("Steve X"), 42));
    const auto calls = app.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls[0].find("single_log_window_inst1"), std::string::npos);
    EXPECT_NE(calls[0].find("single-log-window.html?instanceId=inst1&instanceName=My%20Pack&profileId=pid1&accountName=Steve%20X&startTime=42"),
              std::string::npos)
        << calls[0];
    // The configuration can be built without an app, so the title is checked directly. The account
    // name is appended when there is one and leaves no dangling dash when there is none.
    EXPECT_EQ(pw::single_log_window_config("i", "My Pack", "p", std::string("Steve X"), std::nullopt).title,
              "Logs - My Pack - Steve X");
    EXPECT_EQ(pw::single_log_window_config("i", "My Pack", "p", std::nullopt, std::nullopt).title, "Logs - My Pack");
    EXPECT_EQ(pw::minecraft_log_window_config(std::nullopt).title, "Minecraft Logs");
    EXPECT_EQ(pw::minecraft_log_window_config(std::nullopt).url, "minecraft-log-window.html");
    EXPECT_EQ(app.window_state("single_log_window_inst1")->width, 900);
    // The same instance again, now without account and start time: the label decides, so the open
    // window gets the focus.
    ASSERT_TRUE(pw::open_single_log_window(app, "inst1", "My Pack", "pid1", std::nullopt, std::nullopt));
    EXPECT_EQ(app.calls().back(), "set_focus single_log_window_inst1");
    // No main window: nothing to do.
    const auto before = app.calls().size();
    // The call succeeds without a main window, and the unchanged number of recorded calls shows
    // that the app was not asked for anything.
    ASSERT_TRUE(pw::focus_main_window(app));
    EXPECT_EQ(app.calls().size(), before);
}

TEST(LogWindows, AutoOpenFollowsTheSetting) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        ProcessFixture f;
        auto app = std::make_shared<fakes::RecordingAppHandle>();
        f.manager->set_app(app);
        // The setting is changed after the fixture was built and before the call, so the manager
        // has to look at its present value.
        f.config.open_logs_after_starting = on;
        // The id belongs to no process in the table: opening the window does not depend on an
        // entry.
        f.manager->schedule_auto_open_log_window(base::Uuid::new_v4());
        // There is no polling here, so with the setting on the window has to be open when the call
        // returns.
        EXPECT_EQ(app->has_window("minecraft_log_window"), on);
    }
}

}  // namespace
