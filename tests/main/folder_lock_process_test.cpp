// Two starts of the whole program with no session bus to hand a start over: exactly one
// initialises its State and comes up; the other says on standard error (and in its dialog,
// printed by the test build) that another launcher uses the folder, ends with exit code 1 and
// makes no file call that writes below the session's folders (strace watches both starts). On
// one launcher folder, the second 0.3 s after the first, also once the running launcher's
// "launcher.lock" was deleted and once replaced; and on two launcher folders whose settings name
// one game folder, 0.5 s apart, where the losing start names the game folder and its own folder
// is as it was (a listing with modification times).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "config/config.hpp"
#include "fakes/display_session.hpp"
#include "test_paths.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fakes::has;

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// The calls of a strace log that change something below `below`: a successful mkdir, rename,
// unlink, link, truncate or chmod of a path there, or an open there for writing, creating or
// truncating (the lock file opened read-only with O_CREAT, which creates nothing once it
// exists, is left out when `lock_file` names it).
std::vector<std::string> writing_calls(const std::string& trace, const fs::path& below, const fs::path& lock_file) {
    static const std::regex call(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
    static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
    static const std::set<std::string> changing = {"mkdir",    "mkdirat",  "rename",    "renameat", "renameat2",
                                                   "unlink",   "unlinkat", "link",      "linkat",   "symlink",
                                                   "symlinkat", "truncate", "rmdir",    "creat",    "chmod",
                                                   "fchmodat"};
    std::vector<std::string> out;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, call) || std::stoll(m[3]) < 0) continue;
        const std::string name = m[1], args = m[2];
        bool inside = false;
        std::string path;
        for (auto it = std::sregex_iterator(args.begin(), args.end(), quoted); it != std::sregex_iterator(); ++it) {
            const std::string p = (*it)[1];
            if (p == below.string() || p.starts_with(below.string() + "/")) {
                inside = true;
                path = p;
            }
        }
        if (!inside) continue;
        if (changing.contains(name)) {
            out.push_back(line);
        } else if (name == "open" || name == "openat" || name == "openat2") {
            const bool writes = has(args, "O_WRONLY") || has(args, "O_RDWR") || has(args, "O_TRUNC");
            const bool creates = has(args, "O_CREAT");
            if (writes || (creates && path != lock_file.string())) out.push_back(line);
        }
    }
    return out;
}

// Starts "$B" as a and, `gap` seconds later, as b, each under strace (the environment of each
// before it: `a_env`, `b_env`), with no session bus; reports the winner and the loser's exit
// code and waits until the winner's window is viewable. Then runs `while_up` and closes the
// winner through the window manager's close request.
std::string race_script(const std::string& a_env, const std::string& b_env, const std::string& gap,
                        const std::string& while_up) {
    const std::string front = fakes::shell_quote(TDX_LAUNCHER_FRONT);
    const std::string close_main = fakes::self_test_command("ProcessHelper.DISABLED_RequestCloseOfTheMainWindow");
    return fakes::viewable_function() + "B=" + front + "; D=\"$TDX_SMOKE_DIR\"\n" + R"SH(
# No session bus answers: the address names a socket that nothing listens on.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$D/no-bus-listens-here"
T="strace -f -qq --seccomp-bpf -s 4096 -e trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,link,linkat,symlink,symlinkat,truncate,rmdir,chmod,fchmodat"
)SH" + a_env + R"SH( $T -o "$D/a.trace" "$B" > "$D/a.out" 2>&1 & a=$!
sleep )SH" + gap + "\n" + b_env + R"SH( $T -o "$D/b.trace" "$B" > "$D/b.out" 2>&1 & b=$!
for i in $(seq 1 600); do kill -0 $a 2>/dev/null || break; kill -0 $b 2>/dev/null || break; sleep 0.1; done
if kill -0 $a 2>/dev/null; then winner=$a; loser=$b; echo "winner=a"; else winner=$b; loser=$a; echo "winner=b"; fi
wait $loser; echo "loser-exit=$?"
for i in $(seq 1 900); do viewable 'RivedOvuzod Launcher' && break; sleep 0.1; done
viewable 'RivedOvuzod Launcher' && echo "winner-viewable"
)SH" + while_up + close_main + R"SH( > "$D/close.out" 2>&1
wait $winner; echo "winner-exit=$?"
)SH";
}

// The session of a race: its folders kept for the test, no update check leaving the machine,
// the dialogs printed instead of shown.
fakes::DisplayOptions race_options() {
    fakes::DisplayOptions options;
    options.keep_root = true;
    options.timeout_seconds = 240;
    options.env = {{"RIVEDOVUZOD_UPDATE_URL", "https://127.0.0.1:9/latest.json"}, {"TDX_TEST_DIALOG_ANSWERS", "none"}};
    return options;
}

