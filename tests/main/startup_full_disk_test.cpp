// The launcher's folder on a small file system of its own (a tmpfs mounted there: the tests run
// as root), filled after a clean close: starts as the program starts them (the start-up task
// with the State's own init, the failure dialog answered as the player answers it, the
// database reset it runs), "Reset database and restart" twice, then "Quit", then the space
// freed and a start (answered "Reset" where the database itself is damaged). The dialog says
// the disk is full, with its free space and what to do; no answer moves a sound database, a
// failed reset leaves the database where it was and says the system's error, no copy of it is
// set aside twice, and once there is room every profile is back with its play time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "config/config.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/self_child.hpp"
#include "main/startup.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"

namespace {
namespace full_disk_start {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildMarker = "TDX_FULL_DISK_CHILD";

// name -> play time in seconds
using Listed = std::map<std::string, std::uint64_t>;
const Listed kMade = {{"Alpha", 3600}, {"Beta", 125}, {"Gamma", 7}};

Listed listed(state::State& st) {
    Listed out;
    auto profiles = st.profile_manager->list_profiles();
    if (profiles)
        for (const auto& p : *profiles) out[p.name] = p.playtime_seconds;
    return out;
}

// The first launcher: starts as the program does, makes the profiles with their play time and
// closes as the program closes (the exit's snapshot, the flushes waited for, then _Exit), its
// database's connections closed before, as they close after ten idle minutes (the database
// file then stands alone, without its write-ahead log).
TEST(FullDiskStartChild, MakesProfilesThenClosesAsTheProgramCloses) {
    if (!std::getenv(kChildMarker)) GTEST_SKIP() << "runs only as the child of FullDiskStart";
    auto app = std::make_shared<fakes::RecordingAppHandle>();
    auto started = app::startup::default_env().init_state(app);
    ASSERT_TRUE(started) << started.error().message();
    auto st = state::State::try_get();
    for (const auto& [name, seconds] : kMade) {
        state::profile_state::Profile p;
        p.name = name;
        p.path = name;
        p.game_version = "1.20.1";
        ASSERT_TRUE(st->profile_manager->create_profile(p));
        ASSERT_TRUE(st->profile_manager->add_playtime(p.id, seconds));
    }
    ASSERT_EQ(listed(*st), kMade);
    app::startup::before_exit();
    if (auto pool = st->db->take()) pool->close();
    (void)utils::download_utils::DownloadBatch::wait_for_background_commits(30s);
    if (auto logger = tandel_logging::current_logger()) logger->flush();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

struct Mounted {
    fs::path at;
    ~Mounted() { ::umount2(at.c_str(), MNT_DETACH); }
};

// Writes `file` until its file system has no byte left.
void fill(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(64 * 1024, 'f');
    for (std::size_t size = block.size(); size > 0;)
        if (::write(fd, block.data(), size) < 0) {
            ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
            size /= 2;
        }
    ::close(fd);
}

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entries of the database's folder a reset may leave: the copies set aside, its record and
// its copy of a snapshot.
std::vector<std::string> reset_leftovers(const fs::path& meta) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(meta)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("app.db.broken.") || name.starts_with("app.db.re") || name.starts_with(".app.db.re"))
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Start {
    std::shared_ptr<fakes::RecordingAppHandle> app = std::make_shared<fakes::RecordingAppHandle>();
    std::vector<desktop::MessageDialog> dialogs;
    bool main_shown = false;
    bool restarted = false;
};

// One start as the program's: the start-up task with the State's own init and reset (the
// update check and the background jobs left out), the failure dialog answered `answer`; then
// the process ends (the State is let go).
Start start(std::optional<std::size_t> answer) {
    Start s;
    desktop::WindowConfig main;
    main.label = "main";
    main.visible = false;
    (void)s.app->create_window(main);
    s.app->answer_next_dialog(answer);
    auto env = app::startup::default_env();
    env.check_for_updates = [](const state::AppHandle&, bool, std::optional<std::string>) {};
    env.spawn_background_jobs = [] {};
    app::startup::run_startup_task(s.app, env);
    s.dialogs = s.app->dialogs();
    const auto calls = s.app->calls();
    s.main_shown = std::ranges::count(calls, std::string("show main")) == 1;
    s.restarted = std::ranges::count(calls, std::string("restart")) == 1;
    return s;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(FullDiskStart, ResetTwiceThenQuitThenSpaceFreedKeepsEveryProfileAndItsPlayTime) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file system of its own for the launcher's folder is mounted only as root";
    struct Case {
        const char* name;
        bool damaged;                // the database's header destroyed after the close
        std::uint64_t left_free;     // bytes left free on the filled disk
        const char* reset_failure;   // how the reset's failure begins; none: the reset keeps the database
    };
    const Case cases[] = {
        {"a sound database", false, 0, nullptr},
        {"a damaged database, no room for the reset's record", true, 0,
         "The database could not be reset: what the reset is about to do could not be noted:\n\n"},
        {"a damaged database, room for the reset's record but not for the snapshot's copy", true, 64 * 1024,
         "The database could not be restored from its snapshot:\n\n"},
    };
    const fs::path root = config::root_dir();
    const fs::path meta = root / "meta";
    const fs::path db = meta / "app.db";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state::testing::reset_state();
        fs::create_directories(root);
        if (::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=755") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted at the launcher's folder: " << std::strerror(errno);
        const Mounted mounted{root};

        const pid_t child = self_child::spawn("FullDiskStartChild.*", {std::string(kChildMarker) + "=1"}, {});
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first launcher failed: " << status;
        ASSERT_TRUE(fs::is_regular_file(db));
        ASSERT_FALSE(fs::exists(db.string() + "-wal")) << "the connections were closed";
        if (c.damaged) state_test::destroy_header(db);
        const std::string closed = bytes_of(db);
        const fs::path slack = root / "slack";
        const fs::path filler = root / "filler";
        if (c.left_free) {
            const int fd = ::open(slack.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(c.left_free)), 0);
            ::close(fd);
        }
        fill(filler);
        if (c.left_free) fs::remove(slack);

        // On the full disk: Reset, Reset, Quit.
        for (const std::size_t answer : {0u, 0u, 1u}) {
            SCOPED_TRACE("answered " + std::to_string(answer));
            const auto s = start(answer);
            ASSERT_GE(s.dialogs.size(), 1u);
            const auto& failed = s.dialogs[0];
            EXPECT_EQ(failed.title, "RivedOvuzod Launcher - Startup Failed");
            EXPECT_EQ(failed.buttons, (std::vector<std::string>{"Reset database and restart", "Quit"}));
            EXPECT_TRUE(has(failed.message, "First try this:\nThe disk that holds the launcher's folder " + meta.string() +
                                                " is full: No space left on device (os error 28). "))
                << failed.message;
            EXPECT_TRUE(has(failed.message, " is free there, and a start needs about ")) << failed.message;
            EXPECT_TRUE(has(failed.message, "Free space on that disk (empty the trash, remove downloads, worlds or other "
                                            "files you no longer need), then start again."))
                << failed.message;
            EXPECT_FALSE(has(failed.message, "OneDrive")) << failed.message;
            if (answer == 0 && c.reset_failure) {
                ASSERT_EQ(s.dialogs.size(), 2u);
                const std::string& said = s.dialogs[1].message;
                EXPECT_EQ(s.dialogs[1].title, "RivedOvuzod Launcher - Reset Failed");
                EXPECT_TRUE(said.starts_with(c.reset_failure)) << said;
                EXPECT_TRUE(has(said, "No space left on device (os error 28)")) << said;
                EXPECT_FALSE(has(said, "(os error 0)")) << said;
                EXPECT_TRUE(has(said, "Nothing was moved: the database stays where it was.")) << said;
                EXPECT_TRUE(has(said, "The disk that holds the launcher's folder")) << said;
                EXPECT_EQ(s.app->exit_code(), 1);
            } else {
                EXPECT_EQ(s.dialogs.size(), 1u);
                EXPECT_EQ(s.restarted, answer == 0);
                EXPECT_EQ(s.app->exit_code(), answer == 0 ? 0 : 1);
            }
            state::testing::reset_state();
            // Whatever the answer, the database is where it was, as it was, and nothing is set aside.
            EXPECT_EQ(bytes_of(db), closed);
            EXPECT_EQ(reset_leftovers(meta), std::vector<std::string>{});
        }

        // The space freed: a start, answered "Reset" where the database is damaged.
        fs::remove(filler);
        Start last;
        int starts = 0;
        while (!last.main_shown && starts < 3) {
            state::testing::reset_state();
            last = start(0);
            ++starts;
        }
        ASSERT_TRUE(last.main_shown);
        EXPECT_EQ(starts, c.damaged ? 2 : 1);
        EXPECT_EQ(last.dialogs.size(), 0u);
        auto st = state::State::try_get();
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(listed(*st), kMade);
        st.reset();
        state::testing::reset_state();
        EXPECT_TRUE(state_test::background_settled(60s));
        const auto aside = reset_leftovers(meta);
        ASSERT_EQ(aside.size(), c.damaged ? 1u : 0u) << ::testing::PrintToString(aside);
        if (c.damaged) EXPECT_EQ(bytes_of(meta / aside[0]), closed) << "the damaged database is kept whole";
    }
}

}  // namespace full_disk_start
}  // namespace
