// A pid taken again is not the game, and no process the launcher has not identified is ever
// signalled. Run in a pid namespace of its own (as root, through unshare), where the test picks
// the pid a new process gets ("ns_last_pid"): a game's pid is handed to another program within
// the same moment, and a kill of pid 1 or of every process (-1) reaches only the namespace.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "process_fixture.hpp"
#include "utils/subprocess.hpp"


namespace {

namespace fs = std::filesystem;
using process_test::ProcessFixture;

constexpr const char* kInNamespace = "TDX_REUSED_PID_NAMESPACE";

// Starts `argv` as its own process group's leader, with the pid `want` when it is given.
pid_t spawn_with_pid(std::vector<std::string> argv, std::optional<pid_t> want = std::nullopt,
                     const fs::path& dir = {}) {
    if (want) std::ofstream("/proc/sys/kernel/ns_last_pid") << (*want - 1);
    return process_test::spawn_group_leader(std::move(argv), dir);
}

// The record a launcher keeps of the game `pid` it has just started with `args`: a pid taken
// again within the minute is as near to the recorded start as the game itself.
state::ProcessMetadata recorded_game(const ProcessFixture& f, pid_t pid, const std::vector<std::string>& args) {
    state::ProcessMetadata m;
    m.id = base::Uuid::new_v4();
    m.profile_id = f.profile_id;
    m.start_time = utils::Instant::now();
    m.state = state::ProcessState::running();
    m.pid = static_cast<std::uint32_t>(pid);
    m.memory_max_mb = 512;
    m.identity = state::identity_of(m.pid, args);
    EXPECT_TRUE(m.identity);
    return m;
}

// Clock ticks since boot, as the kernel counts a process's start.
std::uint64_t boot_ticks_now() {
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    return static_cast<std::uint64_t>(boot.tv_sec) * hz + static_cast<std::uint64_t>(boot.tv_nsec) * hz / 1'000'000'000;
}

TEST(ReusedPidChild, InAPidNamespace) {
    if (!std::getenv(kInNamespace)) GTEST_SKIP() << "runs only in the pid namespace ReusedPid makes";
    ASSERT_NE(::getpid(), 1) << "pid 1 of the namespace is its shell, not this test";
    ProcessFixture f;
    const fs::path instance = f.dir / "inst";
    struct Case {
        const char* name;
        bool same_words;  // the new program runs with the game's very command line
    };
    for (const Case c : {Case{"another program, at once", false}, Case{"the same command line, later", true}}) {
        SCOPED_TRACE(c.name);
        ProcessFixture run;
        const std::vector<std::string> args = {"-c", "while [ ! -f go ]; do sleep 0.02; done"};
        const pid_t game = spawn_with_pid({"/bin/sh", args[0], args[1]}, std::nullopt, run.dir / "inst");
        ASSERT_GT(game, 0);
        const auto record = recorded_game(run, game, args);
        state_test::write_file(run.dir / "processes.json", state::processes_to_text({record}));
        // The game ends while no launcher runs; its pid goes to another program at once.
        state_test::write_file(run.dir / "inst" / "go", "1");
        ASSERT_EQ(::waitpid(game, nullptr, 0), game);
        // The same command line can only be told from the game by its start: it comes a tick later.
        if (c.same_words)
            ASSERT_TRUE(state_test::eventually([&] { return boot_ticks_now() > record.identity->start_ticks + 1; }));
        const pid_t other = c.same_words ? spawn_with_pid({"/bin/sh", args[0], args[1]}, game, run.dir.path())
                                         : spawn_with_pid({"sleep", "30"}, game);
        ASSERT_EQ(other, game) << "the namespace did not hand the pid out again";
        // Past its exec: it shows its own command line.
        ASSERT_TRUE(state_test::eventually([&] {
            auto views = state::query_os_processes({static_cast<std::uint32_t>(other)});
            return views.count(static_cast<std::uint32_t>(other)) && !views.begin()->second.command_line.empty();
        }));

        ASSERT_TRUE(run.manager->on_state_ready(nullptr));
        // Not taken back: its session ended; the other program runs on, unwatched.
        EXPECT_TRUE(run.manager->list_processes().empty()) << "the start took the other program for the game";
        EXPECT_EQ(run.events_of(state::EventType::MinecraftProcessExited).size(), 1u);
        EXPECT_TRUE(process_test::pid_running(other));

        // Were the record in the table (as a start that took the game back has it), neither
        // Stop nor the periodic check would take the other program for the game.
        state::ProcessMetadata listed = record;
        listed.id = base::Uuid::new_v4();
        {
            std::unique_lock write(run.manager->processes()->mutex);
            run.manager->processes()->map.emplace(listed.id, state::Process{listed});
        }
        EXPECT_TRUE(run.manager->stop_process(listed.id));
        EXPECT_TRUE(process_test::pid_running(other)) << "Stop signalled a process that is not the game";
        run.manager->run_process_check_cycle();
        EXPECT_TRUE(run.manager->list_processes().empty()) << "the check took the other program for the game";
        ::kill(-other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }

    // Records that name pid 1 and this launcher, each with that process's own identity, as
    // only a hand could write them: never signalled (a kill of pid 1's group would be a kill
    // of every process here).
    for (const std::uint32_t pid : {1u, static_cast<std::uint32_t>(::getpid())}) {
        SCOPED_TRACE("pid " + std::to_string(pid));
        auto views = state::query_os_processes({pid});
        ASSERT_EQ(views.count(pid), 1u);
        state::ProcessMetadata m = recorded_game(f, static_cast<pid_t>(pid), {});
        m.identity = state::identity_of(views[pid]);
        {
            std::unique_lock write(f.manager->processes()->mutex);
            f.manager->processes()->map.emplace(m.id, state::Process{m});
        }
        EXPECT_TRUE(f.manager->stop_process(m.id));
        EXPECT_TRUE(process_test::pid_running(static_cast<pid_t>(pid)));
    }
}

// The parent: the child above in a new pid namespace, with its own view of /proc, under a shell
// that stays its pid 1.
TEST(ReusedPid, APidTakenAgainIsNotTheGameAndNothingUnidentifiedIsSignalled) {
    if (::geteuid() != 0) GTEST_SKIP() << "a pid namespace whose pids the test can pick needs root";
    const auto unshare = utils::subprocess::find_in_path("unshare", std::getenv("PATH") ? std::getenv("PATH") : "");
    if (!unshare) GTEST_SKIP() << "no unshare program";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    utils::subprocess::Command command;
    command.program = *unshare;
    command.args = {"--pid", "--fork", "--mount-proc", "/bin/sh", "-c", "\"$0\" --gtest_filter=ReusedPidChild.*; exit $?",
                    self.string()};
    command.env_set = {{kInNamespace, "1"}};
    auto ran = utils::subprocess::run_captured(command, std::chrono::seconds(120));
    ASSERT_TRUE(ran) << ran.error().message();
    ASSERT_TRUE(*ran) << "the child did not end in time";
    const auto& out = **ran;
    if (out.err.find("unshare failed") != std::string::npos || out.err.find("Operation not permitted") != std::string::npos)
        GTEST_SKIP() << "no pid namespace can be made here: " << out.err;
    EXPECT_TRUE(out.success()) << out.out << out.err;
    EXPECT_NE(out.out.find("[  PASSED  ] 1 test"), std::string::npos) << out.out << out.err;
}

}  // namespace
