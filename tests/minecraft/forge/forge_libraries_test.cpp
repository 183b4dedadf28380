// The Forge and NeoForge library layer against a loopback Maven, and the maker's Forge loader
// jar against a loopback asset service.

#include <gtest/gtest.h>

#include <sys/time.h>

#include "forge_test_support.hpp"
#include "minecraft/downloads/forge_libraries_download.hpp"
#include "minecraft/downloads/neo_forge_libraries_download.hpp"
#include "utils/endpoints.hpp"

namespace {

using namespace forge_test;
using minecraft::downloads::forge_libraries_download::ForgeLibrariesDownload;
using minecraft::downloads::neo_forge_libraries_download::NeoForgeLibrariesDownload;
using minecraft::dto::forge_meta::ForgeVersion;
using minecraft::dto::neo_forge_meta::NeoForgeVersion;
namespace fs = std::filesystem;

// Pastes `libraries` unescaped as the last member of a minimal version record, so it must be a
// complete JSON array with its brackets. The other members are placeholders that satisfy the
// required fields. V picks the Forge or the NeoForge record type.
template <class V>
V version_with(const std::string& libraries) {
    auto v = minecraft::dto::forge_meta::version_from_text<V>(
        R"({"id":"i","time":"t","releaseTime":"r","inheritsFrom":"1.20.1","type":"release","mainClass":"m","libraries":)" +
        libraries + "}");
    EXPECT_TRUE(v) << v.error().message();
    return *v;
}

// One loopback server plays both the library repository and the asset service, so a single request
// log and counter covers both. Each test gets its own temporary folder, server and downloader.
class ForgeLibraries : public ::testing::Test {
protected:
    ForgeLibraries() {
        // The members are constructed before this body runs, so the server can already give its
        // base URL here.
        utils::Endpoints::set("mojang_libraries", maven.server.base_url());
        utils::Endpoints::set("maker_api", maven.server.base_url());
    }
    // The endpoint overrides are static, not part of this object. Without the reset a later test
    // would still point at a server that has gone.
    ~ForgeLibraries() override { utils::Endpoints::reset(); }
    fs::path libs() const { return dir.path() / "libraries"; }
    // A download record for a served jar at /repo/<rel>.
    std::string info(const std::string& rel, bool serve = true, int status = 200) {
        // The jar holds its own relative path as content, so records for different paths carry
        // different digests and a mixed-up file would not pass its checksum.
        const std::string jar = make_zip({{"x.txt", rel}});
        // With `serve` false the record still states the true digest and size, but no route is
        // registered for its URL, so the transfer is the part that fails.
        if (serve) maven.serve("/repo/" + rel, jar, status);
        return R"({"path":")" + rel + R"(","url":")" + maven.url("/repo/" + rel) + R"(","sha1":")" + sha1_hex(jar) +
               R"(","size":)" + std::to_string(jar.size()) + "}";
    }
    TempDir dir;
    FakeMaven maven;
    // Initialised from `dir`, so it has to stay declared after it.
    ForgeLibrariesDownload forge{dir.path() / "libraries"};
};

// Covers the layout in which each library lists its own download records. Such a library gives one
// job for the artifact and one for each classifier, whatever system the classifier is named for.
TEST_F(ForgeLibraries, ModernJobsAndPaths) {
    // Three shapes of library: the first has an artifact and two classifiers, the second has an
    // artifact with an empty URL, and the third has a name and no downloads.
    const auto v = version_with<ForgeVersion>(
        "[{\"name\":\"g:a:1\",\"downloads\":{\"artifact\":" + info("g/a/1/a-1.jar") +
        ",\"classifiers\":{\"natives-linux\":" + info("g/a/1/a-1-natives-linux.jar") + ",\"natives-osx\":" +
        info("g/a/1/a-1-natives-osx.jar") + "}}}," +
        R"({"name":"net.minecraftforge:forge:1.20.1-47.2.0:client","downloads":{"artifact":{"path":"net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar","url":"","size":0}}},)"
        R"({"name":"plain:lib:1"}])");
    ScopedCapture logs;
    auto r = forge.download_libraries(v);
    ASSERT_TRUE(r) << r.error().message();
    // The count is taken before empty URLs are skipped: 1 artifact + 2 classifiers + 1 artifact
    // without a URL = 4. The library without downloads adds nothing.
    EXPECT_TRUE(logs->has("Found 4 files to download"));
    EXPECT_TRUE(fs::exists(libs() / "g/a/1/a-1.jar"));
    EXPECT_TRUE(fs::exists(libs() / "g/a/1/a-1-natives-linux.jar"));
    EXPECT_TRUE(fs::exists(libs() / "g/a/1/a-1-natives-osx.jar"));
    EXPECT_TRUE(logs->has("⏩ Skipping file with empty URL: net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar"));
    const auto paths = forge.collect_library_paths(v, false);
    // The artifact with an empty URL is still listed although nothing was transferred for it, so a
    // path in this list does not prove that the file exists. `plain:lib:1` has no download record
    // and gives no path here.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], libs() / "g/a/1/a-1.jar");
    EXPECT_EQ(paths[3], libs() / "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar");
    // A second run transfers nothing.
    const auto before = maven.server.request_count();
    ASSERT_TRUE(forge.download_libraries(v));
    // An unchanged counter means the second run accepted the files on disk without asking the
    // server at all.
    EXPECT_EQ(maven.server.request_count(), before);
}

