// The copy plan of an instance's game folder (buckets, limits, depth, names, links,
// executables) and the copy of a plan into a staging folder.
#include <gtest/gtest.h>

#include "launcher_import/launcher_trees.hpp"
#include "state/launcher_import/buckets.hpp"
#include "state/launcher_import/copy.hpp"

namespace {
namespace li_plan {

namespace fs = std::filesystem;
namespace li = state::launcher_import;
using namespace launcher_trees;

std::vector<std::string> relatives(const li::CopyPlan& plan) {
    std::vector<std::string> out;
    for (const auto& f : plan.files) out.push_back(f.relative.string());
    std::sort(out.begin(), out.end());
    return out;
}

// The reference points into `plan`, so pass a named plan that outlives its use. A key without a
// bucket throws and fails the test instead of passing for an empty bucket.
const li::ContentBucket& bucket(const li::CopyPlan& plan, const std::string& key) {
    for (const auto& b : plan.buckets)
        if (b.key == key) return b;
    throw std::runtime_error("no bucket " + key);
}

TEST(CopyPlan, BucketsOfAnInstance) {
    state_test::TempDir game;
    write(game / "mods" / "a.jar", "12345");
    write(game / "config" / "c.toml", "cfg");
    write(game / "kubejs" / "run.SH", "#!");
    write(game / "kubejs" / "run.sh.disabled", "#!");
    write(game / "options.txt", "opts");
    write(game / "saves" / "World" / "level.dat", "lvl");
    write(game / "saves" / "Other" / "region" / "r.mca", "mca");
    write(game / "screenshots" / "s.png", "png");
    write(game / "screenshots" / "tool.exe", "MZ");
    state_test::TempDir outside;
    write(outside / "Linked" / "level.dat", "lvl");
    fs::create_directory_symlink(outside / "Linked", game / "saves" / "Linked");
    // A backslash is an ordinary character in a POSIX file name, so the file can be made here. The
    // plan refuses it and records the bare name, without "config/".
    write(game / "config" / "bad\\name.txt", "x");

    const li::ImportSelection defaults;
    auto plan = li::build_plan(game.path(), defaults, defaults);
    // "run.sh.disabled" is no program: it is planned; "run.SH" is held back.
    EXPECT_EQ(relatives(plan), (std::vector<std::string>{"config/c.toml", "kubejs/run.sh.disabled", "options.txt",
                                                         "saves/Other/region/r.mca", "saves/World/level.dat"}));
    // c.toml 3, run.sh.disabled 2, options.txt 4, level.dat 3 and r.mca 3 make 15. The jar's 5
    // bytes are not among them: mods are measured in their bucket but are no files of the plan.
    EXPECT_EQ(plan.total_bytes, 3u + 2 + 4 + 3 + 3);
    // tool.exe is listed although screenshots are not selected: held-back programs are reported
    // for an unselected folder too.
    EXPECT_EQ(plan.executables, (std::vector<std::string>{"kubejs/run.SH", "screenshots/tool.exe"}));
    EXPECT_EQ(plan.symlinks, std::vector<std::string>{"saves/Linked"});
    EXPECT_EQ(plan.skipped, std::vector<std::string>{"unsafe_name:bad\\name.txt"});
    EXPECT_EQ(bucket(plan, "mods").entryCount, 1u);
    EXPECT_EQ(bucket(plan, "mods").bytes, 5u);
    EXPECT_EQ(bucket(plan, "saves").entryCount, 2u);  // the link is no world
    EXPECT_EQ(bucket(plan, "config").entryCount, 2u);  // c.toml and run.sh.disabled: run.SH is held back
    EXPECT_TRUE(bucket(plan, "saves").defaultSelected);
    EXPECT_FALSE(bucket(plan, "screenshots").defaultSelected);
    // The folder does not exist, yet its bucket does, with a count of zero.
    EXPECT_EQ(bucket(plan, "shaderpacks").entryCount, 0u);
    EXPECT_FALSE(plan.truncated);

    // tool.exe lies in a folder that is off by default and is a held-back program as well, so both
    // switches are turned on.
    li::ImportSelection all;
    all.screenshots = true;
    all.allowExecutableContent = true;
    const auto everything = relatives(li::build_plan(game.path(), all, defaults));
    EXPECT_NE(std::find(everything.begin(), everything.end(), "kubejs/run.SH"), everything.end());
    EXPECT_NE(std::find(everything.begin(), everything.end(), "screenshots/tool.exe"), everything.end());

    // The array form sets the fields by position, mods first. With mods alone selected the plan
    // stays empty, while the bucket still shows the jar's 5 bytes.
    li::ImportSelection mods_only = *jr::from_text<li::ImportSelection>("[true, false, false, false, false, false]");
    const auto only = li::build_plan(game.path(), mods_only, defaults);
    EXPECT_TRUE(only.files.empty());
    EXPECT_EQ(only.total_bytes, 0u);
    EXPECT_EQ(bucket(only, "mods").bytes, 5u);
}

TEST(CopyPlan, DepthAndLimits) {
    state_test::TempDir game;
    fs::path deep = game / "config";
    // After the loop `deep` is config/ with 33 folders below it. at32.txt lies in the 32nd, the
    // deepest one the default limit reads.
    for (int d = 1; d <= 33; ++d) {
        deep /= "d";
        if (d == 32) write(deep / "at32.txt", "x");
    }
    write(deep / "at33.txt", "x");
    auto plan = li::build_plan(game.path(), {}, {});
    EXPECT_EQ(relatives(plan).size(), 1u);
    EXPECT_TRUE(relatives(plan)[0].ends_with("/at32.txt"));
    // The one entry names the folder at depth 33, not the file in it: the walk stops at the
    // folder.
    ASSERT_EQ(plan.skipped.size(), 1u);
    std::string too_deep = "too_deep:config";
    for (int i = 0; i < 33; ++i) too_deep += "/d";
    EXPECT_EQ(plan.skipped[0], too_deep);

    state_test::TempDir limited;
    write(limited / "config" / "a.txt", "aaaa");
    write(limited / "config" / "b.txt", "bbbb");
    write(limited / "config" / "empty.txt", "");
    write(limited / "options.txt", "o");
    // Both limits are inclusive: 4 + 4 bytes fit a limit of 8, and the 1 byte of options.txt would
    // make 9. A limit of 0 bytes is a real limit, not "unlimited".
    const struct {
        li::PlanLimits limits;
        std::size_t files;
        bool truncated;
    } cases[] = {
        {{}, 4, false},
        {{2, 1'000, 32}, 2, true},
        {{100, 8, 32}, 3, true},  // a, b (8 bytes), then only the empty file fits; options.txt does not
        {{100, 0, 32}, 1, true},  // only the empty file
    };
    for (const auto& c : cases) {
        auto p = li::build_plan(limited.path(), {}, {}, c.limits);
        EXPECT_EQ(p.files.size(), c.files) << c.limits.max_files << "/" << c.limits.max_bytes;
        EXPECT_EQ(p.truncated, c.truncated);
    }
}

TEST(CopyPlan, TheCopyRefusesLinksAndStopsWhenCancelled) {
    state_test::TempDir game;
    state_test::TempDir staging;
    // f0 to f19 hold 0 to 19 bytes, 190 together, so each file's share of the byte total can be
    // told.
    for (int i = 0; i < 20; ++i) write(game / "config" / fmt::format("f{}.txt", i), std::string(i, 'x'));
    ::chmod((game / "config" / "f3.txt").c_str(), 0750);
    auto plan = li::build_plan(game.path(), {}, {});
    ASSERT_EQ(plan.files.size(), 20u);
    ASSERT_TRUE(li::create_parents(plan, staging.path()));

    // Cancelled before the start, the copy must take no file and report no progress.
    std::atomic<bool> cancel{true};
    std::atomic<int> calls{0};
    auto none = li::copy_planned(game.path(), plan.files, staging.path(), cancel, [&](std::uint64_t) { ++calls; });
    EXPECT_EQ(none.copied, 0u);
    EXPECT_EQ(calls.load(), 0);

    // A file replaced by a link after planning is not followed: the copy fails for it.
    state_test::TempDir outside;
    write(outside / "secret", "secret");
    fs::remove(game / "config" / "f5.txt");
    fs::create_symlink(outside / "secret", game / "config" / "f5.txt");
    cancel = false;
    std::atomic<std::uint64_t> bytes{0};
    // The same plan is used again, now with one file that cannot be copied: the failure is counted
    // and the other 19 still arrive.
    auto done = li::copy_planned(game.path(), plan.files, staging.path(), cancel, [&](std::uint64_t n) { bytes += n; });
    EXPECT_EQ(done.copied, 19u);
    EXPECT_EQ(done.failed, 1u);
    ASSERT_TRUE(done.first_failure);
    EXPECT_EQ(done.first_failure->relative, "config/f5.txt");
    EXPECT_FALSE(fs::exists(staging / "config" / "f5.txt"));
    // Progress counts the bytes of copied files: 190 less the 5 planned for f5.txt, and nothing of
    // the 6 bytes behind the link.
    EXPECT_EQ(bytes.load(), 190u - 5);
    EXPECT_EQ(state_test::read_file(staging / "config" / "f7.txt"), "xxxxxxx");
    // The mode 0750 set before planning must come through the copy, executable bits included.
    EXPECT_EQ(fs::status(staging / "config" / "f3.txt").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace li_plan
}  // namespace
