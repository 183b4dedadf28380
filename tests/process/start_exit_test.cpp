// Starting games (shell scripts as the game), their log session, and the handling of their end.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <regex>

#include <fmt/format.h>

#include "process_fixture.hpp"
#include "utils/bounded_log_writer.hpp"
#include "utils/log_archive.hpp"

namespace {

namespace fs = std::filesystem;
using process_test::ProcessFixture;
using process_test::wait_until;
using state::EventType;

// nlohmann's parse throws on text that is not complete JSON, so a file read in the middle of a
// write ends the caller with an exception instead of giving a half-filled value.
nlohmann::json read_json(const fs::path& p) { return nlohmann::json::parse(state_test::read_file(p)); }

TEST(SessionId, LocalTimeSanitisedNameAndEightIdCharacters) {
    const auto id = base::Uuid::parse("1a2b3c4d-0000-4000-8000-000000000000").value();
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::optional<std::string> name;
        std::string middle;
    };
    for (const auto& c : std::vector<Case>{{"My/Pack: One", "MyPack One"}, {std::nullopt, "session"}, {"??", "session"},
                                           {"...", "session"}}) {
        const std::string sid = state::make_session_id(now, c.name, id);
        // regex_match has to cover the entire id, so the group holds exactly what stands between
        // the time stamp and the first eight characters of the UUID.
        const std::regex shape(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_(.*)_1a2b3c4d)");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(sid, m, shape)) << sid;
        EXPECT_EQ(m[1].str(), c.middle);
    }
    // Local time, not UTC.
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // The format yields 19 characters plus the terminating null, so 32 bytes are enough. The same
    // `now` goes into both stamps, so a second that ticks over in between cannot make them differ.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    EXPECT_TRUE(state::make_session_id(now, "x", id).starts_with(stamp));
}