// A failed transfer must not cancel the others: the step reports one general error, but only after
// the remaining libraries have been tried.
TEST_F(ForgeLibraries, TwoFailuresOfTenAfterAllEnd) {
    std::string list = "[";
    for (int i = 0; i < 10; ++i) {
        // The ten libraries share the name `g:l:1` and differ in artifact path alone, so this also
        // shows that the path, not the name, decides where a file goes.
        const std::string rel = "g/l" + std::to_string(i) + "/1/l" + std::to_string(i) + "-1.jar";
        list += (i ? "," : "") + std::string("{\"name\":\"g:l:1\",\"downloads\":{\"artifact\":") +
                info(rel, i != 3 && i != 7) + "}}";
    }
    const auto v = version_with<ForgeVersion>(list + "]");
    // With three slots for ten jobs, some libraries are still queued when index 3 fails. Files 8
    // and 9 must arrive even so.
    forge.max_concurrent_downloads = 3;
    ScopedCapture logs;
    auto r = forge.download_libraries(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Download);
    EXPECT_EQ(r.error().message(), "Download error: Some library downloads failed");
    EXPECT_TRUE(logs->has("⚠️ Some downloads failed:"));
    // Checks both directions: a served file is present, and a failed one leaves nothing at its
    // final path.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(fs::exists(libs() / ("g/l" + std::to_string(i) + "/1/l" + std::to_string(i) + "-1.jar")), i != 3 && i != 7);
}

