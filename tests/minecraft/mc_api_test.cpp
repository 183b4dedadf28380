// The metadata service, the Mojang lookups and the maker's user information against one
// loopback fake that serves generated documents and counts requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include "commands/minecraft_command.hpp"
#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "minecraft/api/core_api.hpp"
#include "minecraft/api/mc_api.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace {

using minecraft::api::core_api::CoreApi;
using minecraft::api::mc_api::MinecraftApiService;
using namespace minecraft::dto;
using state_test::read_file;
using state_test::ScopedCapture;
using state_test::TempDir;
using state_test::write_file;

// The route and the request count both use this constant, so a count of zero means that no request
// came and not that the two paths differ.
constexpr const char* kManifestPath = "/mc/game/version_manifest.json";

// Waits (real time, bounded) until the condition holds.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The steady clock keeps the limit correct even if the system time is changed while a test
    // waits.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return cond();
}

VersionManifest make_manifest(const fakes::FakeServer& server, const std::string& release, int count = 3) {
    VersionManifest m;
    m.latest = {release, release + "-snapshot"};
    for (int i = 0; i < count; ++i) {
        const std::string id = i == 0 ? release : release + "." + std::to_string(i);
        // The address leads back to the fake, so following an entry of the manifest never leaves
        // the loopback server.
        m.versions.push_back({id, "release", server.url("/v1/packages/" + id + ".json"), "2023-06-12T13:25:51+00:00",
                              "2023-06-12T13:25:51+00:00"});
    }
    return m;
}

// Builds a filled record that can be served as JSON and then compared as a whole with what the
// service returns. The hashes and addresses in it are placeholders; nothing is downloaded from
// them.
PistonMeta make_meta(const std::string& id) {
    PistonMeta p;
    p.id = id;
    p.main_class = "net.minecraft.client.main.Main";
    p.asset_index = {"5", "aa", 1, 2, "https://a/5.json"};
    p.type = "release";
    p.assets = "5";
    p.compliance_level = 1;
    p.downloads.client = {std::nullopt, "bb", 3, "https://c/client.jar"};
    p.java_version = minecraft::dto::JavaVersion{"java-runtime-gamma", 17};
    p.minimum_launcher_version = 21;
    p.release_time = p.time = "2023-06-12T13:25:51+00:00";
    p.arguments = Arguments{{GameArgument::simple("--username")}, {}};
    return p;
}

// Each test gets its own temporary folder and fake server, because GoogleTest builds a new fixture
// object per test. The endpoint overrides are not part of that object and have to be undone by
// hand.
class MetadataService : public ::testing::Test {
protected:
    // Points the three Mojang services at the one fake, so request counts cover all of them
    // together. The cache path is only computed here; creating the folder is left to the service
    // or to the test.
    void SetUp() override {
        utils::Endpoints::set("mojang_meta", server.base_url());
        utils::Endpoints::set("mojang_session", server.base_url());
        utils::Endpoints::set("mojang_api", server.base_url());
        cache = dir.path() / "minecraft_cache";
    }
    // The overrides are set through static calls and would otherwise carry over into the next
    // test. GoogleTest runs this after a failed ASSERT too, and it also covers the endpoints that
    // single tests set themselves.
    void TearDown() override { utils::Endpoints::reset(); }

    // The manifest goes out in compact form while the tests expect the pretty form on disk, so a
    // matching file shows that the service wrote the record anew rather than storing the body it
    // received.
    void serve_manifest(const VersionManifest& m) {
        server.route("GET", kManifestPath, fakes::Response::json(version_manifest_to_compact(m)));
    }
    std::size_t manifest_requests() const { return server.requests_to(kManifestPath).size(); }

    TempDir dir;
    fakes::FakeServer server;
    // Lies below dir, in a folder that does not exist yet when the test body starts.
    std::filesystem::path cache;
};

