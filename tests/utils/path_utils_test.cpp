/*
 * Exercises the path helpers on real files in temporary folders: listing and filtering trees,
 * measuring sizes, making folder names, locating cached mods and copying. Each test builds a small
 * tree, calls one or more helpers and then looks at both the returned value and what is on disk.
 * Symbolic links run through many of the cases, because a link to an ancestor would send a helper
 * that follows it round in circles. The copy tests hand the engines a semaphore, and the progress
 * tests also record the events sent. The cache path test changes the process-wide game directory
 * and puts it back at its end.
 */
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "fakes/recording_sink.hpp"
#include "fs_fixture.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/event_state.hpp"
#include "state/content/profile_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/runtime.hpp"

namespace fs = std::filesystem;
namespace pu = utils::path_utils;
namespace tp = integrations::tandel_packs;
using fs_fixture::read_file;
using fs_fixture::TempDir;
using fs_fixture::write_file;

namespace {

// Keeps the order of the children, so comparing the result checks sorting as well as content.
std::vector<std::string> child_names(const pu::FileNode& n) {
    std::vector<std::string> out;
    for (auto& c : n.children) out.push_back(c.name);
    return out;
}

// Looks at the entry itself. fs::status would follow the link and report its target, or nothing
// found for a dangling one.
bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

// ---- trees ----

TEST(DirectoryTree, SortsFoldersFirstAndLeavesOutDotEntries) {
    TempDir tmp;
    write_file(tmp / "b.txt", "bb");
    fs::create_directories(tmp / "A");
    fs::create_directories(tmp / ".git");
    write_file(tmp / "a.txt", "a");
    write_file(tmp / "A" / "inner.txt", "12345");
    auto tree = pu::get_directory_structure(tmp.path(), false);
    ASSERT_TRUE(tree) << tree.error().message();
    // "A" comes first because it is a folder, not because of its capital; names are otherwise
    // ordered without regard to case.
    EXPECT_EQ(child_names(*tree), (std::vector<std::string>{"A", "a.txt", "b.txt"}));
    EXPECT_EQ(tree->size, 0u);
    EXPECT_TRUE(tree->children[0].is_dir);
    // A folder reports size 0 even with a five-byte file inside; sizes are not summed up the tree.
    EXPECT_EQ(tree->children[0].size, 0u);
    EXPECT_EQ(tree->children[2].size, 2u);
    EXPECT_EQ(tree->children[2].path, tmp / "b.txt");

    auto with_hidden = pu::get_directory_structure(tmp.path(), true);
    ASSERT_TRUE(with_hidden);
    EXPECT_EQ(child_names(*with_hidden), (std::vector<std::string>{".git", "A", "a.txt", "b.txt"}));

    const auto j = pu::to_json(tree->children[2]);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The keys are expected in the order they were written. A default nlohmann::json object would
    // sort them and put "children" first.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "is_dir", "children", "size", "last_modified"}));
    EXPECT_EQ(j["path"], (tmp / "b.txt").string());
}

TEST(DirectoryTree, EqualLowerCaseNamesKeepListingOrder) {
    TempDir tmp;
    // Both names lower to "ab", so the sort has a tie to keep. The test needs a file system that
    // tells case apart, or the two would be one file.
    write_file(tmp / "Ab", "");
    write_file(tmp / "aB", "");
    write_file(tmp / "\xC3\x89t\xC3\xA9", "");  // "Été" sorts by its lower-cased bytes
    std::vector<std::string> listed;
    // The directory's own order is up to the file system, so it is read here rather than assumed.
    // Size 2 picks the tied names, as the accented one takes five bytes.
    for (auto& e : fs::directory_iterator(tmp.path()))
        if (e.path().filename().string().size() == 2) listed.push_back(e.path().filename().string());
    auto tree = pu::get_directory_structure(tmp.path(), false);
    ASSERT_TRUE(tree);
    EXPECT_EQ(child_names(*tree), (std::vector<std::string>{listed[0], listed[1], "\xC3\x89t\xC3\xA9"}));
}

TEST(DirectoryTree, LinksAreLeavesSoALinkToAnAncestorEnds) {
    TempDir tmp;
    write_file(tmp / "root" / "sub" / "f.txt", "f");
    // One link leads back to the root being listed and the other to nothing. Neither may make the
    // listing fail, and both must appear as entries.
    fs::create_symlink(tmp / "root", tmp / "root" / "sub" / "up");
    fs::create_symlink(tmp / "missing", tmp / "root" / "dangling");
    auto tree = pu::get_directory_structure(tmp / "root", false);
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(child_names(*tree), (std::vector<std::string>{"sub", "dangling"}));
    const auto& sub = tree->children[0];
    EXPECT_EQ(child_names(sub), (std::vector<std::string>{"f.txt", "up"}));
    // The target is a folder, but the node describes the link: not a directory and without
    // children, which is what ends the walk.
    EXPECT_FALSE(sub.children[1].is_dir);
    EXPECT_TRUE(sub.children[1].children.empty());
}

TEST(DirectoryTree, MissingRootFails) {
    TempDir tmp;
    // A missing root is an error here, whereas calculate_dir_size_recursively answers 0 for a
    // missing folder.
    auto r = pu::get_directory_structure(tmp / "none", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST(DirectoryTree, FilterTable) {
    TempDir tmp;
    write_file(tmp / "p" / "config" / "deep" / "a.cfg", "a");
    write_file(tmp / "p" / "config" / "b.cfg", "b");
    fs::create_directories(tmp / "p" / "saves" / "World");
    write_file(tmp / "p" / "saves" / "World" / "level.dat", "l");
    write_file(tmp / "p" / "options.txt", "o");
    auto tree = pu::get_directory_structure(tmp / "p", false);
    ASSERT_TRUE(tree);
    const std::string root = (tmp / "p").string();

    struct Case {
        std::string name;
        std::unordered_set<std::string> includes;
        std::optional<std::vector<std::string>> top;  // children of the result's root
    };
    // Includes are matched as text against the node's full path. A doubled separator therefore
    // matches nothing, although fs::path would compare the two as equal. A result without a single
    // match is nullopt rather than an empty root.
    const std::vector<Case> cases = {
        {"deep file keeps its chain", {root + "/config/deep/a.cfg"}, std::vector<std::string>{"config"}},
        {"folder without included children stays", {root + "/saves"}, std::vector<std::string>{"saves"}},
        {"nothing included", {root + "/nothing"}, std::nullopt},
        {"separators count", {root + "//options.txt"}, std::nullopt},
        {"two files", {root + "/options.txt", root + "/config/b.cfg"}, std::vector<std::string>{"config", "options.txt"}},
    };
    for (const auto& c : cases) {
        auto got = pu::filter_directory_structure_by_includes(*tree, c.includes);
        ASSERT_EQ(got.has_value(), c.top.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(child_names(*got), *c.top) << c.name;
    }
    // Ancestors of an included file are kept as a chain, while siblings such as b.cfg drop out at
    // each level.
    auto deep = pu::filter_directory_structure_by_includes(*tree, {root + "/config/deep/a.cfg"});
    ASSERT_EQ(deep->children.size(), 1u);
    ASSERT_EQ(deep->children[0].children.size(), 1u);
    EXPECT_EQ(deep->children[0].children[0].name, "deep");
    EXPECT_EQ(child_names(deep->children[0].children[0]), std::vector<std::string>{"a.cfg"});
    // Including a folder does not pull in its content: "World" was not listed, so "saves" comes
    // back empty.
    auto saves = pu::filter_directory_structure_by_includes(*tree, {root + "/saves"});
    EXPECT_TRUE(saves->children[0].children.empty());
}

TEST(DirectorySize, CountsFilesOnly) {
    TempDir tmp;
    write_file(tmp / "d" / "a", std::string(100, 'a'));
    write_file(tmp / "d" / "sub" / "b", std::string(23, 'b'));
    write_file(tmp / "big", std::string(5000, 'x'));
    // Following this link would add 5000 bytes, and following the next one would enter the
    // measured folder again. The expected 123 is just 100 + 23.
    fs::create_symlink(tmp / "big", tmp / "d" / "link-to-big");
    fs::create_directory_symlink(tmp.path(), tmp / "d" / "sub" / "loop");
    EXPECT_EQ(*pu::calculate_dir_size_recursively(tmp / "d"), 123u);
    EXPECT_EQ(*pu::calculate_dir_size_recursively(tmp / "missing"), 0u);
}

// ---- names ----

TEST(LaunchableAscii, Table) {
    // Control characters turn into underscores, and underscores and spaces are then trimmed from
    // both ends: "\t\tx" becomes "__x" and ends as "x". The sharp s literal is split in two
    // because the hex escape would otherwise take the following "e" as another digit.
    struct Case { std::string in, want; };
    const std::vector<Case> cases = {
        {"Plain Name", "Plain Name"},
        {"Caf\xC3\xA9 Cr\xC3\xA8me", "Cafe Creme"},
        {"Stra\xC3\x9F" "e", "Strasse"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "[?][?]"},
        {"a\tb", "a_b"},
        {"\t\tx", "x"},
        {"a\x7F\x7F", "a"},
        {"__  __", "profile-"},
        {"_ _", "profile-"},
        {"", "profile-222325"},
        {"  __hi__  ", "hi"},
    };
    for (const auto& c : cases) {
        const std::string got = pu::to_launchable_ascii(c.in);
        // "profile-" in the table is a marker, not the full expected text: names with nothing left
        // after trimming get a suffix that is checked by shape. The prefix has 8 characters and 6
        // hex digits follow, hence length 14 and the search from index 8.
        if (c.want == "profile-") {
            EXPECT_TRUE(got.size() == 14 && got.starts_with("profile-")) << got;
            EXPECT_EQ(got.find_first_not_of("0123456789abcdef", 8), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.want) << c.in;
        }
    }
}

TEST(ProfileSegment, ReplacesAndTrims) {
    TempDir tmp;
    auto seg = pu::find_unique_profile_segment(tmp.path(), "My: World?");
    ASSERT_TRUE(seg) << seg.error().message();
    // The colon becomes an underscore, while the question mark at the end leaves nothing behind.
    EXPECT_EQ(*seg, "My_ World");
    // The call creates the folder as well as naming it, which is what reserves the name against
    // the next caller.
    EXPECT_TRUE(fs::is_directory(tmp / "My_ World"));
}

// The names the start-up sweep of cut-short imports owns are never a profile's folder.
TEST(ProfileSegment, NeverANameTheImportSweepOwns) {
    TempDir tmp;
    // The leading dot is replaced only when the whole name has a reserved form: backup, unsaved or
    // a UUID after ".import-". ".imports" and a name that merely contains the text stay as they
    // are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {".import-backup", "_import-backup"},
        {".import-unsaved", "_import-unsaved"},
        {".import-0b7f3c1e-5d2a-4e8b-9c6f-1a2b3c4d5e6f", "_import-0b7f3c1e-5d2a-4e8b-9c6f-1a2b3c4d5e6f"},
        {".imports", ".imports"},
        {"my .import-backup", "my .import-backup"},
    };
    for (const auto& [wanted, folder] : cases) {
        auto seg = pu::find_unique_profile_segment(tmp.path(), wanted);
        ASSERT_TRUE(seg) << seg.error().message();
        EXPECT_EQ(*seg, folder) << wanted;
    }
    // Taken already: counted up from the changed name.
    auto again = pu::find_unique_profile_segment(tmp.path(), ".import-backup");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "_import-backup(1)");
}

TEST(ProfileSegment, CountsUpPastTakenNames) {
    TempDir tmp;
    fs::create_directories(tmp / "Test");
    // With both the plain name and the first counter taken, the search must go on to 2 instead of
    // stopping after one try.
    fs::create_directories(tmp / "Test(1)");
    auto seg = pu::find_unique_profile_segment(tmp.path(), "Test");
    ASSERT_TRUE(seg);
    EXPECT_EQ(*seg, "Test(2)");
}

TEST(ProfileSegment, LongNamesAreCapped) {
    TempDir tmp;
    auto seg = pu::find_unique_profile_segment(tmp.path(), std::string(300, 'x'));
    ASSERT_TRUE(seg) << seg.error().message();
    EXPECT_EQ(*seg, std::string(80, 'x'));
    auto second = pu::find_unique_profile_segment(tmp.path(), std::string(300, 'x'));
    ASSERT_TRUE(second);
    // The counter is added after the cut to 80, so this name has 83 characters. Cutting afterwards
    // would remove the counter and give the taken name again.
    EXPECT_EQ(*second, std::string(80, 'x') + "(1)");
}

TEST(ProfileSegment, ConcurrentCallersGetDistinctFolders) {
    TempDir tmp;
    // Sized before the threads start, so each one writes its own slot and the vector never grows
    // under them; no lock is needed, and the slots are read after the joins.
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto r = pu::find_unique_profile_segment(tmp.path(), "Same");
            got[i] = r ? *r : "error";
        });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(got.begin(), got.end());
    // Eight different names prove that no two callers were given the same folder. A check followed
    // by a separate create could let two threads both settle on "Same".
    EXPECT_EQ(distinct.size(), 8u);
    EXPECT_FALSE(distinct.contains("error"));
    for (auto& s : distinct) EXPECT_TRUE(fs::is_directory(tmp / s)) << s;
}

