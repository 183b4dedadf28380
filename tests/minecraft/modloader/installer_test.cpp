// The Fabric and Quilt installers and their library downloads against one loopback fake
// serving the meta services and generated Maven repositories.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "loader_test_support.hpp"
#include "minecraft/downloads/fabric_libraries_download.hpp"
#include "minecraft/downloads/quilt_libraries_download.hpp"
#include "minecraft/modloader/fabric_installer.hpp"
#include "minecraft/modloader/quilt_installer.hpp"

namespace {

using namespace loader_test;
using minecraft::modloader::EventEmitter;
using minecraft::modloader::LoaderInstallResult;
using minecraft::modloader::fabric_installer::FabricInstaller;
using minecraft::modloader::quilt_installer::QuiltInstaller;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

// "/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar" under `repo`.
std::string maven_path(const std::string& repo, const std::string& coordinate) {
    // The coordinate is split at its colons and must have at least three pieces. Only the group's
    // dots turn into slashes: org.ow2.asm:asm:9.7.1 under /maven2/ gives
    // /maven2/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar, with the version's dots kept.
    std::vector<std::string> p;
    std::size_t start = 0;
    for (std::size_t c; (c = coordinate.find(':', start)) != std::string::npos; start = c + 1)
        p.push_back(coordinate.substr(start, c - start));
    p.push_back(coordinate.substr(start));
    std::string group = p[0];
    std::replace(group.begin(), group.end(), '.', '/');
    return repo + group + "/" + p[1] + "/" + p[2] + "/" + p[1] + "-" + p[2] + ".jar";
}

std::filesystem::path jar_file(const std::filesystem::path& libraries, const std::string& coordinate) {
    // The empty repo keeps the result relative. With a leading slash, the path operator would drop
    // libraries and give an absolute path.
    return libraries / maven_path("", coordinate);
}

// Shared ground for the installer tests: helpers put jars and version lists on the fake service,
// and recorder() collects the progress events. An emitter holds a pointer to the fixture and must
// not outlive it. The order of work is jars first, then the served list, then the install, then
// settle() when the cache was hit.
class Installers : public ::testing::Test {
protected:
    // Serves a jar for `coordinate` in the repository `repo` ("/" = Fabric, "/maven2/" =
    // Maven Central); returns its bytes.
    std::string serve_jar(const std::string& repo, const std::string& coordinate) {
        std::string bytes = make_jar(coordinate, game.dir.path() / "scratch");
        services.serve(maven_path(repo, coordinate), bytes);
        return bytes;
    }
    // A library entry served by the fake Fabric repository.
    std::string library(const std::string& coordinate, const std::string& extra = "") {
        serve_jar("/", coordinate);
        // extra is pasted in just before the closing brace, so it has to start with its own comma,
        // as the sha256 case further down does.
        return R"({"name":")" + coordinate + R"(","url":")" + services.server.base_url() + R"(/")" + extra + "}";
    }
    EventEmitter recorder() {
        return [this](state::EventPayload p) -> Result<void> {
            // The lock lets the emitter be called from more than one thread. The tests read events
            // without it, after install has returned.
            std::lock_guard lock(mu);
            events.push_back(std::move(p));
            return {};
        };
    }
    Profile profile(ModLoader loader, std::optional<std::string> version) {
        Profile p;
        p.loader = loader;
        p.game_version = "1.21.4";
        p.loader_version = std::move(version);
        return p;
    }
    // Serves a Fabric list whose one build has the given common and client libraries.
    Build fabric_build(const std::string& version, const std::vector<std::string>& common,
                       const std::vector<std::string>& client) {
        // Besides the listed libraries an install fetches the loader and the intermediary jar, so
        // both are put on the service here. That adds 2 to the file and request counts in the
        // tests below. The caller still has to serve the returned build in a list.
        Build b{version, 10};
        serve_jar("/", "net.fabricmc:fabric-loader:" + version);
        serve_jar("/", "net.fabricmc:intermediary:1.21.4");
        auto join = [](const std::vector<std::string>& v) {
            std::string out;
            for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
            return out;
        };
        b.libraries = R"({"client":[)" + join(client) + R"(],"common":[)" + join(common) + R"(],"server":[]})";
        return b;
    }
    // Waits for the background refreshes of cache hits to end.
    void settle(const char*) { ASSERT_TRUE(background_settled()); }