TEST_F(MetadataService, MissFetchesInTheForegroundAndWritesAPrettyFile) {
    const auto served = make_manifest(server, "1.20.1");
    serve_manifest(served);
    const auto service = MinecraftApiService::in_folder(cache);
    // Building the service is enough to create the folder; no request has been made at this point.
    ASSERT_TRUE(std::filesystem::is_directory(cache));

    auto m = service.get_version_manifest();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, served);
    // The file is read without waiting: a foreground fetch has to write the cache before it
    // returns.
    EXPECT_EQ(read_file(cache / "version_manifest.json"), version_manifest_to_pretty(served));
    // No refresh follows a foreground download.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The pause gives a wrongly started refresh time to arrive, which would make this count 2.
    EXPECT_EQ(manifest_requests(), 1u);
}

TEST_F(MetadataService, HitAnswersFromTheFileAndRefreshesInTheBackground) {
    const auto cached = make_manifest(server, "1.19.4");
    // A different release and five entries instead of three, so the cached and the fresh manifest
    // can't be taken for each other.
    const auto fresh = make_manifest(server, "1.20.1", 5);
    write_file(cache / "version_manifest.json", version_manifest_to_pretty(cached));
    serve_manifest(fresh);
    const auto service = MinecraftApiService::in_folder(cache);

    auto first = service.get_version_manifest();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, cached);
    // The refresh runs beside the test, so the file has to be polled. Comparing the full content
    // also rides out a moment in which the file is half written.
    ASSERT_TRUE(eventually([&] { return read_file(cache / "version_manifest.json") == version_manifest_to_pretty(fresh); }));
    // No wait is needed here, since the new file content can only have come from a request that
    // was already counted.
    EXPECT_EQ(manifest_requests(), 1u);

    auto second = service.get_version_manifest();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, fresh);
    // The second call is a hit as well and starts a refresh of its own. The fake sees it some time
    // after the call returned, hence the polling.
    ASSERT_TRUE(eventually([&] { return manifest_requests() == 2u; }));
}

TEST_F(MetadataService, UnreadableCachesAreLoggedAndFetchedAgain) {
    const auto fresh = make_manifest(server, "1.20.1");
    serve_manifest(fresh);
    const auto service = MinecraftApiService::in_folder(cache);
    struct Case {
        const char* name;
        std::string content;
        const char* logged;
    };
    // The first two contents can be read but not parsed, while the third already fails on reading
    // because the byte FF never occurs in UTF-8. The logged text tells the two stages apart.
    const std::vector<Case> cases = {
        {"truncated JSON", version_manifest_to_pretty(fresh).substr(0, 40), "Failed to parse cached Minecraft manifest: "},
        {"not a manifest", R"({"latest": {}})", "Failed to parse cached Minecraft manifest: missing field `release`"},
        {"not UTF-8", "{\"latest\": \"\xff\"}", "Failed to read Minecraft manifest cache: "},
    };
    for (const auto& c : cases) {
        // A new capture per case, so that a message logged for an earlier content can't satisfy
        // this one. The requests are cleared for the same reason.
        ScopedCapture log;
        server.clear_requests();
        write_file(cache / "version_manifest.json", c.content);
        auto m = service.get_version_manifest();
        ASSERT_TRUE(m) << c.name << ": " << m.error().message();
        EXPECT_EQ(*m, fresh) << c.name;
        EXPECT_TRUE(log->has(c.logged)) << c.name;
        EXPECT_EQ(read_file(cache / "version_manifest.json"), version_manifest_to_pretty(fresh)) << c.name;
        // A damaged cache counts as a miss: one foreground request answers the call and replaces
        // the file.
        EXPECT_EQ(manifest_requests(), 1u) << c.name;
    }
    // A folder in the file's place is unreadable too; the write then fails and is logged.
    std::filesystem::remove(cache / "version_manifest.json");
    // The child x keeps the folder non-empty, so a plain remove can't clear it out of the way of
    // the write.
    std::filesystem::create_directories(cache / "version_manifest.json" / "x");
    ScopedCapture log;
    auto m = service.get_version_manifest();
    // Neither the failed read nor the failed write reaches the caller; both end in the log and the
    // downloaded manifest is returned.
    ASSERT_TRUE(m);
    EXPECT_TRUE(log->has("Failed to read Minecraft manifest cache: "));
    EXPECT_TRUE(log->has("Failed to write Minecraft manifest cache: "));
}