// With a limit of one, the server's log must show the order of the library list. A higher limit
// would make that order depend on timing.
TEST_F(ForgeLibraries, OneAtATimeRunsInOrder) {
    std::string list = "[";
    for (int i = 0; i < 5; ++i)
        list += (i ? "," : "") + std::string("{\"name\":\"g:l:1\",\"downloads\":{\"artifact\":") +
                info("g/o" + std::to_string(i) + "/1/o-1.jar") + "}}";
    forge.max_concurrent_downloads = 1;
    ASSERT_TRUE(forge.download_libraries(version_with<ForgeVersion>(list + "]")));
    const auto requests = maven.server.requests();
    // Has to be an ASSERT, because the loop below indexes the log up to 4.
    ASSERT_EQ(requests.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(requests[i].path, "/repo/g/o" + std::to_string(i) + "/1/o-1.jar");
}

// The good library stands first on purpose. If paths were checked one by one during the transfers,
// its request would already be in the log when the second library is refused.
TEST_F(ForgeLibraries, UnsafePathIsRefusedBeforeAnyTransfer) {
    const auto v = version_with<ForgeVersion>("[{\"name\":\"g:a:1\",\"downloads\":{\"artifact\":" + info("g/a/1/a-1.jar") +
                                              "}},{\"name\":\"x:y:1\",\"downloads\":{\"artifact\":" +
                                              R"({"path":"../x","url":")" + maven.url("/repo/x") + R"(","size":1}}}])");
    auto r = forge.download_libraries(v);
    ASSERT_FALSE(r);
    // The message quotes the path as the record wrote it, so a user can find the entry at fault.
    EXPECT_NE(r.error().message().find("\"../x\""), std::string::npos) << r.error().message();
    EXPECT_EQ(maven.server.request_count(), 0u);
    // Collecting paths treats the same record differently: it leaves the unsafe entry out and
    // returns the good one instead of failing.
    EXPECT_EQ(forge.collect_library_paths(v, false).size(), 1u);
}

// In the legacy layout a library has a name, perhaps a base URL and perhaps checksums. The path is
// built from the name, so `org.scala-lang:scala-library:2.11.1` becomes
// org/scala-lang/scala-library/2.11.1/scala-library-2.11.1.jar.
TEST_F(ForgeLibraries, LegacyTable) {
    const std::string universal_rel = "net/minecraftforge/forge/1.12.2-14.23.5.2860/forge-1.12.2-14.23.5.2860.jar";
    // The same bytes back each served path, so one SHA-1 can act as the right checksum wherever
    // the table needs one.
    const std::string jar = make_zip({{"a", "legacy"}});
    maven.serve("/repo/" + universal_rel, jar);
    maven.serve("/org/scala-lang/scala-library/2.11.1/scala-library-2.11.1.jar", jar);  // default repository
    maven.serve("/repo/g/bad/1/bad-1.jar", jar);
    maven.serve("/repo/g/sum/1/sum-1.jar", jar);
    // Present with a wrong checksum: fetched again.
    write_file(libs() / "g/old/1/old-1.jar", "stale");
    maven.serve("/repo/g/old/1/old-1.jar", jar);
    // Present without checksums: kept unread.
    write_file(libs() / "g/kept/1/kept-1.jar", "");
    const std::string repo = maven.url("/repo/");
    // Nine entries, one for each rule. `g:sum` shows that one matching checksum in the list is
    // enough, and that the fourth part of its name is left out of the file name: it is stored as
    // sum-1.jar.
    const auto v = version_with<ForgeVersion>(
        R"([{"name":"net.minecraftforge:forge:1.12.2-14.23.5.2860","url":")" + repo + R"("},
            {"name":"net.minecraftforge:minecraftforge:9.11.1.1345","url":")" + repo + R"("},
            {"name":"org.scala-lang:scala-library:2.11.1"},
            {"name":"g:nosep:1","url":")" + maven.url("/repo") + R"("},
            {"name":"a:b"},
            {"name":"g:bad:1","url":")" + repo + R"(","checksums":["0000000000000000000000000000000000000000"]},
            {"name":"g:sum:1:natives-linux","url":")" + repo + R"(","checksums":["ffff",")" + sha1_hex(jar) + R"("]},
            {"name":"g:old:1","url":")" + repo + R"(","checksums":[")" + sha1_hex(jar) + R"("]},
            {"name":"g:kept:1","url":")" + repo + R"("}])");
    ScopedCapture logs;
    auto r = forge.download_legacy_libraries(v);
    // The step succeeds although `g:nosep`, `g:bad` and `a:b` each fail. In this layout a single
    // failed library is logged and passed over, unlike the modern layout, where it fails the step.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(libs() / universal_rel), jar);
    EXPECT_TRUE(fs::exists(libs() / "org/scala-lang/scala-library/2.11.1/scala-library-2.11.1.jar"));
    EXPECT_EQ(maven.count("/repog/nosep/1/nosep-1.jar"), 1);  // base and path run together; a 404 is asked once
    EXPECT_TRUE(logs->has("❌ Failed to download library 'g:nosep:1'"));
    EXPECT_TRUE(logs->has("❌ Invalid library format: a:b"));
    EXPECT_TRUE(logs->has("  - Invalid format: 1"));
    // Only `g:kept` counts here. `g:old` was on disk too, but its checksum did not match, so it
    // was fetched again and not counted as existing.
    EXPECT_TRUE(logs->has("  - Already exists: 1"));
    EXPECT_FALSE(fs::exists(libs() / "g/bad/1/bad-1.jar"));  // checksum mismatch: removed, logged
    EXPECT_TRUE(logs->has("❌ Failed to download library 'g:bad:1'"));
    EXPECT_EQ(read_file(libs() / "g/sum/1/sum-1.jar"), jar);
    EXPECT_EQ(read_file(libs() / "g/old/1/old-1.jar"), jar);
    EXPECT_EQ(read_file(libs() / "g/kept/1/kept-1.jar"), "");
    EXPECT_TRUE(logs->has("✨ All legacy libraries processed successfully!"));

    const auto paths = forge.collect_library_paths(v, true);
    // Nine names less the malformed `a:b` leave 8. The list comes from the names and not from the
    // disk, so `g:bad` keeps its place although its file was removed.
    ASSERT_EQ(paths.size(), 8u);
    // The `-universal` suffix applies to the collected path of `net.minecraftforge:forge`, while
    // the download above was stored under the plain name. The artifact `minecraftforge` of the
    // same group gets no suffix.
    EXPECT_EQ(paths[0], libs() / "net/minecraftforge/forge/1.12.2-14.23.5.2860/forge-1.12.2-14.23.5.2860-universal.jar");
    EXPECT_EQ(paths[1], libs() / "net/minecraftforge/minecraftforge/9.11.1.1345/minecraftforge-9.11.1.1345.jar");
    // Index 5 and not 6, because the dropped `a:b` stood before this entry.
    EXPECT_EQ(paths[5], libs() / "g/sum/1/sum-1.jar");

    // NeoForge's own group gets the suffix under the NeoForge downloader only.
    NeoForgeLibrariesDownload neo{libs()};
    const auto nv = version_with<NeoForgeVersion>(R"([{"name":"net.neoforged:neoforge:20.4.190"},{"name":"net.minecraftforge:forge:1.0"}])");
    const auto np = neo.collect_library_paths(nv, true);
    ASSERT_EQ(np.size(), 2u);
    EXPECT_EQ(np[0], libs() / "net/neoforged/neoforge/20.4.190/neoforge-20.4.190-universal.jar");
    EXPECT_EQ(np[1], libs() / "net/minecraftforge/forge/1.0/forge-1.0.jar");

    // A name that would leave the folder fails the step naming it.
    const auto evil = version_with<ForgeVersion>(R"([{"name":"g:..:1"}])");
    // Unlike a malformed name, which is logged and skipped, an unsafe one stops the whole step
    // with an error.
    auto refused = forge.download_legacy_libraries(evil);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("g:..:1"), std::string::npos);
}

