#include <gtest/gtest.h>

#include "config/config.hpp"
#include "utils/mod_cache.hpp"
#include "fs_fixture.hpp"

namespace fs = std::filesystem;
namespace mc = utils::mod_cache;
using fs_fixture::TempDir;
using fs_fixture::write_file;

namespace {

const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";
const std::string kSha1Upper = "0123456789ABCDEF0123456789ABCDEF01234567";

TEST(ModCacheKey, HashKeyedPathsAreTheHashAndTheName) {
    auto lower = mc::relative_path({"sodium.jar", kSha1, "https://a.example/sodium.jar"});
    ASSERT_TRUE(lower) << lower.error().message();
    EXPECT_EQ(*lower, fs::path("sha1") / kSha1 / "sodium.jar");
    // The letter case of the hash and the source do not matter once the hash is known.
    auto upper = mc::relative_path({"sodium.jar", kSha1Upper, "elsewhere"});
    ASSERT_TRUE(upper);
    EXPECT_EQ(*upper, *lower);
}

TEST(ModCacheKey, EveryDifferenceInWhatTheBytesAreGivesAnotherPath) {
    const mc::ModCacheKey base{"x.jar", std::nullopt, "https://a.example/x.jar"};
    struct Case {
        const char* what;
        mc::ModCacheKey key;
    };
    const Case cases[] = {
        {"another source of the same name", {"x.jar", std::nullopt, "https://b.example/x.jar"}},
        {"another name from the same source", {"y.jar", std::nullopt, "https://a.example/x.jar"}},
        {"a known hash", {"x.jar", kSha1, "https://a.example/x.jar"}},
        {"another hash", {"x.jar", std::string(40, 'f'), "https://a.example/x.jar"}},
        // Source and name are joined so that no split of one text meets another.
        {"the same text split elsewhere", {".jar", std::nullopt, "https://a.example/x.jarx"}},
    };
    const fs::path base_path = *mc::relative_path(base);
    EXPECT_EQ(base_path.begin()->string(), "source");
    EXPECT_EQ(base_path.filename(), "x.jar");
    EXPECT_EQ(*mc::relative_path(base), base_path) << "the same key gives the same path";
    std::set<fs::path> seen{base_path};
    for (const auto& c : cases) {
        auto path = mc::relative_path(c.key);
        ASSERT_TRUE(path) << c.what << ": " << path.error().message();
        EXPECT_TRUE(seen.insert(*path).second) << c.what << " met another key at " << *path;
        EXPECT_EQ(std::distance(path->begin(), path->end()), 3) << c.what;
    }
}

TEST(ModCacheKey, NoKeyLeadsOutOfItsFolder) {
    struct Case {
        const char* what;
        mc::ModCacheKey key;
    };
    const Case cases[] = {
        {"parent name", {"..", kSha1, ""}},
        {"climbing name", {"../../x.jar", std::nullopt, "https://a.example/"}},
        {"nested name", {"a/b.jar", kSha1, ""}},
        {"back-slashed name", {"a\\b.jar", kSha1, ""}},
        {"empty name", {"", kSha1, ""}},
        {"the size record's name", {".size", std::nullopt, "https://a.example/"}},
        {"climbing hash", {"x.jar", std::string("../../../../../../../../../etc/passwd000"), ""}},
        {"short hash", {"x.jar", kSha1.substr(1), ""}},
        {"neither hash nor source", {"x.jar", std::nullopt, ""}},
    };
    for (const auto& c : cases) EXPECT_FALSE(mc::relative_path(c.key)) << c.what;
}

TEST(ModCacheKey, CachePathJoinsTheGameDataCache) {
    TempDir tmp;
    config::update_custom_game_dir(tmp / "game");
    const mc::ModCacheKey key{"a.jar", kSha1, ""};
    EXPECT_EQ(mc::cache_dir(), tmp / "game" / "mod_cache");
    EXPECT_EQ(*mc::cache_path(key), tmp / "game" / "mod_cache" / "sha1" / kSha1 / "a.jar");
    EXPECT_EQ(*mc::cache_path(tmp / "elsewhere", key), tmp / "elsewhere" / "sha1" / kSha1 / "a.jar");
    config::update_custom_game_dir(std::nullopt);
}

TEST(ModCacheKey, ASourceFileIsHeldOnlyAtItsRecordedSize) {
    TempDir tmp;
    const mc::ModCacheKey key{"x.jar", std::nullopt, "https://a.example/x.jar"};
    const fs::path file = *mc::cache_path(tmp.path(), key);
    EXPECT_FALSE(mc::holds(file, key)) << "nothing there";

    write_file(file, "twelve bytes");
    EXPECT_FALSE(mc::holds(file, key)) << "a file without its record was never completed";
    ASSERT_TRUE(mc::record_size(file));
    EXPECT_EQ(mc::recorded_size(file), 12u);
    EXPECT_TRUE(mc::holds(file, key));

    write_file(file, "other bytes of another size");
    EXPECT_FALSE(mc::holds(file, key)) << "changed since its download";

    write_file(file.parent_path() / ".size", "not a size");
    EXPECT_FALSE(mc::recorded_size(file));
    EXPECT_FALSE(mc::holds(file, key));
}

TEST(ModCacheKey, AHashFileIsHeldWhenItIsThere) {
    TempDir tmp;
    const mc::ModCacheKey key{"x.jar", kSha1, ""};
    const fs::path file = *mc::cache_path(tmp.path(), key);
    EXPECT_FALSE(mc::holds(file, key));
    fs::create_directories(file);
    EXPECT_FALSE(mc::holds(file, key)) << "a folder is no file";
    fs::remove(file);
    write_file(file, "bytes");
    EXPECT_TRUE(mc::holds(file, key));
}

}  // namespace
