// The environment every child of the launcher gets: the CurseForge key handed over by a variable
// is read once, leaves the process's environment and reaches no child, started in any of the
// launcher's ways, while the CurseForge client still sends it.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "fakes/fake_curseforge.hpp"
#include "integrations/curseforge.hpp"
#include "minecraft/installer.hpp"
#include "process_fixture.hpp"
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

}  // namespace child_environment_test
