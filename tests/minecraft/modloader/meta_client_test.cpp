// The Fabric and Quilt meta clients against a loopback fake: cache files, background
// refreshes, failures and the latest stable build.

#include <gtest/gtest.h>

#include "loader_test_support.hpp"
#include "minecraft/api/fabric_api.hpp"
#include "minecraft/api/quilt_api.hpp"

namespace {

using namespace loader_test;

// Each case struct supplies one meta client's type, route and cache location, and the typed suite
// below runs every shared test once per struct. A test sets up the loopback route, the cache file
// or both, calls the client, and then checks the answer, the request count and the file on disk. A
// cache hit also starts a refresh in the background, so tests wait for it before they read the
// file or end. The last test stands outside the suite because it covers Quilt alone.
struct FabricCase {
    using Api = minecraft::api::fabric_api::FabricApi;
    static constexpr const char* name = "Fabric";
    static constexpr const char* route = "/v2/versions/loader/1.21.4";
    static constexpr const char* folder = "fabric_cache";
    static constexpr const char* file = "fabric_versions_1.21.4.json";
};
struct QuiltCase {
    using Api = minecraft::api::quilt_api::QuiltApi;
    static constexpr const char* name = "Quilt";
    static constexpr const char* route = "/v3/versions/loader/1.21.4";
    static constexpr const char* folder = "quilt_cache";
    static constexpr const char* file = "quilt_versions_1.21.4.json";
};

// A fresh instance is built for each test, so no cache file or request count carries over. The
// test bodies reach its members through `this->` because the base class depends on the type
// parameter.
template <class C>
class MetaClient : public ::testing::Test {
protected:
    std::filesystem::path cache_file() const { return game.meta() / C::folder / C::file; }
    // The text with every "{}" naming the loader.
    std::string n(std::string s) const {
        // Each pass replaces the first "{}" left, and the loop ends because the inserted name
        // holds no braces. For Quilt, "{} error: No stable {} version found" becomes "Quilt error:
        // No stable Quilt version found".
        for (std::size_t at; (at = s.find("{}")) != std::string::npos;) s.replace(at, 2, C::name);
        return s;
    }
    // Waits for the background refresh started by a cache hit to end (success or failure).
    void wait_background() { ASSERT_TRUE(background_settled()); }

    // Members are destroyed in reverse order: the endpoints are reset and the server goes first,
    // then the game folder, then the log capture. A refresh still running at that point would lose
    // all three, hence the waits in the tests.
    ScopedCapture log;
    GameDir game;
    FakeServices services;
};

using Cases = ::testing::Types<FabricCase, QuiltCase>;
TYPED_TEST_SUITE(MetaClient, Cases);

TYPED_TEST(MetaClient, MissWritesPrettyCacheThenHitsServeItWithOneRefresh) {
    const std::string body = list_json({{"0.16.9", 9}, {"0.16.10", 10}});
    this->services.serve(TypeParam::route, body);
    typename TypeParam::Api api;
    auto first = api.get_loader_versions("1.21.4");
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ(first->at(1).loader.version, "0.16.10");
    const std::string cached = read_file(this->cache_file());
    // The served body is compact, so this indented beginning shows that the client writes its own
    // formatted text and not the bytes it received.
    EXPECT_TRUE(cached.starts_with("[\n  {\n    \"loader\": {\n      \"separator\": \".\",")) << cached;
    EXPECT_EQ(this->services.count(TypeParam::route), 1);

    // A hit answers from the file; the fake then sees exactly the one background request.
    this->services.reset_counters();
    // The route now gives a different list, which tells the two sources apart: the second call
    // must still return the old builds from the file, while 0.17.0 may reach only the file,
    // through the refresh.
    this->services.serve(TypeParam::route, list_json({{"0.17.0", 11}}));
    auto second = typename TypeParam::Api().get_loader_versions("1.21.4");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    // The count and the file content are settled only once the refresh has ended; checking earlier
    // would race with it.
    this->wait_background();
    EXPECT_EQ(this->services.count(TypeParam::route), 1);
    EXPECT_NE(read_file(this->cache_file()).find("0.17.0"), std::string::npos);
}

TYPED_TEST(MetaClient, CorruptCacheIsFetchedAgain) {
    write_file(this->cache_file(), "{not json");
    this->services.serve(TypeParam::route, list_json({{"0.16.10", 10}}));
    auto got = typename TypeParam::Api().get_loader_versions("1.21.4");
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(this->log->has(this->n("Failed to parse cached {} data: ")));
    EXPECT_EQ(this->services.count(TypeParam::route), 1);
    EXPECT_NE(read_file(this->cache_file()).find("0.16.10"), std::string::npos);
}

TYPED_TEST(MetaClient, OfflineWithCacheAnswersAndOfflineWithoutFails) {
    // Starting a server and stopping it yields a well-formed address where nothing listens any
    // more, so requests fail at the connection and not with a status.
    fakes::FakeServer closed;
    const std::string dead = closed.base_url();
    closed.stop();
    // Only the meta endpoint of the loader under test is redirected; the fixture's destructor
    // resets it.
    utils::Endpoints::set(std::string(TypeParam::name) == "Fabric" ? "fabric_meta" : "quilt_meta", dead);

    auto missing = typename TypeParam::Api().get_loader_versions("1.21.4");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message().starts_with(this->n("{} error: Failed to fetch {} versions: ")))
        << missing.error().message();
    EXPECT_FALSE(std::filesystem::exists(this->cache_file()));