TEST_F(MetadataService, OfflineServesTheCacheAndFailsWithoutOne) {
    std::string dead;
    {
        // The address is copied out before the scope ends and the fake is destroyed, which leaves
        // a well-formed loopback address with no fake behind it.
        fakes::FakeServer gone;
        dead = gone.base_url();
    }
    utils::Endpoints::set("mojang_meta", dead);
    const auto cached = make_manifest(server, "1.19.4");
    const auto service = MinecraftApiService::in_folder(cache);

    auto none = service.get_version_manifest();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::MinecraftApi);
    // A failed fetch must not leave an empty or partial file, which the next call would take for a
    // cache.
    EXPECT_FALSE(std::filesystem::exists(cache / "version_manifest.json"));

    write_file(cache / "version_manifest.json", version_manifest_to_pretty(cached));
    // Captured before the calls, because the refreshes may log at any time after they start.
    ScopedCapture log;
    // Two hits, each with its own refresh. A failed refresh neither spoils the cached copy nor
    // stops the next call from trying again, so two messages are expected.
    for (int i = 0; i < 2; ++i) {
        auto m = service.get_version_manifest();
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, cached);
    }
    EXPECT_TRUE(eventually([&] { return log->count("[BG] Failed to update Minecraft manifest cache: ") == 2; }));
}

// An error page is said as the status the service answered, for the manifest and a version
// JSON alike, and writes no cache; with a cached copy the answer is that copy and only the
// background refresh logs the status.
TEST_F(MetadataService, AnErrorStatusIsSaidAsThatStatus) {
    struct Case {
        int status;
        const char* said;
    };
    const std::vector<Case> cases = {
        {500, "500 Internal Server Error"},
        {404, "404 Not Found"},
        {503, "503 Service Unavailable"},
    };
    const std::string meta_path = "/v1/packages/1.20.1.json";
    const std::string meta_url = server.url(meta_path);
    // One service is used for all rounds although its folder is emptied between them. It therefore
    // has to look at the disk on each call and keep no manifest in memory.
    const auto service = MinecraftApiService::in_folder(cache);
    for (const auto& c : cases) {
        // The body is an HTML page that repeats the status. The exact messages expected below
        // contain no markup, so the page itself must not leak into them.
        const auto page = fakes::Response::text("<html><body><h1>" + std::string(c.said) + "</h1></body></html>", c.status);
        server.route("GET", kManifestPath, page);
        server.route("GET", meta_path, page);
        // The previous round left a cached manifest behind. Without this the next call would be a
        // hit and succeed instead of reporting the status.
        std::filesystem::remove_all(cache);
        std::filesystem::create_directories(cache);

        auto m = service.get_version_manifest();
        ASSERT_FALSE(m) << c.status;
        EXPECT_EQ(m.error().kind(), ErrorKind::MinecraftApi);
        // For status 404 the message is the prefix, the manifest address, and then "answered 404
        // Not Found".
        EXPECT_EQ(m.error().message(),
                  "Minecraft API error: " + MinecraftApiService::manifest_url() + " answered " + c.said);
        auto p = service.get_piston_meta(meta_url);
        ASSERT_FALSE(p) << c.status;
        EXPECT_EQ(p.error().message(), "Minecraft API error: " + meta_url + " answered " + c.said);
        // Checking the whole folder covers the manifest and the version JSON at once, whatever the
        // file names are.
        EXPECT_TRUE(std::filesystem::is_empty(cache)) << c.status;

        // The cached copy still answers; the refresh that follows logs the status.
        const auto cached = make_manifest(server, "1.19.4");
        write_file(cache / "version_manifest.json", version_manifest_to_pretty(cached));
        ScopedCapture log;
        auto hit = service.get_version_manifest();
        ASSERT_TRUE(hit) << c.status;
        EXPECT_EQ(*hit, cached);
        EXPECT_TRUE(eventually([&] {
            return log->has("[BG] Failed to update Minecraft manifest cache: Minecraft API error: " +
                            MinecraftApiService::manifest_url() + " answered " + c.said);
        })) << c.status;
        // By now the log has shown that the refresh failed, so this proves that the failure left
        // the old file alone.
        EXPECT_EQ(read_file(cache / "version_manifest.json"), version_manifest_to_pretty(cached));
    }
}

