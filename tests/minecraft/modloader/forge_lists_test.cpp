// The Forge and NeoForge version lists: metadata reading, the per-game-version choice and
// order, the cached clients, resolution from the lists and the four version commands.

#include <gtest/gtest.h>

#include "commands/minecraft_command.hpp"
#include "loader_test_support.hpp"
#include "minecraft/api/forge_api.hpp"
#include "minecraft/api/neo_forge_api.hpp"
#include "minecraft/dto/forge_maven_meta.hpp"
#include "minecraft/dto/neo_forge_maven_meta.hpp"
#include "minecraft/modloader/modloader_installer.hpp"

namespace {

using namespace loader_test;
using minecraft::dto::forge_maven_meta::ForgeMavenMetadata;
using minecraft::dto::forge_maven_meta::parse_forge_build;
using minecraft::dto::neo_forge_maven_meta::NeoForgeMavenMetadata;

// Builds a small maven-metadata document that keeps the versions in the given order, so a test
// decides the document order itself. The text goes in without XML escaping, so a version must not
// contain < or &.
std::string metadata_xml(const std::vector<std::string>& versions) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><metadata><groupId>g</groupId><versioning>)"
                      R"(<latest>x</latest><release>y</release><versions>)";
    for (const auto& v : versions) out += "<version>" + v + "</version>";
    return out + "</versions><lastUpdated>1</lastUpdated></versioning></metadata>";
}

TEST(ForgeLists, ForgeVersionsByNumericBuildNewestFirst) {
    const auto meta = ForgeMavenMetadata::from_xml(metadata_xml(
        {"1.20-46.0.1", "1.20.1-47.1.0", "1.20.1-47.10.0", "1.20.1-47.2.0", "1.7.10-10.13.4.1614-1.7.10"}));
    ASSERT_TRUE(meta.has_value()) << meta.error().message();
    // Builds are sorted by number, not by text: 47.10.0 comes before 47.2.0 because 10 > 2. The
    // 1.20 build 46.0.1 must stay out of the 1.20.1 answer.
    EXPECT_EQ(meta->get_versions_for_minecraft("1.20.1"),
              (std::vector<std::string>{"1.20.1-47.10.0", "1.20.1-47.2.0", "1.20.1-47.1.0"}));
    EXPECT_EQ(meta->get_versions_for_minecraft("1.20"), (std::vector<std::string>{"1.20-46.0.1"}));
    // The key is made from what follows the game version and its dash, up to the next dash, so the
    // repeated 1.7.10 at the end adds nothing.
    EXPECT_EQ(parse_forge_build("1.7.10-10.13.4.1614-1.7.10", "1.7.10-"),
              (std::vector<std::uint32_t>{10, 13, 4, 1614}));
    // A piece that is not a number counts as 0 and keeps its place, so the pieces after it do not
    // move up.
    EXPECT_EQ(parse_forge_build("1.20.1-47.x.0", "1.20.1-"), (std::vector<std::uint32_t>{47, 0, 0}));
    // A longer key first when one is a prefix of the other; equal keys keep document order.
    const auto tie = ForgeMavenMetadata::from_xml(metadata_xml({"1.8-11.1", "1.8-11.1.0", "1.8-11.1-b"}));
    // The keys are {11, 1}, {11, 1, 0} and {11, 1}. The second is the longest and moves to the
    // front; the other two tie, so 11.1 stays ahead of 11.1-b.
    EXPECT_EQ(tie->get_versions_for_minecraft("1.8"), (std::vector<std::string>{"1.8-11.1.0", "1.8-11.1", "1.8-11.1-b"}));
}

TEST(ForgeLists, NeoForgeGameVersionsNewestFirst) {
    struct Case {
        const char* version;
        std::optional<std::string> game;
    };
    // The first two numbers give the game version: 20.2.86 becomes 1.20.2, and a zero second
    // number is dropped, so 21.0.114 becomes 1.21. The two 22 rows get no leading 1. and a leading
    // 0 passes the second piece through as text. A single piece, or letters as in x.2.1 and
    // 20.x.1, gives no game version.
    for (const auto& c : std::vector<Case>{{"20.2.86", "1.20.2"},
                                           {"20.4.0-beta", "1.20.4"},
                                           {"20.4.80-beta", "1.20.4"},
                                           {"21.0.114", "1.21"},
                                           {"22.1.3", "22.1.3"},
                                           {"22.1.80-beta", "22.1"},
                                           {"0.abc.1", "abc"},
                                           {"20", std::nullopt},
                                           {"x.2.1", std::nullopt},
                                           {"20.x.1", std::nullopt}}) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(minecraft::dto::neo_forge_maven_meta::derived_minecraft_version(c.version), c.game);
    }
    const auto meta = NeoForgeMavenMetadata::from_xml(metadata_xml({"20.4.0-beta", "20.2.86", "20.4.80-beta", "20.4.81"}));
    ASSERT_TRUE(meta.has_value());
    // 20.2.86 belongs to 1.20.2 and is filtered out. The rest are ordered by their last number,
    // 81, 80, 0, and keep their -beta suffix.
    EXPECT_EQ(meta->get_versions_for_minecraft("1.20.4"),
              (std::vector<std::string>{"20.4.81", "20.4.80-beta", "20.4.0-beta"}));
}

