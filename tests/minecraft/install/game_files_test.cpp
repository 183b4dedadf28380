// Libraries, natives, client jar, assets and the logging configuration against the fixture
// served by a loopback fake.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "fakes/fake_server.hpp"
#include "fakes/recording_sink.hpp"
#include "minecraft/downloads/logging_config_download.hpp"
#include "minecraft/downloads/mc_assets_download.hpp"
#include "minecraft/downloads/mc_client_download.hpp"
#include "minecraft/downloads/mc_libraries_download.hpp"
#include "minecraft/downloads/mc_natives_download.hpp"
#include "fakes/install_fixture.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace fs = std::filesystem;
namespace dl = minecraft::downloads;
using state_test::read_file;

namespace {

std::string sha1_of(const fs::path& p) { return *utils::hash_utils::hash_file_blocking(p, utils::hash_utils::Algorithm::Sha1); }

struct GameFiles : ::testing::Test {
    state_test::TempDir dir;
    fakes::FakeServer server;
    install_fixture::GameFixture game{server, 3};
    state_test::ScopedCapture log;
    fs::path meta() const { return dir.path() / "meta"; }

    void SetUp() override {
        game.use_endpoints();
        game.serve();
    }
    void TearDown() override { utils::Endpoints::reset(); }

    dl::mc_libraries_download::MinecraftLibrariesDownloadService libraries() const {
        dl::mc_libraries_download::MinecraftLibrariesDownloadService s(meta() / "libraries");
        s.concurrent_downloads = 5;
        s.download_stats = std::make_shared<utils::download_utils::DownloadStats>();
        return s;
    }
    dl::mc_natives_download::MinecraftNativesDownloadService natives() const {
        return {meta() / "natives", meta() / "libraries"};
    }
};

TEST_F(GameFiles, LibrariesColdThenWarm) {
    auto s = libraries();
    auto r = s.download_libraries(game.meta.libraries);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    for (const auto& [rel, body] : game.library_files) {
        SCOPED_TRACE(rel);
        ASSERT_TRUE(fs::exists(meta() / "libraries" / rel));
        EXPECT_EQ(sha1_of(meta() / "libraries" / rel), utils::hash_utils::calculate_sha1_from_bytes(body));
        EXPECT_EQ(server.requests_to("/libraries/" + rel).size(), 1u);
    }
    EXPECT_EQ(s.download_stats->downloaded, game.library_files.size());

    server.clear_requests();
    auto warm = libraries();
    ASSERT_TRUE(warm.download_libraries(game.meta.libraries).has_value());
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(warm.download_stats->reused, game.library_files.size());
    EXPECT_EQ(warm.download_stats->downloaded, 0u);
}

TEST_F(GameFiles, LibraryRetriesAndRefusals) {
    const std::string rel = "com/example/lib/1.0/lib-1.0.jar";
    const std::string body = game.library_files.at(rel);
    struct Case {
        const char* name;
        std::vector<fakes::Response> answers;
        bool ok;
        std::size_t requests;
    };
    std::string wrong = body;
    wrong[wrong.size() / 2] ^= 0x5a;
    for (const auto& c : std::vector<Case>{
             {"wrong body (a whole body that fails its hash is not asked again)", {fakes::Response::bytes(wrong)}, false, 1},
             {"two 500s, then the file", {fakes::Response::status_only(500), fakes::Response::status_only(500), fakes::Response::bytes(body)}, true, 3},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(meta());
        server.route("GET", "/libraries/" + rel, c.answers);
        server.clear_requests();
        const auto& lib = game.meta.libraries[0];
        auto r = libraries().download_library(lib);
        EXPECT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(server.requests_to("/libraries/" + rel).size(), c.requests);
        EXPECT_EQ(fs::exists(meta() / "libraries" / rel), c.ok);
    }

    for (const std::string& url : {server.url("/elsewhere/a.jar"), server.url("/libraries/../../escape.jar"),
                                  server.url("/libraries/a//b.jar"), server.url("/libraries/")}) {
        SCOPED_TRACE(url);
        minecraft::dto::DownloadInfo info{std::nullopt, "", 1, url};
        auto r = libraries().download_file(info);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "Download error: Invalid library URL: " + url);
    }
}

// All files of all libraries share one queue bounded by the concurrent downloads.
TEST_F(GameFiles, LibrariesFollowTheConcurrentDownloads) {
    const std::size_t files = game.library_files.size();
    for (const std::size_t limit : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(limit);
        fs::remove_all(meta());
        std::mutex mu;
        std::condition_variable cv;
        std::size_t in_flight = 0, most = 0, started = 0;
        for (const auto& [rel, body] : game.library_files)
            server.route("GET", "/libraries/" + rel, [&, body = body](const fakes::Request&) {
                std::unique_lock lock(mu);
                ++started;
                most = std::max(most, ++in_flight);
                cv.notify_all();
                // Held until the bound is reached (or no more can come): a download past
                // the bound would be seen in flight beside the held ones.
                cv.wait_for(lock, std::chrono::seconds(10), [&] { return in_flight >= limit || started == files; });
                --in_flight;
                return fakes::Response::bytes(body);
            });
        auto s = libraries();
        s.concurrent_downloads = limit;
        ASSERT_TRUE(s.download_libraries(game.meta.libraries).has_value());
        EXPECT_EQ(most, limit);
        EXPECT_EQ(s.download_stats->downloaded, files);
    }
}

TEST_F(GameFiles, NativesExtractedWithMarkerAndSkippedWhenUnchanged) {
    ASSERT_TRUE(libraries().download_libraries(game.meta.libraries).has_value());
    auto s = natives();
    auto r = s.extract_natives(game.meta.libraries, "1.20.1", true);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const fs::path dir1 = meta() / "natives" / "1.20.1";
    for (const char* f : {"liblwjgl.so", "sub/libsub.so", "libglfw.so", "linux/x64/libnested.so"})
        EXPECT_TRUE(fs::exists(dir1 / f)) << f;
    EXPECT_FALSE(fs::exists(dir1 / "META-INF"));
    EXPECT_FALSE(fs::exists(dir1 / "libobjc.dylib"));
    EXPECT_EQ(read_file(dir1 / "liblwjgl.so"), install_fixture::artifacts().native_so);

    const std::string fp = dl::mc_natives_download::MinecraftNativesDownloadService::compute_natives_fingerprint(
        game.meta.libraries, "linux", "x86");
    std::set<std::string> shas = {
        utils::hash_utils::calculate_sha1_from_bytes(install_fixture::artifacts().natives_old_jar),
        utils::hash_utils::calculate_sha1_from_bytes(install_fixture::artifacts().natives_new_jar)};
    EXPECT_EQ(fp, *shas.begin() + "," + *shas.rbegin());
    const auto so = install_fixture::artifacts().native_so.size();
    EXPECT_EQ(read_file(dir1 / ".natives_hash"),
              fmt::format("{}\nlibglfw.so:{}\nliblwjgl.so:{}\nlinux/x64/libnested.so:{}\nsub/libsub.so:{}", fp, so + 4, so,
                          so + 6, so + 3));

    log->clear();
    ASSERT_TRUE(natives().extract_natives(game.meta.libraries, "1.20.1", true).has_value());
    EXPECT_TRUE(log->has("Natives already up to date for 1.20.1, skipping extraction"));

    fs::remove(dir1 / "sub" / "libsub.so");
    log->clear();
    ASSERT_TRUE(natives().extract_natives(game.meta.libraries, "1.20.1", true).has_value());
    EXPECT_TRUE(log->has("Native file missing or wrong size: sub/libsub.so, re-extracting"));
    EXPECT_TRUE(fs::exists(dir1 / "sub" / "libsub.so"));

    log->clear();
    ASSERT_TRUE(natives().extract_natives(game.meta.libraries, "1.20.1", false).has_value());
    EXPECT_TRUE(log->has("Extracting natives for 1.20.1..."));
}

TEST_F(GameFiles, NativeEntriesThatLeaveTheFolderAreSkipped) {
    const std::string jar = install_fixture::make_zip({{"../../escape.so", "evil"},
                                                       {"/abs.so", "evil"},
                                                       {"ok/", ""},
                                                       {"ok/fine.so", "fine"}});
    const fs::path lib_file = meta() / "libraries" / "x" / "natives-linux.jar";
    fs::create_directories(lib_file.parent_path());
    std::ofstream(lib_file, std::ios::binary) << jar;
    minecraft::dto::Library lib;
    lib.name = "x:y:1:natives-linux";
    lib.downloads.artifact = minecraft::dto::DownloadInfo{std::nullopt, "s", 1, server.url("/libraries/x/natives-linux.jar")};
    ASSERT_TRUE(natives().extract_natives(std::vector{lib}, "9.9", true).has_value());
    EXPECT_TRUE(fs::exists(meta() / "natives" / "9.9" / "ok" / "fine.so"));
    EXPECT_FALSE(fs::exists(meta() / "escape.so"));
    EXPECT_FALSE(fs::exists(dir.path() / "escape.so"));
    EXPECT_FALSE(fs::exists("/abs.so"));
    EXPECT_TRUE(log->has("Skipping unsafe entry name: ../../escape.so"));
    EXPECT_EQ(read_file(meta() / "natives" / "9.9" / ".natives_hash"), "s\nok/fine.so:4");
}

TEST_F(GameFiles, ClientJarPlacedOnlyWhenVerified) {
    dl::mc_client_download::MinecraftClientDownloadService client(meta() / "versions");
    ASSERT_TRUE(client.download_client(game.meta).has_value());
    EXPECT_EQ(read_file(meta() / "versions" / "1.20.1" / "1.20.1.jar"), game.client_jar);

    fs::remove_all(meta());
    server.route("GET", game.kClientPath, fakes::Response::bytes(game.client_jar.substr(0, 100)));
    auto bad = client.download_client(game.meta);
    ASSERT_FALSE(bad.has_value());
    EXPECT_FALSE(fs::exists(meta() / "versions" / "1.20.1" / "1.20.1.jar"));
    for (const auto& e : fs::directory_iterator(meta() / "versions" / "1.20.1")) ADD_FAILURE() << "left behind: " << e.path();

    server.clear_requests();
    auto huge = game.meta;
    huge.downloads.client.size = std::int64_t{1} << 50;
    auto space = client.download_client(huge);
    ASSERT_FALSE(space.has_value());
    EXPECT_EQ(space.error().kind(), ErrorKind::InsufficientDiskSpace);
    EXPECT_EQ(server.requests_to(game.kClientPath).size(), 0u);

    auto evil = game.meta;
    evil.id = "..";
    EXPECT_FALSE(client.download_client(evil).has_value());
}

TEST_F(GameFiles, LoggingConfigurationPatchedAndCached) {
    dl::logging_config_download::MinecraftLoggingDownloadService s(meta() / "assets" / "log_configs");
    const auto& client = game.meta.logging->client;
    auto path = s.download_logging_config(client);
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, meta() / "assets" / "log_configs" / "tdx-client-1.12.xml");
    const std::string patched = read_file(*path);
    EXPECT_NE(patched.find(std::string(dl::logging_config_download::kPatternLayout)), std::string::npos);
    EXPECT_EQ(patched.find("<XMLLayout />"), std::string::npos);
    EXPECT_EQ(read_file(meta() / "assets" / "log_configs" / "client-1.12.xml"), game.log_config);

