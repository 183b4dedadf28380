// The record of the folders and files the launcher itself linked into instances: it survives a
// restart (a new record object on the same file), drops records whose link is gone, and refuses
// what is neither a folder nor a regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "state/profiles/linked_folders.hpp"
#include "state/state_test_support.hpp"

namespace {

namespace fs = std::filesystem;

TEST(LinkedFolders, RecordsSurviveARestartWhileTheirLinkExists) {
    state_test::TempDir root;
    state_test::TempDir shared;
    fs::create_directories(shared / "saves");
    fs::create_directories(shared / "music");
    fs::create_directories(root / "profiles" / "a");
    const fs::path saves_link = root / "profiles" / "a" / "saves";
    const fs::path music_link = root / "profiles" / "a" / "music";
    const fs::path options_link = root / "profiles" / "a" / "options.txt";
    fs::create_directory_symlink(shared / "saves", saves_link);
    fs::create_directory_symlink(shared / "music", music_link);
    const fs::path file = root / "linked_folders.json";
    {
        state::LinkedFolders record(file);
        ASSERT_TRUE(record.record(saves_link, shared / "saves"));
        ASSERT_TRUE(record.record(music_link, shared / "music" / ".." / "music"));  // kept by its real path
        ASSERT_TRUE(record.record(saves_link, shared / "saves"));                  // once per link
        auto targets = record.targets();
        std::sort(targets.begin(), targets.end());
        EXPECT_EQ(targets, (std::vector<fs::path>{fs::canonical(shared / "music"), fs::canonical(shared / "saves")}));
        // An existing folder or regular file is recorded, with what its link moved aside;
        // nothing else.
        state_test::write_file(shared / "options.txt", "x");
        fs::create_symlink(shared / "options.txt", options_link);
        ASSERT_TRUE(record.record(options_link, shared / "options.txt", root / "profiles" / "a" / "options.backup"));
        ASSERT_EQ(::mkfifo((shared / "pipe").c_str(), 0600), 0);
        EXPECT_EQ(record.record(root / "profiles" / "a" / "f", shared / "pipe").error().kind(), ErrorKind::InvalidInput);
        EXPECT_FALSE(record.record(root / "profiles" / "a" / "g", shared / "missing"));
    }
    {
        state::LinkedFolders after_restart(file);
        EXPECT_EQ(after_restart.targets().size(), 3u);
        EXPECT_EQ(after_restart.backup_of(options_link), root / "profiles" / "a" / "options.backup");
        EXPECT_EQ(after_restart.backup_of(saves_link), std::nullopt);
        ASSERT_TRUE(after_restart.forget(options_link));
    }
    // A link removed while the launcher did not run no longer brings its folder in.
    fs::remove(music_link);
    {
        state::LinkedFolders after_restart(file);
        EXPECT_EQ(after_restart.targets(), std::vector<fs::path>{fs::canonical(shared / "saves")});
        ASSERT_TRUE(after_restart.forget(saves_link));
        EXPECT_TRUE(after_restart.targets().empty());
    }
    EXPECT_TRUE(state::LinkedFolders(file).targets().empty());
}

}  // namespace