TEST(ForgeLists, UnreadableMetadata) {
    // The four texts in turn have no versioning element, two latest elements, no versions element,
    // and tags left open. Both readers must answer with an error and not with an empty list.
    for (const std::string& xml :
         {std::string("<metadata><groupId>g</groupId></metadata>"),
          std::string("<metadata><versioning><latest>a</latest><latest>b</latest><release>r</release>"
                      "<versions><version>1</version></versions></versioning></metadata>"),
          std::string("<metadata><versioning><latest>a</latest><release>r</release></versioning></metadata>"),
          std::string("<metadata><versioning>")}) {
        SCOPED_TRACE(xml);
        EXPECT_FALSE(ForgeMavenMetadata::from_xml(xml).has_value());
        EXPECT_FALSE(NeoForgeMavenMetadata::from_xml(xml).has_value());
    }
    const auto dup = ForgeMavenMetadata::from_xml(
        "<m><versioning><latest>a</latest><latest>b</latest><release>r</release><versions><version>1</version>"
        "</versions></versioning></m>");
    EXPECT_NE(dup.error().message().find("duplicate field `latest`"), std::string::npos);
}

// googletest makes a new fixture for each test. Members are destroyed in reverse order: the
// services first, then the folder, then the log capture. A cache hit starts a background refresh
// that may still use them, so the tests with a hit wait for background_settled() before they end.
class ForgeClients : public ::testing::Test {
protected:
    ScopedCapture log;
    GameDir game;
    FakeServices services;
    const std::string forge_path = "/net/minecraftforge/forge/maven-metadata.xml";
    const std::string neo_path = "/releases/net/neoforged/neoforge/maven-metadata.xml";
};

TEST_F(ForgeClients, CacheMissHitAndFailures) {
    const std::string xml = metadata_xml({"1.20.1-47.1.0", "1.20.1-47.2.0"});
    services.serve(forge_path, xml);
    auto first = minecraft::api::forge_api::ForgeApi().get_all_versions();
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const auto cache = game.meta() / "forge_cache" / "forge_metadata.xml";
    EXPECT_EQ(read_file(cache), xml);
    EXPECT_TRUE(log->has("Successfully fetched 2 Forge versions"));

    // A hit answers from the file and refreshes it once in the background.
    services.reset_counters();
    // With the service failing, the second list can only come from the stored copy. The counters
    // were just reset, so the one request counted below is the background refresh.
    services.fail(forge_path, 500);
    auto second = minecraft::api::forge_api::ForgeApi().get_all_versions();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    // The refresh runs beside the caller, so log, count and file can be checked only after this
    // wait. A failed refresh leaves the good file as it was.
    ASSERT_TRUE(background_settled());
    EXPECT_TRUE(log->has("[BG] Failed to update Forge cache: "));
    EXPECT_EQ(services.count(forge_path), 1);
    EXPECT_EQ(read_file(cache), xml);

    // NeoForge: 404 without a cache is the answer, with ForgeError; a malformed body too.
    services.fail(neo_path, 404);
    auto neo = minecraft::api::neo_forge_api::NeoForgeApi().get_all_versions();
    ASSERT_FALSE(neo.has_value());
    EXPECT_EQ(neo.error().message(), "Forge error: Failed to fetch NeoForge versions: Status 404 Not Found");
    services.serve(neo_path, "<metadata>");
    neo = minecraft::api::neo_forge_api::NeoForgeApi().get_all_versions();
    ASSERT_FALSE(neo.has_value());
    EXPECT_TRUE(neo.error().message().starts_with("Forge error: Failed to parse NeoForge metadata: "));
    // A body that cannot be parsed must not be stored, or the next call would find it in the
    // cache. is_empty throws for a missing path, so the folder itself has to exist.
    EXPECT_TRUE(std::filesystem::is_empty(game.meta() / "neoforge_cache"));
}

