#include "utils/rooted_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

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

// Missing::Stop names the first segment not there and makes nothing; a link met first still
// stops the walk as a link. A walk from a folder already open goes on below it.
TEST(RootedDir, AWalkThatStopsAtAMissingSegmentAndOneFromAnOpenFolder) {
    fs_fixture::TempDir tmp;
    const fs::path root = tmp / "instance";
    fs::create_directories(root / "a" / "b");
    fs::create_directory_symlink(tmp.path(), root / "link");

    const std::vector<std::string> absent{"a", "nope", "deeper"};
    auto stopped = open_below(root, absent, Missing::Stop);
    ASSERT_TRUE(stopped) << stopped.error().debug();
    EXPECT_FALSE(*stopped);
    EXPECT_EQ(stopped->missing, root / "a" / "nope");
    EXPECT_FALSE(stopped->link);
    EXPECT_FALSE(fs::exists(root / "a" / "nope"));
    const std::vector<std::string> linked{"link", "nope"};
    auto at_link = open_below(root, linked, Missing::Stop);
    ASSERT_TRUE(at_link);
    EXPECT_EQ(at_link->link, root / "link");
    EXPECT_FALSE(at_link->missing);

    const std::vector<std::string> first{"a"};
    auto a = open_below(root, first);
    ASSERT_TRUE(a && *a);
    const std::vector<std::string> rest{"b", "c"};
    auto below = open_below_at(a->dir.get(), root / "a", rest, Missing::Create);
    ASSERT_TRUE(below && *below) << (below ? "" : below.error().debug());
    EXPECT_EQ(real_path_of(below->dir.get()), fs::canonical(root / "a" / "b" / "c"));
    EXPECT_TRUE(a->dir);  // the folder walked from stays open
    const std::vector<std::string> missing{"x"};
    auto failed = open_below_at(a->dir.get(), root / "a", missing);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find((root / "a" / "x").string()), std::string::npos) << failed.error().message();
}

// A listing tells folders, links and other entries apart as lstat does, never through a link.
TEST(RootedDir, AListingOfAnOpenFolder) {
    fs_fixture::TempDir tmp;
    fs::create_directories(tmp / "dir" / "sub");
    fs_fixture::write_file(tmp / "dir" / "file", "x");
    fs::create_directory_symlink(tmp / "dir" / "sub", tmp / "dir" / "to-sub");
    fs::create_symlink(tmp / "nowhere", tmp / "dir" / "dangling");
    const std::vector<std::string> parts{"dir"};
    auto dir = open_below(tmp.path(), parts);
    ASSERT_TRUE(dir && *dir);
    auto entries = list_at(dir->dir.get(), tmp / "dir");
    ASSERT_TRUE(entries) << entries.error().debug();
    std::map<std::string, DirEntry::Kind> kinds;
    for (const auto& e : *entries) kinds[e.name] = e.kind;
    EXPECT_EQ(kinds, (std::map<std::string, DirEntry::Kind>{{"sub", DirEntry::Kind::Folder},
                                                             {"file", DirEntry::Kind::Other},
                                                             {"to-sub", DirEntry::Kind::Link},
                                                             {"dangling", DirEntry::Kind::Link}}));
    // Listed twice from the same descriptor: the listing has a position of its own.
    EXPECT_EQ(list_at(dir->dir.get(), tmp / "dir")->size(), 4u);
}

}  // namespace