TEST(StartProcess, CapturesBothStreamsRecordsRunningAndCompletesTheSession) {
    ProcessFixture f;
    // Both lines are printed before the shell starts to wait for go(), and the game cannot end
    // before that call. This gives the test time to look at the Running state on disk.
    auto started = f.manager->start_process(f.shell_game("echo to-out; echo to-err >&2; " + f.wait_for_go() + "exit 0"));
    ASSERT_TRUE(started) << started.error().message();
    const base::Uuid id = *started;

    // Recorded and saved as Running, with its session.
    const auto saved = read_json(f.dir / "processes.json");
    // The file is read without polling: start_process must have saved the entry by the time it
    // returns.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["state"], "Running");
    EXPECT_EQ(saved[0]["id"], id.to_string());
    const std::string session = saved[0]["log_session_id"];
    const fs::path session_dir = f.dir / "logs" / "game" / session;
    // Masking with perms::all leaves just the nine rwx bits, so the folder has to be exactly 0700.
    // The record inside it is checked the same way for 0600.
    EXPECT_EQ(fs::status(session_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto record = read_json(session_dir / "session.json");
    EXPECT_EQ(record["process_id"], id.to_string());
    EXPECT_EQ(record["profile_name"], "Test Pack");
    // A session that is still open has no end_time key at all, rather than a null one.
    EXPECT_FALSE(record.contains("end_time"));
    EXPECT_EQ(fs::status(session_dir / "session.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The game "ran" 61 s: its record is moved back before it ends.
    {
        // The manager's own threads use this table too, so the change needs its exclusive lock.
        // The scope releases it before the game is allowed to end.
        std::unique_lock write(f.manager->processes()->mutex);
        f.manager->processes()->map.at(id).metadata.start_time.seconds -= 61;
    }
    // The exit event must go out while the entry is still in the table.
    bool in_table_at_event = false;
    // The handler is installed before go(), so it is in place when the exit event is sent. Its
    // result is read after wait_exit has returned.
    f.rec->on_event = [&](const state::EventPayload& e) {
        if (e.event_type == EventType::MinecraftProcessExited) in_table_at_event = f.manager->get_process_metadata(id).has_value();
    };
    f.go();
    ASSERT_TRUE(f.wait_exit(id));

    const auto exited = f.events_of(EventType::MinecraftProcessExited);
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_TRUE(in_table_at_event);
    EXPECT_EQ(exited[0].target_id, id);
    EXPECT_FALSE(exited[0].error);
    // ordered_json keeps the keys in the order of the text, while plain nlohmann::json would sort
    // them. The key order compared below is part of what is tested.
    const auto payload = nlohmann::ordered_json::parse(exited[0].message);
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"profile_id", "process_id", "exit_code", "success", "process_metadata",
                                              "crash_report_content"}));
    EXPECT_EQ(payload["exit_code"], 0);
    EXPECT_EQ(payload["success"], true);
    // A game that ends by itself is reported with the state it had while it ran. "Stopping"
    // appears after a stop command.
    EXPECT_EQ(payload["process_metadata"]["state"], "Running");

    ASSERT_EQ(f.rec->playtime.size(), 1u);
    EXPECT_EQ(f.rec->playtime[0].first, f.profile_id);
    // The start was moved back 61 s and the game really ran for a moment as well, so whole seconds
    // give 61, or 62 when a second boundary was crossed.
    EXPECT_GE(f.rec->playtime[0].second, 61u);
    EXPECT_LE(f.rec->playtime[0].second, 62u);

    const auto done = read_json(session_dir / "session.json");
    EXPECT_EQ(done["exit_code"], 0);
    EXPECT_EQ(done["success"], true);
    // The record's end time is written with a UTC offset, although the session id is built from
    // local time.
    EXPECT_TRUE(done["end_time"].get<std::string>().ends_with("+00:00"));
    EXPECT_TRUE(read_json(f.dir / "processes.json").empty());
    EXPECT_FALSE(f.manager->get_process_metadata(id));

    // Both streams reach the log once the pumps have drained them.
    const fs::path log = session_dir / "tdx-process.log";
    // Each marker is searched for on its own, so stdout and stderr may land in the log in either
    // order.
    EXPECT_TRUE(wait_until([&] {
        const std::string text = state_test::read_file(log);
        return text.find("to-out\n") != std::string::npos && text.find("to-err\n") != std::string::npos;
    }));
}

TEST(StartProcess, PastTheCapTheLogRotatesIntoAValidGzip) {
    ProcessFixture f;
    // 11 MB on stdout in lines.
    auto started = f.manager->start_process(
        f.shell_game("head -c 11000000 /dev/zero | tr '\\0' 'a' | fold -w 100; echo tail-line"));
    // fold breaks the 11,000,000 bytes into rows of 100, which with the line breaks makes about
    // 11.1 MB. tail-line is written after them, so it has to end up in the log that follows the
    // rotation.
    ASSERT_TRUE(started);
    ASSERT_TRUE(f.wait_exit(*started));
    const fs::path dir = f.session_dir(*started);
    const fs::path gz = dir / "tdx-process.log.1.gz";
    // The end of the process does not mean that its output is already on disk, so the test polls
    // for both signs: the archive exists and the last line is in the current log.
    ASSERT_TRUE(wait_until([&] {
        return fs::exists(gz) && state_test::read_file(dir / "tdx-process.log").find("tail-line") != std::string::npos;
    }));
    // gzip -t unpacks the stream and compares its checksum and length, so an archive that was cut
    // short gives a non-zero status.
    EXPECT_EQ(std::system(("gzip -t '" + gz.string() + "'").c_str()), 0);
    EXPECT_TRUE(state_test::read_file(dir / "tdx-process.log").starts_with(utils::bounded_log_writer::kRotationNotice));
}

TEST(StartProcess, MissingProgramRecordsNothing) {
    ProcessFixture f;
    auto request = f.shell_game("true");
    // The path lies in the fixture's own folder, where nothing has this name, so the exec fails
    // with error 2 on whatever machine the test runs.
    request.command.program = f.dir / "no-such-java";
    auto started = f.manager->start_process(request);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "Process spawn failed: No such file or directory (os error 2)");
    EXPECT_TRUE(f.manager->list_processes().empty());
    // A failed start must not even leave an empty process file behind.
    EXPECT_FALSE(fs::exists(f.dir / "processes.json"));
}

TEST(StartProcess, UnwritableInputKillsTheChildAndRecordsNothing) {
    ProcessFixture f;
    const fs::path pid_file = f.dir / "child.pid";
    // The shell notes its pid before it closes its input, so the pid is on disk when the write
    // fails. The sleep would outlive the test's checks if start_process did not kill the child.
    auto request = f.shell_game("echo $$ > '" + pid_file.string() + "'; exec 0<&-; sleep 30");
    // That is 1,048,576 bytes against the 65,536 a Linux pipe holds by default. A short input
    // would fit into the pipe, and the write could succeed before the child closes its end.
    request.stdin_input = std::string(1 << 20, 'x');  // larger than a pipe holds
    auto started = f.manager->start_process(request);
    ASSERT_FALSE(started);
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process.
    // Getting this message means the failure came back as an error code instead.
    EXPECT_EQ(started.error().message(), "Process spawn failed: Could not write to the game's input: Broken pipe (os error 32)");
    EXPECT_TRUE(f.manager->list_processes().empty());
    const pid_t pid = process_test::read_pid(pid_file);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(process_test::pid_running(pid));
    // Signal 0 sends nothing and merely probes the pid. The probe still succeeds for a zombie, so
    // its failure shows that the child was waited for.
    EXPECT_NE(::kill(pid, 0), 0);  // reaped, not a zombie
}

