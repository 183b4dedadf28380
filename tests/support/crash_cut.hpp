#pragma once
// Crash injection for any operation that moves a player's files: the operation is killed
// (SIGKILL) at its N-th file-system write, a new State starts on what the kill left, the
// operation runs again, and the same checks hold for every operation and every cut point.
//
// How a run goes (run_cuts, in the parent test):
//   1. An uncut run: a fresh folder is laid out (`prepare`), then this test program is started
//      again as a child that runs only the child test. The child calls `start` (a new State on
//      the folder: what it writes is not counted), arms the counter and calls `run`. The parent
//      counts the child's writes: W. The parent then retries and checks as in step 3, and keeps
//      the `outcome` text as the reference.
//   2. For each cut point N (spread evenly over 1..W, `Options::cuts` of them): a fresh folder,
//      a child as above, killed by the parent just before its N-th write happens.
//   3. In the parent: `lose_unflushed` when the child was killed and the operation has one (what
//      a power loss would take besides), `start` (a new State: its start-up housekeeping runs on
//      what the kill left), `run` again (the retry; it must succeed), then the checks, then `stop`:
//      - every regular file below `player_files` (as `prepare` left them) exists whole (same
//        name, same bytes) somewhere below `launcher_folders`;
//      - no link below `launcher_folders` dangles;
//      - `check` finds nothing (the operation's own rules: the database agrees with the disk);
//      - `outcome` equals the reference: the retry ended as an uncut run ends.
//   Each fault is a test failure naming the cut point; run_cuts also answers them.
//
// What counts as a write: a system call of the child (any thread) that writes below one of
// `launcher_folders` and none of `uncounted`: write, pwrite, writev, pwritev(2), ftruncate, fallocate, fchmod, sendfile
// and copy_file_range to a file there; open/openat/creat that create or truncate a file,
// mkdir(at), rmdir, unlink(at), rename(at/at2), link(at), symlink(at), truncate, chmod and
// fchmodat of a path there (SQLite's database writes included; opening a file that is there,
// for writing, changes nothing and is not counted). The counter is a seccomp filter whose
// notifications go to the parent: a counted call waits until the parent lets it through, and
// at the N-th the parent kills the child instead, so the call never happens. Nothing in the
// launcher's code is changed for it, and writes elsewhere (temporary files, pipes, sockets,
// the test's output) are not counted. A call whose target cannot be found out (the child's
// memory or descriptors cannot be read, as where ptrace is restricted) fails the run with the
// reason: counting fewer writes would pass checks whose cuts never land. A move across file systems is simulated inside the
// operation (for example with utils::trash_utils::testing::set_rename_hook) and is counted
// like any other write.
//
// Plugging an operation in: two tests in one test program, the child and the parent.
//
//   crash_cut::Operation seed_operation() {
//       crash_cut::Operation op;
//       op.name = "seed";
//       op.prepare = [](const fs::path& root) { ...the player's files and the launcher's folders... };
//       op.start = [](const fs::path& root) {
//           auto state = ...a new State on root / "launcher"...;
//           return crash_cut::Started{[state] { ...run once; nothing or the error's text... },
//                                     [state]() mutable { ...let the State go... }};
//       };
//       op.player_files = {"launcher/game/profiles/p/saves"};
//       op.launcher_folders = {"launcher"};
//       op.check = [](const fs::path& root) { return std::vector<std::string>{...faults...}; };
//       op.outcome = [](const fs::path& root) { return std::string{...ids and times left out...}; };
//       return op;
//   }
//   TEST(SeedCut, Child) { if (!crash_cut::child_main(seed_operation())) GTEST_SKIP() << "a child of SeedCut.Cuts"; }
//   TEST(SeedCut, Cuts) { crash_cut::run_cuts(seed_operation(), {.child_test = "SeedCut.Child"}); }
//
// `run` must be what a player (or the launcher) does again after a crash: an import that
// finds the instance imported already does nothing, a release that finds its link gone
// finishes. `check` and `outcome` run after the retry, while the State `start` made is still
// the process's; `stop` then lets it go, so the next run's folder can be laid out.
//
// Running it: the parent test is an ordinary test (ctest runs it); the child test skips when
// run by itself. TDX_CRASH_CUT_POINTS=3,17 in the environment runs only those cut points (to
// look at one closely). A child that ends before its N-th write was not cut; it is checked
// all the same and reported as such. Each cut costs a child process and a retry: about 0.3 s
// for an import of 30 files; keep `cuts` at 20 or so in CI.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace crash_cut {