// A body that is no manifest from a service answering 200 is a decoding fault, and writes no cache.
TEST_F(MetadataService, GarbageFromTheServiceWritesNoCache) {
    server.route("GET", kManifestPath, fakes::Response::text("<html>not a manifest</html>", 200));
    const auto service = MinecraftApiService::in_folder(cache);
    auto m = service.get_version_manifest();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind(), ErrorKind::MinecraftApi);
    // rfind with position 0 is a prefix test. The rest of the message comes from the decoder and
    // is deliberately left open.
    EXPECT_EQ(m.error().message().rfind("Minecraft API error: error decoding response body: ", 0), 0u) << m.error().message();
    EXPECT_FALSE(std::filesystem::exists(cache / "version_manifest.json"));
}

TEST_F(MetadataService, UnwritableCacheFolderStillReturnsTheRecord) {
    const auto fresh = make_manifest(server, "1.20.1");
    serve_manifest(fresh);
    // A regular file in the middle of the path makes creating the folder fail whatever rights the
    // test runs with, which removing write permission would not do for root.
    write_file(dir.path() / "blocked", "a file where the folder belongs");
    // The capture must start before the service is built, since the failure to create the folder
    // is logged during construction.
    ScopedCapture log;
    const auto service = MinecraftApiService::in_folder(dir.path() / "blocked" / "minecraft_cache");
    EXPECT_TRUE(log->has("Failed to create Minecraft cache directory: "));
    // With nothing on disk both calls fetch in the foreground, and each one tries and fails to
    // write, which gives the two messages counted below.
    for (int i = 0; i < 2; ++i) {
        auto m = service.get_version_manifest();
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(*m, fresh);
    }
    EXPECT_EQ(log->count("Failed to write Minecraft manifest cache: "), 2);
}

TEST_F(MetadataService, VersionJsonIsCachedPerAddress) {
    const auto manifest = make_manifest(server, "1.20.1");
    serve_manifest(manifest);
    const auto meta = make_meta("1.20.1");
    server.route("GET", "/v1/packages/1.20.1.json", fakes::Response::json(jr::to_text(meta)));
    const auto service = MinecraftApiService::in_folder(cache);

    // The file name can be worked out before anything is fetched, since it depends on the address
    // alone.
    const auto file = service.piston_meta_cache_file(manifest.versions[0].url);
    // 40 hex digits are the 20 bytes of a SHA-1. Hashing also keeps slashes and colons of the
    // address out of the file name.
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("piston_meta_[0-9a-f]{40}\\.json")));
    EXPECT_EQ(file.filename().string(),
              "piston_meta_" + utils::hash_utils::calculate_sha1_from_bytes(manifest.versions[0].url) + ".json");
    EXPECT_NE(service.piston_meta_cache_file(manifest.versions[1].url), file);

    // Looks the id up in the manifest and then fetches the address found there, so the result
    // lands in the same file as a direct request for that address.
    auto first = service.get_piston_meta_for_version("1.20.1");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, meta);
    EXPECT_EQ(read_file(file), piston_meta_to_pretty(meta));
    // Asking by address finds the copy stored by the lookup by version. The second request counted
    // below is the refresh that follows this hit.
    auto second = service.get_piston_meta(manifest.versions[0].url);
    ASSERT_TRUE(second);
    EXPECT_TRUE(eventually([&] { return server.requests_to("/v1/packages/1.20.1.json").size() == 2u; }));
}

