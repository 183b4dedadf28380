/*
 * Checks how a launch classpath is put together from loader jars, piston libraries and the client
 * jar. Each test builds a temporary data folder, feeds libraries to a ClasspathBuilder and
 * compares the joined string, or its pieces, with expected paths. Libraries are matched by a key
 * of group, artifact and optional classifier, so most cases turn on which of two entries with one
 * key survives. The client jar is expected last.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "minecraft/launch/classpath.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using minecraft::dto::DownloadInfo;
using minecraft::dto::Library;
using minecraft::dto::OsRule;
using minecraft::dto::Rule;
using minecraft::launch::ClasspathBuilder;
namespace classpath = minecraft::launch::classpath;

// With artifact set and no path, the library has a download entry but no location, so the builder
// must derive a file name from the coordinate. With artifact false there is no download entry at
// all, which the builder counts as skipped.
Library lib(const char* name, std::optional<std::string> path = std::nullopt, bool artifact = true) {
    Library l;
    l.name = name;
    if (artifact) l.downloads.artifact = DownloadInfo{std::move(path), "sha", 1, "https://x"};
    return l;
}

// Cuts at each colon and keeps empty pieces, so a stray leading, trailing or doubled separator
// would raise the part count and fail a size check. An empty string gives one empty piece.
std::vector<std::string> split(const std::string& cp) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto end = cp.find(':', start);
        out.push_back(cp.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

struct ClasspathTest : ::testing::Test {
    fs_fixture::TempDir dir;
    fs::path data;
    fs::path libs;
    fs::path client;
    void SetUp() override {
        // canonical() needs an existing path, so it runs on the temporary folder before "meta" is
        // appended. Resolving links here lets expected strings match paths that the builder has
        // resolved.
        data = fs::canonical(dir.path()) / "meta";
        libs = data / "libraries";
        client = data / "versions" / "1.20.4" / "1.20.4.jar";
        fs_fixture::write_file(client, "client");
    }
    // Creates the file on disk and returns its full path. Paths that are only named in a test,
    // without this call, stand for jars that are absent.
    fs::path jar(const fs::path& rel) {
        fs_fixture::write_file(libs / rel, "jar");
        return libs / rel;
    }
};

TEST_F(ClasspathTest, CoordinateKeys) {
    EXPECT_EQ(classpath::coordinate_key("g", "a", std::nullopt), "g:a");
    EXPECT_EQ(classpath::coordinate_key("g", "a", std::string("")), "g:a");
    EXPECT_EQ(classpath::coordinate_key("g", "a", std::string("natives-linux")), "g:a:natives-linux");
    // Read from the end, the parts are file, version and artifact; the folders before them are
    // joined with dots, so g1/g2 becomes g1.g2.
    auto c = classpath::coordinate_from_maven_path(libs, libs / "g1/g2/a/1.2/a-1.2.jar");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->key, "g1.g2:a");
    EXPECT_EQ(c->version, "1.2");
    // What follows "a-1.2-" in the stem becomes the classifier, here natives-linux.
    c = classpath::coordinate_from_maven_path(libs, libs / "g1/g2/a/1.2/a-1.2-natives-linux.jar");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->key, "g1.g2:a:natives-linux");
    EXPECT_FALSE(classpath::coordinate_from_maven_path(libs, libs / "a/1.2/a-1.2.jar"));      // too few parts
    EXPECT_FALSE(classpath::coordinate_from_maven_path(libs, libs / "g/a/1.2/other-1.2.jar"));  // stem mismatch
    EXPECT_FALSE(classpath::coordinate_from_maven_path(libs, "/elsewhere/g/a/1.2/a-1.2.jar"));
}

TEST_F(ClasspathTest, VersionAndPriorityDecide) {
    const fs::path loader = jar("g1/g2/a/1.2/a-1.2.jar");
    struct Case {
        const char* name;
        const char* path;  // relative to the library folder
        std::string want_first;
    };
    const Case cases[] = {
        {"g1.g2:a:1.1", "g1/g2/a/1.1/a-1.1.jar", loader.string()},                        // older: skipped
        {"g1.g2:a:1.2", "g1/g2/a/1.2/a-1.2-vanilla.jar", loader.string()},                // equal, lower priority
        {"g1.g2:a:1.3", "g1/g2/a/1.3/a-1.3.jar", (libs / "g1/g2/a/1.3/a-1.3.jar").string()},  // newer replaces
    };
    for (const auto& c : cases) {
        ClasspathBuilder b("1.20.4", data);
        // The unrelated x jar takes the second slot, so a newer version that was appended instead
        // of replacing in place would show up at the wrong index.
        b.add_additional_libraries({loader, jar("other/lib/x/1.0/x-1.0.jar")});
        b.add_piston_libraries({lib(c.name, c.path)});
        const auto parts = split(b.build());
        ASSERT_EQ(parts.size(), 3u) << c.name;
        EXPECT_EQ(parts[0], c.want_first) << c.name;  // the entry keeps its first-seen position
        EXPECT_EQ(parts[2], client.string());
    }
    // The natives jar has a key of its own.
    ClasspathBuilder b("1.20.4", data);
    // Both jars are version 1.2 of g1.g2:a, but the classifier separates their keys, so neither
    // displaces the other. added() counts the two libraries, while the built string also holds the
    // client jar.
    b.add_additional_libraries({loader, jar("g1/g2/a/1.2/a-1.2-natives-linux.jar")});
    EXPECT_EQ(b.added(), 2u);
    EXPECT_EQ(split(b.build()).size(), 3u);
}

TEST_F(ClasspathTest, PlainFilesAndSkips) {
    fs_fixture::write_file(dir / "outside" / "extra.jar", "x");
    fs_fixture::write_file(dir / "outside2" / "extra.jar", "y");
    ClasspathBuilder b("1.20.4", data);
    // Files outside the Maven layout are keyed by stem, so the two extra.jar files collide
    // although their folders differ. The extension check is case-sensitive, which rules out
    // UPPER.JAR.
    b.add_additional_libraries({dir / "outside" / "extra.jar", dir / "outside2" / "extra.jar",
                                jar("short/extra2.jar"), dir / "notes.txt", dir / "UPPER.JAR", dir / ".."});
    EXPECT_EQ(b.added(), 2u);    // extra (first of the two), extra2
    EXPECT_EQ(b.skipped(), 4u);  // the second extra.jar, notes.txt, UPPER.JAR, no file name
    // Three more skips take the count from 4 to 7: two fields lack a version, five are too many,
    // and the last has no artifact.
    b.add_piston_libraries({lib("g:a"), lib("g:a:1:c:d"), lib("g:nat:1", std::nullopt, false)});
    EXPECT_EQ(b.skipped(), 7u);
    const auto parts = split(b.build());
    EXPECT_EQ(parts, (std::vector<std::string>{(dir / "outside" / "extra.jar").string(),
                                               (libs / "short/extra2.jar").string(), client.string()}));
}

TEST_F(ClasspathTest, RulesFallbackNamesSymlinksAndMissingJars) {
    const fs::path real = jar("g/a/1.0/a-1.0.jar");
    fs::create_symlink(real, dir / "link.jar");
    // The only allow rule names osx, so the exclusion expected below assumes a host that is not
    // osx.
    Library osx = lib("g:mac:1.0", "g/mac/1.0/mac-1.0.jar");
    osx.rules = std::vector<Rule>{Rule{"allow", std::nullopt, OsRule{"osx", std::nullopt, std::nullopt}}};

    ClasspathBuilder b("1.20.4", data);
    b.add_additional_libraries({dir / "link.jar"});
    b.add_piston_libraries({lib("g:a:1.0", "g/a/1.0/a-1.0.jar"), osx, lib("g:missing:2.0"),
                            lib("g:cls:2.0:natives")});
    EXPECT_EQ(b.excluded_by_rules(), 1u);
    const auto parts = split(b.build());
    // link.jar (key "link") and g:a resolve to one file: listed once. Missing jars keep their
    // given path, fallback names have no group folders.
    EXPECT_EQ(parts, (std::vector<std::string>{real.string(), (libs / "missing-2.0.jar").string(),
                                               (libs / "cls-2.0-natives.jar").string(), client.string()}));
}

TEST_F(ClasspathTest, ClientJarAloneOrCustom) {
    ClasspathBuilder b("1.20.4", data);
    EXPECT_EQ(b.build(), client.string());
    // A second build() after this call picks up the new path, so the result is not fixed by the
    // first build. custom.jar is never created; a client path is used even if no file exists
    // there.
    b.set_custom_client_jar(dir / "custom.jar");
    EXPECT_EQ(b.build(), (dir / "custom.jar").string());
    ClasspathBuilder missing("9.9", data);
    EXPECT_EQ(missing.build(), (data / "versions" / "9.9" / "9.9.jar").string());
}

}  // namespace
