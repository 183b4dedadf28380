/*
 * Checks the whole life of a trashed item: the move into an entry folder, the naming and dating of
 * that entry, and the purge that later deletes it by age. An entry lies under the trash root and a
 * category, and holds the item under its own name beside a .trashed_at marker. The purge takes its
 * time from a clock passed in, so ages are exact to the second. Much of the code guards what must
 * survive: link targets, folders the trash did not make, and anything put in an entry's place at
 * the last moment.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "config/config.hpp"
#include "utils/runtime.hpp"
#include "utils/trash_utils.hpp"
#include "fs_fixture.hpp"

namespace fs = std::filesystem;
namespace tu = utils::trash_utils;
using fs_fixture::read_file;
using fs_fixture::TempDir;
using fs_fixture::write_file;
using namespace std::chrono_literals;

namespace {

// Gives each test a game directory of its own under tmp. The custom directory and the two hooks
// are set through free functions and outlive a test, so TearDown puts them back; it also runs
// after a failed ASSERT. The game directory itself is not created here, which
// MissingSourceFailsAndCreatesNothing relies on.
class TrashTest : public ::testing::Test {
protected:
    void SetUp() override { config::update_custom_game_dir(tmp / "game"); }
    void TearDown() override {
        tu::testing::set_rename_hook({});
        tu::testing::set_judged_hook({});
        config::update_custom_game_dir(std::nullopt);
    }
    TempDir tmp;
};

// Looks at the path itself without following it, so a dangling link still counts as a link.
bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

TEST_F(TrashTest, FileGoesIntoStampedEntryWithMarker) {
    // The question mark is dropped from the entry's name but kept in the name of the item inside,
    // so the original name is not lost.
    const fs::path src = tmp / "work" / "a?b.jar";
    write_file(src, "jar");
    auto entry = tu::move_path_to_trash(src, "files");
    ASSERT_TRUE(entry) << entry.error().message();

    EXPECT_EQ(entry->parent_path(), tmp / "game" / "trash" / "files");
    const std::string name = entry->filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}T\d{6}Z__[0-9a-f]{32}__ab\.jar)"))) << name;
    EXPECT_EQ(read_file(*entry / "a?b.jar"), "jar");
    const std::string marker = read_file(*entry / ".trashed_at");
    EXPECT_EQ(marker.size(), 16u);
    // The marker repeats the stamp that opens the entry's name: 8 digits, T, 6 digits and Z make
    // 16 characters, with no newline after them.
    EXPECT_EQ(marker, name.substr(0, 16));
    EXPECT_TRUE(tu::parse_trashed_at(marker).has_value());
    EXPECT_FALSE(fs::exists(src));
}

TEST_F(TrashTest, LongNameIsCutSoTheEntryFits) {
    std::string name;
    // As a file name 250 bytes still fit the usual limit of 255, but the entry puts 52 in front:
    // 16 for the stamp, 32 for the id and 4 underscores. That leaves 203 bytes, room for 101 whole
    // letters or 254 bytes in all.
    for (int i = 0; i < 125; ++i) name += "\xC3\xA9";  // 250 bytes of "é"
    const fs::path src = tmp / "work" / name;
    write_file(src, "x");
    auto entry = tu::move_path_to_trash(src, "files");
    ASSERT_TRUE(entry) << entry.error().message();
    const std::string entry_name = entry->filename().string();
    EXPECT_LE(entry_name.size(), 255u);
    EXPECT_EQ(entry_name.size() % 2, 0u);  // 52 + whole two-byte letters
    // Only the entry's name is shortened; the item inside keeps all 250 bytes.
    EXPECT_EQ(read_file(*entry / name), "x");
}

TEST_F(TrashTest, SanitisedNames) {
    EXPECT_EQ(tu::sanitize_item_name("a/b?c<d>e\\f:g*h|i\"j"), "abcdefghij");
    EXPECT_EQ(tu::sanitize_item_name("tab\there\x01"), "tabhere");
    // The control character takes two bytes in UTF-8 and both must go, or the name would be left
    // as broken text.
    EXPECT_EQ(tu::sanitize_item_name("c1\xC2\x85x"), "c1x");  // U+0085
    // A name of dots alone becomes empty, while dots around other characters stay. The entry name
    // then simply ends after its second pair of underscores.
    EXPECT_EQ(tu::sanitize_item_name("..."), "");
    EXPECT_EQ(tu::sanitize_item_name(".a."), ".a.");
}

TEST_F(TrashTest, MissingSourceFailsAndCreatesNothing) {
    auto r = tu::move_path_to_trash(tmp / "nope", "files");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    EXPECT_EQ(r.error().text(), "Source path does not exist: " + (tmp / "nope").string());
    // Not even the game directory appears, so the source has to be checked before any folder is
    // made.
    EXPECT_FALSE(fs::exists(tmp / "game"));
}

TEST_F(TrashTest, DanglingLinkIsTrashedAsLink) {
    fs::create_directories(tmp / "work");
    // fs::exists follows links and would report this source as missing, so the check for the
    // source has to look at the link itself.
    fs::create_symlink(tmp / "gone", tmp / "work" / "dangling");
    auto entry = tu::move_path_to_trash(tmp / "work" / "dangling", "files");
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_TRUE(is_link(*entry / "dangling"));
    EXPECT_EQ(fs::read_symlink(*entry / "dangling"), tmp / "gone");
    EXPECT_FALSE(is_link(tmp / "work" / "dangling"));
}

TEST_F(TrashTest, CrossDeviceFallbackCopiesAndKeepsLinksAsLinks) {
    // EXDEV is what rename reports between two file systems. Returning it from the hook forces the
    // copy-and-delete path although everything here lies in one temporary directory.
    tu::testing::set_rename_hook([](const fs::path&, const fs::path&) {
        return std::error_code(EXDEV, std::generic_category());
    });
    const fs::path sentinel = tmp / "sentinel";
    write_file(sentinel / "keep.txt", "keep");
    const fs::path tree = tmp / "work" / "world";
    write_file(tree / "level.dat", "L");
    write_file(tree / "region" / "r.0.0.mca", "R");
    // This link leads out of the tree: following it while copying would duplicate the sentinel,
    // and following it while deleting would destroy it.
    fs::create_symlink(sentinel, tree / "link-to-sentinel");
    // This one points back up into the tree, so a copy that followed it would go round in circles.
    fs::create_symlink("..", tree / "region" / "up");

    auto entry = tu::move_path_to_trash(tree, "worlds");
    ASSERT_TRUE(entry) << entry.error().message();
    const fs::path moved = *entry / "world";
    EXPECT_EQ(read_file(moved / "level.dat"), "L");
    EXPECT_EQ(read_file(moved / "region" / "r.0.0.mca"), "R");
    EXPECT_TRUE(is_link(moved / "link-to-sentinel"));
    EXPECT_EQ(fs::read_symlink(moved / "link-to-sentinel"), sentinel);
    EXPECT_TRUE(is_link(moved / "region" / "up"));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(read_file(sentinel / "keep.txt"), "keep");
    EXPECT_EQ(read_file(*entry / ".trashed_at").size(), 16u);

    // A single file and a lone link go the same way.
    write_file(tmp / "work" / "f.txt", "F");
    auto f = tu::move_path_to_trash(tmp / "work" / "f.txt", "files");
    ASSERT_TRUE(f);
    EXPECT_EQ(read_file(*f / "f.txt"), "F");
    EXPECT_FALSE(fs::exists(tmp / "work" / "f.txt"));
    fs::create_symlink(sentinel, tmp / "work" / "l");
    auto l = tu::move_path_to_trash(tmp / "work" / "l", "files");
    ASSERT_TRUE(l);
    EXPECT_TRUE(is_link(*l / "l"));
    EXPECT_TRUE(fs::exists(sentinel / "keep.txt"));
}

TEST(TrashMarker, Parsing) {
    using std::chrono::system_clock;
    const auto base = system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01T00:00:00Z
    struct Case { const char* text; std::optional<system_clock::time_point> want; };
    // Two forms are read: RFC 3339 with any offset, and the compact stamp the trash writes.
    // Nothing is trimmed, so a newline after the stamp or a blank before it makes the text
    // unreadable.
    const Case cases[] = {
        {"2026-01-01T00:00:00Z", base},
        {"2026-01-01t00:00:00z", base},
        {"2026-01-01 00:00:00.123456Z", base},
        {"2026-01-01T02:00:00+02:00", base},
        {"2025-12-31T23:00:00-01:00", base},
        {"20260101T000000Z", base},
        {"20260101T000000Z\n", std::nullopt},
        {" 2026-01-01T00:00:00Z", std::nullopt},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = tu::parse_trashed_at(c.text);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got && c.want) {
            // Cuts off the .123456 of the third case, whose wanted value is a whole second.
            EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*got), *c.want) << c.text;
        }
    }
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds.
    EXPECT_EQ(tu::format_trash_stamp(base + 3723s), "20260101T010203Z");
}

TEST_F(TrashTest, PurgeTable) {
    using std::chrono::system_clock;
    const auto now = system_clock::time_point(std::chrono::seconds(1767225600));
    utils::ManualClock clock(now);
    const fs::path cat = tmp / "game" / "trash" / "files";
    // Entries named as the trash names them: in a custom game directory only those are its own.
    auto entry = [&](const std::string& name, std::optional<std::string> marker) {
        // The date in the name is a year before now, far past the limit. An entry that survives
        // therefore shows that its marker or its folder's time was preferred to its name.
        const fs::path at = cat / ("20250101T000000Z__" + base::Uuid::new_v4().to_simple_string() + "__" + name);
        fs::create_directories(at / "item");
        if (marker) write_file(at / ".trashed_at", *marker);
        return at;
    };
    auto set_mtime = [](const fs::path& p, system_clock::time_point t) {
        // Sets access and modification time alike. It has to come after the folder is filled,
        // since creating something in a folder renews its modification time.
        const timespec ts[2] = {{std::chrono::system_clock::to_time_t(t), 0}, {std::chrono::system_clock::to_time_t(t), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
    };
    // 30 days, which puts the limit at 2025-12-02T00:00:00Z.
    const auto max_age = 2592000s;
    // An entry is removed only when older than the limit: at exactly 30 days it stays, one second
    // more and it goes.
    const auto exact = entry("exact", tu::format_trash_stamp(now - max_age));
    const auto older = entry("older", tu::format_trash_stamp(now - max_age - 1s));
    const auto rfc_old = entry("rfc_old", "2025-12-01T00:00:00+00:00");
    const auto rfc_new = entry("rfc_new", "2025-12-31T00:00:00Z");
    // Without the newline this stamp would be 100 seconds past the limit, so the entry's survival
    // shows that the marker was not read leniently.
    const auto lf_new = entry("lf_new", tu::format_trash_stamp(now - max_age - 100s) + "\n");
    set_mtime(lf_new, now - 10s);  // the marker is unreadable, so the folder's time decides
    const auto lf_old = entry("lf_old", "garbage\n");
    set_mtime(lf_old, now - max_age - 5s);
    // Emptied by a purge cut after the marker went, before the folder did: dated by its name.
    const fs::path emptied = cat / ("20250101T000000Z__" + base::Uuid::new_v4().to_simple_string() + "__emptied");
    fs::create_directories(emptied);
    // Going by this time the folder would stay; its removal shows that an empty entry is dated by
    // its name.
    set_mtime(emptied, now - 10s);
    const fs::path fresh_empty = cat / (tu::format_trash_stamp(now - 10s) + "__" + base::Uuid::new_v4().to_simple_string() + "__new");
    fs::create_directories(fresh_empty);  // a move into it under way
    write_file(tmp / "game" / "trash" / "root-file", "r");
    write_file(cat / "category-file", "c");
    // What the player kept in a "trash" of their own before the folder became the game
    // directory: old, with or without a marker, it stays.
    write_file(tmp / "game" / "trash" / "notes" / "2023-taxes" / "receipt.txt", "receipt");
    set_mtime(tmp / "game" / "trash" / "notes" / "2023-taxes", now - max_age - 100s);
    write_file(cat / "mine" / ".trashed_at", "20200101T000000Z");
    // The stamp is well formed but no 32-digit id follows it, so the name is not one the trash
    // gives.
    write_file(cat / "20200101T000000Z__not-an-id__x" / "kept", "k");

    auto removed = tu::purge_expired(max_age, clock);
    ASSERT_TRUE(removed) << removed.error().message();
    // These are older, rfc_old, lf_old and emptied.
    EXPECT_EQ(*removed, 4u);
    EXPECT_FALSE(fs::exists(emptied));
    EXPECT_TRUE(fs::exists(fresh_empty));
    EXPECT_TRUE(fs::exists(exact));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_FALSE(fs::exists(rfc_old));
    EXPECT_TRUE(fs::exists(rfc_new));
    EXPECT_TRUE(fs::exists(lf_new));
    EXPECT_FALSE(fs::exists(lf_old));
    EXPECT_TRUE(fs::exists(tmp / "game" / "trash" / "root-file"));
    EXPECT_TRUE(fs::exists(cat / "category-file"));
    EXPECT_EQ(read_file(tmp / "game" / "trash" / "notes" / "2023-taxes" / "receipt.txt"), "receipt");
    EXPECT_TRUE(fs::exists(cat / "mine" / ".trashed_at"));
    EXPECT_TRUE(fs::exists(cat / "20200101T000000Z__not-an-id__x" / "kept"));
}

// The trash in the launcher root's standard "meta" is the launcher's alone: an entry an earlier
// version made there goes by its age whatever its name.
TEST_F(TrashTest, InTheStandardMetaEveryEntryIsTheLaunchers) {
    using std::chrono::system_clock;
    // Undoes what SetUp set, so that the trash root falls back to the standard folder.
    config::update_custom_game_dir(std::nullopt);
    const fs::path trash = config::standard_meta_dir() / "trash";
    // This trash lies outside tmp and is not deleted with it. The destructor also runs when an
    // ASSERT leaves the test early, and the error_code form keeps remove_all from throwing a
    // filesystem error there.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{trash};
    ASSERT_EQ(tu::get_trash_root(), trash);
    const auto now = system_clock::time_point(std::chrono::seconds(1767225600));
    utils::ManualClock clock(now);
    write_file(trash / "worlds" / "old-style entry" / "world" / "level.dat", "w");
    write_file(trash / "worlds" / "old-style entry" / ".trashed_at", "20200101T000000Z");
    write_file(trash / "worlds" / "recent" / ".trashed_at", tu::format_trash_stamp(now - 10s));
    auto removed = tu::purge_expired(2592000s, clock);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(fs::exists(trash / "worlds" / "old-style entry"));
    EXPECT_TRUE(fs::exists(trash / "worlds" / "recent"));
}

// What the purge removes is the folder it judged expired: a folder of the player's put under the
// entry's name between the judgement and the removal (the entry restored, a folder moved there),
// or a link to one, stays whole, and so does the judged entry where it went.
TEST_F(TrashTest, PurgeRemovesOnlyTheFolderItJudged) {
    using std::chrono::system_clock;
    const auto now = system_clock::time_point(std::chrono::seconds(1767225600));
    utils::ManualClock clock(now);
    const fs::path cat = tmp / "game" / "trash" / "worlds";
    const fs::path entry = cat / "20200101T000000Z__0123456789abcdef0123456789abcdef__World";
    const fs::path player = tmp / "saves" / "World";
    for (const bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "a link to the player's folder" : "the player's folder");
        write_file(entry / "World" / "level.dat", "expired");
        write_file(entry / ".trashed_at", "20200101T000000Z");
        write_file(player / "level.dat", "the player's world");
        write_file(player / "region" / "r.0.0.mca", "region");
        const fs::path judged_went = tmp / "judged";
        std::vector<fs::path> judged;
        // The hook runs inside purge_expired, once an entry has been judged and before it is
        // removed. It moves the judged folder away first, because the name must be free before the
        // player's folder or a link can take it.
        tu::testing::set_judged_hook([&](const fs::path& at) {
            judged.push_back(at);
            fs::rename(at, judged_went);
            if (as_link) fs::create_directory_symlink(player, at);
            else fs::rename(player, at);
        });
        auto removed = tu::purge_expired(2592000s, clock);
        // The hook refers to locals of this round, so it is taken out before they go out of scope.
        tu::testing::set_judged_hook({});
        ASSERT_TRUE(removed) << removed.error().message();
        // The judged entry was moved, not deleted, so it does not count as removed.
        EXPECT_EQ(*removed, 0u);
        EXPECT_EQ(judged, std::vector<fs::path>{entry});
        const fs::path now_there = as_link ? player : entry;
        EXPECT_EQ(read_file(now_there / "level.dat"), "the player's world");
        EXPECT_EQ(read_file(now_there / "region" / "r.0.0.mca"), "region");
        EXPECT_EQ(read_file(judged_went / "World" / "level.dat"), "expired");
        // Both rounds use the same paths. A folder left here would make the next rename fail, as a
        // directory cannot replace one that is not empty.
        fs::remove_all(judged_went);
        fs::remove_all(player);
        fs::remove_all(entry);  // the link, or the player's folder put there
    }
}

TEST(TrashEntryName, AsTheTrashNamesItsEntries) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(tu::is_trash_entry_name("20250101T000000Z__" + id + "__world"));
    EXPECT_TRUE(tu::is_trash_entry_name("20250101T000000Z__" + id + "__"));
    // Each name breaks one part of the pattern: a single underscore after or before the id, a
    // stamp without T and Z, or capital hex digits. The first and last have no stamp at all.
    for (const std::string& name : {std::string("2023-taxes"), "20250101T000000Z__" + id + "_x", "20250101T000000Z_" + id + "__x",
                                    "2025010100000000__" + id + "__x", std::string("20250101T000000Z__0123456789ABCDEF0123456789abcdef__x"),
                                    std::string("b")})
        EXPECT_FALSE(tu::is_trash_entry_name(name)) << name;
}

TEST_F(TrashTest, PurgeNeverFollowsLinks) {
    using std::chrono::system_clock;
    const auto now = system_clock::time_point(std::chrono::seconds(1767225600));
    utils::ManualClock clock(now);
    const fs::path sentinel = tmp / "sentinel";
    write_file(sentinel / "a" / "keep.txt", "keep");
    // Name and marker both say 2020, so the entry is certain to be purged along with the link
    // inside it.
    const fs::path entry = tmp / "game" / "trash" / "worlds" / "20200101T000000Z__0123456789abcdef0123456789abcdef__old";
    fs::create_directories(entry / "world");
    write_file(entry / ".trashed_at", "20200101T000000Z");
    fs::create_symlink(sentinel, entry / "world" / "link");
    // A category that is itself a link to the sentinel is passed over.
    fs::create_directories(tmp / "game" / "trash");
    // Were this link followed, the sentinel's folder "a" would be looked at as an entry.
    fs::create_symlink(sentinel, tmp / "game" / "trash" / "linked-category");

    auto removed = tu::purge_expired(2592000s, clock);
    ASSERT_TRUE(removed) << removed.error().message();
    // Only the real entry counts; the link inside it was unlinked and its target left alone.
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(read_file(sentinel / "a" / "keep.txt"), "keep");
}

}  // namespace
