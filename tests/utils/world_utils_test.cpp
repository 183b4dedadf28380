#include <gtest/gtest.h>

#include <string>

#include "fakes/lock_holder.hpp"
#include "fakes/world_fixture.hpp"
#include "fs_fixture.hpp"
#include "utils/world_utils.hpp"

namespace {

namespace fs = std::filesystem;
namespace nbt = utils::nbt;
namespace wf = world_fixture;
namespace wu = utils::world_utils;
using namespace std::string_literals;

// ---- folder names ----

TEST(UniqueWorldName, CleansTrimsAndNumbers) {
    fs_fixture::TempDir tmp;
    const fs::path saves = tmp / "saves";
    fs::create_directories(saves);
    struct Case {
        std::string desired;
        std::string expected;
    };
    const Case cases[] = {
        {"  My World  ", "My World"},
        {"a/b:c", "abc"},
        {"///", "New_World"},
        {"...", "New_World"},
        {"con", "con"},            // only Windows refuses device names
        {"trailing.", "trailing."},
        {"tab\there", "tabhere"},
        {std::string(300, 'a'), std::string(255, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(wu::find_unique_world_folder_name(saves, c.desired).value(), c.expected) << c.desired;

    std::string two_byte;
    for (int i = 0; i < 200; ++i) two_byte += "\xC3\xA9";  // é
    const std::string cut = wu::find_unique_world_folder_name(saves, two_byte).value();
    EXPECT_EQ(cut.size(), 254u);
    EXPECT_EQ(cut, two_byte.substr(0, 254));

    fs::create_directories(saves / "New_World");
    EXPECT_EQ(wu::find_unique_world_folder_name(saves, "///").value(), "New_World (1)");
    fs::create_directories(saves / "My World");
    fs::create_directories(saves / "My World (1)");
    EXPECT_EQ(wu::find_unique_world_folder_name(saves, "My World").value(), "My World (2)");
    // A dangling link counts as taken.
    fs::create_symlink(tmp / "nowhere", saves / "My World (2)");
    EXPECT_EQ(wu::find_unique_world_folder_name(saves, "My World").value(), "My World (3)");
}

TEST(UniqueWorldName, GivesUpAfterAThousandNumbers) {
    fs_fixture::TempDir tmp;
    const fs::path saves = tmp / "saves";
    fs::create_directories(saves / "My World");
    for (int i = 1; i <= 1000; ++i) fs::create_directories(saves / ("My World (" + std::to_string(i) + ")"));
    const auto r = wu::find_unique_world_folder_name(saves, "My World");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: Too many folders with similar names starting 'My World'");
}

// ---- the lock probe ----

TEST(SessionLock, AFreeWorldIsFreeAndGetsAnEmptyLockFile) {
    fs_fixture::TempDir tmp;
    fs::create_directories(tmp / "World");
    EXPECT_TRUE(wu::check_world_session_lock(tmp / "World"));
    EXPECT_TRUE(fs::exists(tmp / "World" / "session.lock"));
    EXPECT_EQ(fs::file_size(tmp / "World" / "session.lock"), 0u);
    // An existing file keeps its content.
    wf::write_bytes(tmp / "World" / "session.lock", "\xE2\x98\x83");
    EXPECT_TRUE(wu::check_world_session_lock(tmp / "World"));
    EXPECT_EQ(fs::file_size(tmp / "World" / "session.lock"), 3u);
}

TEST(SessionLock, SeesTheGamesRecordLockAndAFlockHolder) {
    for (bool java : {true, false}) {
        fs_fixture::TempDir tmp;
        fs::create_directories(tmp / "World");
        auto holder = java ? fakes::LockHolder::java(tmp / "World" / "session.lock")
                           : fakes::LockHolder::flock(tmp / "World" / "session.lock");
        ASSERT_TRUE(holder.holding()) << holder.failure();
        const auto r = wu::check_world_session_lock(tmp / "World");
        ASSERT_FALSE(r) << (java ? "java" : "flock");
        EXPECT_EQ(r.error().kind(), ErrorKind::WorldLocked);
        EXPECT_EQ(r.error().message(),
                  "World 'World' in profile 00000000-0000-0000-0000-000000000000 is currently locked (in use).");
        EXPECT_TRUE(holder.holding());
        // Asking again does not take the lock away either.
        EXPECT_FALSE(wu::check_world_session_lock(tmp / "World"));
    }
}

// ---- the header rename ----

TEST(LevelDatName, SetsTheNameAndKeepsEveryOtherTag) {
    fs_fixture::TempDir tmp;
    wf::write_world(tmp / "W", wf::compound({{"LevelName", wf::str("Old")},
                                             {"Custom", wf::list(nbt::TagType::Long, {wf::long_(1), wf::long_(2)})},
                                             {"Seed", wf::long_(-5)}}));
    ASSERT_TRUE(wu::modify_level_dat_name(tmp / "W" / "level.dat", "  New/Name  "));
    const auto data = wf::read_level_data(tmp / "W");
    EXPECT_EQ(std::get<std::string>(data.find("LevelName")->data), "  New/Name  ");
    EXPECT_EQ(std::get<nbt::List>(data.find("Custom")->data).items.size(), 2u);
    EXPECT_EQ(std::get<std::int64_t>(data.find("Seed")->data), -5);
}

TEST(LevelDatName, AMissingNameIsNotAddedButTheFileIsRewritten) {
    fs_fixture::TempDir tmp;
    const std::string packed = wf::gzipped(wf::raw_bytes(wf::compound({{"Data", wf::compound({{"Seed", wf::long_(1)}})}})));
    // A byte after the gzip stream is ignored by the reader and gone after a rewrite.
    wf::write_bytes(tmp / "W" / "level.dat", packed + "!");
    ASSERT_TRUE(wu::modify_level_dat_name(tmp / "W" / "level.dat", "X"));
    EXPECT_EQ(wf::read_bytes(tmp / "W" / "level.dat"), packed);
    const auto data = wf::read_level_data(tmp / "W");
    EXPECT_EQ(data.find("LevelName"), nullptr);
    EXPECT_EQ(std::get<std::int64_t>(data.find("Seed")->data), 1);
}

TEST(LevelDatName, AnUncompressedHeaderFailsWithIoAndStaysUnchanged) {
    fs_fixture::TempDir tmp;
    wf::write_world(tmp / "W", wf::compound({{"LevelName", wf::str("Old")}}), true);
    const auto before = wf::read_bytes(tmp / "W" / "level.dat");
    const auto r = wu::modify_level_dat_name(tmp / "W" / "level.dat", "New");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(wf::read_bytes(tmp / "W" / "level.dat"), before);
}

// ---- the copy ----

TEST(WorldCopy, CopiesFilesAndFoldersAndKeepsLinksAsLinks) {
    fs_fixture::TempDir tmp;
    const fs::path src = tmp / "src";
    wf::write_bytes(src / "level.dat", "header");
    wf::write_bytes(src / "region" / "r.0.0.mca", std::string(200000, 'r'));
    fs::create_directories(src / "empty");
    fs::create_symlink("loop", src / "loop");             // points at itself
    fs::create_directory_symlink(".", src / "region" / "up");  // a cycle if followed
    fs::create_symlink(tmp / "outside", src / "outside");
    fs::create_directories(tmp / "dst");
    const auto bytes = wu::copy_directory_contents(src, tmp / "dst");
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(*bytes, 200006u);
    EXPECT_EQ(wf::read_bytes(tmp / "dst" / "region" / "r.0.0.mca"), std::string(200000, 'r'));
    EXPECT_TRUE(fs::is_directory(tmp / "dst" / "empty"));
    EXPECT_TRUE(fs::is_symlink(tmp / "dst" / "loop"));
    EXPECT_EQ(fs::read_symlink(tmp / "dst" / "loop"), "loop");
    EXPECT_EQ(fs::read_symlink(tmp / "dst" / "region" / "up"), ".");
    EXPECT_EQ(fs::read_symlink(tmp / "dst" / "outside"), tmp / "outside");
}

TEST(WorldCopy, ATargetInsideTheSourceIsNotCopiedIntoItself) {
    fs_fixture::TempDir tmp;
    wf::write_bytes(tmp / "src" / "level.dat", "header");
    wf::write_bytes(tmp / "src" / "saves" / "Old" / "level.dat", "old");
    fs::create_directories(tmp / "src" / "saves" / "New");
    ASSERT_TRUE(wu::copy_directory_contents(tmp / "src", tmp / "src" / "saves" / "New"));
    EXPECT_EQ(wf::read_bytes(tmp / "src" / "saves" / "New" / "saves" / "Old" / "level.dat"), "old");
    EXPECT_FALSE(fs::exists(tmp / "src" / "saves" / "New" / "saves" / "New"));
}

TEST(WorldCopy, NeverOverwritesAnExistingFile) {
    fs_fixture::TempDir tmp;
    wf::write_bytes(tmp / "src" / "level.dat", "new");
    wf::write_bytes(tmp / "dst" / "level.dat", "old");
    EXPECT_FALSE(wu::copy_directory_contents(tmp / "src", tmp / "dst"));
    EXPECT_EQ(wf::read_bytes(tmp / "dst" / "level.dat"), "old");
}

}  // namespace