TEST(ModCachePath, Table) {
    TempDir tmp;
    // The cache path is built under the configured game directory, a setting shared by the whole
    // process. It is reset at the end so later tests do not resolve paths in this temporary
    // folder.
    config::update_custom_game_dir(tmp / "game");
    tp::TandelModEntryDefinition entry;
    entry.id = "sodium";
    entry.display_name = "Sodium";
    entry.source.kind = tp::TandelModSourceDefinition::Modrinth{"AANobbMI", "sodium"};
    // The compatibility table is keyed by game version, then by loader. This one entry is what the
    // lookups below hit, or miss with 1.20 and with forge.
    entry.compatibility["1.21.1"]["fabric"] = {"0.6.0", std::nullopt};

    auto ok = integrations::tandel_packs::get_tandel_mod_cache_path(entry, "1.21.1", "fabric");
    ASSERT_TRUE(ok) << ok.error().message();
    // Under its source: the catalogue names no hash.
    EXPECT_EQ(ok->filename(), "sodium-0.6.0.jar");
    // Going up twice skips one folder between "source" and the jar, whose name the test leaves
    // open.
    EXPECT_EQ(ok->parent_path().parent_path(), tmp / "game" / "mod_cache" / "source");

    auto missing = integrations::tandel_packs::get_tandel_mod_cache_path(entry, "1.20", "fabric");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Kein kompatibler Mod 'Sodium' (ID: sodium) für MC 1.20 / Loader fabric gefunden.");
    // Without a display name the message falls back to the id.
    entry.display_name.reset();
    EXPECT_EQ(integrations::tandel_packs::get_tandel_mod_cache_path(entry, "1.21.1", "forge").error().text(),
              "Kein kompatibler Mod 'sodium' (ID: sodium) für MC 1.21.1 / Loader forge gefunden.");

    // A url source has no file name to derive from id and version, so the compatibility target
    // must supply one.
    entry.source.kind = tp::TandelModSourceDefinition::Url{};
    EXPECT_EQ(integrations::tandel_packs::get_tandel_mod_cache_path(entry, "1.21.1", "fabric").error().text(),
              "Filename missing in pack definition compatibility target for URL mod 'sodium'");
    // Each name would leave the cache folder, add a level or name a folder itself. The backslash
    // is refused too, though it is an ordinary character in a POSIX file name.
    for (const char* bad : {"../x.jar", "/abs.jar", "a/b.jar", "..", ".", "a\\b.jar"}) {
        entry.compatibility["1.21.1"]["fabric"].filename = bad;
        auto r = integrations::tandel_packs::get_tandel_mod_cache_path(entry, "1.21.1", "fabric");
        ASSERT_FALSE(r) << bad;
        // rfind with position 0 can match only at the start, so this is a prefix check; the reason
        // after the colon is left open.
        EXPECT_EQ(r.error().text().rfind(std::string("Unsafe file name '") + bad + "': ", 0), 0u) << r.error().message();
    }
    entry.compatibility["1.21.1"]["fabric"].filename = "ok.jar";
    const auto named = integrations::tandel_packs::get_tandel_mod_cache_path(entry, "1.21.1", "fabric");
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ(named->filename(), "ok.jar");
    EXPECT_EQ(named->parent_path().parent_path(), tmp / "game" / "mod_cache" / "source");
    // A target's own source (here a Modrinth one) does not move a url mod from its address.
    entry.compatibility["1.21.1"]["fabric"].source = tp::TandelModSourceDefinition{tp::TandelModSourceDefinition::Modrinth{"X", "x"}};
    EXPECT_EQ(*integrations::tandel_packs::get_tandel_mod_cache_path(entry, "1.21.1", "fabric"), *named);
    config::update_custom_game_dir(std::nullopt);
}