    log->clear();
    ASSERT_TRUE(s.download_logging_config(client).has_value());
    EXPECT_FALSE(log->has("Wrote plain-text console config"));

    server.route("GET", game.kLogConfigPath, fakes::Response::status_only(404));
    fs::remove(meta() / "assets" / "log_configs" / "client-1.12.xml");
    auto cached = s.download_logging_config(client);
    ASSERT_TRUE(cached.has_value());
    EXPECT_TRUE(log->has("unreachable ("));
    EXPECT_TRUE(log->has("; using cached " + path->string()));

    fs::remove_all(meta());
    auto fresh = s.download_logging_config(client);
    ASSERT_FALSE(fresh.has_value());
    EXPECT_EQ(fresh.error().kind(), ErrorKind::Download);
}

TEST(LoggingPatch, OnlyTheFourExactTagsAreReplaced) {
    using dl::logging_config_download::kPatternLayout;
    using dl::logging_config_download::patch_logging_config;
    const std::string p(kPatternLayout);
    EXPECT_EQ(patch_logging_config("a<LegacyXMLLayout />b<XMLLayout/>c"), "a" + p + "b" + p + "c");
    EXPECT_EQ(patch_logging_config("<LegacyXMLLayout/><XMLLayout />"), p + p);
    EXPECT_EQ(patch_logging_config("<XMLLayout  /><XMLLayout compact=\"true\"/>"), "<XMLLayout  /><XMLLayout compact=\"true\"/>");
    EXPECT_EQ(kPatternLayout.size(), 73u);
}