TEST_F(MetadataService, UnknownVersionFailsBeforeAnyVersionJsonRequest) {
    serve_manifest(make_manifest(server, "1.20.1"));
    const auto service = MinecraftApiService::in_folder(cache);
    // The trailing space is part of the id: versions are matched exactly, without trimming. The
    // expected message therefore has two spaces before "not found".
    auto r = service.get_piston_meta_for_version("1.20.1 ");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::VersionNotFound);
    EXPECT_EQ(r.error().message(), "Version not found: Version 1.20.1  not found");
    for (const auto& req : server.requests()) EXPECT_EQ(req.path, kManifestPath);
}

TEST_F(MetadataService, CommandAnswersTheManifestFromTheGameDataFolder) {
    const auto served = make_manifest(server, "1.20.1");
    serve_manifest(served);
    config::update_custom_game_dir(dir.path() / "games");
    auto answer = commands::get_minecraft_versions(nlohmann::json::object());
    // Set back before the assertions, because a failing ASSERT leaves the test at once and the
    // folder would stay in place for later tests.
    config::update_custom_game_dir(std::nullopt);
    ASSERT_TRUE(answer) << answer.error().message();
    // Parsed values are compared, so key order and spacing of the command's answer don't matter.
    EXPECT_EQ(*answer, nlohmann::json::parse(version_manifest_to_compact(served)));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "games" / "minecraft_cache" / "version_manifest.json"));

    utils::Endpoints::set("mojang_meta", "http://127.0.0.1:1");
    // A second game folder is needed here: the first one now holds a cached manifest, which would
    // answer even though the address is unreachable.
    config::update_custom_game_dir(dir.path() / "empty");
    auto failed = commands::get_minecraft_versions(nlohmann::json::object());
    config::update_custom_game_dir(std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::MinecraftApi);
}

// ---- Mojang lookups ----

constexpr const char* kUuid = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
// The same id as kUuid without the dashes, the form the session path is expected to use.
constexpr const char* kSimple = "069a79f444e94726a5befca90e38aaf5";