TEST(ExitHandling, HookRunsInTheGameFolderWithSpaceSplitArgumentsAndIsReaped) {
    ProcessFixture f;
    const fs::path hook_script = f.dir / "hook.sh";
    const fs::path out = f.dir / "hook.out";
    // printf repeats its format for each argument, so the file holds the pid, the folder, the
    // argument count and then the arguments, each closed by a bar.
    state_test::write_file(hook_script, "printf '%s|' \"$$\" \"$PWD\" \"$#\" \"$@\" > '" + out.string() + "'\n");
    auto request = f.shell_game("exit 0");
    // The two spaces between a and b are deliberate: splitting at each space yields "a", an empty
    // argument and "b", hence the count 3 and "a||b|" below.
    request.post_exit_hook = "/bin/sh " + hook_script.string() + " a  b";
    auto started = f.manager->start_process(request);
    ASSERT_TRUE(started);
    ASSERT_TRUE(f.wait_exit(*started));
    // The shell creates the output file before printf fills it, so its existence is not enough.
    // The closing "b|" marks it as complete.
    ASSERT_TRUE(wait_until([&] { return fs::exists(out) && state_test::read_file(out).ends_with("b|"); }));
    const std::string text = state_test::read_file(out);
    const auto bar = text.find('|');
    const pid_t hook_pid = std::stoi(text.substr(0, bar));
    EXPECT_EQ(text.substr(bar + 1), (f.dir / "inst").string() + "|3|a||b|");
    EXPECT_TRUE(wait_until([&] { return ::kill(hook_pid, 0) != 0; }));  // no zombie left behind
}

// An empty code stands for a process ended by a signal: the event then carries a JSON null as
// exit_code, while the error text says -1.
struct ExitCase {
    const char* name;
    std::string script;
    std::optional<int> code;
    std::string error;
};