// ---- copying ----

// A tree with a link back to its own root, which no engine may follow.
void make_looping_tree(const fs::path& root) {
    // Two regular files and one link. The counts further down rely on this: 2 files when links are
    // left out.
    write_file(root / "a.txt", "a");
    write_file(root / "sub" / "b.txt", "b");
    fs::create_symlink(root, root / "sub" / "up");
}

TEST(CopyEngines, LinkToAncestorIsCopiedAsLink) {
    TempDir tmp;
    make_looping_tree(tmp / "src");
    utils::Semaphore sem(10);

    // The target must hold a link at "up", not a folder. An engine that followed it would copy the
    // source into itself level after level.
    ASSERT_TRUE(pu::copy_dir_recursively(tmp / "src", tmp / "r", sem));
    EXPECT_EQ(read_file(tmp / "r" / "sub" / "b.txt"), "b");
    EXPECT_TRUE(is_link(tmp / "r" / "sub" / "up"));

    state::EventState events(std::make_shared<fakes::RecordingSink>());
    // The last argument is the expected number of files, used for the progress shown.
    ASSERT_TRUE(state::profile_utils::copy_dir_with_progress(tmp / "src", tmp / "p", sem, events, base::Uuid::new_v4(), 2));
    EXPECT_TRUE(is_link(tmp / "p" / "sub" / "up"));
    EXPECT_EQ(read_file(tmp / "p" / "a.txt"), "a");

    // The link is named in the include list by its own path, so it counts as one of the two copied
    // entries; b.txt was not listed.
    auto all = pu::copy_profile_with_includes(
        tmp / "src", tmp / "s", {(tmp / "src" / "a.txt").string(), (tmp / "src" / "sub" / "up").string()}, sem);
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->copied, 2u);
    EXPECT_TRUE(is_link(tmp / "s" / "sub" / "up"));

    // Counts a.txt and b.txt; the link is not a file of its own here, unlike in the selective copy
    // above.
    EXPECT_EQ(*pu::count_files_recursively(tmp / "src"), 2u);
}