    const std::string body = list_json({{"0.16.10", 10}});
    write_file(this->cache_file(), body);
    auto cached = typename TypeParam::Api().get_loader_versions("1.21.4");
    ASSERT_TRUE(cached.has_value()) << cached.error().message();
    EXPECT_EQ(cached->at(0).loader.version, "0.16.10");
    this->wait_background();
    // The comparison is byte for byte with a compact body, so a failed refresh may neither empty
    // the file nor rewrite it in the indented form.
    EXPECT_EQ(read_file(this->cache_file()), body);
}

TYPED_TEST(MetaClient, StatusFailureWritesNothingAndMalformedAnswerIsAParseError) {
    this->services.fail(TypeParam::route, 404);
    auto got = typename TypeParam::Api().get_loader_versions("1.21.4");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), this->n("{} error: Failed to fetch {} versions: Status 404 Not Found"));
    EXPECT_FALSE(std::filesystem::exists(this->cache_file()));

    // This is valid JSON with a number where the loader object belongs, so the failure comes from
    // reading the fields and not from the syntax.
    this->services.serve(TypeParam::route, R"([{"loader":1}])");
    got = typename TypeParam::Api().get_loader_versions("1.21.4");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(this->n("{} error: Failed to parse {} versions: ")));
    EXPECT_FALSE(std::filesystem::exists(this->cache_file()));
    // No temporary file is left beside the cache either.
    EXPECT_TRUE(std::filesystem::is_empty(this->game.meta() / TypeParam::folder));
}

TYPED_TEST(MetaClient, EmptyListIsAHitAndHasNoStableBuild) {
    // File and server both hold an empty list, so the refresh started by the first call cannot
    // change what the second call sees.
    write_file(this->cache_file(), "[]");
    this->services.serve(TypeParam::route, "[]");
    typename TypeParam::Api api;
    auto got = api.get_loader_versions("1.21.4");
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(this->log->has(this->n("Cache hit for {} versions 1.21.4")));
    this->wait_background();
    auto stable = api.get_latest_stable_version("1.21.4");
    ASSERT_FALSE(stable.has_value());
    EXPECT_EQ(stable.error().message(), this->n("{} error: No stable {} version found"));
    // The stable lookup reads the same cache and may start a refresh of its own, which must end
    // before the fixture goes.
    this->wait_background();
}

TYPED_TEST(MetaClient, LatestStableIsTheGreatestBuildLaterOfEqualOnes) {
    // Build 12 is the greatest but not stable, so "c" drops out. "b" and "d" then tie at 9, and
    // "d" wins as the later one; "e" shows that the last entry does not win by position alone.
    this->services.serve(TypeParam::route, list_json({{"a", 5, true},
                                                      {"b", 9, true},
                                                      {"c", 12, false},
                                                      {"d", 9, true},
                                                      {"e", 3, true}}));
    auto got = typename TypeParam::Api().get_latest_stable_version("1.21.4");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->loader.version, "d");
}

TYPED_TEST(MetaClient, UnsafeGameVersionIsRefusedBeforeAnyRequestOrFile) {
    for (const char* bad : {"../x", "..", ".", "a/b", "a\\b"}) {
        SCOPED_TRACE(bad);
        auto got = typename TypeParam::Api().get_loader_versions(bad);
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().message().starts_with(this->n("{} error: Invalid Minecraft version")));
    }
    EXPECT_EQ(this->services.total(), 0);
    // `is_empty` throws for a path that does not exist, so this also requires the cache folder
    // itself to be there, with nothing in it.
    EXPECT_TRUE(std::filesystem::is_empty(this->game.meta() / TypeParam::folder));
}

TEST(MetaClientQuilt, EntriesWithoutStableHaveNoStableBuild) {
    ScopedCapture log;
    GameDir game;
    FakeServices services;
    std::string body = list_json({{"0.26.0", 4}});
    // The key runs on into "intermediary" so that it matches the loader's flag; the intermediary's
    // own flag is followed by "launcherMeta". The replacement keeps the closing brace, leaving
    // valid JSON.
    const std::string key = R"(,"stable":true},"intermediary")";
    body.replace(body.find(key), key.size(), R"(},"intermediary")");
    services.serve("/v3/versions/loader/1.21.4", body);
    minecraft::api::quilt_api::QuiltApi api;
    auto list = api.get_loader_versions("1.21.4");
    ASSERT_TRUE(list.has_value()) << list.error().message();
    // A missing flag is read as false and not as a parse error, so the build is listed but cannot
    // be chosen as stable.
    EXPECT_FALSE(list->at(0).loader.stable);
    auto stable = api.get_latest_stable_version("1.21.4");
    ASSERT_FALSE(stable.has_value());
    EXPECT_EQ(stable.error().message(), "Quilt error: No stable Quilt version found");
    ASSERT_TRUE(background_settled());
}

}  // namespace