    ScopedCapture log;
    GameDir game;
    FakeServices services;
    std::mutex mu;
    std::vector<state::EventPayload> events;
};

TEST_F(Installers, FabricInstallEventsClassPathAndMainClass) {
    const std::string common = library("org.ow2.asm:asm:9.7.1");
    const std::string client = library("net.fabricmc:sponge-mixin:0.15.4");
    services.serve("/v2/versions/loader/1.21.4",
                   list_json({fabric_build("0.16.10", {common}, {client, common})}));
    const Profile p = profile(ModLoader::Fabric, "0.16.10");
    const FabricInstaller installer(3, recorder());
    auto result = installer.install("1.21.4", p);
    ASSERT_TRUE(result.has_value()) << result.error().message();

    const auto libs = game.libraries();
    // Class path order is loader, intermediary, common libraries, client libraries. The asm jar is
    // listed in both groups and stays in both places, though it is downloaded once.
    EXPECT_EQ(result->libraries, (std::vector<std::filesystem::path>{
                                     jar_file(libs, "net.fabricmc:fabric-loader:0.16.10"),
                                     jar_file(libs, "net.fabricmc:intermediary:1.21.4"),
                                     jar_file(libs, "org.ow2.asm:asm:9.7.1"),
                                     jar_file(libs, "net.fabricmc:sponge-mixin:0.15.4"),
                                     jar_file(libs, "org.ow2.asm:asm:9.7.1")}));
    EXPECT_EQ(result->main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
    EXPECT_FALSE(result->jvm_args || result->game_args || result->minecraft_arguments || result->custom_client_jar);

    ASSERT_EQ(events.size(), 2u);
    // Start and end carry the same event id, so a receiver can tell that they belong to one
    // installation. The library downloads add no event of their own.
    EXPECT_EQ(events[0].event_id, events[1].event_id);
    for (const auto& e : events) {
        EXPECT_EQ(e.event_type, state::EventType::InstallingFabric);
        EXPECT_EQ(e.target_id, p.id);
    }
    EXPECT_EQ(events[0].message, "Installing Fabric...");
    EXPECT_EQ(events[0].progress, 0.0);
    EXPECT_EQ(events[1].message, "Fabric installation completed!");
    EXPECT_EQ(events[1].progress, 1.0);
    // The common library listed twice was fetched once.
    EXPECT_EQ(services.count(maven_path("/", "org.ow2.asm:asm:9.7.1")), 1);
}

TEST_F(Installers, FabricChoosesTheWantedBuild) {
    Build old = fabric_build("0.16.9", {}, {});
    old.build = 9;
    // This build gets a main class in object form with its own name, so the result shows which
    // build was picked and that the client entry is used.
    old.main_class = R"({"client":"ObjectClient","server":"S"})";
    Build latest = fabric_build("0.16.10", {}, {});
    services.serve("/v2/versions/loader/1.21.4", list_json({latest, old}));
    struct Case {
        std::optional<std::string> wanted;
        std::string version;
        const char* log_line;
    };
    // Blanks around the version and repeated (stable) suffixes are ignored when versions are
    // compared, but the log shows the text as the profile has it. A single blank counts as a
    // specified version that matches nothing, while an empty text counts as none specified; both
    // end at 0.16.10, with different log lines.
    const std::vector<Case> cases = {
        {"0.16.9 (stable) (stable)", "0.16.9", "Found specified Fabric version: 0.16.9 (stable) (stable)"},
        {"  0.16.9  ", "0.16.9", "Found specified Fabric version:   0.16.9  "},
        {"0.16.9", "0.16.9", "Found specified Fabric version: 0.16.9"},
        {" ", "0.16.10", "Specified Fabric version ' ' not found for MC 1.21.4. Falling back to latest stable."},
        {std::nullopt, "0.16.10", "No specific Fabric version set in profile, using latest stable."},
        {"", "0.16.10", "No specific Fabric version set in profile, using latest stable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted.value_or("<none>"));
        log->clear();
        auto got = FabricInstaller(2, recorder()).install("1.21.4", profile(ModLoader::Fabric, c.wanted));
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(got->libraries.front(), jar_file(game.libraries(), "net.fabricmc:fabric-loader:" + c.version));
        EXPECT_EQ(got->main_class, c.version == "0.16.9" ? "ObjectClient" : "net.fabricmc.loader.impl.launch.knot.KnotClient");
        EXPECT_TRUE(log->has(c.log_line));
        settle("Fabric");
    }
}

TEST_F(Installers, FabricMissingVersionRefreshesThenFallsBack) {
    services.serve("/v2/versions/loader/1.21.4", list_json({fabric_build("0.16.10", {}, {})}));
    // The cache file is written by hand and knows 0.16.10 alone, so the request for 0.17.0 finds a
    // list without it and has to ask the service again.
    write_file(game.meta() / "fabric_cache" / "fabric_versions_1.21.4.json", list_json({Build{"0.16.10", 10}}));
    // Published after the cache was written: found by the refresh.
    Build newer = fabric_build("0.17.0", {}, {});
    newer.build = 11;
    services.serve("/v2/versions/loader/1.21.4", list_json({newer, Build{"0.16.10", 10}}));
    auto got = FabricInstaller(2, recorder()).install("1.21.4", profile(ModLoader::Fabric, "0.17.0"));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->libraries.front(), jar_file(game.libraries(), "net.fabricmc:fabric-loader:0.17.0"));
    settle("Fabric");

    // Unknown even to the service, and the service down: warning, then the latest stable.
    log->clear();
    services.fail("/v2/versions/loader/1.21.4", 503);
    got = FabricInstaller(2, recorder()).install("1.21.4", profile(ModLoader::Fabric, "9.9.9"));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_TRUE(log->has("Refreshing Fabric versions for MC 1.21.4 failed: Fabric error: Failed to fetch Fabric "
                         "versions: Status 503 Service Unavailable"));
    EXPECT_TRUE(log->has("Specified Fabric version '9.9.9' not found for MC 1.21.4. Falling back to latest stable."));
    // The fallback is 0.17.0 and not 0.16.10, which shows that the earlier refresh also replaced
    // the cached list: with the service down, the newer build can come from nowhere else.
    EXPECT_EQ(got->libraries.front(), jar_file(game.libraries(), "net.fabricmc:fabric-loader:0.17.0"));
    settle("Fabric");
}

TEST_F(Installers, QuiltRepositoriesAndCentral) {
    // Each jar is served from one place: the loader from Quilt's repository path, the intermediary
    // from Fabric's, and asm from Maven Central because its entry below has no url. A lookup in
    // the wrong repository would find nothing.
    serve_jar("/repository/release/", "org.quiltmc:quilt-loader:0.26.0");
    serve_jar("/", "net.fabricmc:intermediary:1.21.4");
    serve_jar("/maven2/", "org.ow2.asm:asm:9.7.1");
    Build b{"0.26.0", 4};
    b.loader_maven = "org.quiltmc:quilt-loader:0.26.0";
    b.libraries = R"({"client":[],"common":[{"name":"org.ow2.asm:asm:9.7.1"}],"server":[]})";
    services.serve("/v3/versions/loader/1.21.4", list_json({b}));
    const Profile p = profile(ModLoader::Quilt, "0.26.0 (stable)");
    auto got = QuiltInstaller(2, recorder()).install("1.21.4", p);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->libraries.size(), 3u);
    EXPECT_EQ(services.count("/net/fabricmc/intermediary/1.21.4/intermediary-1.21.4.jar"), 1);
    EXPECT_EQ(services.count("/maven2/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar"), 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event_type, state::EventType::InstallingQuilt);

    // A truncated jar without "sha1" is fetched again; a complete one is kept with its line.
    const auto loader_jar = jar_file(game.libraries(), "org.quiltmc:quilt-loader:0.26.0");
    const std::string whole = read_file(loader_jar);
    // A jar is a zip archive, and its directory sits at the end of the file. Half a jar can thus
    // be told from a whole one even though the entry gives no hash.
    write_file(loader_jar, whole.substr(0, whole.size() / 2));
    services.reset_counters();
    log->clear();
    got = QuiltInstaller(2, recorder()).install("1.21.4", p);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(services.count("/repository/release/org/quiltmc/quilt-loader/0.26.0/quilt-loader-0.26.0.jar"), 1);
    EXPECT_EQ(read_file(loader_jar), whole);
    EXPECT_TRUE(log->has("📦 Library already exists: net.fabricmc:intermediary:1.21.4"));
    settle("Quilt");
}

TEST_F(Installers, SecondInstallAsksTheMavenNothingAndTouchesNoJar) {
    std::vector<std::string> common;
    for (int i = 0; i < 5; ++i) {
        const std::string coordinate = "org.example:lib" + std::to_string(i) + ":1.0";
        const std::string bytes = serve_jar("/", coordinate);
        // Hashes and size are computed from the served bytes, so the second install can check the
        // files on disk without asking the repository.
        common.push_back(R"({"name":")" + coordinate + R"(","url":")" + services.server.base_url() + R"(/","sha1":")" +
                         utils::hash_utils::calculate_sha1_from_bytes(bytes) + R"(","sha256":")" +
                         utils::hash_utils::calculate_sha256_from_bytes(bytes) + R"(","size":)" +
                         std::to_string(bytes.size()) + "}");
    }
    services.serve("/v2/versions/loader/1.21.4", list_json({fabric_build("0.16.10", common, {})}));
    ASSERT_TRUE(FabricInstaller(4, recorder()).install("1.21.4", profile(ModLoader::Fabric, "0.16.10")).has_value());
    settle("Fabric");

    // A file replaced by a rename gets a new inode and a file rewritten in place gets a new
    // modification time, so the pair reveals both.
    std::map<std::filesystem::path, std::pair<ino_t, timespec>> before;
    for (const auto& e : std::filesystem::recursive_directory_iterator(game.libraries())) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        if (e.is_regular_file()) before[e.path()] = {st.st_ino, st.st_mtim};
    }
    // Five libraries, the loader and the intermediary make 7. The exact count also keeps the
    // comparison loop below from passing with nothing to compare.
    ASSERT_EQ(before.size(), 7u);
    services.reset_counters();
    ASSERT_TRUE(FabricInstaller(4, recorder()).install("1.21.4", profile(ModLoader::Fabric, "0.16.10")).has_value());
    settle("Fabric");
    EXPECT_EQ(services.total(), 1);  // only the meta service's background refresh
    EXPECT_EQ(services.count("/v2/versions/loader/1.21.4"), 1);
    for (const auto& [path, id] : before) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_ino, id.first) << path;
        EXPECT_EQ(st.st_mtim.tv_sec, id.second.tv_sec) << path;
        EXPECT_EQ(st.st_mtim.tv_nsec, id.second.tv_nsec) << path;
    }
}