TEST_F(MetadataService, UuidQueriesSkipTheNameLookup) {
    const std::string profile = R"({"id": "069a79f444e94726a5befca90e38aaf5", "name": "Notch", "properties": []})";
    server.route("GET", std::string("/session/minecraft/profile/") + kUuid, fakes::Response::json(profile));
    // Both spellings are routed so that either would get an answer; the path check below then
    // decides which one was really sent.
    server.route("GET", std::string("/session/minecraft/profile/") + kSimple, fakes::Response::json(profile));
    const auto service = MinecraftApiService::in_folder(cache);
    for (const char* q : {kUuid, kSimple}) {
        server.clear_requests();
        auto p = service.get_profile_by_name_or_uuid(q);
        ASSERT_TRUE(p) << q << ": " << p.error().message();
        EXPECT_EQ(p->name, "Notch");
        // A single request means that the text was recognised as a UUID and the lookup by name was
        // left out.
        ASSERT_EQ(server.requests().size(), 1u);
        // Every UUID form goes into the path plain.
        EXPECT_EQ(server.requests()[0].path, std::string("/session/minecraft/profile/") + kSimple);
    }
    server.clear_requests();
    auto direct = service.resolve_uuid(kSimple);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->to_string(), kUuid);
    // A UUID is resolved by parsing alone, without any request, and comes back in the dashed form.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(MetadataService, NamesAreLookedUpFirst) {
    server.route("GET", "/users/profiles/minecraft/Notch", fakes::Response::json(std::string(R"({"id": ")") + kSimple + R"(", "name": "Notch"})"));
    server.route("GET", std::string("/session/minecraft/profile/") + kSimple,
                 fakes::Response::json(std::string(R"({"id": ")") + kSimple + R"(", "name": "Notch", "properties": []})"));
    // The failing lookups each break at another point: an answer without an id, an error status
    // with a text body, and an id that is no UUID.
    server.route("GET", "/users/profiles/minecraft/NoId", fakes::Response::json(R"({"name": "NoId"})"));
    server.route("GET", "/users/profiles/minecraft/Broken", fakes::Response::text("teapot", 418));
    server.route("GET", "/users/profiles/minecraft/Odd", fakes::Response::json(R"({"id": "not-a-uuid"})"));
    // This profile can be fetched, so the failure for "Odd" further down is due to the id being no
    // valid UUID and not to an absent profile.
    server.route("GET", "/session/minecraft/profile/not-a-uuid",
                 fakes::Response::json(R"({"id": "not-a-uuid", "name": "Odd", "properties": []})"));
    const auto service = MinecraftApiService::in_folder(cache);

    auto p = service.get_profile_by_name_or_uuid("Notch");
    ASSERT_TRUE(p) << p.error().message();
    // One request turns the name into an id and a second one fetches the profile for that id.
    EXPECT_EQ(server.request_count(), 2u);
    auto id = service.resolve_uuid("Notch");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->to_string(), kUuid);

    // "Nobody" has no route at all. For "Broken" the body of the error answer ends up in the
    // message, and "NoId" is a successful answer that lacks the id.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"Nobody", "Other error: Failed to find player by name 'Nobody': Player not found"},
        {"Broken", "Other error: Failed to find player by name 'Broken': teapot"},
        {"NoId", "Other error: Could not find UUID for player name: NoId"},
    };
    for (const auto& [name, expected] : failures) {
        auto r = service.get_profile_by_name_or_uuid(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message(), expected);
    }
    auto odd = service.resolve_uuid("Odd");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(odd.error().message(), "Invalid Input: Could not resolve player 'Odd' to a valid UUID.");

    // 204 is a success status without content. There is no profile to decode, so the call has to
    // fail despite the status.
    server.route("GET", "/session/minecraft/profile/x", fakes::Response::text("", 204));
    auto empty = service.get_user_profile("x");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), ErrorKind::MinecraftApi);
}

TEST_F(MetadataService, NamesStayOnePathSegment) {
    const auto service = MinecraftApiService::in_folder(cache);
    // An unescaped slash in "../x" would address another path, and "?" or "#" would cut the name
    // short. Letters, digits, dots and the underscore pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../x", "/users/profiles/minecraft/..%2Fx"},
        {"a?b", "/users/profiles/minecraft/a%3Fb"},
        {"a b#c", "/users/profiles/minecraft/a%20b%23c"},
        {"Steve_99", "/users/profiles/minecraft/Steve_99"},
    };
    for (const auto& [name, target] : cases) {
        server.clear_requests();
        auto r = service.get_profile_by_name_or_uuid(name);
        ASSERT_FALSE(r);
        // The message quotes the name as the caller typed it, not in its escaped form.
        EXPECT_EQ(r.error().message(), "Other error: Failed to find player by name '" + name + "': Player not found");
        ASSERT_EQ(server.requests().size(), 1u) << name;
        // The target is compared instead of the path because the escapes themselves are what is
        // being checked.
        EXPECT_EQ(server.requests()[0].target, target);
    }
}

