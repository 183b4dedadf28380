/*
 * Checks how started games are remembered across launcher runs: the JSON text of their records,
 * saving it, telling whether a live process is still the recorded game, and the start-up that
 * joins these steps. The start-up tests spawn real children, take their identity from the
 * operating system, write the records to a file and only then call on_state_ready, which reads
 * that file. The outcome is read from three places: the table in memory, the file left on disk and
 * the captured log. Log texts are matched by their wording, so a reworded message fails tests
 * here.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "state/processes/process_state.hpp"
#include "state/state_test_support.hpp"
#include "utils/fs_fixture.hpp"

// POSIX leaves it to the program to declare this variable; the spawn below passes it on so that
// children get the test's own environment, PATH included.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using state::CrashModInfo;
using state::CrashModpackInfo;
using state::OsProcessView;
using state::ProcessManager;
using state::ProcessMetadata;
using state::ProcessState;

const base::Uuid kId = *base::Uuid::parse("11111111-2222-4333-8444-555555555555");
// ReadingTable spells this identifier in upper case and expects an equal value, so parsing must
// ignore case.
const base::Uuid kProfile = *base::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

// Leaves `identity` unset. Such a record is matched by start time and a java program name alone,
// so a `sleep` child under it counts as ended; live_record() adds the identity where a child must
// be recognised.
ProcessMetadata record(base::Uuid id, std::uint32_t pid, utils::Instant start, ProcessState st = ProcessState::running()) {
    ProcessMetadata m;
    m.id = id;
    m.profile_id = kProfile;
    m.start_time = start;
    m.state = std::move(st);
    m.pid = pid;
    m.memory_max_mb = 4096;
    return m;
}

// Gives an empty string when the text is read without error, which is what an empty `error_part`
// in the table below stands for.
std::string error_of(const std::string& text) {
    auto r = state::processes_from_text(text);
    return r ? "" : r.error().message();
}

// A real child process that lives until the test ends.
class Child {
public:
    // The words are taken by value because posix_spawnp wants writable pointers that stay valid
    // during the call, in an array closed by a null pointer.
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        EXPECT_EQ(::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ), 0);
    }
    ~Child() {
        // Nothing to end after reap() or a failed spawn. Without this check, kill() with pid -1
        // would signal every process the test may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    // Waits for the child's end, leaving its pid unused.
    void reap() {
        ::waitpid(pid_, nullptr, 0);
        // Once waited for, the number may be given to another process, which the destructor must
        // not kill. The wait above has no time limit, so reap() suits programs that end by
        // themselves, such as `true`.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The start time procfs reports for a pid.
utils::Instant os_start(std::uint32_t pid) {
    auto views = state::query_os_processes({pid});
    EXPECT_EQ(views.count(pid), 1u);
    // The system view counts whole seconds, hence zero nanoseconds. For a pid without a view this
    // reads a fresh empty entry, after the expectation above has already failed.
    return utils::Instant{views[pid].start_time, 0};
}

// The record a launcher keeps of the live process `pid` it started.
ProcessMetadata live_record(base::Uuid id, std::uint32_t pid, ProcessState st = ProcessState::running()) {
    auto m = record(id, pid, os_start(pid), std::move(st));
    // Once its exec has shown its command line.
    EXPECT_TRUE(state_test::eventually([&] {
        // Each try asks the system anew and stores the result in the record, so the record ends up
        // with the identity from the try that succeeded.
        auto views = state::query_os_processes({pid});
        if (views.count(pid)) m.identity = state::identity_of(views[pid]);
        return m.identity.has_value();
    }));
    return m;
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(ProcessRecords, PrettyFileTextByteForByte) {
    auto m = record(kId, 4242, utils::Instant{1714557600, 0});
    m.account_name = "Steve";
    // The text has no line end after the last bracket. Most unset fields are written as null, but
    // `identity` and `modpack` have no key at all when unset, and reading the text back gives an
    // equal record.
    const std::string want =
        "[\n"
        "  {\n"
        "    \"id\": \"11111111-2222-4333-8444-555555555555\",\n"
        "    \"profile_id\": \"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\",\n"
        "    \"start_time\": \"2024-05-01T10:00:00Z\",\n"
        "    \"state\": \"Running\",\n"
        "    \"pid\": 4242,\n"
        "    \"account_uuid\": null,\n"
        "    \"account_name\": \"Steve\",\n"
        "    \"minecraft_version\": null,\n"
        "    \"modloader\": null,\n"
        "    \"modloader_version\": null,\n"
        "    \"tandel_pack\": null,\n"
        "    \"profile_name\": null,\n"
        "    \"profile_image_url\": null,\n"
        "    \"post_exit_hook\": null,\n"
        "    \"memory_max_mb\": 4096,\n"
        "    \"log_session_id\": null,\n"
        "    \"mods\": []\n"
        "  }\n"
        "]";
    EXPECT_EQ(state::processes_to_text({m}), want);
    EXPECT_EQ(state::processes_to_text({}), "[]");
    auto back = state::processes_from_text(want);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], m);
}

TEST(ProcessRecords, ReadingTable) {
    // The fields shared by the cases, without `state` and `pid`, so that a case can omit, repeat
    // or spoil those two. Account, version and profile details are missing as well, and records
    // without them are still read. The time 12:00 at +02:00 is 10:00 UTC, which is 1714557600.
    const std::string base = R"("id":"11111111-2222-4333-8444-555555555555","profile_id":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","start_time":"2024-05-01T12:00:00+02:00","memory_max_mb":1)";
    struct Case {
        std::string text;
        std::string error_part;  // empty: read succeeds
    };
    // A crash carries its text, so "Crashed" as a bare word is refused while {"Crashed":"x"} is
    // read. 4294967296 is 2 to the power 32, one more than a pid field can hold. An unknown key is
    // ignored, whatever it contains, but a known key given twice is an error.
    const Case cases[] = {
        {"[{" + base + R"(,"state":"Running"}])", "missing field `pid`"},
        {"[{" + base + R"(,"pid":1}])", "missing field `state`"},
        {"[{" + base + R"(,"state":"Running","pid":1,"pid":2}])", "duplicate field `pid`"},
        {"[{" + base + R"(,"state":"Crashed","pid":1}])", "invalid type: unit variant, expected newtype variant"},
        {"[{" + base + R"(,"state":"Exploded","pid":1}])", "unknown variant `Exploded`"},
        {"[{" + base + R"(,"state":"Running","pid":-1}])", "invalid value"},
        {"[{" + base + R"(,"state":"Running","pid":4294967296}])", "invalid value"},
        {"[{" + base + R"(,"state":"Running","pid":1,"mods":[{"id":"m","tandel":false}]}])", "missing field `enabled`"},
        {"[{" + base + R"(,"state":"Running","pid":1,"modpack":{"platform":"modrinth","project_id":"p"}}])",
         "missing field `version_id`"},
        {"[{" + base + R"(,"state":"Running","pid":1}] x)", "trailing characters"},
        {"[{" + base + R"(,"state":"Running","pid":1,"extra":{"a":[1]}}])", ""},
        {"[{" + base + R"(,"state":{"Crashed":"x"},"pid":1,"modpack":null}])", ""},
        {"[]", ""},
    };
    for (const auto& c : cases) {
        const auto e = error_of(c.text);
        if (c.error_part.empty()) EXPECT_EQ(e, "") << c.text;
        else EXPECT_NE(e.find(c.error_part), std::string::npos) << c.text << " -> " << e;
    }
    auto records = state::processes_from_text("[{" + base + R"(,"state":{"Crashed":"x"},"pid":1,"modpack":null}])");
    ASSERT_TRUE(records);
    const auto& r = (*records)[0];
    EXPECT_EQ(r.state, ProcessState::crashed("x"));
    EXPECT_EQ(r.state.debug(), "Crashed(\"x\")");
    EXPECT_EQ(r.start_time, (utils::Instant{1714557600, 0}));  // converted to UTC
    EXPECT_FALSE(r.modpack);
    EXPECT_TRUE(r.mods.empty());
    EXPECT_EQ(r.profile_id, kProfile);
    // The missing-field error names the record.
    EXPECT_NE(error_of("[[]]").find("struct ProcessMetadata"), std::string::npos) << error_of("[[]]");
}

TEST(ProcessRecords, WritingForms) {
    struct Case {
        std::uint32_t nanos;
        const char* text;
    };
    // The fraction is written with 0, 3, 6 or 9 digits, the shortest that loses nothing: 500000000
    // ns gives ".500", 123456000 ns gives ".123456", and 1000 ns needs six digits, ".000001".
    const Case cases[] = {{0, "2024-05-01T10:00:00Z"},
                          {500'000'000, "2024-05-01T10:00:00.500Z"},
                          {123'456'000, "2024-05-01T10:00:00.123456Z"},
                          {123'456'789, "2024-05-01T10:00:00.123456789Z"},
                          {1'000, "2024-05-01T10:00:00.000001Z"}};
    for (const auto& c : cases) {
        auto m = record(kId, 1, utils::Instant{1714557600, c.nanos});
        const auto v = jr::to_value(m);
        EXPECT_EQ(v["start_time"], c.text);
    }
    auto m = record(kId, 1, utils::Instant{1714557600, 0}, ProcessState::crashed("out \"of\" memory"));
    // The last field is unset and leaves no key in the modpack's text, whereas the mod's unset
    // name, version and source are written as null.
    m.modpack = CrashModpackInfo{"modrinth", "p", "v", std::nullopt};
    CrashModInfo mod;
    mod.id = "sodium";
    mod.enabled = true;
    mod.filename = "sodium.jar";
    m.mods.push_back(mod);
    const auto text = jr::to_text(m);
    EXPECT_NE(text.find(R"("state":{"Crashed":"out \"of\" memory"})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("modpack":{"platform":"modrinth","project_id":"p","version_id":"v"})"), std::string::npos);
    EXPECT_NE(text.find(R"("mods":[{"id":"sodium","name":null,"version":null,"source":null,"enabled":true,"tandel":false,"filename":"sodium.jar"}])"),
              std::string::npos)
        << text;
    // debug() gives the bare name for logs; the JSON form of a state without details is the same
    // kind of name in quotes.
    EXPECT_EQ(ProcessState::stopping().debug(), "Stopping");
    EXPECT_EQ(jr::to_text(ProcessState::stopped()), "\"Stopped\"");
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST(ProcessFile, SavesEmptyTableAndCreatesRoot) {
    auto log = fs_fixture::LogCapture::install();
    state_test::TempDir dir;
    // The parent folder does not exist yet, so the save has to create it before it can write.
    const fs::path file = dir / "missing-root" / "processes.json";
    ProcessManager pm(file);
    ASSERT_TRUE(pm.save_processes());
    EXPECT_EQ(state_test::read_file(file), "[]");
    EXPECT_FALSE(log->matching("Created directory for processes file: ").empty());
    // No temporary file is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(file.parent_path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(ProcessFile, ConcurrentSavesLeaveAValidArray) {
    state_test::TempDir dir;
    ProcessManager pm(dir / "processes.json");
    {
        // The table is changed under its exclusive lock, which ends with this block, before the
        // saving threads start.
        std::unique_lock w(pm.processes()->mutex);
        for (int i = 0; i < 50; ++i) {
            // Each record needs an id of its own: emplace() leaves an existing key alone, so fifty
            // records under one id would end up as a single entry.
            auto m = record(base::Uuid::new_v4(), 100 + i, utils::Instant{1714557600, 0});
            pm.processes()->map.emplace(m.id, state::Process{m});
        }
    }
    std::vector<std::thread> savers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        savers.emplace_back([&] {
            if (!pm.save_processes()) ++failures;
        });
    for (auto& t : savers) t.join();
    EXPECT_EQ(failures, 0);
    // Eight saves write the same fifty records to one path. Writes mixed into each other would
    // show here as text that cannot be parsed or as a wrong count.
    auto back = state::processes_from_text(state_test::read_file(dir / "processes.json"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 50u);
}

TEST(ProcessFile, SaveFailsWhenTheRootIsAFile) {
    state_test::TempDir dir;
    // A regular file in the folder's place stops the save even for root, whom permission bits
    // would not stop.
    state_test::write_file(dir / "root", "a file");
    ProcessManager pm(dir / "root" / "processes.json");
    auto r = pm.save_processes();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

// ---------------------------------------------------------------------------------------------
// Identity of a live process

TEST(SameGame, Table) {
    // The 0.9 seconds show that records without an identity are compared in whole seconds. A start
    // at 1699999998 is 2.9 seconds away, yet counts as 2 and matches; one at 1700000003 is 2.1
    // seconds away, yet counts as 3 and does not.
    const utils::Instant recorded{1'700'000'000, 900'000'000};
    const std::uint32_t pid = 4'000'000'000u;  // no pid of this machine's
    ProcessMetadata game = record(kId, pid, recorded);
    const std::vector<std::string> args = {"-Xmx2G", "-cp", "game.jar", "net.minecraft.client.main.Main", "--accessToken", "t"};
    // Six arguments are recorded, with the digest still empty; it is filled in below. The count
    // lets a comparison find the arguments at the end of a command line, whatever stands in front
    // of them.
    game.identity = state::ProcessIdentity{state::current_boot_id(), 123'456, static_cast<std::uint32_t>(args.size()), {}};
    {
        // The digest of the words, as a start records them.
        OsProcessView self;
        // The digest leaves out the program's own word: it is made here with "java" and must match
        // the views below, which run "/usr/bin/java".
        self.start_ticks = 123'456;
        self.command_line = {"java"};
        self.command_line.insert(self.command_line.end(), args.begin(), args.end());
        game.identity->args_sha256 = state::identity_of(self)->args_sha256;
    }
    const ProcessMetadata legacy = record(kId, pid, recorded);
    // The start in seconds may stay 0 for records that have an identity, since for them the ticks
    // decide; only the records without one are compared by it.
    auto view = [&](std::optional<std::uint64_t> ticks, std::vector<std::string> words, std::int64_t start = 0,
                    std::string name = "java") {
        OsProcessView v;
        v.start_time = start;
        v.name = std::move(name);
        v.start_ticks = ticks;
        v.command_line = std::move(words);
        return v;
    };
    std::vector<std::string> java = {"/usr/bin/java"};
    java.insert(java.end(), args.begin(), args.end());
    std::vector<std::string> wrapped = {"gamemoderun"};
    wrapped.insert(wrapped.end(), java.begin(), java.end());
    // Start ticks count from the machine's boot, so equal ticks after another boot prove nothing,
    // and the differing boot id must be enough to refuse.
    ProcessMetadata other_boot = game;
    other_boot.identity->boot_id = "00000000-0000-0000-0000-000000000000";
    struct Case {
        const char* name;
        // A reference: the records above must outlive the table.
        const ProcessMetadata& record;
        std::uint32_t pid;
        OsProcessView view;
        bool same;
    };
    // The ticks must be equal, and then the words decide. The case with "x" still has six
    // arguments, so the digest alone tells it apart. During an exec there are no words to compare,
    // and equal ticks are enough: 123456 passes, 123457 does not. The launcher's own pid and pid 1
    // are refused although their views match in full. Without an identity the program must be
    // java, and "JAVAW.exe" shows that the process name counts too, in any case of letters.
    const Case cases[] = {
        {"the game itself", game, pid, view(123'456, java), true},
        {"a wrapper in front of its words", game, pid, view(123'456, wrapped), true},
        {"a pid taken again later", game, pid, view(123'457, java), false},
        {"a pid taken again in the same tick by another program", game, pid, view(123'456, {"sleep", "60"}), false},
        {"the same words but one", game, pid, view(123'456, {"java", "-Xmx2G", "-cp", "game.jar", "x", "--accessToken", "t"}), false},
        {"start unknown", game, pid, view(std::nullopt, java), false},
        {"in the middle of an exec (no command line yet)", game, pid, view(123'456, {}), true},
        {"in the middle of an exec, started later", game, pid, view(123'457, {}), false},
        {"another boot", other_boot, pid, view(123'456, java), false},
        {"the launcher itself", game, static_cast<std::uint32_t>(::getpid()), view(123'456, java), false},
        {"pid 1", game, 1, view(123'456, java), false},
        {"an earlier version's record, java within 2 s", legacy, pid, view(1, {"java"}, 1'700'000'002), true},
        {"an earlier version's record, JAVAW.exe", legacy, pid, view(1, {"x"}, 1'699'999'998, "JAVAW.exe"), true},
        {"an earlier version's record, 3 s apart", legacy, pid, view(1, {"java"}, 1'700'000'003), false},
        {"an earlier version's record, not java", legacy, pid, view(1, {"bash"}, 1'700'000'000, "bash"), false},
        {"an earlier version's record, start unknown", legacy, pid, view(std::nullopt, {"java"}, 0), false},
    };
    for (const auto& c : cases) EXPECT_EQ(state::is_same_game(c.pid, c.view, c.record), c.same) << c.name;
}

TEST(SameGame, ProcfsViewOfARealChild) {
    Child sleeper({"sleep", "30"});
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::map<std::uint32_t, OsProcessView> views;
    // Once its exec has shown its command line.
    ASSERT_TRUE(state_test::eventually([&] {
        // Pid 0 and a pid beyond the system's range are asked for as well; they must be absent
        // from the answer, not present as empty views, which the size check below proves.
        views = state::query_os_processes({sleeper.pid(), 0, 4'000'000'000u});
        // count() comes first because operator[] would add an entry for a missing pid and spoil
        // that size check.
        return views.count(sleeper.pid()) && !views[sleeper.pid()].command_line.empty();
    }));
    ASSERT_EQ(views.size(), 1u);
    const OsProcessView& seen = views[sleeper.pid()];
    EXPECT_EQ(seen.name, "sleep");
    // The start is in wall-clock seconds; the five seconds allow for rounding and for a delay
    // between the spawn and the reading of the clock.
    EXPECT_LE(std::abs(seen.start_time - now), 5);
    EXPECT_EQ(seen.command_line, (std::vector<std::string>{"sleep", "30"}));
    ASSERT_TRUE(seen.start_ticks);
    // What a start records of the process it spawned with these arguments knows it again.
    auto m = record(kId, sleeper.pid(), utils::Instant::now());
    // Here the identity is made from the pid and the arguments without the program's name, as the
    // code that starts a game knows them. The last check demands that it equals the one read from
    // the system's view alone.
    m.identity = state::identity_of(sleeper.pid(), {"30"});
    ASSERT_TRUE(m.identity);
    EXPECT_EQ(m.identity->start_ticks, *seen.start_ticks);
    EXPECT_EQ(m.identity->boot_id, state::current_boot_id());
    EXPECT_TRUE(state::is_same_game(sleeper.pid(), seen, m));
    EXPECT_EQ(state::identity_of(seen), m.identity);
}

// ---------------------------------------------------------------------------------------------
// Start-up

struct StartUp : ::testing::Test {
    state_test::TempDir dir;
    fs::path file;
    std::shared_ptr<fs_fixture::LogCapture> log;
    void SetUp() override {
        // A new capture for each test, so that counts of log lines cover that test only.
        log = fs_fixture::LogCapture::install();
        file = dir / "processes.json";
    }
    // Copies the records under the shared lock, so the result can be compared after the lock is
    // gone. The order is the map's, not the file's; the tests here expect one record at most.
    std::vector<ProcessMetadata> table(ProcessManager& pm) {
        std::shared_lock r(pm.processes()->mutex);
        std::vector<ProcessMetadata> out;
        for (auto& [id, p] : pm.processes()->map) out.push_back(p.metadata);
        return out;
    }
};

TEST_F(StartUp, ReattachesALiveGameAndKeepsTheFile) {
    Child game({"sleep", "30"});
    const std::string text = state::processes_to_text({live_record(kId, game.pid(), ProcessState::stopping())});
    state_test::write_file(file, text);
    ProcessManager pm(file);
    // There is no State to pass, so loading has to work without one.
    ASSERT_TRUE(pm.on_state_ready(nullptr));
    const auto loaded = table(pm);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].state, ProcessState::running());
    EXPECT_EQ(loaded[0].pid, game.pid());
    EXPECT_FALSE(log->matching("was in state Stopping, assuming Running on load.").empty());
    EXPECT_FALSE(log->matching("Created 1 active Process entries from loaded metadata.").empty());
    // Memory now says Running while the file still says Stopping: a changed state alone does not
    // cause a save at start-up, only a record that leaves the table does.
    EXPECT_EQ(state_test::read_file(file), text);  // nothing dropped: not rewritten
}

// A game that is gone, or whose pid another program now has, ended while no launcher ran: its
// exit is handled here and its record leaves the file.
TEST_F(StartUp, EndsDeadAndReusedPidsAndRewrites) {
    Child game({"sleep", "30"});
    // Its argument differs from the first child's because both may start within the same clock
    // tick; then only the digest of the words tells them apart.
    Child other({"sleep", "31"});
    Child dead({"true"});
    dead.reap();
    const auto live_id = base::Uuid::new_v4();
    const auto start = os_start(game.pid());
    auto crashed = live_record(live_id, game.pid(), ProcessState::crashed("boom"));
    // The game's identity under another program's pid: a pid taken again.
    auto reused = crashed;
    reused.id = base::Uuid::new_v4();
    reused.pid = other.pid();
    state_test::write_file(file, state::processes_to_text({record(base::Uuid::new_v4(), dead.pid(), start), crashed, reused}));
    ProcessManager pm(file);
    ASSERT_TRUE(pm.on_state_ready(nullptr));
    const auto loaded = table(pm);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, live_id);
    EXPECT_EQ(loaded[0].state, ProcessState::crashed("boom"));  // other states are taken as read
    // Two records end here: the one without a process and the one whose pid belongs to the other
    // child.
    EXPECT_EQ(log->matching("ended before this start; finishing its exit handling.").size(), 2u);
    EXPECT_TRUE(log->matching("Ignoring stale process entry").empty());
    auto saved = state::processes_from_text(state_test::read_file(file));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, std::vector<ProcessMetadata>{crashed});
}

TEST_F(StartUp, EmptyArrayWritesNothing) {
    state_test::write_file(file, "[]");
    const auto before = fs::last_write_time(file);
    ProcessManager pm(file);
    ASSERT_TRUE(pm.on_state_ready(nullptr));
    EXPECT_TRUE(table(pm).empty());
    EXPECT_FALSE(log->matching("Successfully deserialized 0 process metadata entries.").empty());
    EXPECT_FALSE(log->matching("Created 0 active Process entries from loaded metadata.").empty());
    // The log is checked besides the file time, as a rewrite within the clock's resolution could
    // leave the time unchanged.
    EXPECT_TRUE(log->matching("Successfully saved").empty());
    EXPECT_EQ(fs::last_write_time(file), before);
}

// One record that cannot be read costs only itself: it is kept aside beside the file, named
// in the log, and every other record is read and handled.
TEST_F(StartUp, ABadRecordIsKeptAsideAndTheOthersRead) {
    Child game({"sleep", "30"});
    const auto good = live_record(kId, game.pid());
    // The record names the live child, so it is dropped for being unreadable and not for having
    // ended. The field is cut out together with its comma, which leaves valid JSON that merely
    // lacks one field. The search relies on the compact form, without a space after the colon.
    std::string bad = jr::to_text(record(base::Uuid::new_v4(), game.pid(), os_start(game.pid())));
    bad.replace(bad.find(",\"memory_max_mb\":4096"), std::string(",\"memory_max_mb\":4096").size(), "");
    const std::string text = "[" + jr::to_text(good) + "," + bad + "]";
    state_test::write_file(file, text);
    ProcessManager pm(file);
    ASSERT_TRUE(pm.on_state_ready(nullptr));
    EXPECT_EQ(table(pm), std::vector<ProcessMetadata>{good});
    const auto lines = log->matching("cannot be read");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("missing field `memory_max_mb`"), std::string::npos) << lines[0].message;
    const auto kept = log->matching("were kept aside in");
    ASSERT_EQ(kept.size(), 1u);
    std::vector<fs::path> aside;
    // The rest of the name after the prefix differs from run to run, so the file is looked up by
    // its prefix.
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("processes.json.unreadable-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(kept[0].message.find(aside[0].string()), std::string::npos) << kept[0].message;
    // The record is kept in its original bytes, closed by a line end, so that nothing of it is
    // lost through parsing.
    EXPECT_EQ(state_test::read_file(aside[0]), bad + "\n");
    // value_or turns an unreadable file into an empty list, which then fails the comparison
    // instead of being dereferenced.
    EXPECT_EQ(state::processes_from_text(state_test::read_file(file)).value_or(std::vector<ProcessMetadata>{}),
              std::vector<ProcessMetadata>{good});
}

TEST_F(StartUp, NonUtf8TextIsKeptAside) {
    const std::string text = "[\xff\xfe garbage";
    state_test::write_file(file, text);
    ProcessManager pm(file);
    ASSERT_TRUE(pm.on_state_ready(nullptr));
    EXPECT_TRUE(table(pm).empty());
    EXPECT_EQ(state_test::read_file(file), "[]");
    // What follows the bracket falls into two pieces at the space. Each gets its own log line and
    // its own line in the kept file, and the processes file is left as an empty array.
    EXPECT_EQ(log->matching("cannot be read").size(), 2u);
    std::string kept;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("processes.json.unreadable-")) kept = state_test::read_file(e.path());
    EXPECT_EQ(kept, "\xff\xfe\ngarbage\n");
}

// The file on a full disk (a tmpfs of its own: the tests run as root), holding a running game, a
// game that ended while no launcher ran and a record that cannot be read: nothing can be written
// beside it, neither the unreadable part nor the save. The file is kept aside whole under a second
// name and stays where it is, also where it is a link: the next start (the player quit meanwhile)
// takes the game back and ends the other again. Once there is room, a save replaces the file, and
// the kept name still holds what the file held.
TEST_F(StartUp, OnAFullDiskTheFileStaysUntilASaveReplacesIt) {
    struct Mounted {
        fs::path at;
        // Unmounting in the destructor also covers a failed ASSERT, which returns early. The
        // detaching form succeeds even while something on the disk is in use, and it happens
        // before the fixture removes its folder.
        ~Mounted() { ::umount2(at.c_str(), MNT_DETACH); }
    };
    struct Case {
        const char* name;
        const char* written;  // where the file's bytes are, below the disk; the name a link to it
    };
    const Case cases[] = {{"the file itself", "processes.json"}, {"a link to the file", "kept/processes.json"}};
    Child game({"sleep", "30"});
    Child dead({"true"});
    // Read before reap(), which sets the pid to -1; afterwards pid() would give 4294967295.
    const std::uint32_t gone = dead.pid();
    dead.reap();
    const auto live = live_record(kId, game.pid());
    const auto ended = record(base::Uuid::new_v4(), gone, os_start(game.pid()));
    std::string bad = jr::to_text(record(base::Uuid::new_v4(), game.pid(), os_start(game.pid())));
    bad.replace(bad.find(",\"memory_max_mb\":4096"), std::string(",\"memory_max_mb\":4096").size(), "");
    const std::string text = "[" + jr::to_text(live) + "," + jr::to_text(ended) + "," + bad + "]";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path disk = dir / c.name;
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=700") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        // Created only after the mount has succeeded, so a skipped test does not try to unmount
        // anything.
        const Mounted mounted{disk};
        const fs::path at = disk / "processes.json";
        const fs::path written = disk / c.written;
        state_test::write_file(written, text);
        if (written != at) fs::create_symlink(written, at);
        // Looks beside the file's real bytes: for the link case the second name appears in "kept",
        // the folder the link leads to, not beside the link.
        const auto kept = [&] {
            std::vector<fs::path> out;
            for (const auto& e : fs::directory_iterator(written.parent_path()))
                if (e.path().filename().string().starts_with("processes.json.corrupted.")) out.push_back(e.path());
            return out;
        };
        // Full to the last byte.
        const fs::path filler = disk / "filler";
        {
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            const std::string block(64 * 1024, 'f');
            // Halves the block whenever a write fails: 65536, 32768 and so on down to 1, then 0
            // ends the loop. Stopping at the first failure could leave up to a block of free
            // space, enough for the small files that must fail here.
            for (std::size_t size = block.size(); size > 0;)
                if (::write(fd, block.data(), size) < 0) size /= 2;
            ::close(fd);
        }
        // A new capture, so the counts below belong to this start alone.
        log = fs_fixture::LogCapture::install();
        {
            ProcessManager pm(at);
            // Start-up succeeds although neither the kept part nor the save could be written; the
            // failures are only logged, and the live game is in the table.
            ASSERT_TRUE(pm.on_state_ready(nullptr));
            EXPECT_EQ(table(pm), std::vector<ProcessMetadata>{live});
            EXPECT_EQ(log->matching("could not be kept aside").size(), 1u);
            EXPECT_FALSE(log->matching("Failed to record the end of 1 process(es)").empty()) << "the save did not fail";
        }
        EXPECT_EQ(fs::is_symlink(at), written != at);
        EXPECT_EQ(state_test::read_file(at), text) << "the file is gone with the records only in memory";
        ASSERT_EQ(kept().size(), 1u);
        EXPECT_EQ(state_test::read_file(kept()[0]), text);
        EXPECT_EQ(log->matching("The unreadable file was kept as \"" + kept()[0].string() + "\"").size(), 1u);

        // The next start, the disk still full.
        log = fs_fixture::LogCapture::install();
        // A second manager reads the same path as a new launcher run would. The file still holds
        // all three records, so the ended game is found and ended once more.
        ProcessManager next(at);
        ASSERT_TRUE(next.on_state_ready(nullptr));
        EXPECT_EQ(table(next), std::vector<ProcessMetadata>{live});
        EXPECT_EQ(log->matching("Loading running process " + kId.to_string()).size(), 1u);
        EXPECT_EQ(log->matching("Process " + ended.id.to_string() + " (PID: " + std::to_string(gone) +
                                ") ended before this start").size(),
                  1u);

        // Frees the space, so the save below can write its new file.
        fs::remove(filler);
        ASSERT_TRUE(next.save_processes());
        EXPECT_EQ(state::processes_from_text(state_test::read_file(at)).value_or(std::vector<ProcessMetadata>{}),
                  std::vector<ProcessMetadata>{live});
        EXPECT_EQ(fs::is_symlink(at), written != at);
        // A second name for the same bytes needs no room for data, which is why it could be made
        // on a full disk. It still holds the old text because the save puts a new file in place;
        // writing into the existing file would have changed what both names show.
        EXPECT_EQ(state_test::read_file(kept()[0]), text);
    }
}

TEST_F(StartUp, MissingFileStartsFresh) {
    ProcessManager pm(file);
    ASSERT_TRUE(pm.on_state_ready(nullptr));
    // A start with nothing to load does not create the file either.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(log->matching("Processes file not found").empty());
}

TEST_F(StartUp, UnreadableFileFailsStartUp) {
    // Text that cannot be parsed is kept aside and start-up goes on, but a path that cannot be
    // read at all is an error that on_state_ready returns.
    fs::create_directories(file);  // a folder where the file should be
    ProcessManager pm(file);
    auto r = pm.on_state_ready(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST_F(StartUp, WatcherGetsTheInstanceFolder) {
    Child game({"sleep", "30"});
    state_test::write_file(file, state::processes_to_text({live_record(kId, game.pid())}));
    ProcessManager pm(file);
    std::vector<base::Uuid> asked;
    // Must be set before on_state_ready, which asks it while loading. It is given the record's
    // profile id, whereas the watcher is kept under the id of the process.
    pm.set_instance_path_resolver([&](const base::Uuid& profile) -> Result<fs::path> {
        asked.push_back(profile);
        return dir / "games" / "inst";
    });
    ASSERT_TRUE(pm.on_state_ready(nullptr));
    EXPECT_EQ(asked, std::vector<base::Uuid>{kProfile});
    EXPECT_FALSE(log->matching("on path \"" + (dir / "games" / "inst" / "crash-reports").string() + "\"").empty());
    EXPECT_TRUE(pm.has_crash_report_watcher(kId));
    // Nothing in this test makes the folder, so loading the game has to create it for the watcher.
    EXPECT_TRUE(fs::is_directory(dir / "games" / "inst" / "crash-reports"));
    // Without a profile the game is still re-attached.
    ProcessManager without(file);
    // This manager has no resolver, so the folder lookup fails; that costs the game its watcher
    // and a log line, not its place in the table.
    ASSERT_TRUE(without.on_state_ready(nullptr));
    EXPECT_EQ(table(without).size(), 1u);
    EXPECT_FALSE(log->matching("Could not get instance path for loaded process").empty());
}

}  // namespace