TEST(ExitHandling, FailedExitsTable) {
    const std::vector<ExitCase> cases = {
        {"code 1", "exit 1", 1, "Process exited with code 1. Intentionally stopped: false"},
        {"signal", "kill -9 $$", std::nullopt, "Process exited with code -1. Intentionally stopped: false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each row keeps the events and files of one case out of the next.
        ProcessFixture f;
        const fs::path out = f.dir / "hook.out";
        auto request = f.shell_game(c.script);
        request.post_exit_hook = "/bin/touch " + out.string();
        auto started = f.manager->start_process(request);
        ASSERT_TRUE(started);
        ASSERT_TRUE(f.wait_exit(*started));
        const auto exited = f.events_of(EventType::MinecraftProcessExited);
        ASSERT_EQ(exited.size(), 1u);
        EXPECT_EQ(exited[0].error, c.error);
        const auto payload = nlohmann::json::parse(exited[0].message);
        EXPECT_EQ(payload["success"], false);
        if (c.code) {
            EXPECT_EQ(payload["exit_code"], *c.code);
        } else {
            EXPECT_TRUE(payload["exit_code"].is_null());
        }
        const auto record = read_json(f.session_dir(*started) / "session.json");
        EXPECT_EQ(record["success"], false);
        // The hook would have created this file. Both rows are failed exits, after which the hook
        // must not run.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(StopProcess, StoppingIsSavedAndTheWholeWrapperGroupEnds) {
    ProcessFixture f;
    const fs::path child_pid = f.dir / "child.pid";
    // A wrapper that runs the game as its child (no exec) and waits for it.
    auto started = f.manager->start_process(
        f.shell_game("sleep 300 & echo $! > '" + child_pid.string() + "'; wait"));
    ASSERT_TRUE(started);
    // The redirection creates the file before the number is in it, so the test waits for a usable
    // pid and not for the file.
    ASSERT_TRUE(wait_until([&] { return process_test::read_pid(child_pid) > 0; }));
    const pid_t game = process_test::read_pid(child_pid);
    // The recorded pid is that of the shell the manager started, while the sleep is its child with
    // a pid of its own.
    const auto wrapper = static_cast<pid_t>(f.manager->get_process_metadata(*started)->pid);

    // The exit handling waits at its event until the stop has returned (and saved), so the file
    // is read between the stop's save and the removal's.
    std::atomic<bool> stop_returned{false};
    std::string saved_state_at_exit;
    f.rec->on_event = [&](const state::EventPayload& e) {
        if (e.event_type != EventType::MinecraftProcessExited) return;
        wait_until([&] { return stop_returned.load(); });
        saved_state_at_exit = read_json(f.dir / "processes.json")[0]["state"];
    };
    ASSERT_TRUE(f.manager->stop_process(*started));
    stop_returned = true;
    ASSERT_TRUE(f.wait_exit(*started));
    EXPECT_EQ(saved_state_at_exit, "Stopping");
    const auto exited = f.events_of(EventType::MinecraftProcessExited);
    ASSERT_EQ(exited.size(), 1u);
    // The stop was intentional, so the end counts as a success without an error, whereas the
    // signal row of the table above is a failure.
    EXPECT_FALSE(exited[0].error);
    const auto payload = nlohmann::json::parse(exited[0].message);
    EXPECT_EQ(payload["success"], true);
    EXPECT_EQ(payload["process_metadata"]["state"], "Stopping");
    // Signalling the shell alone would leave the sleep running for up to 300 s, so both pids have
    // to be gone.
    EXPECT_TRUE(wait_until([&] { return !process_test::pid_running(game) && !process_test::pid_running(wrapper); }));
}

TEST(StopProcess, UnknownIdAndDeadPid) {
    ProcessFixture f;
    auto unknown = f.manager->stop_process(base::Uuid::new_v4());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::ProcessNotFound);
    EXPECT_FALSE(fs::exists(f.dir / "processes.json"));

    // A pid that has ended (and was reaped) counts as stopped.
    const pid_t dead = ::fork();
    // _exit leaves the forked copy at once, without running the test program's exit handlers or
    // flushing its buffers a second time.
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    state::ProcessMetadata m;
    m.id = base::Uuid::new_v4();
    m.profile_id = f.profile_id;
    m.start_time = utils::Instant::now();
    m.state = state::ProcessState::running();
    m.pid = static_cast<std::uint32_t>(dead);
    {
        // The entry goes straight into the table, because start_process could not produce one
        // whose process has already been reaped.
        std::unique_lock write(f.manager->processes()->mutex);
        f.manager->processes()->map.emplace(m.id, state::Process{m});
    }
    ASSERT_TRUE(f.manager->stop_process(m.id));
    // Stopping a dead pid changes and saves the state but leaves the entry in the table. Its
    // removal is not part of the stop.
    EXPECT_EQ(f.manager->get_process_metadata(m.id)->state, state::ProcessState::stopping());
    EXPECT_EQ(read_json(f.dir / "processes.json")[0]["state"], "Stopping");
}

TEST(Pruning, TwoOldestFoldersToTheTrashRunningGameStays) {
    ProcessFixture f;
    const fs::path root = f.dir / "logs" / "game";
    // The folders are dated 1 to 12 January and their last digit is i % 10, so the first two end
    // in 0 and 1. Their names sort by date.
    for (int i = 0; i < 12; ++i) fs::create_directories(root / fmt::format("2024-01-{:02}_10-00-00_x_0000000{}", i + 1, i % 10));
    state_test::write_file(root / "stray.txt", "x");
    // Ten sessions are kept, so the two oldest of the 12 go. The stray file is not a folder: it is
    // neither counted nor moved.
    state::prune_old_sessions(root);
    EXPECT_FALSE(fs::exists(root / "2024-01-01_10-00-00_x_00000000"));
    EXPECT_FALSE(fs::exists(root / "2024-01-02_10-00-00_x_00000001"));
    EXPECT_TRUE(fs::exists(root / "2024-01-03_10-00-00_x_00000002"));
    EXPECT_TRUE(fs::exists(root / "stray.txt"));
    std::size_t trashed = 0;
    // The prefix matches the days 01 to 09, so a third folder pruned by mistake would raise the
    // count as well.
    for (const auto& e : fs::recursive_directory_iterator(f.dir / "game" / "trash" / "game-logs"))
        if (e.path().filename().string().starts_with("2024-01-0")) ++trashed;
    EXPECT_EQ(trashed, 2u);

    // 11 folders again, the oldest one a running game's: it stays.
    fs::create_directories(root / "2023-12-31_10-00-00_x_running0");
    // The second argument names the sessions in use. By its date this folder would be the first to
    // go.
    state::prune_old_sessions(root, {"2023-12-31_10-00-00_x_running0"});
    EXPECT_TRUE(fs::exists(root / "2023-12-31_10-00-00_x_running0"));
}

}  // namespace