// Works on hand-built responses, so it needs neither the fixture nor a server.
TEST(ActiveSkinUrl, PicksTheActiveEntry) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> body_error;
        std::optional<std::string> expected;
    };
    // The state is matched regardless of case, and without an active entry the first skin is used.
    // Bodies that hold no usable list give no address instead of an error.
    const std::vector<Case> cases = {
        {"active in lower case", R"({"skins": [{"id": "1", "state": "INACTIVE", "url": "u1"}, {"id": "2", "state": "active", "url": "u2"}]})", {}, "u2"},
        {"only inactive", R"({"skins": [{"id": "1", "state": "INACTIVE", "url": "u1"}, {"id": "2", "state": "OLD", "url": "u2"}]})", {}, "u1"},
        {"empty list", R"({"skins": []})", {}, std::nullopt},
        {"no skins key", R"({"errorMessage": "x"})", {}, std::nullopt},
        {"not the record", R"({"skins": null})", {}, std::nullopt},
        {"not JSON", "<html>", {}, std::nullopt},
        {"body broke off", "", std::string("connection reset"), std::nullopt},
    };
    for (const auto& c : cases) {
        utils::http_client::Response response;
        response.status = 200;
        response.body = c.body;
        // Stands for a transfer that broke off after the status had arrived: the status is still
        // 200, yet no skin may be reported.
        response.body_error = c.body_error;
        EXPECT_EQ(MinecraftApiService::active_skin_url(response), c.expected) << c.name;
    }
}

// ---- Maker user information ----

TEST_F(MetadataService, MinimalUserInfoGoesToTheBaseOfTheMode) {
    // Two path prefixes on the same fake stand in for two services, so the recorded path shows
    // which base was chosen.
    utils::Endpoints::set("maker_api", server.url("/prod"));
    utils::Endpoints::set("maker_api_staging", server.url("/staging"));
    const std::string body = std::string(R"({"uuid": ")") + kUuid + R"(", "ign": "Notch", "rank": "ADMIN"})";
    server.route("GET", std::string("/prod/api/v1/core/user/info/") + kUuid, fakes::Response::json(body));
    server.route("GET", std::string("/staging/api/v1/core/user/info/") + kUuid, fakes::Response::json(body));
    // Parsed from upper case without dashes, while the requests below must carry the lower-case
    // dashed form. The URL is thus built from the value and not from the text it was read from.
    const auto upper = *base::Uuid::parse("069A79F444E94726A5BEFCA90E38AAF5");

    for (bool experimental : {false, true}) {
        server.clear_requests();
        auto u = CoreApi::get_minimal_user_info("tok123", upper, experimental);
        ASSERT_TRUE(u) << u.error().message();
        EXPECT_EQ(u->ign, "Notch");
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].path, std::string(experimental ? "/staging" : "/prod") + "/api/v1/core/user/info/" + kUuid);
        // The id is sent twice, as the last path segment and as a query parameter.
        EXPECT_EQ(reqs[0].query, std::string("uuid=") + kUuid);
        EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok123");
    }

    // Routing the same path again replaces the earlier answer, this time with a record that has no
    // ign.
    server.route("GET", std::string("/prod/api/v1/core/user/info/") + kUuid,
                 fakes::Response::json(std::string(R"({"uuid": ")") + kUuid + R"("})"));
    auto missing = CoreApi::get_minimal_user_info("tok123", upper, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::ParseError);
    // A search instead of an exact comparison, as the parser may add more text around the named
    // field.
    EXPECT_NE(missing.error().message().find("Failed to parse Minimal user info: missing field `ign`"), std::string::npos)
        << missing.error().message();

    // An error status with a JSON body has to be reported as ApiError, not as a failure to parse
    // the user record.
    server.route("GET", std::string("/prod/api/v1/core/user/info/") + kUuid,
                 fakes::Response::json(R"({"translatableKey": "error.user.not_found", "args": ["x"]})", 404));
    auto api = CoreApi::get_minimal_user_info("tok123", upper, false);
    ASSERT_FALSE(api);
    EXPECT_EQ(api.error().kind(), ErrorKind::ApiError);
}

}  // namespace