struct Assets : GameFiles {
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    std::shared_ptr<state::EventState> events = std::make_shared<state::EventState>(sink);
    base::Uuid profile = base::Uuid::new_v4();
    fs::path home() const { return dir.path() / "home" / ".minecraft"; }

    dl::mc_assets_download::MinecraftAssetsDownloadService service(std::shared_ptr<utils::download_utils::DownloadStats> stats = nullptr) {
        return {meta() / "assets", home(), 4, stats ? stats : std::make_shared<utils::download_utils::DownloadStats>(), events};
    }
    std::vector<std::pair<std::string, double>> assets_events() const {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& e : sink->events()) {
            auto j = nlohmann::json::parse(e.json);
            out.emplace_back(j["message"].get<std::string>(), j["progress"].get<double>());
        }
        return out;
    }
    fs::path object(const std::string& hash) const { return meta() / "assets" / "objects" / hash.substr(0, 2) / hash; }
};

TEST_F(Assets, ColdDownloadThenWarmRunFetchesNothing) {
    auto stats = std::make_shared<utils::download_utils::DownloadStats>();
    ASSERT_TRUE(service(stats).download_assets_with_progress(game.meta.asset_index, profile).has_value());
    for (const auto& [hash, content] : game.objects) EXPECT_EQ(read_file(object(hash)), content);
    EXPECT_EQ(read_file(meta() / "assets" / "indexes" / "5.json"), game.index_json);
    EXPECT_EQ(stats->downloaded, 3u);
    const auto ev = assets_events();
    ASSERT_GE(ev.size(), 5u);
    EXPECT_EQ(ev.front(), (std::pair<std::string, double>{"Starting download for asset index: 5", 0.05}));
    EXPECT_EQ(ev.back(), (std::pair<std::string, double>{"Minecraft assets download completed successfully!", 1.0}));

    sink->clear();
    server.clear_requests();
    auto warm = std::make_shared<utils::download_utils::DownloadStats>();
    ASSERT_TRUE(service(warm).download_assets_with_progress(game.meta.asset_index, profile).has_value());
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(warm->reused, 3u);
    EXPECT_EQ(assets_events().back(), (std::pair<std::string, double>{"All Minecraft assets already up to date!", 1.0}));
}

