/*
 * Checks how Maven coordinates are turned into library file paths by the Forge and NeoForge
 * patchers. One table runs through both, so they must agree on each path, while a malformed
 * coordinate must give each patcher's own error kind and message prefix. Nothing is written to
 * disk; only the returned paths are compared.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "minecraft/launch/forge_patcher.hpp"
#include "minecraft/launch/neo_forge_patcher.hpp"

namespace {

namespace fs = std::filesystem;
using minecraft::launch::ForgePatcher;
using minecraft::launch::NeoForgePatcher;

TEST(MavenPaths, LibraryPathTable) {
    const fs::path base = "/libs";
    ForgePatcher forge(base);
    NeoForgePatcher neo(base);
    struct Case {
        const char* coordinate;
        const char* path;
    };
    // Dots in the group become folders, but dots in the version stay. For net.x:y:1.0@zip, the
    // suffix after @ replaces the jar extension, giving net/x/y/1.0/y-1.0.zip. The suffix also
    // counts when it sits on the version and a classifier follows, as in g:a:1.0@zip:cls.
    // Surrounding brackets are dropped, and fields past the classifier have no effect.
    const Case cases[] = {
        {"a.b:c:1.2-3:universal", "/libs/a/b/c/1.2-3/c-1.2-3-universal.jar"},
        {"[a.b:c:1.2-3:universal]", "/libs/a/b/c/1.2-3/c-1.2-3-universal.jar"},
        {"net.x:y:1.0@zip", "/libs/net/x/y/1.0/y-1.0.zip"},
        {"de.oceanlabs.mcp:mcp_config:1.20.1:mappings@txt",
         "/libs/de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1-mappings.txt"},
        {"g:a:1.0:", "/libs/g/a/1.0/a-1.0-.jar"},  // an empty classifier still adds "-"
        {"g:a:1.0@zip:cls", "/libs/g/a/1.0/a-1.0-cls.zip"},
        {"g:a:1.0:cls:ignored", "/libs/g/a/1.0/a-1.0-cls.jar"},
    };
    for (const auto& c : cases) {
        // The ASSERT after each call ends the test before a failed result is dereferenced.
        auto f = forge.get_library_path(c.coordinate);
        ASSERT_TRUE(f) << c.coordinate;
        EXPECT_EQ(*f, fs::path(c.path)) << c.coordinate;
        auto n = neo.get_library_path(c.coordinate);
        ASSERT_TRUE(n) << c.coordinate;
        EXPECT_EQ(*n, fs::path(c.path)) << c.coordinate;
    }
    // Two fields leave no version to build a folder or file name from, so an error is returned
    // instead of a partial path.
    auto bad = forge.get_library_path("g:a");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::ForgeError);
    EXPECT_EQ(bad.error().message(), "Forge error: Invalid library name");
    // The bracketed form shows that removing brackets does not bypass the field count.
    auto bad_neo = neo.get_library_path("[g:a]");
    ASSERT_FALSE(bad_neo);
    EXPECT_EQ(bad_neo.error().kind(), ErrorKind::NeoForgeError);
    EXPECT_EQ(bad_neo.error().message(), "NeoForge error: Invalid library name");
}

}  // namespace
