/*
 * Pins down how version strings are ordered, how they are split into runs, and how Maven
 * coordinates become library paths. Versions that both parse as semantic versions follow that
 * ordering, while others are compared run by run on the pieces that splitting yields. The path
 * table is run through the Forge and the NeoForge patcher alike, which must agree on paths and
 * differ only in their errors.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "minecraft/launch/forge_patcher.hpp"
#include "minecraft/launch/neo_forge_patcher.hpp"
#include "minecraft/launch/version.hpp"

namespace {

namespace fs = std::filesystem;
using minecraft::launch::ForgePatcher;
using minecraft::launch::NeoForgePatcher;
using minecraft::launch::version::compare_versions;
using minecraft::launch::version::split_version;

// Reduces the ordering to -1, 0 or 1, so the table can hold plain numbers and the swapped
// comparison can be checked by negating them.
int sign(std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

TEST(VersionOrder, CompareTable) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    // For "1.20.1" against "1.20" the runs 1, "." and 20 are equal, and the left side wins by its
    // two further runs.
    const Case cases[] = {
        {"1.20.1", "1.20", 1},           // 1.20 is no semantic version: runs, and more runs win
        {"1.21", "1.20.4", 1},           // run 21 beats 20
        {"1.0.0-beta", "1.0.0", -1},     // both semantic: a pre-release is less
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"2.0", "2.0-beta", -1},         // equal leading runs, fewer runs is less
        {"1.0a", "1.0.1", 1},            // "." sorts before "a"
        {"", "", 0},
        {"", "1", -1},
        {"07", "7", 0},
        {"1.2.3", "1.2.3", 0},
        {"10.0.0", "9.0.0", 1},
        {"1.0.0+build.2", "1.0.0+build.10", -1},  // build metadata breaks a remaining tie
        {"1.0.0+a", "1.0.0", 1},
        // Digit runs beyond 32 bits are text: against each other byte-wise, against a number less.
        {"99999999999", "5", -1},
        {"99999999999", "99999999998", 1},
        {"1.99999999999", "1.2", -1},
        {"a", "1", -1},
        {"1.20.4-fabric", "1.20.4", -1},  // a semantic pre-release
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(compare_versions(c.a, c.b)), c.want) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which guards the consistency that sorting
        // relies on; ties stay 0.
        EXPECT_EQ(sign(compare_versions(c.b, c.a)), -c.want) << c.b << " vs " << c.a;
    }
}

// A run is a stretch of digits or a stretch of anything else, so "-pre" stays in one piece with
// its hyphen.
TEST(VersionOrder, SplitRuns) {
    EXPECT_EQ(split_version("1.20-pre1"), (std::vector<std::string>{"1", ".", "20", "-pre", "1"}));
    EXPECT_EQ(split_version(""), std::vector<std::string>{});
    EXPECT_EQ(split_version("abc"), std::vector<std::string>{"abc"});
    EXPECT_EQ(split_version("1.0a"), (std::vector<std::string>{"1", ".", "0", "a"}));
}

TEST(MavenPaths, LibraryPathTable) {
    const fs::path base = "/libs";
    ForgePatcher forge(base);
    NeoForgePatcher neo(base);
    struct Case {
        const char* coordinate;
        const char* path;
    };
    // Dots become folders in the group only: "a.b" gives a/b, while the version "1.2-3" stays a
    // single folder. The extension is jar unless "@" names another, wherever the "@" stands after
    // the version.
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
        auto f = forge.get_library_path(c.coordinate);
        ASSERT_TRUE(f) << c.coordinate;
        EXPECT_EQ(*f, fs::path(c.path)) << c.coordinate;
        auto n = neo.get_library_path(c.coordinate);
        ASSERT_TRUE(n) << c.coordinate;
        EXPECT_EQ(*n, fs::path(c.path)) << c.coordinate;
    }
    // Two parts are too few, since a version is required. Each patcher reports this under its own
    // error kind and message prefix.
    auto bad = forge.get_library_path("g:a");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::ForgeError);
    EXPECT_EQ(bad.error().message(), "Forge error: Invalid library name");
    auto bad_neo = neo.get_library_path("[g:a]");
    ASSERT_FALSE(bad_neo);
    EXPECT_EQ(bad_neo.error().kind(), ErrorKind::NeoForgeError);
    EXPECT_EQ(bad_neo.error().message(), "NeoForge error: Invalid library name");
}

}  // namespace