TEST_F(Assets, ALinkedObjectCountsByItsTarget) {
    ASSERT_TRUE(service().download_assets_with_progress(game.meta.asset_index, profile).has_value());
    const auto& [linked, content] = *game.objects.begin();
    state_test::write_file(dir.path() / "elsewhere" / linked, content);
    fs::remove(object(linked));
    fs::create_symlink(dir.path() / "elsewhere" / linked, object(linked));

    server.clear_requests();
    auto warm = std::make_shared<utils::download_utils::DownloadStats>();
    ASSERT_TRUE(service(warm).download_assets_with_progress(game.meta.asset_index, profile).has_value());
    EXPECT_EQ(warm->reused, 3u);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Assets, OneMissingObjectFailsTheStepAfterTheOthers) {
    const std::string missing = game.objects.begin()->first;
    server.route("GET", "/resources/" + missing.substr(0, 2) + "/" + missing, fakes::Response::status_only(404));
    auto r = service().download_assets_with_progress(game.meta.asset_index, profile);
    ASSERT_FALSE(r.has_value());
    for (const auto& [hash, content] : game.objects) EXPECT_EQ(fs::exists(object(hash)), hash != missing);
    bool seen = false;
    for (const auto& e : sink->events()) {
        auto j = nlohmann::json::parse(e.json);
        if (j["message"] == "Asset download completed with 1 errors") {
            seen = true;
            EXPECT_EQ(j["progress"], 0.9);
            EXPECT_EQ(j["error"], r.error().message());
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(Assets, ObjectsAreCheckedAgainstTheirHashAndBadHashesFail) {
    const std::string victim = game.objects.begin()->first;
    server.route("GET", "/resources/" + victim.substr(0, 2) + "/" + victim, fakes::Response::bytes(std::string(game.objects[victim].size(), 'x')));
    EXPECT_FALSE(service().download_assets_with_progress(game.meta.asset_index, profile).has_value());
    EXPECT_FALSE(fs::exists(object(victim)));

    // An index whose hash cannot name a file.
    fs::remove_all(meta());
    game.serve();
    nlohmann::json idx = nlohmann::json::parse(game.index_json);
    idx["objects"]["evil"] = {{"hash", "../../../../escape"}, {"size", 1}};
    const std::string text = idx.dump();
    server.route("GET", game.kIndexPath, fakes::Response::json(text));
    auto ai = game.meta.asset_index;
    ai.size = static_cast<std::int64_t>(text.size());
    auto r = service().download_assets_with_progress(ai, profile);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("invalid hash"), std::string::npos);
    for (const auto& [hash, content] : game.objects) EXPECT_TRUE(fs::exists(object(hash)));
}

TEST_F(Assets, AnUnreadableIndexFailsTheStep) {
    const std::string broken = "{\"objects\": [";
    server.route("GET", game.kIndexPath, fakes::Response::json(broken));
    auto ai = game.meta.asset_index;
    ai.size = static_cast<std::int64_t>(broken.size());
    auto r = service().download_assets_with_progress(ai, profile);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    EXPECT_FALSE(fs::exists(meta() / "assets" / "objects"));
}

TEST_F(Assets, ObjectsOfTheOfficialLauncherAreCopiedFirst) {
    state_test::write_file(home() / "assets" / "indexes" / "5.json", game.index_json);
    for (const auto& [hash, content] : game.objects)
        state_test::write_file(home() / "assets" / "objects" / hash.substr(0, 2) / hash, content);
    ASSERT_TRUE(service().download_assets_with_progress(game.meta.asset_index, profile).has_value());
    EXPECT_EQ(server.request_count(), 0u);
    for (const auto& [hash, content] : game.objects) EXPECT_EQ(read_file(object(hash)), content);
    EXPECT_TRUE(log->has("[MC Utils] Assets copy summary: copied 3, skipped 0, errors 0"));
}

// ---- the named layout of the old indexes ----

struct NamedAssets : Assets {
    fs::path instance() const { return dir.path() / "instance"; }
    fs::path store() const { return meta() / "assets"; }

    void SetUp() override {
        Assets::SetUp();
        fs::create_directories(instance());
    }
    // The layout flushes in the background: its folders are taken away only after that.
    void TearDown() override {
        settle();
        Assets::TearDown();
    }
    static void settle() {
        EXPECT_TRUE(utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(60)));
    }
    // The fixture's index with `flags` beside its objects and `extra` entries (name -> hash)
    // served; the reference to it.
    minecraft::dto::AssetIndex serve_index(const nlohmann::json& flags,
                                           const std::map<std::string, std::string>& extra = {}) {
        nlohmann::json idx = nlohmann::json::parse(game.index_json);
        for (const auto& [key, value] : flags.items()) idx[key] = value;
        for (const auto& [name, hash] : extra) idx["objects"][name] = {{"hash", hash}, {"size", game.objects.at(hash).size()}};
        const std::string text = idx.dump();
        server.route("GET", game.kIndexPath, fakes::Response::json(text));
        auto ai = game.meta.asset_index;
        ai.size = static_cast<std::int64_t>(text.size());
        ai.sha1 = utils::hash_utils::calculate_sha1_from_bytes(text);
        return ai;
    }
    // The step, then its background flush, so the test's next change to the files meets no flush.
    Result<fs::path> lay_out(const minecraft::dto::AssetIndex& ai) {
        auto s = service();
        s.game_directory = instance();
        auto answer = s.download_assets_with_progress(ai, profile);
        settle();
        return answer;
    }
    // name -> (hash, content) of the fixture's objects as its index names them.
    std::map<std::string, std::pair<std::string, std::string>> named() const {
        std::map<std::string, std::pair<std::string, std::string>> out;
        const auto idx = nlohmann::json::parse(game.index_json);
        for (const auto& [name, o] : idx["objects"].items()) {
            const std::string hash = o["hash"];
            out[name] = {hash, game.objects.at(hash)};
        }
        return out;
    }
    // The batch markers below `folder`, by path relative to it.
    static std::vector<std::string> markers_below(const fs::path& folder) {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename().string().starts_with(".unflushed"))
                out.push_back(it->path().lexically_relative(folder).generic_string());
        return out;
    }
    // The step's flushes wait while this lives, as on a slow disk.
    struct HeldFlushes {
        HeldFlushes() { utils::download_utils::testing::hold_background_commits(true); }
        ~HeldFlushes() { utils::download_utils::testing::hold_background_commits(false); }
        HeldFlushes(const HeldFlushes&) = delete;
        HeldFlushes& operator=(const HeldFlushes&) = delete;
    };
    static ino_t inode(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static std::int64_t mtime_ns(const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return -1;
        return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
};

TEST_F(NamedAssets, TheIndexFlagsDecideTheLayoutAndTheGameAssetsFolder) {
    struct Case {
        const char* name;
        nlohmann::json flags;
        const char* folder;  // "" no layout; "virtual": <store>/virtual/5; "resources": <instance>/resources
    };
    const std::vector<Case> cases = {
        {"no flags: the store itself", nlohmann::json::object(), ""},
        {"virtual false", {{"virtual", false}}, ""},
        {"virtual", {{"virtual", true}}, "virtual"},
        {"map_to_resources", {{"map_to_resources", true}}, "resources"},
        {"both: the resources win", {{"virtual", true}, {"map_to_resources", true}}, "resources"},
        {"map_to_resources false beside virtual", {{"virtual", true}, {"map_to_resources", false}}, "virtual"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settle();
        fs::remove_all(meta());
        fs::remove_all(instance());
        fs::create_directories(instance());
        const std::string kind = c.folder;
        auto answer = lay_out(serve_index(c.flags));
        ASSERT_TRUE(answer) << answer.error().message();
        const fs::path expected = kind == "virtual" ? store() / "virtual" / "5"
                                  : kind == "resources" ? instance() / "resources"
                                                        : store();
        EXPECT_EQ(*answer, expected);
        EXPECT_EQ(fs::exists(store() / "virtual"), kind == "virtual");
        EXPECT_EQ(fs::exists(instance() / "resources"), kind == "resources");
        if (kind.empty()) continue;
        for (const auto& [name, entry] : named()) {
            SCOPED_TRACE(name);
            const fs::path file = expected / name;
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            EXPECT_EQ(read_file(file), entry.second);
            // The launcher's own folder shares the stored file; the player's game folder has a copy.
            EXPECT_EQ(inode(file) == inode(object(entry.first)), kind == "virtual");
        }
        // Nothing half made stays beside them.
        for (const auto& e : fs::recursive_directory_iterator(expected))
            EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    }
}

// A stored object that is a link (the store step counts it by its target) is laid out with its
// target's bytes.
TEST_F(NamedAssets, ALinkedStoredObjectIsLaidOutByItsTarget) {
    ASSERT_TRUE(lay_out(serve_index(nlohmann::json::object())));
    const auto objects = named();
    const auto& [name, entry] = *objects.begin();
    const fs::path elsewhere = dir.path() / "elsewhere" / entry.first;
    state_test::write_file(elsewhere, entry.second);
    fs::remove(object(entry.first));
    fs::create_symlink(elsewhere, object(entry.first));
    for (const auto& [flag, folder] : {std::pair{"virtual", store() / "virtual" / "5"},
                                       std::pair{"map_to_resources", instance() / "resources"}}) {
        SCOPED_TRACE(flag);
        server.clear_requests();
        auto answer = lay_out(serve_index({{flag, true}}));
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(*answer, folder);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name)));
        EXPECT_EQ(read_file(folder / name), entry.second);
        EXPECT_TRUE(fs::is_symlink(object(entry.first)));
        for (const auto& r : server.requests()) EXPECT_FALSE(r.path.starts_with("/resources/")) << r.path;
    }
}

