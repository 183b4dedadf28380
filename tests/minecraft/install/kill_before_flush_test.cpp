// A run killed after a download step wrote its files but before it flushed them, then a new
// run: the new run knows the step was never flushed and checks every file in place by hash,
// so a file that a lost write left with the right size and the wrong bytes is replaced.
//
// The killed run is this test program started again for one test (InstallKillChild), which
// installs into the folder it is given and holds at the assets step's flush; the parent
// kills it there with SIGKILL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fakes/self_child.hpp"
#include "minecraft/install/pipeline_fixture.hpp"
#include "utils/download_utils.hpp"
#include "utils/hash_utils.hpp"

namespace fs = std::filesystem;
namespace inst = minecraft::installer;

namespace {

constexpr const char* kChildFolder = "TDX_TEST_KILL_CHILD_META";  // the game-data folder to install into
constexpr const char* kChildSignal = "TDX_TEST_KILL_CHILD_FD";    // the pipe the child reports its pause on
constexpr const char* kChildServer = "TDX_TEST_KILL_CHILD_SERVER";  // the parent's fake, which the child uses
constexpr int kSignalFd = 100;

struct InstallRun : pipeline_test::InstallStateTest {
    InstallRun() : InstallStateTest(40, false) {}

    state::profile_state::Profile profile() const {
        state::profile_state::Profile p;
        p.id = *base::Uuid::parse("6f1c0d52-8b47-4d2e-9a55-3c0b7f1e2a10");
        p.name = "Killed";
        p.path = "killed";
        p.game_version = game.version_id;
        return p;
    }
    inst::InstallEnvironment env_for(const fs::path& meta) {
        inst::InstallEnvironment e;
        e.state = st;
        e.meta_dir = meta;
        e.java_dir = meta / "java";
        e.minecraft_dir = root.path() / "home" / ".minecraft";
        const auto p = profile();
        e.get_profile = [p](const base::Uuid&) -> Result<inst::Profile> { return p; };
        e.instance_path = [this](const inst::Profile& p) -> Result<fs::path> { return root.path() / "profiles" / p.path; };
        e.launch = [](const inst::MinecraftLauncher&, const minecraft::dto::PistonMeta&, inst::MinecraftLaunchParameters,
                      const inst::Profile&) -> Result<void> { return {}; };
        return e;
    }
};

using InstallKillChild = InstallRun;
using InstallKill = InstallRun;

// Only as the child of the test below: installs and holds at the assets step's flush.
TEST_F(InstallKillChild, InstallsAndHoldsBeforeTheAssetsFlush) {
    const char* meta = std::getenv(kChildFolder);
    if (!meta) GTEST_SKIP() << "runs only as the child of InstallKill";
    // The parent's fake serves the same fixture: the metadata cached in the folder names its
    // addresses, which the parent's next run must find valid.
    const std::string base = std::getenv(kChildServer) ? std::getenv(kChildServer) : server.base_url();
    utils::Endpoints::set("mojang_meta", base);
    utils::Endpoints::set("mojang_libraries", base + "/libraries");
    utils::Endpoints::set("mojang_resources", base + "/resources");
    utils::Endpoints::set("zulu_api", base);
    auto env = env_for(meta);
    env.pause_point = [](std::string_view point) {
        if (point != "assets:before_flush") return;
        // The steps before flush in the background: the libraries step's flush ends first.
        if (!utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(60))) return;
        const char paused = 'p';
        (void)!::write(kSignalFd, &paused, 1);
        for (;;) ::pause();  // until the parent kills this process
    };
    auto r = inst::install_minecraft_version(request_for(profile(), game.version_id), env);
    FAIL() << "the run was not held at the flush: " << (r ? std::string("it succeeded") : r.error().message());
}

TEST_F(InstallKill, ARunKilledBeforeItsFlushIsCheckedByHashOnTheNextRun) {
    const fs::path meta = root.path() / "meta";

    // The killed run.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The child's own temporary folders go below this test's root, which is removed at its end.
    const fs::path child_tmp = root.path() / "child-tmp";
    fs::create_directories(child_tmp);
    const pid_t child = self_child::spawn("InstallKillChild.*",
                                          {"TMPDIR=" + child_tmp.string(), std::string(kChildFolder) + "=" + meta.string(),
                                           std::string(kChildServer) + "=" + server.base_url(),
                                           std::string(kChildSignal) + "=" + std::to_string(kSignalFd)},
                                          {{fds[1], kSignalFd}});
    ::close(fds[1]);
    ASSERT_GT(child, 0) << std::strerror(errno);
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    } reap{child};

    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 180'000);
    char got = 0;
    const bool paused = ready == 1 && ::read(fds[0], &got, 1) == 1 && got == 'p';
    ::close(fds[0]);
    ASSERT_TRUE(paused) << "the child did not reach the assets flush";
    ASSERT_EQ(::kill(child, SIGKILL), 0);

    // The killed run left its assets step unflushed, its libraries step flushed.
    auto markers = [](const fs::path& folder) {
        int n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().filename().string().starts_with(utils::download_utils::DownloadBatch::kMarkerPrefix);
        return n;
    };
    {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        reap.pid = -1;
    }
    EXPECT_EQ(markers(meta / "assets"), 1);
    EXPECT_EQ(markers(meta / "libraries"), 0);
    ASSERT_EQ(game.objects.size(), 40u);

    // What a lost write may leave: a file in place with its size and other bytes.
    const auto& [victim, content] = *game.objects.begin();
    const fs::path victim_file = meta / "assets" / "objects" / victim.substr(0, 2) / victim;
    ASSERT_TRUE(fs::exists(victim_file));
    state_test::write_file(victim_file, std::string(content.size(), '\0'));

    // The next run.
    server.clear_requests();
    auto r = inst::install_minecraft_version(request_for(profile(), game.version_id), env_for(meta));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_TRUE(utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(60)));
    auto sha1_of = [](const fs::path& p) {
        return utils::hash_utils::hash_file_blocking(p, utils::hash_utils::Algorithm::Sha1).value_or("unreadable");
    };
    for (const auto& [hash, c] : game.objects)
        EXPECT_EQ(sha1_of(meta / "assets" / "objects" / hash.substr(0, 2) / hash), hash) << hash;
    for (const auto& [rel, body] : game.library_files)
        EXPECT_EQ(sha1_of(meta / "libraries" / rel), utils::hash_utils::calculate_sha1_from_bytes(body)) << rel;
    EXPECT_EQ(sha1_of(meta / "versions" / game.version_id / (game.version_id + ".jar")),
              utils::hash_utils::calculate_sha1_from_bytes(game.client_jar));
    // Only the damaged object was fetched again; the others passed their hash in place.
    EXPECT_EQ(server.requests_to(game.object_url(victim).substr(server.base_url().size())).size(), 1u);
    std::size_t objects_fetched = 0;
    for (const auto& req : server.requests()) objects_fetched += req.path.starts_with("/resources/");
    EXPECT_EQ(objects_fetched, 1u);
    EXPECT_EQ(markers(meta / "assets"), 0);
    EXPECT_TRUE(log->has("were flushed: they are checked by hash"));
}

}  // namespace