TEST(CopyEngines, SingleFileSource) {
    TempDir tmp;
    write_file(tmp / "one.txt", "1");
    utils::Semaphore sem(2);
    // A file as the source is copied to exactly the target path, with the missing parent folders
    // created on the way.
    ASSERT_TRUE(pu::copy_dir_recursively(tmp / "one.txt", tmp / "out" / "deep" / "one.txt", sem));
    EXPECT_EQ(read_file(tmp / "out" / "deep" / "one.txt"), "1");
    // A missing source counts as success with nothing to do, and leaves no empty target behind.
    ASSERT_TRUE(pu::copy_dir_recursively(tmp / "nothing", tmp / "out2", sem));
    EXPECT_FALSE(fs::exists(tmp / "out2"));
}

TEST(CopyEngines, FirstFailureEndsRecursiveCopy) {
    TempDir tmp;
    write_file(tmp / "src" / "x" / "f.txt", "f");
    // Creates a folder named f.txt with something in it, so the copy can neither open it as a file
    // nor replace it.
    write_file(tmp / "dst" / "x" / "f.txt" / "blocker", "");  // a folder where the file must go
    utils::Semaphore sem(4);
    auto r = pu::copy_dir_recursively(tmp / "src", tmp / "dst", sem);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST(CopyEngines, ProgressIsClampedAtOne) {
    TempDir tmp;
    for (int i = 0; i < 5; ++i) write_file(tmp / "src" / fmt::format("f{}", i), "x");
    utils::Semaphore sem(3);
    auto sink = std::make_shared<fakes::RecordingSink>();
    state::EventState events(sink);
    const auto id = base::Uuid::new_v4();
    // Five files are copied but 4 are announced, as when files appear after the count.
    ASSERT_TRUE(state::profile_utils::copy_dir_with_progress(tmp / "src", tmp / "dst", sem, events, id, 4));
    const auto sent = sink->events();
    ASSERT_EQ(sent.size(), 5u);
    // Each file adds 0.2 and the first ends at 0.4, so the fourth reaches 1.0. The fifth would
    // give 1.2 and is held at 1.0.
    const double want[] = {0.4, 0.6, 0.8, 1.0, 1.0};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto j = nlohmann::json::parse(sent[i].json);
        EXPECT_EQ(sent[i].event, "state_event");
        EXPECT_NEAR(j["progress"].get<double>(), want[i], 1e-9);
        EXPECT_EQ(j["event_type"], "copying_initial_data");
        EXPECT_EQ(j["target_id"], id.to_string());
        // The counter in the message is not clamped, so the last one reads (5/4). The check stops
        // at "f" because the order in which files finish is not fixed.
        EXPECT_TRUE(j["message"].get<std::string>().starts_with(fmt::format("({}/4) f", i + 1))) << j["message"];
        EXPECT_TRUE(j["error"].is_null());
    }

    // A failing event channel ends the copy with its error.
    sink->fail_with(AppError::event("window gone"));
    auto failed = state::profile_utils::copy_dir_with_progress(tmp / "src", tmp / "dst2", sem, events, id, 5);
    ASSERT_FALSE(failed);
    // All three permits must be back after the failure. One kept by an abandoned copy would slow
    // later users of the semaphore, or block them for good once none were left.
    EXPECT_EQ(sem.available_permits(), 3u);
}