// The maker's Forge loader jar.
class Forgeloader : public ForgeLibraries {
protected:
    // The version is used twice, as a folder and inside the file name, so whatever the service
    // sends as a version becomes part of a path.
    fs::path jar_of(const std::string& v) const {
        return libs() / "org/tandel/tdx-forgeloader" / v / ("tdx-forgeloader-" + v + ".jar");
    }
    // Tests call this again to change what the service answers between two resolver calls.
    void answer(const std::string& body, int status = 200) {
        fakes::Response r = fakes::Response::json(body, status);
        maven.server.route("GET", "/api/v1/assets/forgeloader", r);
    }
    // A cached jar with the given modification time (seconds).
    void cache(const std::string& v, long mtime) {
        write_file(jar_of(v), make_zip({{"a", v}}));
        // The pair is access time, then modification time. Setting them by hand fixes the age
        // order, since files written one right after another could share a timestamp.
        const timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimes(jar_of(v).c_str(), times);
    }
};

// The version in the service's answer decides the path, and a jar already at that path is used
// without a second transfer.
TEST_F(Forgeloader, DownloadsOnceToItsExactPath) {
    const std::string jar = make_zip({{"loader", "x"}});
    maven.serve("/files/loader.jar", jar);
    answer(R"({"artifact_version":"1.0.3+forge.1.20.1","download_url":")" + maven.url("/files/loader.jar") + R"("})");
    auto first = forge.resolve_forgeloader("1.20.1", "forge");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, jar_of("1.0.3+forge.1.20.1"));
    EXPECT_EQ(read_file(*first), jar);
    const auto req = maven.server.requests_to("/api/v1/assets/forgeloader");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].param("loader"), "forge");
    EXPECT_EQ(req[0].param("mc"), "1.20.1");
    auto second = forge.resolve_forgeloader("1.20.1", "forge");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    // One transfer over both calls: the second call returned the jar stored by the first.
    EXPECT_EQ(maven.count("/files/loader.jar"), 1);

    // Query values are percent-encoded.
    maven.server.clear_requests();
    (void)forge.resolve_forgeloader("1.20.1&loader=x", "forge");
    // The result of the call is ignored because only the request it sent matters here.
    const auto encoded = maven.server.requests_to("/api/v1/assets/forgeloader");
    ASSERT_EQ(encoded.size(), 1u);
    // Sent unencoded, the `&` would end the value, and the server would see `mc` as 1.20.1 plus a
    // second `loader` parameter.
    EXPECT_EQ(encoded[0].param("mc"), "1.20.1&loader=x");
}