// ---- the download service alone ----

using minecraft::downloads::fabric_libraries_download::FabricLibrariesDownloadService;
using minecraft::dto::fabric_meta::FabricVersionInfo;

// Tests the download service without an installer. info() sends the build through list_json and
// the real reader, so the service gets a record as it would from the meta service. It uses EXPECT
// because googletest's ASSERT macros need a function that returns void.
class Downloads : public Installers {
protected:
    FabricVersionInfo info(const std::vector<std::string>& common) {
        Build b = fabric_build("0.16.10", common, {});
        auto list = minecraft::dto::fabric_meta::versions_from_text(list_json({b}));
        EXPECT_TRUE(list.has_value()) << list.error().message();
        return list->at(0);
    }
};

TEST_F(Downloads, InFlightNeverExceedsTheLimit) {
    std::vector<std::string> common;
    for (int i = 0; i < 8; ++i) common.push_back(library("org.example:lib" + std::to_string(i) + ":1.0"));
    const auto build = info(common);
    // The delay keeps requests open long enough to overlap; with instant answers a limit of 3
    // might show just one request at a time.
    services.set_delay(std::chrono::milliseconds(15));
    for (std::uint64_t n : {1u, 3u}) {
        SCOPED_TRACE(n);
        // Files from the round before would be kept and not fetched, so the total of 10 (8
        // libraries, loader, intermediary) needs an empty folder.
        std::filesystem::remove_all(game.libraries());
        services.reset_counters();
        FabricLibrariesDownloadService service;
        service.set_concurrent_downloads(n);
        ASSERT_TRUE(service.download_fabric_libraries(build).has_value());
        EXPECT_EQ(services.total(), 10);
        EXPECT_LE(services.max_in_flight(), static_cast<int>(n));
        // Two is the lower bound, not three, because thread timing cannot promise that all three
        // slots are seen busy at once.
        if (n == 3) {
            EXPECT_GE(services.max_in_flight(), 2);
        }
    }
}