TEST(CopyEngines, SelectiveCopyCountsLostFiles) {
    TempDir tmp;
    write_file(tmp / "src" / "a.txt", "a");
    write_file(tmp / "src" / "cfg" / "b.txt", "b");
    write_file(tmp / "src" / "cfg" / "c.txt", "c");
    auto tree = pu::get_directory_structure(tmp / "src", false);
    ASSERT_TRUE(tree);
    // The tree still lists c.txt, so the copy meets a file that has gone. It is counted as failed
    // and the other files are still copied, unlike in copy_dir_recursively, where the first
    // failure ends the call.
    fs::remove(tmp / "src" / "cfg" / "c.txt");  // lost between listing and copying
    utils::Semaphore sem(10);
    auto counts = pu::copy_profile_files(*tree, tmp / "src", tmp / "dst", sem);
    ASSERT_TRUE(counts) << counts.error().message();
    EXPECT_EQ(counts->copied, 2u);
    EXPECT_EQ(counts->failed, 1u);
    EXPECT_EQ(read_file(tmp / "dst" / "cfg" / "b.txt"), "b");
    EXPECT_FALSE(fs::exists(tmp / "dst" / "cfg" / "c.txt"));
}

TEST(CopyEngines, IncludeListMatchingNothingCreatesNoTarget) {
    TempDir tmp;
    write_file(tmp / "src" / "a.txt", "a");
    utils::Semaphore sem(10);
    auto r = pu::copy_profile_with_includes(tmp / "src", tmp / "dst", {"/elsewhere/a.txt"}, sem);
    // An empty selection is an error, not a copy of zero files, and it is found before the target
    // folder is made.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "No files matched the include criteria, nothing to copy");
    EXPECT_FALSE(fs::exists(tmp / "dst"));
}

