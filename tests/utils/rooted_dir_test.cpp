#include "utils/rooted_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fs_fixture.hpp"

namespace fs = std::filesystem;
using namespace utils::rooted_dir;

namespace {

TEST(RootedDir, SegmentsStayBelowTheRoot) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::string>> want;
    } cases[] = {
        {"config/sub", std::vector<std::string>{"config", "sub"}},
        {"config//sub/", std::vector<std::string>{"config", "sub"}},
        {"", std::vector<std::string>{}},
        {"/etc/passwd", std::nullopt},
        {"config/../../x", std::nullopt},
        {"./x", std::vector<std::string>{".", "x"}},
        {"a/..", std::nullopt},
        {"a..b/c.", std::vector<std::string>{"a..b", "c."}},
    };
    for (const auto& c : cases) EXPECT_EQ(segments(c.text), c.want) << c.text;
}

// A link in any segment stops the walk, whatever it points at, and nothing is made beyond it.
TEST(RootedDir, ALinkOnTheWayStopsTheWalkUnlessThePassTakesIt) {
    fs_fixture::TempDir tmp;
    const fs::path root = tmp / "instance", outside = tmp / "outside";
    fs::create_directories(root / "real");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "shared");

    const std::vector<std::string> through{"shared", "deeper"};
    auto stopped = open_below(root, through, Missing::Create);
    ASSERT_TRUE(stopped) << stopped.error().debug();
    EXPECT_FALSE(*stopped);
    EXPECT_EQ(stopped->link, root / "shared");
    EXPECT_FALSE(fs::exists(outside / "deeper"));

    // The caller's pass recognises the link and hands over the folder to go on in.
    int asked = 0;
    const LinkPass pass = [&](const fs::path& link) -> std::optional<UniqueFd> {
        ++asked;
        if (link != root / "shared") return std::nullopt;
        return UniqueFd(::open(outside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    };
    auto passed = open_below(root, through, Missing::Create, pass);
    ASSERT_TRUE(passed) << passed.error().debug();
    ASSERT_TRUE(*passed);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(fs::is_directory(outside / "deeper"));
    EXPECT_EQ(real_path_of(passed->dir.get()), fs::canonical(outside / "deeper"));

    // Missing::Fail makes nothing; a file in a folder's place is not a folder.
    const std::vector<std::string> missing{"real", "nope"};
    auto absent = open_below(root, missing, Missing::Fail);
    ASSERT_FALSE(absent);
    EXPECT_FALSE(fs::exists(root / "real" / "nope"));
    fs_fixture::write_file(root / "file", "x");
    const std::vector<std::string> file{"file", "x"};
    EXPECT_FALSE(open_below(root, file, Missing::Create));
}

TEST(RootedDir, TheParentOfAnEntryAndItsName) {
    fs_fixture::TempDir tmp;
    fs::create_directories(tmp / "a" / "b");
    auto entry = open_parent_below(tmp.path(), "a/b/c.txt");
    ASSERT_TRUE(entry) << entry.error().debug();
    EXPECT_EQ(entry->name, "c.txt");
    EXPECT_EQ(real_path_of(entry->parent.dir.get()), fs::canonical(tmp / "a" / "b"));
    EXPECT_FALSE(open_parent_below(tmp.path(), ""));
    EXPECT_FALSE(open_parent_below(tmp.path(), "../x"));
    fs::create_symlink("/etc/passwd", tmp / "a" / "b" / "link");
    EXPECT_TRUE(is_link_at(entry->parent.dir.get(), "link"));
    EXPECT_FALSE(stat_at(entry->parent.dir.get(), "missing"));
}

}  // namespace