// The race's outputs: which start won, both outputs and the loser's trace.
struct Race {
    std::string out;
    bool a_won = false;
    std::string winner, loser, loser_trace;
    std::string diag() const { return out + "\n--- winner\n" + winner + "\n--- loser\n" + loser; }
};
Race read_race(const fakes::DisplaySession& run) {
    const fs::path scratch = run.root / "scratch";
    Race r;
    r.out = run.output;
    r.a_won = has(r.out, "winner=a");
    r.winner = fs_fixture::read_file(scratch / (r.a_won ? "a.out" : "b.out"));
    r.loser = fs_fixture::read_file(scratch / (r.a_won ? "b.out" : "a.out"));
    r.loser_trace = fs_fixture::read_file(scratch / (r.a_won ? "b.trace" : "a.trace"));
    return r;
}

TEST(Process, TwoStartsOnOneFolderWithoutABusOneRunsTheOtherEndsWritingNothing) {
    const std::string project = config::LauncherDirectory::project_folder_name();
    fakes::DisplayOptions options = race_options();
    // While the winner runs, its lock file is deleted, then replaced by another file (as a
    // tidying hand or a backup tool restoring the folder would): a start after each is refused.
    const std::string while_up = "L=\"$XDG_DATA_HOME/" + project + "/launcher.lock\"\n" + R"SH(
rm -f "$L"; timeout 120 "$B" > "$D/deleted.out" 2>&1; echo "deleted-exit=$?"
: > "$D/restored"; mv -f "$D/restored" "$L"; timeout 120 "$B" > "$D/replaced.out" 2>&1; echo "replaced-exit=$?"
)SH";
    auto run = fakes::run_in_display(race_script("", "", "0.3", while_up), options);
    if (!run.server_started) GTEST_SKIP() << "no X server could be started:\n" << run.output;
    const fs::path root = run.root / "data" / project;
    const Race race = read_race(run);
    const std::string& out = race.out;
    const std::string& winner = race.winner;
    const std::string& loser = race.loser;
    const std::string log = fs_fixture::read_file(root / "logs" / "launcher.log");
    auto diag = [&] { return race.diag(); };

    // Exactly one State: the winner's, which comes up and closes as usual.
    EXPECT_TRUE(has(winner, "State ready in")) << diag();
    EXPECT_TRUE(has(winner, "SingleInstance: no session bus, a second launcher cannot be detected")) << diag();
    EXPECT_TRUE(has(out, "winner-viewable")) << diag();
    EXPECT_TRUE(has(out, "winner-exit=0")) << diag();
    EXPECT_FALSE(has(loser, "Initiating state initialization")) << diag();
    EXPECT_FALSE(has(loser, "State ready in")) << diag();
    EXPECT_EQ(occurrences(log, "Starting RivedOvuzod Launcher..."), 1u) << log;
    EXPECT_EQ(occurrences(log, "Initiating state initialization..."), 1u) << log;

    // The loser says why, in words and in its dialog, and ends with code 1.
    EXPECT_TRUE(has(out, "loser-exit=1")) << diag();
    EXPECT_TRUE(has(loser, "Another launcher is using the folder " + root.string() + ".")) << diag();
    EXPECT_TRUE(has(loser, "cannot be reached (no session bus answers), so this start ends without changing anything"))
        << diag();
    EXPECT_TRUE(has(loser, "Test build: dialog 'RivedOvuzod Launcher - Already Running' [OK]")) << diag();

    // It wrote nothing: no log of its own (no rotation), no file call that changes anything.
    EXPECT_FALSE(fs::exists(root / "logs" / "launcher.log.1")) << diag();
    const fs::path lock_file = root / "launcher.lock";
    EXPECT_TRUE(has(race.loser_trace, "\"" + root.string() + "\"")) << "strace saw no call of the losing start:\n"
                                                                  << race.loser_trace;
    const auto writes = writing_calls(race.loser_trace, run.root, lock_file);
    EXPECT_TRUE(writes.empty()) << "the losing start changed files:\n" << testing::PrintToString(writes);

    // The lock file deleted, then replaced, while the winner ran: each later start is refused.
    for (const std::string name : {"deleted", "replaced"}) {
        SCOPED_TRACE(name);
        const std::string later = fs_fixture::read_file(run.root / "scratch" / (name + ".out"));
        EXPECT_TRUE(has(out, name + "-exit=1")) << diag() << later;
        EXPECT_TRUE(has(later, "Another launcher is using the folder " + root.string() + ".")) << later;
        EXPECT_FALSE(has(later, "Initiating state initialization")) << later;
    }
    EXPECT_EQ(occurrences(fs_fixture::read_file(root / "logs" / "launcher.log"), "Starting RivedOvuzod Launcher..."), 1u);

    std::error_code ec;
    fs::remove_all(run.root, ec);
}