// When the service gives no usable answer, the resolver falls back to a cached jar for the same
// loader and game version.
TEST_F(Forgeloader, FallbackTable) {
    struct Case {
        const char* what;
        std::optional<std::string> body;  // none: the route answers 404
        int status = 200;
        bool down = false;
    };
    // The row with an http URL names a host outside the loopback. That it falls back shows the URL
    // is refused as an unusable answer, because a download that was tried and failed has no
    // fallback.
    const std::vector<Case> cases = {
        {"404", std::nullopt, 404},
        {"no download_url", std::string(R"({"artifact_version":"1.0.9+forge.1.20.1"})")},
        {"http URL", std::string(R"({"artifact_version":"1.0.9+forge.1.20.1","download_url":"http://example.invalid/x.jar"})")},
        {"service down", std::nullopt, 200, true},
    };
    // Of these jars only 1.0.2 and 1.0.3 fit forge 1.20.1, and 1.0.3 is the newer. The others are
    // newer still but must not match: 1.20.10 merely begins with 1.20.1, and `neoforge.1.20.1`
    // merely ends with `forge.1.20.1`.
    cache("1.0.2+forge.1.20.1", 1000);
    cache("1.0.3+forge.1.20.1", 2000);
    cache("1.0.4+forge.1.20.10", 3000);
    cache("1.0.5+neoforge.1.20.1", 4000);
    fs::create_directories(libs() / "org/tandel/tdx-forgeloader/1.0.6+forge.1.20.1");  // no jar
    for (const auto& c : cases) {
        // Nothing is expected to listen on port 1, so the connection itself fails. The changed
        // endpoint outlasts the loop, which is why this row comes last and the endpoint is set
        // again afterwards.
        if (c.down) utils::Endpoints::set("maker_api", "http://127.0.0.1:1");
        else if (c.body) answer(*c.body);
        else answer("nope", c.status);
        // A fresh capture for each row, so that a message logged by an earlier row cannot satisfy
        // the check.
        ScopedCapture logs;
        auto r = forge.resolve_forgeloader("1.20.1", "forge");
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        EXPECT_EQ(*r, jar_of("1.0.3+forge.1.20.1")) << c.what;
        EXPECT_TRUE(logs->has("Forgeloader backend unreachable")) << c.what;
    }
    // No cached jar for this loader: the service's error.
    utils::Endpoints::set("maker_api", maven.server.base_url());
    answer("nope", 404);
    // The cache holds nothing for 1.20.4, and jars for other game versions are not offered in its
    // place.
    auto none = forge.resolve_forgeloader("1.20.4", "forge");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Other error: forgeloader resolver returned 404 Not Found for forge 1.20.4");
}

TEST_F(Forgeloader, FailedDownloadAndUnsafeVersion) {
    // This jar would qualify as a fallback for forge 1.20.1. It is here to show that the resolver
    // does not use it once the service has named a version.
    cache("1.0.3+forge.1.20.1", 2000);
    answer(R"({"artifact_version":"1.0.7+forge.1.20.1","download_url":")" + maven.url("/files/missing.jar") + R"("})");
    auto failed = forge.resolve_forgeloader("1.20.1", "forge");
    ASSERT_FALSE(failed);  // a failed download has no fallback
    EXPECT_FALSE(fs::exists(jar_of("1.0.7+forge.1.20.1")));

    answer(R"({"artifact_version":"../../evil","download_url":")" + maven.url("/files/missing.jar") + R"("})");
    auto unsafe = forge.resolve_forgeloader("1.20.1", "forge");
    // The version would become a folder name, so it is refused before its jar is requested, and
    // the cached 1.0.3 is not used instead.
    ASSERT_FALSE(unsafe);
    EXPECT_NE(unsafe.error().message().find("../../evil"), std::string::npos);
    EXPECT_EQ(maven.count("/files/missing.jar"), 1);  // only the first answer was fetched (a 404 is asked once)
}

}  // namespace