TEST_F(Downloads, OneFailureAmongTenAndHashMismatch) {
    std::vector<std::string> common;
    for (int i = 0; i < 8; ++i) common.push_back(library("org.example:lib" + std::to_string(i) + ":1.0"));
    services.fail(maven_path("/", "org.example:lib3:1.0"), 404);
    const auto build = info(common);
    FabricLibrariesDownloadService service;
    service.set_concurrent_downloads(3);
    auto got = service.download_fabric_libraries(build);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "Fabric error: Some components failed to download");
    int present = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(game.libraries()))
        if (e.is_regular_file()) ++present;
    // One failure does not stop the rest: 10 jars minus lib3 leaves 9. The walk counts every
    // regular file, so a leftover partial download would show up as well.
    EXPECT_EQ(present, 9);
    EXPECT_EQ(log->count("❌ Failed to download org.example:lib3:1.0: "), 1);
    EXPECT_EQ(log->count("  - Fabric error: Failed to download library: "), 1);

    // A SHA-256 that does not match what the repository serves fails that library.
    const std::string bad = library("org.example:signed:1.0", R"(,"sha256":")" + std::string(64, 'a') + R"(")");
    // 64 hex digits have the length of a SHA-256, so the refusal comes from the value and not from
    // the form. The file must be absent afterwards, or a later install might take it as present.
    got = service.download_fabric_libraries(info({bad}));
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(std::filesystem::exists(jar_file(game.libraries(), "org.example:signed:1.0")));
    // A SHA-512 too.
    const std::string bad512 = library("org.example:signed512:1.0", R"(,"sha512":")" + std::string(128, 'b') + R"(")");
    got = service.download_fabric_libraries(info({bad512}));
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(std::filesystem::exists(jar_file(game.libraries(), "org.example:signed512:1.0")));
}

