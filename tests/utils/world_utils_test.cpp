#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "fakes/lock_holder.hpp"
#include "fakes/peak_memory.hpp"
#include "fakes/world_fixture.hpp"
#include "fs_fixture.hpp"
#include "utils/mc_records.hpp"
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

TEST(SessionLock, NoLockFileIsMadeThroughALinkAndAFifoAnswersAtOnce) {
    fs_fixture::TempDir tmp;
    fs::create_directories(tmp / "elsewhere");
    fs::create_directories(tmp / "saves");
    // A world folder that is a link: probed, but no lock file appears where it leads.
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "saves" / "Linked");
    EXPECT_TRUE(wu::check_world_session_lock(tmp / "saves" / "Linked"));
    EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "session.lock"));
    // A lock file that is a dangling link: nothing is made at its target.
    fs::create_directories(tmp / "saves" / "Dangling");
    fs::create_symlink(tmp / "elsewhere" / "made.lock", tmp / "saves" / "Dangling" / "session.lock");
    EXPECT_TRUE(wu::check_world_session_lock(tmp / "saves" / "Dangling"));
    EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "made.lock"));
    EXPECT_TRUE(fs::is_symlink(tmp / "saves" / "Dangling" / "session.lock"));
    // A held lock behind such a link is still seen.
    auto holder = fakes::LockHolder::flock(tmp / "elsewhere" / "held.lock");
    ASSERT_TRUE(holder.holding()) << holder.failure();
    fs::create_directories(tmp / "saves" / "Held");
    fs::create_symlink(tmp / "elsewhere" / "held.lock", tmp / "saves" / "Held" / "session.lock");
    EXPECT_EQ(wu::check_world_session_lock(tmp / "saves" / "Held").error().kind(), ErrorKind::WorldLocked);
    // A FIFO in the lock's place: an error at once, nothing waits for a reader.
    fs::create_directories(tmp / "saves" / "Fifo");
    ASSERT_EQ(::mkfifo((tmp / "saves" / "Fifo" / "session.lock").c_str(), 0600), 0);
    const auto fifo = wu::check_world_session_lock(tmp / "saves" / "Fifo");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().kind(), ErrorKind::Io);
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

TEST(LevelDatName, AHeaderThatIsALinkIsNotReadAndItsTargetNotWritten) {
    fs_fixture::TempDir tmp;
    wf::write_world(tmp / "Other", wf::compound({{"LevelName", wf::str("Other")}}));
    const auto before = wf::read_bytes(tmp / "Other" / "level.dat");
    fs::create_directories(tmp / "W");
    fs::create_symlink(tmp / "Other" / "level.dat", tmp / "W" / "level.dat");
    EXPECT_FALSE(wu::modify_level_dat_name(tmp / "W" / "level.dat", "New"));
    EXPECT_EQ(wf::read_bytes(tmp / "Other" / "level.dat"), before);
    EXPECT_TRUE(fs::is_symlink(tmp / "W" / "level.dat"));
}

// A header of millions of empty lists (eight bytes each in the file, eighty in memory): refused
// before its tree takes the memory, by the world copy's reader (which keeps every element) and
// by the world list's, both under the record limits: five million lists unpack past a header's
// 16 MiB; two million fit in them and would take more than 64 MiB as a tree.
TEST(LevelDatName, AHeaderOfMillionsOfEmptyListsIsRefusedBeforeItsMemory) {
    const auto header = [](std::size_t lists) {
        std::string out("\x0a\x00\x00\x0a\x00\x04" "Data", 10);
        out.reserve(out.size() + lists * 8 + 2);
        for (std::size_t i = 0; i < lists; ++i) out.append("\x09\x00\x00\x00\x00\x00\x00\x00", 8);
        return out + "\x00\x00"s;
    };
    for (const auto& [lists, refusal] : {std::pair{std::size_t{5'000'000}, "decompressed data exceeds 16777216 bytes"},
                                         std::pair{std::size_t{2'000'000}, "would take the decoded data past 64 MiB in memory"}}) {
        SCOPED_TRACE(lists);
        fs_fixture::TempDir tmp;
        wf::write_bytes(tmp / "W" / "level.dat", wf::gzipped(header(lists)));
        const auto before = wf::read_bytes(tmp / "W" / "level.dat");
        const peak_memory::Growth growth;
        const auto r = wu::modify_level_dat_name(tmp / "W" / "level.dat", "New");
        EXPECT_LT(growth.kib(), 40 * 1024);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(refusal), std::string::npos) << r.error().message();
        EXPECT_EQ(wf::read_bytes(tmp / "W" / "level.dat"), before);
    }
    const std::string listed = header(2'000'000);
    const peak_memory::Growth growth;
    const auto r = utils::mc_utils::read_level_dat(listed);
    EXPECT_LT(growth.kib(), 16 * 1024);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("would take the decoded data past 64 MiB in memory"), std::string::npos)
        << r.error().message();
}

// ---- the copy ----

TEST(WorldCopy, CopiesFilesAndFoldersAndKeepsOnlyLinksInsideTheWorld) {
    fs_fixture::TempDir tmp;
    const fs::path src = tmp / "src";
    wf::write_bytes(src / "level.dat", "header");
    wf::write_bytes(src / "region" / "r.0.0.mca", std::string(200000, 'r'));
    wf::write_bytes(tmp / "outside" / "secret.txt", "secret");
    fs::create_directories(src / "empty");
    fs::create_directory_symlink(".", src / "region" / "up");                 // inside (a cycle if followed)
    fs::create_symlink(src / "region" / "r.0.0.mca", src / "absolute.mca");   // inside, by an absolute path
    fs::create_symlink("region/r.0.0.mca", src / "relative.mca");             // inside, relative
    fs::create_symlink("loop", src / "loop");                                 // leads nowhere
    fs::create_symlink(tmp / "outside", src / "outside");                     // a folder out of the world
    fs::create_symlink("../outside/secret.txt", src / "escape.txt");          // a file out of the world
    fs::create_symlink("relative.mca", src / "chain_in");                     // a chain that stays inside
    fs::create_symlink("escape.txt", src / "chain_out");                      // a chain that leaves
    fs::create_directories(tmp / "dst");
    auto logs = fs_fixture::LogCapture::install();
    const auto bytes = wu::copy_directory_contents(src, tmp / "dst");
    tandel_logging::set_logger(nullptr);
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(*bytes, 200006u);
    EXPECT_EQ(wf::read_bytes(tmp / "dst" / "region" / "r.0.0.mca"), std::string(200000, 'r'));
    EXPECT_TRUE(fs::is_directory(tmp / "dst" / "empty"));
    // Links inside lead to the same place in the copy, never back into the source.
    EXPECT_EQ(fs::read_symlink(tmp / "dst" / "region" / "up"), ".");
    EXPECT_EQ(fs::read_symlink(tmp / "dst" / "absolute.mca"), "region/r.0.0.mca");
    EXPECT_EQ(fs::read_symlink(tmp / "dst" / "relative.mca"), "region/r.0.0.mca");
    EXPECT_EQ(fs::read_symlink(tmp / "dst" / "chain_in"), "region/r.0.0.mca");
    // Links out of the world, and a link that leads nowhere, are not in the copy.
    for (const char* gone : {"loop", "outside", "escape.txt", "chain_out"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "dst" / gone))) << gone;
        EXPECT_EQ(logs->matching("Skipping link in world copy that leads out of the world: " + (src / gone).string()).size(), 1u)
            << gone;
    }
    EXPECT_EQ(wf::read_bytes(tmp / "outside" / "secret.txt"), "secret");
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
