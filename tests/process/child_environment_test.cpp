// The environment every child of the launcher gets: the CurseForge key handed over by a variable
// is read once, leaves the process's environment and reaches no child, started in any of the
// launcher's ways, while the CurseForge client still sends it.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_curseforge.hpp"
#include "fakes/self_child.hpp"
#include "integrations/curseforge.hpp"
#include "minecraft/installer.hpp"
#include "process_fixture.hpp"
#include "utils/endpoints.hpp"
#include "utils/subprocess.hpp"

namespace child_environment_test {

using process_test::ProcessFixture;
using process_test::wait_until;
namespace cf = integrations::curseforge;
namespace sp = utils::subprocess;
namespace fs = std::filesystem;

constexpr const char* kKey = "TDX_CURSEFORGE_API_KEY";

bool holds_line(const std::string& env, const std::string& prefix) {
    return env.starts_with(prefix) || env.find("\n" + prefix) != std::string::npos;
}

TEST(ChildEnvironment, TheWithheldKeyReachesNoChildAndStillGoesToCurseForge) {
    ::setenv(kKey, "cf-secret-1", 1);
    ::setenv("TDX_TEST_PLAIN", "visible", 1);
    cf::take_api_key_from_environment();
    EXPECT_EQ(std::getenv(kKey), nullptr);
    // Set again later (a library, a plug-in): still never handed on.
    ::setenv(kKey, "cf-secret-2", 1);

    ProcessFixture f;
    const fs::path dump = f.dir / "dump.sh";
    state_test::write_file(dump, "env > \"$1\"\n");
    const fs::path game_env = f.dir / "game.env", hook_env = f.dir / "hook.env", pre_env = f.dir / "pre.env";

    // The game (and the companion client), as the process manager starts it, with its exit hook.
    auto request = f.shell_game("env > '" + game_env.string() + "'");
    request.command.env = {{"VANTOR_TELEMETRY_URL", "off"}};
    request.post_exit_hook = "/bin/sh " + dump.string() + " " + hook_env.string();
    auto started = f.manager->start_process(request);
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(f.wait_exit(*started));
    ASSERT_TRUE(wait_until([&] { return fs::exists(hook_env) && fs::file_size(hook_env) > 0; }));
    // The pre-launch hook of the installation.
    ASSERT_TRUE(minecraft::installer::run_pre_launch_hook("/bin/sh " + dump.string() + " " + pre_env.string(), f.dir.path()));
    // Java probes, loader processors and the companion's preparer.
    sp::Command probe;
    probe.program = "/usr/bin/env";
    auto captured = sp::run_captured(probe);
    ASSERT_TRUE(captured && *captured);

    const std::vector<std::pair<std::string, std::string>> seen = {
        {"game", state_test::read_file(game_env)},
        {"post-exit hook", state_test::read_file(hook_env)},
        {"pre-launch hook", state_test::read_file(pre_env)},
        {"captured run", (*captured)->out},
    };
    for (const auto& [way, env] : seen) {
        SCOPED_TRACE(way);
        EXPECT_FALSE(holds_line(env, std::string(kKey) + "=")) << env;
        EXPECT_TRUE(holds_line(env, "TDX_TEST_PLAIN=visible")) << env;
    }
    EXPECT_TRUE(holds_line(seen[0].second, "VANTOR_TELEMETRY_URL=off"));

    // The launcher's own restart is no stranger: it gets the key it was started with back.
    const auto relaunch = sp::relaunch_environment();
    EXPECT_EQ(std::count(relaunch.begin(), relaunch.end(), std::string(kKey) + "=cf-secret-1"), 1);

    fakes::FakeCurseForge platform;
    platform.set_description(7, "<p>hi</p>");
    auto description = cf::fetch_mod_description(7);
    ASSERT_TRUE(description) << description.error().message();
    ASSERT_EQ(platform.requests_to("/v1/mods/7/description").size(), 1u);
    EXPECT_EQ(platform.requests_to("/v1/mods/7/description")[0].header("x-api-key"), "cf-secret-1");
    ::unsetenv(kKey);
    ::unsetenv("TDX_TEST_PLAIN");
}

constexpr const char* kChildPipes = "TDX_TEST_KEY_CHILD_PIPES";  // "<report fd>,<wait fd>"
constexpr const char* kChildPlatform = "TDX_TEST_KEY_CHILD_PLATFORM";

// Only as the child of the test below: started with the key in its first environment, it takes
// the key as the launcher does at start, asks CurseForge once, reports, and waits until the
// parent has looked at it.
TEST(ChildEnvironmentKeyChild, TakesTheKeyAsksCurseForgeAndWaits) {
    const char* pipes = std::getenv(kChildPipes);
    if (!pipes) GTEST_SKIP() << "runs only as the child of ChildEnvironment";
    const int report = std::atoi(pipes);
    const int wait = std::atoi(std::strchr(pipes, ',') + 1);
    cf::take_api_key_from_environment();
    utils::Endpoints::set("curseforge_api", std::getenv(kChildPlatform));
    const bool asked = cf::fetch_mod_description(7).has_value();
    const char done = asked ? 'y' : 'n';
    ASSERT_EQ(::write(report, &done, 1), 1);
    char ignored = 0;
    while (::read(wait, &ignored, 1) < 0 && errno == EINTR) {
    }
}

// The environment a process was started with stays readable to every process of the user in
// /proc/<pid>/environ (the game reads its parent's), whatever unsetenv does: once the key is
// taken, a real child started with it there holds none of its bytes, and still sends it.
TEST(ChildEnvironment, TheKeyLeavesTheEnvironmentTheProcessWasStartedWith) {
    const std::string secret = "cf-started-with-7f3a9c";
    fakes::FakeCurseForge platform;
    platform.set_description(7, "<p>hi</p>");
    int report[2];
    int wait[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(wait, O_CLOEXEC), 0);
    // The child's ends at fixed numbers, without close-on-exec.
    const pid_t child = self_child::spawn("ChildEnvironmentKeyChild.*",
                                          {std::string(kKey) + "=" + secret, std::string(kChildPipes) + "=50,51",
                                           std::string(kChildPlatform) + "=" + platform.server().base_url()},
                                          {{report[1], 50}, {wait[0], 51}});
    ::close(report[1]);
    ::close(wait[0]);
    ASSERT_GT(child, 0) << std::strerror(errno);
    struct Reap {
        pid_t pid;
        int wait_fd;
        int status = -1;
        int finish() {
            if (wait_fd >= 0) ::close(wait_fd);
            wait_fd = -1;
            if (pid > 0) ::waitpid(pid, &status, 0);
            pid = -1;
            return status;
        }
        ~Reap() {
            if (pid > 0) ::kill(pid, SIGKILL);
            finish();
        }
    } reap{child, wait[1]};

    pollfd pfd{report[0], POLLIN, 0};
    char asked = 0;
    const bool reported = ::poll(&pfd, 1, 120'000) == 1 && ::read(report[0], &asked, 1) == 1;
    ::close(report[0]);
    ASSERT_TRUE(reported) << "the child did not report";

    std::ifstream in("/proc/" + std::to_string(child) + "/environ", std::ios::binary);
    const std::string environ_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(environ_bytes.find(std::string(kChildPipes) + "=50,51"), std::string::npos) << "the child's environment was not read";
    EXPECT_EQ(environ_bytes.find(secret), std::string::npos);
    EXPECT_EQ(environ_bytes.find(secret.substr(0, 8)), std::string::npos);

    EXPECT_EQ(asked, 'y');
    ASSERT_EQ(platform.requests_to("/v1/mods/7/description").size(), 1u);
    EXPECT_EQ(platform.requests_to("/v1/mods/7/description")[0].header("x-api-key"), secret);
    const int status = reap.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace child_environment_test
