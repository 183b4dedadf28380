// Mods end to end: a Fabric profile installed from fake loader metadata and a fake Maven
// starts the fixture game, which is told through "fabric.addMods" of the file that lists its
// mods in the shared cache; a throw-away launch lists its --mods jar there too.
#include <gtest/gtest.h>

#include <set>

#include "commands/profile_launch_command.hpp"
#include "e2e_world.hpp"
#include "minecraft/modloader/loader_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace e2e {
namespace {

namespace pl = commands::profile_command;
using namespace std::chrono_literals;
using state::profile_state::Mod;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;

struct Mods : ::testing::Test {
    World& w = world();

    void SetUp() override {
        for (const char* name : {"fabric_meta", "fabric_maven"}) utils::Endpoints::set(name, w.server->base_url());
        // A Fabric build whose main class is the fixture game itself.
        loader_test::Build build{"0.16.10", 10};
        build.intermediary_maven = "net.fabricmc:intermediary:1.20.1";
        build.main_class = R"("GameMain")";
        w.server->route("GET", "/v2/versions/loader/1.20.1", fakes::Response::json(loader_test::list_json({build})));
        for (const std::string jar : {"net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar",
                                      "net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar"})
            w.server->route("GET", "/" + jar, fakes::Response::bytes(loader_test::make_jar(jar, w.dir / "scratch")));
    }

    // A Modrinth mod served by the fake.
    Mod served_mod(const std::string& name) {
        const std::string bytes = loader_test::make_jar(name, w.dir / "scratch");
        w.server->route("GET", "/e2e-mods/" + name + ".jar", fakes::Response::bytes(bytes));
        Mod m;
        m.source.value = ModSource::Modrinth{"E2E" + name, "v1", name + ".jar", w.server->url("/e2e-mods/" + name + ".jar"),
                                             utils::hash_utils::calculate_sha1_from_bytes(bytes)};
        m.associated_loader = ModLoader::Fabric;
        return m;
    }

    // The lines of the file that "fabric.addMods" names ("@<file>").
    static std::set<std::string> add_mods_lines(const Game& game) {
        const auto props = game.props();
        const auto it = props.find("fabric.addMods");
        if (it == props.end() || !it->second.starts_with("@")) {
            ADD_FAILURE() << "no fabric.addMods property in:\n" << game.output();
            return {};
        }
        std::set<std::string> lines;
        std::istringstream in(state_test::read_file(it->second.substr(1)));
        for (std::string line; std::getline(in, line);) lines.insert(line);
        return lines;
    }
};

TEST_F(Mods, AFabricProfileStartsWithItsCachedModsNamedInTheAddModsFile) {
    auto profile = make_profile("E2E Fabric");
    profile.loader = ModLoader::Fabric;
    profile.loader_version = "0.16.10";
    profile.mods = {served_mod("alpha"), served_mod("beta")};
    ASSERT_TRUE(w.st->profile_manager->update_profile(profile.id, profile));

    auto game = launch_game(profile.id);
    ASSERT_TRUE(game);
    ASSERT_TRUE(wait_exit(*game));
    // Each under its known hash in the shared cache.
    std::set<std::string> expected;
    for (const auto& m : profile.mods) {
        const auto& source = std::get<ModSource::Modrinth>(m.source.value);
        expected.insert((w.meta() / "mod_cache" / "sha1" / *source.file_hash_sha1 / source.file_name).string());
    }
    EXPECT_EQ(add_mods_lines(*game), expected);
}

TEST_F(Mods, AThrowAwayLaunchListsItsCommandLineJarInPlace) {
    const fs::path jar = w.dir / "cli-mods" / "local-tool.jar";
    state_test::write_file(jar, loader_test::make_jar("local-tool", w.dir / "scratch"));
    std::set<base::Uuid> before;
    for (const auto& r : w.st->process_manager->list_processes()) before.insert(r.id);
    auto answer = pl::launch_temp_profile(nlohmann::json{{"args", {{"game_version", kVersion}, {"loader", "fabric"},
                                                                   {"local_mods", {jar.string()}}}}});
    ASSERT_TRUE(answer) << answer.error().message();
    std::optional<state::ProcessMetadata> record;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& r : w.st->process_manager->list_processes())
            if (!before.contains(r.id)) record = r;
        return record.has_value();
    }, 90s));
    auto game = wait_game(record->profile_id);
    ASSERT_TRUE(game);
    ASSERT_TRUE(wait_exit(*game));
    const auto lines = add_mods_lines(*game);
    EXPECT_TRUE(lines.contains(fs::weakly_canonical(jar).string())) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace e2e
