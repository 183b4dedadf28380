/*
 * Checks how links are recognised, created and removed, using real files in a temporary directory
 * that each test makes for itself. The helpers hand back either a value or an error with a kind
 * and a message, and failures are compared down to the exact text. Removal is the delicate part:
 * it has to take away the link alone, leave its target whole, and refuse a path that is not a
 * link.
 */
#include <gtest/gtest.h>

#include "utils/files_test_util.hpp"
#include "utils/symlink_utils.hpp"

namespace su = utils::symlink_utils;
namespace fs = std::filesystem;

namespace {

TEST(Symlinks, WhatCountsAsALink) {
    files_test::TempDir dir;
    files_test::write_file(dir / "file", "x");
    fs::create_directory(dir / "folder");
    // The target comes first and the link's own path second; the target need not exist.
    ASSERT_TRUE(su::create_symlink(dir / "gone", dir / "dangling"));
    // A relative target is resolved from the link's own directory, so this one leads to the folder
    // made above whatever the working directory is.
    ASSERT_TRUE(su::create_symlink_sync("folder", dir / "relative"));

    struct Case {
        const char* name;
        bool link;
    };
    for (const Case& c : {Case{"file", false}, Case{"folder", false}, Case{"dangling", true}, Case{"relative", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(su::is_symlink(dir / c.name).value(), c.link);
        EXPECT_EQ(su::is_symlink_sync(dir / c.name).value(), c.link);
    }
    EXPECT_EQ(fs::read_symlink(dir / "dangling"), dir / "gone");

    // A path that does not exist is an error, not a "no".
    auto missing = su::is_symlink(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");
}

TEST(Symlinks, CreatingOverAnExistingPathFailsAndChangesNothing) {
    files_test::TempDir dir;
    files_test::write_file(dir / "taken", "mine");
    auto r = su::create_symlink(dir / "elsewhere", dir / "taken");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(r.error().message(), "IO error: File exists (os error 17)");
    EXPECT_FALSE(fs::is_symlink(dir / "taken"));
    EXPECT_EQ(files_test::read_file(dir / "taken"), "mine");
}

TEST(Symlinks, RemovingALinkToAFolderKeepsTheFolder) {
    files_test::TempDir dir;
    fs::create_directories(dir / "shared" / "mods");
    files_test::write_file(dir / "shared" / "mods" / "a.jar", "jar");
    ASSERT_TRUE(su::create_symlink(dir / "shared", dir / "link"));
    ASSERT_TRUE(su::create_symlink(dir / "shared", dir / "link2"));

    ASSERT_TRUE(su::remove_symlink(dir / "link"));
    ASSERT_TRUE(su::remove_symlink_sync(dir / "link2"));
    // A plain fs::exists on the path would follow the link, so a dangling leftover would pass for
    // removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link2")));
    EXPECT_EQ(files_test::read_file(dir / "shared" / "mods" / "a.jar"), "jar");

    ASSERT_TRUE(su::create_symlink(dir / "nothing-here", dir / "dangling"));
    ASSERT_TRUE(su::remove_symlink(dir / "dangling"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dangling")));
}

TEST(Symlinks, RemovingSomethingElseIsRefused) {
    files_test::TempDir dir;
    fs::create_directories(dir / "real" / "inside");
    files_test::write_file(dir / "plain", "x");
    for (const char* name : {"real", "plain"}) {
        SCOPED_TRACE(name);
        // Both functions must keep the same signature, or this list of pointers has no common
        // type.
        for (auto remove : {&su::remove_symlink, &su::remove_symlink_sync}) {
            auto r = remove(dir / name);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), ErrorKind::Other);
            EXPECT_EQ(r.error().message(), "Other error: Path is not a symlink: \"" + (dir / name).string() + "\"");
        }
    }
    // The folder has content, so this also catches a removal that empties it before refusing.
    EXPECT_TRUE(fs::exists(dir / "real" / "inside"));
    EXPECT_TRUE(fs::exists(dir / "plain"));

    auto missing = su::remove_symlink(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");
}

}  // namespace
