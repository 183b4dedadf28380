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

namespace {

// A record read back at the start, in each shape a link, an unlink or an earlier version can
// leave it, beside what the disk holds: the player's file ends at its place, or the link stands
// whole with it in the backup, or, when another file holds its place, both stay and the log
// says where.
TEST(LinkedFolders, TheStartEndsWhatALinkOrAnUnlinkLeftAndKeepsBothBesideAnotherFile) {
    struct Row {
        const char* name;
        const char* record;      // the record's extra keys, after link, target and backup
        bool link_there;         // a link to the target at the link's place
        bool other_there;        // another file at the link's place
        bool old_link_there;     // a link to the earlier target at the link's place
        const char* at_place;    // what the place holds after the start: "own", "other", "link", "old link"
        bool backup_stays;
        std::optional<std::string> pending_after;  // none: no record; "": a settled one
        const char* logged;
        bool moved = true;  // false: the player's file still at its place, no backup made
    };
    const Row rows[] = {
        {"an earlier version's record whose link is gone", "", false, false, false, "own", false, std::nullopt, "Put back "},
        {"a whole link", "", true, false, false, "link", true, "", ""},
        {"the game's new file where the link was", "", false, true, false, "other", true, "put_back", "Kept both "},
        {"a link cut before it was settled", R"(,"pending":"link")", true, false, false, "own", false, std::nullopt,
         "Removed the link "},
        {"a link cut before the move", R"(,"pending":"link")", false, false, false, "own", false, std::nullopt, "",
         false},
        {"an unlink cut before the put-back", R"(,"pending":"unlink")", false, false, false, "own", false, std::nullopt,
         "Put back "},
        {"an unlink cut before the link went", R"(,"pending":"unlink")", true, false, false, "own", false, std::nullopt,
         "Removed the link "},
        {"an unlink cut, then the game wrote its file", R"(,"pending":"unlink")", false, true, false, "other", true,
         "put_back", "Kept both "},
        {"a replacement cut before the older link went", R"(,"pending":"link","previous":"OLD")", false, false, true,
         "old link", true, "", ""},
        {"a put-back waiting, the place free now", R"(,"pending":"put_back")", false, false, false, "own", false,
         std::nullopt, "Put back "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        state_test::TempDir root;
        state_test::TempDir shared;
        state_test::write_file(shared / "options.txt", "shared");
        state_test::write_file(shared / "old.txt", "older shared");
        const fs::path game = root / "profiles" / "a";
        const fs::path link = game / "options.txt";
        const fs::path backup = game / "options.backup";
        if (row.moved) state_test::write_file(backup, "own");
        else state_test::write_file(link, "own");
        const std::string target = fs::canonical(shared / "options.txt").string();
        const std::string old_target = fs::canonical(shared / "old.txt").string();
        if (row.link_there) fs::create_symlink(target, link);
        if (row.old_link_there) fs::create_symlink(old_target, link);
        if (row.other_there) state_test::write_file(link, "other");
        std::string extra = row.record;
        if (const auto at = extra.find("OLD"); at != std::string::npos) extra.replace(at, 3, old_target);
        const fs::path file = root / "linked_folders.json";
        state_test::write_file(file, R"({"links":[{"link":")" + link.string() + R"(","target":")" + target +
                                         R"(","backup":")" + backup.string() + "\"" + extra + "}]}");
        state_test::ScopedCapture log;
        state::LinkedFolders record(file);
        ASSERT_TRUE(record.finish_interrupted());

        const std::string place = fs::is_symlink(link)                    ? (fs::read_symlink(link) == target ? "link" : "old link")
                                  : fs::exists(fs::symlink_status(link)) ? state_test::read_file(link)
                                                                          : "nothing";
        EXPECT_EQ(place, row.at_place);
        EXPECT_EQ(fs::exists(backup), row.backup_stays);
        const auto kept = *record.record_of(link);
        EXPECT_EQ(kept.has_value(), row.pending_after.has_value());
        if (kept && row.pending_after) EXPECT_EQ(kept->pending.value_or(""), *row.pending_after);
        if (kept && !kept->pending) EXPECT_EQ(kept->target, row.old_link_there ? old_target : target);
        if (*row.logged) EXPECT_TRUE(log->has(row.logged)) << row.logged;
        // A backup waiting to be put back lets no page reach the shared file.
        if (row.pending_after == "put_back") EXPECT_TRUE(record.targets().empty());
        // What the start settled is saved: a second start finds the same.
        state::LinkedFolders again(file);
        EXPECT_EQ(*again.record_of(link), kept);
    }
}

// A record that names anything but the link's own backup moves nothing, at the start either.
TEST(LinkedFolders, TheStartMovesNoFileARecordNamesElsewhere) {
    state_test::TempDir root;
    state_test::TempDir shared;
    state_test::write_file(shared / "elsewhere.txt", "not the profile's");
    const fs::path link = root / "profiles" / "a" / "options.txt";
    fs::create_directories(link.parent_path());
    const fs::path file = root / "linked_folders.json";
    state_test::write_file(file, R"({"links":[{"link":")" + link.string() + R"(","target":"/nowhere","backup":")" +
                                     (shared / "elsewhere.txt").string() + R"(","pending":"unlink"}]}")");
    state::LinkedFolders record(file);
    ASSERT_TRUE(record.finish_interrupted());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(state_test::read_file(shared / "elsewhere.txt"), "not the profile's");
    EXPECT_EQ(*record.record_of(link), std::nullopt);
}

}  // namespace