TEST_F(ForgeClients, ResolutionFromTheLists) {
    using minecraft::modloader::LoaderVersionReason;
    using minecraft::modloader::ModloaderFactory;
    state::profile_state::Profile p;
    p.loader = state::profile_state::ModLoader::Forge;

    services.serve(forge_path, metadata_xml({"1.20.1-47.1.0", "1.20.1-47.2.0"}));
    auto got = ModloaderFactory::resolve_loader_version(p, "1.20.1", nullptr);
    EXPECT_EQ(got.version, "1.20.1-47.2.0");
    EXPECT_EQ(got.reason, LoaderVersionReason::ProfileDefault);

    // An empty list (a cache hit this time): not resolved, and nothing logged by resolution.
    got = ModloaderFactory::resolve_loader_version(p, "1.12.2", nullptr);
    EXPECT_EQ(got, (minecraft::modloader::ResolvedLoaderVersion{std::nullopt, LoaderVersionReason::NotResolved}));
    EXPECT_FALSE(log->has("Auto-resolve"));

    // A failing list: one warning naming the loader.
    p.loader = state::profile_state::ModLoader::NeoForge;
    // NeoForge has not been asked for in this test, so no cache can answer in place of the 503.
    // Resolution turns the error into a warning and NotResolved.
    services.fail(neo_path, 503);
    got = ModloaderFactory::resolve_loader_version(p, "1.20.4", nullptr);
    EXPECT_EQ(got.reason, LoaderVersionReason::NotResolved);
    EXPECT_EQ(log->count("Auto-resolve neoforge: Forge error: Failed to fetch NeoForge versions: Status 503"), 1);

    // Fabric: the newest entry of the list, marked stable.
    p.loader = state::profile_state::ModLoader::Fabric;
    services.serve("/v2/versions/loader/1.21.4", list_json({{"0.16.10", 10, true}, {"0.16.9", 9, true}}));
    got = ModloaderFactory::resolve_loader_version(p, "1.21.4", nullptr);
    EXPECT_EQ(got.version, "0.16.10 (stable)");
    // Let the background refreshes of the cache hits end before the folder goes.
    ASSERT_TRUE(background_settled());
}

TEST_F(ForgeClients, CommandAnswers) {
    services.serve(forge_path, metadata_xml({"1.20.1-47.1.0", "1.20.1-47.10.0", "1.20-46.0.1"}));
    services.serve(neo_path, metadata_xml({"20.2.86"}));
    services.serve("/v2/versions/loader/1.21.4", list_json({{"0.16.10", 10}}));
    std::string quilt = list_json({{"0.26.0", 4}});
    // list_json writes the stable flag, so it is cut out here to get a Quilt entry without one.
    // The key reaches into the intermediary object to hit the loader's flag. If list_json changes
    // its layout, find gives npos and replace throws.
    const std::string key = R"(,"stable":true},"intermediary")";
    quilt.replace(quilt.find(key), key.size(), R"(},"intermediary")");
    services.serve("/v3/versions/loader/1.21.4", quilt);
    const nlohmann::json args = {{"minecraftVersion", "1.20.1"}};

    EXPECT_EQ(commands::get_forge_versions(args).value(), nlohmann::json({"1.20.1-47.10.0", "1.20.1-47.1.0"}));
    // 20.2.86 is a build for 1.20.2, so 1.20.1 has none: the answer is an empty array, not an
    // error.
    EXPECT_EQ(commands::get_neoforge_versions(args).value(), nlohmann::json::array());
    const auto fabric = commands::get_fabric_loader_versions({{"minecraftVersion", "1.21.4"}}).value();
    ASSERT_EQ(fabric.size(), 1u);
    EXPECT_EQ(fabric[0]["loader"]["version"], "0.16.10");
    EXPECT_EQ(fabric[0]["loader"]["stable"], true);
    EXPECT_EQ(fabric[0]["launcherMeta"]["mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotClient");
    const auto quilt_answer = commands::get_quilt_loader_versions({{"minecraftVersion", "1.21.4"}}).value();
    EXPECT_EQ(quilt_answer[0]["loader"]["stable"], false);

    services.fail("/v2/versions/loader/1.20", 404);
    const auto failed = commands::get_fabric_loader_versions({{"minecraftVersion", "1.20"}});
    ASSERT_FALSE(failed.has_value());
    const auto answer = CommandError::from(failed.error()).to_json();
    EXPECT_EQ(answer["message"], "Fabric error: Failed to fetch Fabric versions: Status 404 Not Found");
    EXPECT_TRUE(answer["kind"].get<std::string>().starts_with("FabricError")) << answer.dump();
}

}  // namespace