TEST_F(NamedAssets, NamesFromTheIndexStayBelowTheirFolder) {
    const std::string hash = game.objects.begin()->first;
    // A folder outside, and links into it from the game folder's "resources".
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside / "sub");
    state_test::write_file(outside / "victim.ogg", "the player's file outside");
    fs::create_directories(instance() / "resources");
    fs::create_directory_symlink(outside, instance() / "resources" / "linked");
    fs::create_symlink(outside / "victim.ogg", instance() / "resources" / "leaf.ogg");
    const std::map<std::string, std::string> hostile = {
        {"../escape.ogg", hash},        {"/tmp/absolute-escape.ogg", hash}, {"sound/../../escape.ogg", hash},
        {"sound\\..\\escape.ogg", hash}, {"sound//double.ogg", hash},      {"./dot.ogg", hash},
        {"linked/through.ogg", hash},   {"linked/sub/deeper.ogg", hash},    {"leaf.ogg", hash},
    };
    auto answer = lay_out(serve_index({{"map_to_resources", true}}, hostile));
    ASSERT_TRUE(answer) << answer.error().message();
    // The index's ordinary names are there; nothing left its folder or went through a link.
    for (const auto& [name, entry] : named()) EXPECT_EQ(read_file(instance() / "resources" / name), entry.second) << name;
    EXPECT_FALSE(fs::exists(dir.path() / "escape.ogg"));
    EXPECT_FALSE(fs::exists(instance() / "escape.ogg"));
    EXPECT_FALSE(fs::exists("/tmp/absolute-escape.ogg"));
    EXPECT_FALSE(fs::exists(instance() / "resources" / "sound" / "double.ogg"));
    EXPECT_FALSE(fs::exists(instance() / "resources" / "dot.ogg"));
    EXPECT_FALSE(fs::exists(outside / "through.ogg"));
    EXPECT_FALSE(fs::exists(outside / "sub" / "deeper.ogg"));
    EXPECT_TRUE(fs::is_symlink(instance() / "resources" / "linked"));
    // A link at a file's own name is the player's: it stays, never written through.
    EXPECT_EQ(fs::read_symlink(instance() / "resources" / "leaf.ogg"), outside / "victim.ogg");
    EXPECT_EQ(read_file(outside / "victim.ogg"), "the player's file outside");
    EXPECT_TRUE(log->has("[Assets Layout] Not placing asset '../escape.ogg': its name does not stay below"));

    // A "resources" that is itself a link: the step fails naming it, and writes nothing through it.
    settle();
    fs::remove_all(instance() / "resources");
    fs::create_directory_symlink(outside, instance() / "resources");
    auto refused = lay_out(serve_index({{"map_to_resources", true}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "IO error: " + (instance() / "resources").string() +
                                             " is a symbolic link: the game's assets are not laid out through it");
    for (const auto& [name, entry] : named()) EXPECT_FALSE(fs::exists(outside / name)) << name;
}

// A run killed mid-copy leaves a hidden temporary beside the name it was placing, in the
// player's game folder: the next run of that folder after the cut takes those, and only those.
TEST_F(NamedAssets, TheTemporariesOfACutRunGoAtTheNextRunAndNothingElse) {
    const auto ai = serve_index({{"map_to_resources", true}});
    const fs::path res = instance() / "resources";
    const auto objects = named();
    const fs::path name = objects.begin()->first;  // a name the index places
    const fs::path folder = res / name.parent_path();
    const std::string leaf = name.filename().string();
    const fs::path ours = folder / ("." + leaf + ".0123456789ab.tmp");
    // Shaped like it, but not a temporary of a name placed here, or not a file.
    const std::vector<fs::path> theirs = {folder / ("." + leaf + ".notmine.tmp"), folder / ("." + leaf + ".0123456789AB.tmp"),
                                          folder / ".notes.txt.0123456789ab.tmp", folder / ("." + leaf + ".tmp"),
                                          folder / (leaf + ".0123456789ab.tmp"), res / ("." + leaf + ".0123456789ab.tmp")};
    const fs::path folder_like_ours = folder / ("." + leaf + ".abcdefabcdef.tmp");
    struct Case {
        const char* name;
        bool cut;               // a run of the folder ended before its flush
        bool other_writing;     // another run holds its marker now
        bool earlier_version;   // those runs kept their markers in the folder itself
        bool ours_goes;
    };
    using utils::download_utils::DownloadBatch;
    const fs::path markers = dl::mc_assets_download::layout_marker_folder(dl::mc_assets_download::NamedLayout::Resources,
                                                                         store(), res);
    for (const Case& c : {Case{"after a cut", true, false, false, true}, Case{"after a cut, another run writing", true, true, false, false},
                          Case{"after a cut of an earlier version", true, false, true, true},
                          Case{"after a cut, an earlier version writing", true, true, true, false},
                          Case{"no cut", false, false, false, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(instance());
        fs::create_directories(instance());
        ASSERT_TRUE(lay_out(ai));
        state_test::write_file(ours, "half a copy");
        for (const auto& p : theirs) state_test::write_file(p, "the player's");
        fs::create_directories(folder_like_ours);
        auto open_batch = [&] { return c.earlier_version ? DownloadBatch::open(res) : DownloadBatch::open(res, markers); };
        if (c.cut) ASSERT_TRUE((*open_batch())->begin_writing());  // let go unflushed: its marker stays
        std::shared_ptr<DownloadBatch> other;
        if (c.other_writing) {
            other = *open_batch();
            ASSERT_TRUE(other->begin_writing());
        }
        ASSERT_TRUE(lay_out(ai));
        EXPECT_EQ(fs::exists(ours), !c.ours_goes);
        for (const auto& p : theirs) EXPECT_EQ(read_file(p), "the player's") << p;
        EXPECT_TRUE(fs::is_directory(folder_like_ours));
        for (const auto& [n, entry] : objects) EXPECT_EQ(read_file(res / n), entry.second) << n;
        if (other) {
            ASSERT_TRUE(other->commit());
            other.reset();
        }
    }
}

TEST_F(NamedAssets, ARepeatLeavesWholeFilesAndThePlayersOwn) {
    const auto ai = serve_index({{"map_to_resources", true}});
    ASSERT_TRUE(lay_out(ai));
    const auto objects = named();
    auto it = objects.begin();
    const auto& [kept_name, kept] = *it++;
    const auto& [gone_name, gone] = *it++;
    const auto& [same_size_name, same_size] = *it++;
    const fs::path res = instance() / "resources";
    // The player replaced one sound, removed another; a third holds other bytes of the same size.
    state_test::write_file(res / kept_name, "the player's own sound, longer than the fixture's");
    fs::remove(res / gone_name);
    state_test::write_file(res / same_size_name, std::string(same_size.second.size(), 'x'));
    const auto same_size_inode = inode(res / same_size_name);
    const auto same_size_mtime = mtime_ns(res / same_size_name);

    log->clear();
    ASSERT_TRUE(lay_out(ai));
    EXPECT_EQ(read_file(res / kept_name), "the player's own sound, longer than the fixture's");
    EXPECT_EQ(read_file(res / gone_name), gone.second);
    // A file of the right size counts as whole without being read again.
    EXPECT_EQ(inode(res / same_size_name), same_size_inode);
    EXPECT_EQ(mtime_ns(res / same_size_name), same_size_mtime);
    EXPECT_TRUE(log->has("placed 1, already whole 1, kept 1, skipped 0, failed 0"));

    // After a run cut short before its flush, only the files that run was placing are checked by
    // their bytes: a file of the player's stays, whatever its length, and no marker lies in the
    // game's folder once the step has returned, while its flush has not ended yet.
    enum class Cut { OldMarkerInTheFolder, LayoutPlacingOthers, LayoutPlacingIt, StoreDownload };
    struct Case {
        const char* name;
        Cut cut;
        bool replaced;
    };
    const std::string players_bytes(same_size.second.size(), 'x');
    const fs::path markers = dl::mc_assets_download::layout_marker_folder(dl::mc_assets_download::NamedLayout::Resources,
                                                                         store(), res);
    for (const Case& c : {Case{"an earlier version's marker in the folder", Cut::OldMarkerInTheFolder, false},
                          Case{"a layout cut while placing other files", Cut::LayoutPlacingOthers, false},
                          Case{"a layout cut while placing that file", Cut::LayoutPlacingIt, true},
                          Case{"a download of the store cut", Cut::StoreDownload, false}}) {
        SCOPED_TRACE(c.name);
        state_test::write_file(res / same_size_name, players_bytes);
        std::shared_ptr<utils::download_utils::DownloadBatch> store_batch;
        switch (c.cut) {
            case Cut::OldMarkerInTheFolder: state_test::write_file(res / ".unflushed.left-by-a-cut-run", ""); break;
            case Cut::LayoutPlacingOthers:
            case Cut::LayoutPlacingIt: {
                // A run that named its files, then ended without its flush: its marker stays, unheld.
                auto cut = utils::download_utils::DownloadBatch::open(res, markers);
                ASSERT_TRUE(cut);
                ASSERT_TRUE((*cut)->begin_writing({c.cut == Cut::LayoutPlacingIt ? same_size_name : gone_name}));
                break;
            }
            case Cut::StoreDownload:
                state_test::write_file(store() / ".unflushed.left-by-a-cut-run", "");
                store_batch = *utils::download_utils::DownloadBatch::open(store());
                ASSERT_TRUE(store_batch->recovering());
                break;
        }
        log->clear();
        {
            HeldFlushes held;
            auto s = service();
            s.game_directory = instance();
            s.batch = store_batch;
            ASSERT_TRUE(s.download_assets_with_progress(ai, profile));
            if (store_batch) utils::download_utils::DownloadBatch::commit_in_background(store_batch);
            EXPECT_EQ(markers_below(res), std::vector<std::string>{});
        }
        settle();
        EXPECT_EQ(read_file(res / same_size_name), c.replaced ? same_size.second : players_bytes);
        EXPECT_EQ(read_file(res / kept_name), "the player's own sound, longer than the fixture's");
        EXPECT_EQ(read_file(res / gone_name), gone.second);
        EXPECT_TRUE(log->has(c.replaced ? "placed 1, already whole 1, kept 1, skipped 0, failed 0"
                                        : "placed 0, already whole 2, kept 1, skipped 0, failed 0"));
        // Flushed, the cut run's marker goes.
        EXPECT_EQ(markers_below(markers), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(store() / ".unflushed.left-by-a-cut-run"));
    }

    // A store that was not flushed: a stored object that lost its bytes is fetched again under a
    // new file, and the layout's link to the old one is checked by its bytes and made anew.
    const auto virtual_first = serve_index({{"virtual", true}});
    ASSERT_TRUE(lay_out(virtual_first));
    const fs::path linked = store() / "virtual" / "5" / gone_name;
    ASSERT_EQ(inode(linked), inode(object(gone.first)));
    state_test::write_file(object(gone.first), std::string(gone.second.size(), '\0'));  // through both names
    state_test::write_file(store() / ".unflushed.left-by-a-cut-run", "");
    {
        auto batch = utils::download_utils::DownloadBatch::open(store());
        ASSERT_TRUE(batch && (*batch)->recovering());
        auto s = service();
        s.game_directory = instance();
        s.batch = *batch;
        ASSERT_TRUE(s.download_assets_with_progress(virtual_first, profile));
        utils::download_utils::DownloadBatch::commit_in_background(*batch);
        settle();
    }
    EXPECT_EQ(read_file(object(gone.first)), gone.second);
    EXPECT_EQ(read_file(linked), gone.second);
    EXPECT_EQ(inode(linked), inode(object(gone.first)));

    // The launcher's own "virtual" folder: a file of other bytes there is put right.
    const auto virtual_ai = serve_index({{"virtual", true}});
    ASSERT_TRUE(lay_out(virtual_ai));
    const fs::path virt = store() / "virtual" / "5";
    state_test::write_file(virt / kept_name, "not the object");
    ASSERT_TRUE(lay_out(virtual_ai));
    EXPECT_EQ(read_file(virt / kept_name), kept.second);
    EXPECT_EQ(inode(virt / kept_name), inode(object(kept.first)));
}

// A symbolic link the player made at a name of the index in the game folder's "resources" (a
// sound kept in their music folder, one whose file is gone) stays at every run, after a cut that
// was placing that name too, and what it leads to is untouched; in the launcher's own "virtual"
// folder a link at a name is replaced by the object.
TEST_F(NamedAssets, APlayersLinkAtANameInTheGameFolderStaysAtEveryRun) {
    const auto ai = serve_index({{"map_to_resources", true}});
    const auto objects = named();
    auto it = objects.begin();
    const auto& [linked_name, linked] = *it++;
    const auto& [dangling_name, dangling] = *it++;
    const auto& [placed_name, placed] = *it++;
    const fs::path res = instance() / "resources";
    const fs::path music = dir.path() / "music";
    state_test::write_file(music / "own.ogg", "the player's own music");
    for (const auto& name : {linked_name, dangling_name}) fs::create_directories((res / name).parent_path());
    fs::create_symlink(music / "own.ogg", res / linked_name);
    fs::create_symlink(music / "gone.ogg", res / dangling_name);
    const fs::path markers = dl::mc_assets_download::layout_marker_folder(dl::mc_assets_download::NamedLayout::Resources,
                                                                         store(), res);
    const std::vector<std::pair<const char*, std::function<void()>>> runs = {
        {"the first run", [] {}},
        {"a repeat", [] {}},
        {"after a cut that was placing those names", [&] {
             auto cut = utils::download_utils::DownloadBatch::open(res, markers);
             ASSERT_TRUE(cut);
             ASSERT_TRUE((*cut)->begin_writing({linked_name, dangling_name}));
         }},
    };
    for (const auto& [name, before] : runs) {
        SCOPED_TRACE(name);
        before();
        log->clear();
        ASSERT_TRUE(lay_out(ai));
        ASSERT_TRUE(fs::is_symlink(res / linked_name));
        EXPECT_EQ(fs::read_symlink(res / linked_name), music / "own.ogg");
        EXPECT_EQ(read_file(music / "own.ogg"), "the player's own music");
        ASSERT_TRUE(fs::is_symlink(res / dangling_name));
        EXPECT_EQ(fs::read_symlink(res / dangling_name), music / "gone.ogg");
        EXPECT_FALSE(fs::exists(music / "gone.ogg"));
        EXPECT_EQ(read_file(res / placed_name), placed.second);
        EXPECT_EQ(std::distance(fs::directory_iterator(music), fs::directory_iterator()), 1);
        EXPECT_TRUE(log->has(", kept 2, skipped 0, failed 0")) << name;
    }

    const fs::path virt = store() / "virtual" / "5";
    fs::create_directories((virt / linked_name).parent_path());
    fs::create_symlink(music / "own.ogg", virt / linked_name);
    ASSERT_TRUE(lay_out(serve_index({{"virtual", true}})));
    EXPECT_FALSE(fs::is_symlink(virt / linked_name));
    EXPECT_EQ(inode(virt / linked_name), inode(object(linked.first)));
    EXPECT_EQ(read_file(music / "own.ogg"), "the player's own music");
}

// A regular file where the layout keeps its markers (the launcher's "resources-markers", or the
// game folder's folder in it) is moved aside, never over another file (the names of these
// seconds are taken by files that stay), named in the log, and the layout goes on.
TEST_F(NamedAssets, AFileWhereTheLayoutKeepsItsMarkersIsMovedAsideAndThePlayGoesOn) {
    const fs::path res = instance() / "resources";
    const fs::path markers = dl::mc_assets_download::layout_marker_folder(dl::mc_assets_download::NamedLayout::Resources,
                                                                         store(), res);
    for (const fs::path& odd : {store() / "resources-markers", markers}) {
        SCOPED_TRACE(odd.string());
        settle();
        fs::remove_all(meta());
        fs::remove_all(res);
        state_test::write_file(odd, "not a folder");
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        std::vector<fs::path> taken;
        for (auto second = now; second < now + 5; ++second) {
            taken.push_back(odd.string() + ".file." + std::to_string(second));
            state_test::write_file(taken.back(), "another file");
        }
        log->clear();
        auto answer = lay_out(serve_index({{"map_to_resources", true}}));
        ASSERT_TRUE(answer) << answer.error().message();
        for (const auto& [name, entry] : named()) EXPECT_EQ(read_file(res / name), entry.second) << name;
        EXPECT_TRUE(fs::is_directory(markers));
        for (const auto& p : taken) EXPECT_EQ(read_file(p), "another file") << p;
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(odd.parent_path()))
            if (e.path().filename().string().starts_with(odd.filename().string() + ".file.") &&
                std::find(taken.begin(), taken.end(), e.path()) == taken.end())
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside[0]), "not a folder");
        EXPECT_TRUE(log->has("[Assets Layout] " + odd.string() + " was a file where the layout keeps its markers in a "
                             "folder: moved it aside to " + aside[0].string()));
    }
}

}  // namespace
