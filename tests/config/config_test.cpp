/*
 * Checks how the launcher's data and cache folders follow from environment variables and the
 * password entry, and how a custom game directory replaces the standard meta folder. The path
 * rules run on a table-driven environment handed to build(), so they need no change to the real
 * one. Two further tests go through the process-wide functions instead. The last of them changes a
 * cache shared by the whole process and must set it back to no custom directory, or later tests
 * would see its path.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace fs = std::filesystem;
using config::DirectoryEnvironment;
using config::LauncherDirectory;

// An environment from a table of variables and an optional password-database home.
DirectoryEnvironment fake_env(std::map<std::string, std::string> vars, std::optional<fs::path> password_home) {
    // The lambdas own copies of both arguments, so the environment can outlive the call. A
    // variable stored as "" is returned as an empty string and a missing one as nullopt, which
    // keeps "empty" and "unset" apart for the cases.
    return DirectoryEnvironment{
        [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        },
        [password_home] { return password_home; },
    };
}

TEST(LauncherDirectory, ProjectFolderIsTheLowerCasedApplicationName) {
    EXPECT_EQ(LauncherDirectory::project_folder_name(), "zovedozarivariviror");
    // The tab goes as well as the space, and the capitals are lowered.
    EXPECT_EQ(LauncherDirectory::project_folder_name("Two Words\tHere"), "twowordshere");
}

TEST(LauncherDirectory, DataAndCacheFoldersFollowHomeAndXdgVariables) {
    // The name is printed with a failed check, as all the cases share one loop. A password_home of
    // nullopt stands for a system without such an entry.
    struct Case {
        std::string name;
        std::map<std::string, std::string> vars;
        std::optional<fs::path> password_home;
        std::string data;
        std::string cache;
    };
    // The first case also gives a password home, "/pw", which must lose against a HOME that is
    // set.
    const std::vector<Case> cases = {
        {"xdg unset", {{"HOME", "/home/user"}}, "/pw", "/home/user/.local/share/zovedozarivariviror",
         "/home/user/.cache/zovedozarivariviror"},
        {"xdg absolute",
         {{"HOME", "/home/user"}, {"XDG_DATA_HOME", "/data/x"}, {"XDG_CACHE_HOME", "/cache/y"}},
         std::nullopt,
         "/data/x/zovedozarivariviror",
         "/cache/y/zovedozarivariviror"},
        {"xdg relative is ignored",
         {{"HOME", "/home/user"}, {"XDG_DATA_HOME", "rel/x"}, {"XDG_CACHE_HOME", "rel/y"}},
         std::nullopt,
         "/home/user/.local/share/zovedozarivariviror",
         "/home/user/.cache/zovedozarivariviror"},
        {"xdg empty is ignored",
         {{"HOME", "/home/user"}, {"XDG_DATA_HOME", ""}},
         std::nullopt,
         "/home/user/.local/share/zovedozarivariviror",
         "/home/user/.cache/zovedozarivariviror"},
        {"empty HOME: the password entry decides", {{"HOME", ""}}, "/var/lib/pwhome",
         "/var/lib/pwhome/.local/share/zovedozarivariviror", "/var/lib/pwhome/.cache/zovedozarivariviror"},
        {"HOME unset: the password entry decides", {}, "/var/lib/pwhome",
         "/var/lib/pwhome/.local/share/zovedozarivariviror", "/var/lib/pwhome/.cache/zovedozarivariviror"},
        {"relative HOME is taken as it is", {{"HOME", "relhome"}}, "/pw", "relhome/.local/share/zovedozarivariviror",
         "relhome/.cache/zovedozarivariviror"},
    };
    for (const Case& c : cases) {
        auto dirs = LauncherDirectory::build(fake_env(c.vars, c.password_home));
        ASSERT_TRUE(dirs.has_value()) << c.name;
        // Compares the exact text. Comparing as paths goes by components and would let a doubled
        // slash pass.
        EXPECT_EQ(dirs->data_dir.native(), c.data) << c.name;
        EXPECT_EQ(dirs->cache_dir.native(), c.cache) << c.name;
    }
}

TEST(LauncherDirectory, NoHomeDirectoryMeansNoDirectorySet) {
    EXPECT_FALSE(LauncherDirectory::build(fake_env({{"HOME", ""}}, std::nullopt)).has_value());
    // An absolute XDG_DATA_HOME is not enough by itself: without a home directory there is no set
    // at all.
    EXPECT_FALSE(LauncherDirectory::build(fake_env({{"XDG_DATA_HOME", "/data"}}, std::nullopt)).has_value());
}

TEST(LauncherDirectoryDeathTest, NoHomeDirectoryStopsTheProcess) {
    // This style runs the test binary afresh for the child instead of carrying on from a fork,
    // which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(config::require_launcher_directory(fake_env({}, std::nullopt)), "Failed to get application directory");
}

TEST(LauncherDirectory, RealEnvironmentGivesTheProcessWideRoot) {
    auto expected = LauncherDirectory::build(DirectoryEnvironment::system());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(config::root_dir(), expected->data_dir);
    EXPECT_EQ(config::standard_meta_dir(), expected->data_dir / "meta");
    // Equal addresses show that both calls return the same object rather than a new one each time.
    EXPECT_EQ(&config::LAUNCHER_DIRECTORY(), &config::LAUNCHER_DIRECTORY());
}

TEST(CustomGameDirCache, MetaDirInItsThreeStates) {
    const fs::path standard = "/home/user/.local/share/zovedozarivariviror/meta";
    // Not loaded and loaded without a directory both answer with the standard folder; loaded() is
    // what tells them apart.
    config::CustomGameDirCache cache;

    // Not loaded: whatever the configuration file says, the standard folder.
    EXPECT_FALSE(cache.loaded());
    EXPECT_EQ(cache.meta_dir(standard), standard);

    cache.update(std::nullopt);
    EXPECT_TRUE(cache.loaded());
    EXPECT_EQ(cache.meta_dir(standard), standard);

    cache.update(fs::path("/games/mc"));
    EXPECT_EQ(cache.meta_dir(standard), fs::path("/games/mc"));

    // Kept exactly as configured: not made absolute, not normalised.
    cache.update(fs::path("games/../mc/"));
    EXPECT_EQ(cache.meta_dir(standard).native(), "games/../mc/");

    // Clearing removes the path but does not go back to the state before loading.
    cache.update(std::nullopt);
    EXPECT_TRUE(cache.loaded());
    EXPECT_EQ(cache.meta_dir(standard), standard);
}

TEST(CustomGameDirCache, ProcessWideCacheFollowsUpdates) {
    const fs::path standard = config::standard_meta_dir();
    config::update_custom_game_dir(fs::path("/games/mc"));
    EXPECT_EQ(config::meta_dir(), fs::path("/games/mc"));
    EXPECT_EQ(config::standard_meta_dir(), standard);
    config::update_custom_game_dir(std::nullopt);
    EXPECT_EQ(config::meta_dir(), standard);
    EXPECT_EQ(config::standard_meta_dir(), standard);
}

}  // namespace