// Two launcher folders (two data folders, as two installs have) whose settings name one game
// folder, started 0.5 s apart with no bus: exactly one runs; the other names the game folder,
// changes no file (strace) and leaves its own folder exactly as it was.
TEST(Process, TwoLauncherFoldersNamingOneGameFolderOneRunsTheOtherChangesNothing) {
    const std::string project = config::LauncherDirectory::project_folder_name();
    fakes::DisplayOptions options = race_options();
    std::map<std::string, std::string> listing_before;
    options.prepare = [&](const fs::path& root) {
        const fs::path games = root / "scratch" / "games";
        fs_fixture::write_file(games / "profiles" / "Survival" / "saves" / "World" / "level.dat", "world");
        for (const std::string which : {"one", "two"}) {
            const fs::path data = root / "scratch" / which / project;
            fs_fixture::write_file(data / "launcher_config.json",
                                   "{\"custom_game_directory\": \"" + games.string() + "\"}");
            listing_before[which] = fs_fixture::tree_listing(data);
        }
    };
    auto run = fakes::run_in_display(race_script("XDG_DATA_HOME=\"$D/one\"", "XDG_DATA_HOME=\"$D/two\"", "0.5", ""),
                                     options);
    if (!run.server_started) GTEST_SKIP() << "no X server could be started:\n" << run.output;
    const Race race = read_race(run);
    const fs::path scratch = run.root / "scratch";
    const fs::path games = scratch / "games";
    const std::string loser_folder = race.a_won ? "two" : "one";
    auto diag = [&] { return race.diag(); };

    EXPECT_TRUE(has(race.winner, "State ready in")) << diag();
    EXPECT_TRUE(has(race.out, "winner-viewable")) << diag();
    EXPECT_TRUE(has(race.out, "winner-exit=0")) << diag();
    EXPECT_FALSE(has(race.loser, "Initiating state initialization")) << diag();

    EXPECT_TRUE(has(race.out, "loser-exit=1")) << diag();
    EXPECT_TRUE(has(race.loser, "Another launcher is using the folder " + games.string() + ".")) << diag();
    EXPECT_TRUE(has(race.loser, "Test build: dialog 'RivedOvuzod Launcher - Already Running' [OK]")) << diag();
    const auto writes = writing_calls(race.loser_trace, run.root, "");
    EXPECT_TRUE(writes.empty()) << "the losing start changed files:\n" << testing::PrintToString(writes);
    EXPECT_EQ(fs_fixture::tree_listing(scratch / loser_folder / project), listing_before[loser_folder]) << diag();
    EXPECT_FALSE(fs::exists(scratch / loser_folder / project / "logs")) << diag();
    EXPECT_EQ(fs_fixture::read_file(games / "profiles" / "Survival" / "saves" / "World" / "level.dat"), "world");

    std::error_code ec;
    fs::remove_all(run.root, ec);
}

// The losing start's calls are read right: a write below the folder is found, a read-only
// open of the lock file and calls elsewhere are not.
TEST(Process, TheWriteScanOfATraceFindsWhatChangesFiles) {
    const std::string trace =
        "12 openat(AT_FDCWD, \"/r/data/launcher.lock\", O_RDONLY|O_CREAT|O_NOFOLLOW|O_CLOEXEC|O_NONBLOCK, 0600) = 3\n"
        "12 openat(AT_FDCWD, \"/r/data/launcher_config.json\", O_RDONLY|O_CLOEXEC) = 4\n"
        "12 openat(AT_FDCWD, \"/tmp/x\", O_WRONLY|O_CREAT, 0600) = 5\n"
        "12 mkdir(\"/r/data/logs\", 0777) = -1 EEXIST (File exists)\n"
        "13 openat(AT_FDCWD, \"/r/data/logs/launcher.log\", O_WRONLY|O_CREAT|O_APPEND|O_CLOEXEC, 0644) = 6\n"
        "13 rename(\"/r/data/logs/launcher.log\", \"/r/data/logs/launcher.log.1\") = 0\n";
    const auto found = writing_calls(trace, "/r", "/r/data/launcher.lock");
    ASSERT_EQ(found.size(), 2u) << testing::PrintToString(found);
    EXPECT_TRUE(has(found[0], "launcher.log\", O_WRONLY")) << found[0];
    EXPECT_TRUE(has(found[1], "rename(")) << found[1];
}

}  // namespace