// What `start` gives: the operation bound to the State it started, and how to let that go.
struct Started {
    std::function<std::optional<std::string>()> run;  // nothing on success, else why it failed
    std::function<void()> stop;                        // lets the State go (after the checks, once `run` is gone)
};

struct Operation {
    std::string name;
    // Lays the starting state out below `root` (an empty folder): the player's files, the
    // launcher's folders and whatever the operation starts from.
    std::function<void(const std::filesystem::path& root)> prepare;
    // Starts a new State on what lies below `root` and binds the operation to it, returning
    // once the work the start left running beside the State has ended (state_test::bind_state
    // waits for it): the child arms the counter right then, and that work's writes are not the
    // operation's.
    std::function<Started(const std::filesystem::path& root)> start;
    // Folders (relative to root) whose regular files, as `prepare` left them, are the player's.
    std::vector<std::filesystem::path> player_files;
    // Folders (relative to root) that are the launcher's: only writes below them are counted,
    // the player's files must be found there after the retry, and no link there may dangle.
    std::vector<std::filesystem::path> launcher_folders;
    // Folders (relative to root, below launcher_folders) whose writes are let through uncounted:
    // work the launcher does beside the operation at a time of its own (the database's
    // snapshots, taken in the background), which would make the count, and so where the cuts
    // land, depend on timing.
    std::vector<std::filesystem::path> uncounted;
    // In the parent, after a child was killed and before the retry: what a power loss at that
    // point would take from the disk as well (the bytes of files written but not flushed yet, as
    // the operation knows them). A kill alone loses nothing the child wrote. Optional.
    std::function<void(const std::filesystem::path& root)> lose_unflushed;
    // The operation's own rules after the retry (the database against the disk, ...): one line
    // per fault, none when all hold.
    std::function<std::vector<std::string>(const std::filesystem::path& root)> check;
    // The end state in words (ids and times left out): a retried run must give the uncut run's.
    std::function<std::string(const std::filesystem::path& root)> outcome;
};

struct Options {
    // The child test's full name ("Suite.Test"), which calls child_main for this operation.
    std::string child_test;
    // Cut points, spread evenly over the uncut run's writes (first and last included).
    std::size_t cuts = 20;
    // How long one child may take before it is killed and the run fails.
    std::chrono::seconds child_timeout{60};
};

struct CutResult {
    std::uint64_t cut_at = 0;  // 0: the uncut run
    bool killed = false;       // false when the child ended before its cut point
    std::vector<std::string> faults;
};

struct Report {
    std::uint64_t writes = 0;  // counted in the uncut run
    std::vector<CutResult> runs;  // the uncut run first
    std::size_t faults() const;
};

// The parent: the uncut run, then every cut point, as described above. Each fault is also
// reported to the running test (ADD_FAILURE).
Report run_cuts(const Operation& op, const Options& options);

// The child: false when this process was not started by run_cuts (the test should skip);
// otherwise starts the operation, arms the counter, runs it, reports to the parent and ends
// the process without returning.
bool child_main(const Operation& op);

// The cut points for `writes` writes: `cuts` of them from 1 to `writes`, evenly spread.
std::vector<std::uint64_t> spread(std::uint64_t writes, std::size_t cuts);

namespace testing {
// The harness's own seam: opening a child's memory fails with `error` (0: as it really goes),
// as where ptrace is restricted. The parent must then fail the run, naming why, rather than
// count fewer writes.
void make_memory_unreadable(int error);
}  // namespace testing

}  // namespace crash_cut