TEST_F(Downloads, UnsafeCoordinatesAreRefusedWithoutRequestOrFile) {
    const auto build = info({});
    // Dots in the group become slashes, so org..example would give an empty path piece. The others
    // try to climb with .. in the artifact or the version, or use a backslash, which is a
    // separator on Windows.
    for (const char* bad : {"org.example:lib:../x", "org.example:../x:1.0", "org..example:lib:1.0",
                                  "org.example:lib:..", "org.example:a\\b:1.0"}) {
        SCOPED_TRACE(bad);
        services.reset_counters();
        FabricLibrariesDownloadService service;
        minecraft::dto::fabric_meta::FabricLibrary lib;
        lib.name = bad;
        lib.url = services.server.base_url() + "/";
        auto got = service.download_library(lib);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(services.total(), 0);
        std::vector<std::filesystem::path> cp;
        // Building the class path has its own entry point and must refuse the same names, leaving
        // the list untouched.
        EXPECT_FALSE(FabricLibrariesDownloadService::add_library_path(game.libraries(), bad, cp).has_value());
        EXPECT_TRUE(cp.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(game.dir.path() / "x"));
    EXPECT_FALSE(std::filesystem::exists(game.meta() / "x"));
    // The game version as a loader version's path piece: refused by the meta client.
    auto got = FabricInstaller(2, recorder()).install("../x", profile(ModLoader::Fabric, std::nullopt));
    ASSERT_FALSE(got.has_value());
    // The last loop pass reset the counters, so 0 covers this install too.
    EXPECT_EQ(services.total(), 0);
}

}  // namespace
