#include "utils/rooted_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "fs_fixture.hpp"
#include "support/deep_tree.hpp"
#include "utils/file_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/runtime.hpp"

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

// ---- trees ----

// A tree far deeper than a path can name is copied, compared, counted and removed whole, with
// file copies on the calling thread and side by side.
TEST(RootedTree, ATree3000DeepIsCopiedComparedCountedAndRemovedWhole) {
    fs_fixture::TempDir tmp(deep_tree::scratch_base());
    const deep_tree::Count made = deep_tree::make(tmp / "src", 3000);
    ASSERT_EQ(made.folders, 3000u);
    utils::Semaphore io(4);
    for (utils::Semaphore* semaphore : {static_cast<utils::Semaphore*>(nullptr), &io}) {
        const auto from = open_entry(tmp / "src");
        const auto to = open_entry(tmp / "copy");
        ASSERT_TRUE(from && to);
        auto copied = copy_tree_at(from->at(), to->at(), TreeCopy{semaphore, Existing::Refuse, {}});
        ASSERT_TRUE(copied) << copied.error().message();
        EXPECT_EQ(*copied, made.files + made.links);
        EXPECT_EQ(deep_tree::count(tmp / "copy"), made);
        EXPECT_TRUE(same_tree_at(from->at(), to->at()));
        EXPECT_EQ(count_files_at(to->at()).value_or(0), made.files);
        ASSERT_TRUE(remove_tree_at(to->at()));
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "copy")));
    }
    ASSERT_TRUE(utils::file_utils::remove_tree(tmp / "src"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "src")));
}

// While a step runs, a thread swaps a folder of the tree for a link to an outside folder and
// back, over and over: no step follows the link, so the outside folder is never read into a
// copy, written or emptied.
TEST(RootedTree, AFolderSwappedForALinkIsNeverFollowed) {
    fs_fixture::TempDir tmp(deep_tree::scratch_base());
    const fs::path outside = tmp / "outside";
    fs_fixture::write_file(outside / "keep.txt", "mine");
    const auto outside_before = deep_tree::count(outside);
    utils::Semaphore io(4);
    const auto lay_out = [&](const fs::path& root) {
        for (int i = 0; i < 20; ++i) fs_fixture::write_file(root / "sub" / ("f" + std::to_string(i)), "x");
        fs_fixture::write_file(root / "sub" / "deeper" / "g", "y");
    };
    struct Case {
        const char* step;
        std::function<void(const fs::path& root)> run;  // on `root`, whose "sub" is swapped
    };
    const std::vector<Case> cases = {
        {"copy from the tree",
         [&](const fs::path& root) {
             const auto from = open_entry(root);
             const auto to = open_entry(tmp / "copy");
             if (from && to) (void)copy_tree_at(from->at(), to->at(), TreeCopy{&io, Existing::Refuse, {}});
             // Whatever the copy holds, it never took the outside folder's file.
             std::error_code ec;
             for (auto it = fs::recursive_directory_iterator(tmp / "copy", ec); !ec && it != fs::recursive_directory_iterator();
                  it.increment(ec))
                 EXPECT_NE(it->path().filename(), "keep.txt") << it->path();
             ASSERT_TRUE(utils::file_utils::remove_tree(tmp / "copy"));
         }},
        {"copy into the tree",
         [&](const fs::path& root) {
             fs_fixture::write_file(tmp / "more" / "sub" / "new.txt", "new");
             (void)utils::path_utils::copy_dir_recursively(tmp / "more", root, io);
         }},
        {"remove the tree", [&](const fs::path& root) { (void)utils::file_utils::remove_tree(root); }},
    };
    for (const auto& c : cases) {
        int swaps = 0;
        for (int round = 0; round < 100; ++round) {
            const fs::path root = tmp / "tree";
            ASSERT_TRUE(utils::file_utils::remove_tree(root));
            lay_out(root);
            {
                deep_tree::Swapper swapper(root / "sub", outside);
                c.run(root);
                swaps += swapper.swaps();
            }
            ASSERT_EQ(deep_tree::count(outside), outside_before) << c.step << ", round " << round;
            ASSERT_EQ(fs_fixture::read_file(outside / "keep.txt"), "mine") << c.step << ", round " << round;
        }
        EXPECT_GT(swaps, 0) << c.step << ": the folder was never swapped";
    }
}

// A walk goes back up only into the folder it came down from: a folder moved elsewhere
// meanwhile ends the walk with an error instead of leading it out of the tree.
TEST(RootedTree, AWalkBackUpMeetsOnlyTheFolderItCameFrom) {
    fs_fixture::TempDir tmp;
    fs::create_directories(tmp / "tree" / "a" / "b");
    fs::create_directories(tmp / "elsewhere");
    const auto root = open_entry(tmp / "tree");
    ASSERT_TRUE(root);
    auto walk = FolderWalk::enter(root->at());
    ASSERT_TRUE(walk);
    ASSERT_EQ(walk->down("a"), 0);
    ASSERT_EQ(walk->down("b"), 0);
    auto left = walk->up();
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_EQ(*left, "b");
    fs::rename(tmp / "tree" / "a", tmp / "elsewhere" / "a");
    const auto moved = walk->up();
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().message().find("moved out of"), std::string::npos) << moved.error().message();
    EXPECT_EQ(walk->down("nope"), ENOENT);
}

// A merge replaces what is in its way but never writes through a link in the target, and a
// FIFO in the source is left out without waiting on it.
TEST(RootedTree, AMergeNeverWritesThroughALink) {
    fs_fixture::TempDir tmp;
    fs_fixture::write_file(tmp / "outside.txt", "outside");
    fs::create_directories(tmp / "outside-dir");
    fs_fixture::write_file(tmp / "src" / "file.txt", "new");
    fs_fixture::write_file(tmp / "src" / "sub" / "inner.txt", "inner");
    ASSERT_EQ(::mkfifo((tmp / "src" / "pipe").c_str(), 0644), 0);
    fs_fixture::write_file(tmp / "dst" / "kept.txt", "kept");
    fs::create_symlink(tmp / "outside.txt", tmp / "dst" / "file.txt");
    fs::create_directory_symlink(tmp / "outside-dir", tmp / "dst" / "sub");
    utils::Semaphore io(2);
    auto merged = utils::path_utils::copy_dir_recursively(tmp / "src", tmp / "dst", io);
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_FALSE(fs::is_symlink(tmp / "dst" / "file.txt"));
    EXPECT_EQ(fs_fixture::read_file(tmp / "dst" / "file.txt"), "new");
    EXPECT_FALSE(fs::is_symlink(tmp / "dst" / "sub"));
    EXPECT_EQ(fs_fixture::read_file(tmp / "dst" / "sub" / "inner.txt"), "inner");
    EXPECT_EQ(fs_fixture::read_file(tmp / "dst" / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "dst" / "pipe")));
    EXPECT_EQ(fs_fixture::read_file(tmp / "outside.txt"), "outside");
    EXPECT_TRUE(fs::is_empty(tmp / "outside-dir"));
}

}  // namespace