TEST(CopyLocalMod, Table) {
    TempDir tmp;
    fs::create_directories(tmp / "mods");
    write_file(tmp / "mods" / "taken.jar", "old");
    write_file(tmp / "in" / "UPPER.JAR", "u");
    write_file(tmp / "in" / "pack.zip", "z");
    write_file(tmp / "in" / "taken.jar", "new");
    write_file(tmp / "in" / "noext", "n");
    struct Case { const char* file; std::uint64_t imported, skipped; };
    // The extension is compared without regard to case. A wrong or absent extension, a name
    // already taken and a missing source all count as skipped, so each call raises exactly one of
    // the two counters.
    const Case cases[] = {{"UPPER.JAR", 1, 0}, {"pack.zip", 0, 1}, {"taken.jar", 0, 1}, {"noext", 0, 1}, {"missing.jar", 0, 1}};
    for (const auto& c : cases) {
        std::uint64_t imported = 0, skipped = 0;
        pu::copy_local_mod(tmp / "in" / c.file, tmp / "mods", base::Uuid::new_v4(), imported, skipped);
        EXPECT_EQ(imported, c.imported) << c.file;
        EXPECT_EQ(skipped, c.skipped) << c.file;
    }
    EXPECT_EQ(read_file(tmp / "mods" / "UPPER.JAR"), "u");
    // The file already in the folder wins: its old content must survive the refused import.
    EXPECT_EQ(read_file(tmp / "mods" / "taken.jar"), "old");
    EXPECT_FALSE(fs::exists(tmp / "mods" / "pack.zip"));
}

}  // namespace
