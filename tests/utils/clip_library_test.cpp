// The clip library on disk: fingerprints and sidecar names, the listing, the guard, adoption
// through a linked clip folder, derived names and the library's clip operations.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <set>
#include <thread>

#include "utils/clip_library.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/hash_utils.hpp"

namespace {

namespace fs = std::filesystem;
namespace lib = utils::clip_library;

std::string clip_error(const AppError& e) { return e.text(); }

// Gives a test its own clip folder and a separate sidecar folder under one temporary root. Neither
// is created here, and MissingFolderListsEmpty depends on that.
class ClipLibrary : public ::testing::Test {
protected:
    // Must stay the first member: folder and meta are initialised from it, and members are
    // initialised in the order they are declared.
    fs_fixture::TempDir tmp;
    // Made canonical because tests compare these paths with ones the library has resolved. A
    // temporary root reached through a link would otherwise make equal files look different.
    fs::path folder = fs::canonical(tmp.path()) / "clips";
    fs::path meta = fs::canonical(tmp.path()) / "root" / "clip-meta";

    // Writes a clip and then sets its modification time, since the listing sorts by that time and
    // reports it as createdAt. The time must be set after the write, which would otherwise replace
    // it with the present.
    fs::path clip(const std::string& name, std::int64_t mtime = 1'700'000'000, const std::string& bytes = "mp4") {
        const fs::path p = folder / name;
        fs_fixture::write_file(p, bytes);
        struct utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
        ::utime(p.c_str(), &times);
        return p;
    }
    // Asks the library for the sidecar's path, because the name contains a hash of the clip's path
    // and cannot be written out by hand in a test.
    void details(const fs::path& clip_path, const std::string& json) {
        fs_fixture::write_file(lib::meta_path(meta, clip_path, lib::kDetailsSuffix), json);
    }
};

TEST(ClipFingerprint, FnvVectorsFoldAndIgnoreCase) {
    // Empty input runs no hashing round, so the result is the starting value of 64-bit FNV-1a.
    EXPECT_EQ(utils::hash_utils::fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(utils::hash_utils::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(utils::hash_utils::fnv1a64("foobar"), 0x85944171f73967e8ull);
    // The 32-bit form is the upper half of the 64-bit hash XORed with the lower half: 0xcbf29ce4 ^
    // 0x84222325 = 0x4fd0bfc1.
    EXPECT_EQ(lib::hashed(""), 0x4fd0bfc1u);
    EXPECT_EQ(lib::hashed("/a/clip.mp4"), 0x2e1dc1cau);
    EXPECT_EQ(lib::fingerprint("/A/Clip.mp4"), lib::fingerprint("/a/clip.mp4"));
    // Case is ignored beyond ASCII too, so lowering only A to Z would not be enough. The fixed
    // value below shows that the lower-case form is the one hashed.
    EXPECT_EQ(lib::hashed("Ä"), lib::hashed("ä"));
    EXPECT_EQ(lib::hashed("ä"), 0xbdda0785u);
    // The stems still tell the sidecars apart.
    EXPECT_EQ(lib::meta_path_with("/m", "/A/Clip.mp4", 0x2e1dc1ca, "tdx.json"), fs::path("/m/Clip-2e1dc1ca.tdx.json"));
    // The suffix 2e1dc1ca is the value of hashed("/a/clip.mp4") checked above, so meta_path works
    // out the hash that meta_path_with is given.
    EXPECT_EQ(lib::meta_path("/m", "/a/clip.mp4", "thumb.jpg"), fs::path("/m/clip-2e1dc1ca.thumb.jpg"));
    // A path with no stem falls back to the name clip, and a small hash is padded with zeros to
    // eight hex digits.
    EXPECT_EQ(lib::meta_path_with("/m", "", 1, "tdx.json"), fs::path("/m/clip-00000001.tdx.json"));
}

TEST(ClipFingerprint, PlainDropsBothExtendedPrefixes) {
    EXPECT_EQ(lib::plain(R"(\\?\C:\clips\a.mp4)"), fs::path(R"(C:\clips\a.mp4)"));
    EXPECT_EQ(lib::plain(R"(\\?\UNC\server\share\a.mp4)"), fs::path(R"(\\server\share\a.mp4)"));
    EXPECT_EQ(lib::plain("/home/a/clips/a.mp4"), fs::path("/home/a/clips/a.mp4"));
    // The whole path is lowered, folders included, so two names that differ only in case share one
    // reservation.
    EXPECT_EQ(lib::reservation("/Clips/Run.MP4"), "/clips/run.mp4");
}

TEST_F(ClipLibrary, MissingFolderListsEmpty) {
    auto listed = lib::list(meta, folder);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_TRUE(listed->empty());
    // A path that exists but is a file is an error, unlike a missing folder. Only the start of the
    // message is compared, as its end is left to the system's reason.
    fs_fixture::write_file(tmp / "file", "x");
    auto refused = lib::list(meta, tmp / "file");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(clip_error(refused.error()).starts_with("could not read the clip folder " + (tmp / "file").string() + ": "))
        << clip_error(refused.error());
}

TEST_F(ClipLibrary, ListingRulesAndTheGuard) {
    fs_fixture::TempDir outside;
    fs_fixture::write_file(outside / "far.mp4", "x");
    // The listing accepts the upper-case extension, but guard_inside refuses the same file below
    // as not a clip.
    const fs::path upper = clip("clip.MP4", 1'700'000'300);
    fs::create_symlink(outside / "far.mp4", folder / "x.mp4");
    // A name made only of .mp4 is all stem and has no extension. It has the newest time, so it
    // would head the list if it were let through.
    clip(".mp4", 1'700'000'400);
    const fs::path first = clip("first.mp4", 1'700'000'000);
    const fs::path second = clip("second.mp4", 1'700'000'000);
    const fs::path zero = clip("zero.mp4", 1'700'000'100, "12345");
    const fs::path fav = clip("fav.mp4", 1'700'000'200);
    fs::create_directories(folder / "sub.mp4");
    // A duration of 0 is reported as no duration, yet the clip still counts as managed.
    details(zero, R"({"durationSeconds":0,"width":1920,"height":1080,"fps":60,"peakStepMs":50,"audioTracks":[],"game":"Minecraft"})");
    // Width 0 makes the clip unmanaged, but its duration and favourite mark are still used, and
    // the unknown key extra does no harm.
    details(fav, R"({"durationSeconds":12.5,"width":0,"height":1080,"fps":60,"peakStepMs":50,"audioTracks":[],"favourite":true,"extra":1})");
    fs_fixture::write_file(lib::meta_path(meta, fav, lib::kThumbnailSuffix), "\xFF\xD8");

    auto listed = lib::list(meta, folder);
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> names;
    for (const auto& e : *listed) names.push_back(e.name);
    // Newest first; the two equal times keep the folder's order.
    std::vector<std::string> folder_order;
    // The order in which a directory is read is unspecified, so the expected order of the two tied
    // clips is taken from the folder at run time.
    for (const auto& e : fs::directory_iterator(folder)) {
        const auto n = e.path().filename().string();
        if (n == "first.mp4" || n == "second.mp4") folder_order.push_back(e.path().stem().string());
    }
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ((std::vector<std::string>(names.begin(), names.begin() + 3)), (std::vector<std::string>{"clip", "fav", "zero"}));
    EXPECT_EQ((std::vector<std::string>(names.begin() + 3, names.end())), folder_order);

    const auto& z = (*listed)[2];
    EXPECT_EQ(z.path, zero.string());
    EXPECT_EQ(z.size_bytes, 5u);
    EXPECT_EQ(z.created_at, 1'700'000'100);
    EXPECT_EQ(z.duration_seconds, std::nullopt);
    EXPECT_EQ(z.game, "Minecraft");
    EXPECT_TRUE(z.managed);
    const auto& f = (*listed)[1];
    EXPECT_EQ(f.duration_seconds, 12.5f);
    EXPECT_TRUE(f.favourite);
    EXPECT_FALSE(f.managed);  // width 0
    EXPECT_EQ(f.thumbnail, lib::meta_path(meta, fav, lib::kThumbnailSuffix).string());
    EXPECT_EQ((*listed)[0].thumbnail, std::nullopt);
    // Empty optional values are written as null with their keys kept, and the key order is part of
    // the comparison.
    EXPECT_EQ(jr::to_text((*listed)[2]),
              R"({"path":")" + zero.string() +
                  R"(","name":"zero","sizeBytes":5,"createdAt":1700000100,"durationSeconds":null,"game":"Minecraft","thumbnail":null,"favourite":false,"managed":true})");

    struct Case {
        fs::path path;
        std::string error;
    };
    // The guard judges the resolved path. The link x.mp4 lies in the folder but is refused for its
    // target, while the roundabout path through .. is accepted and comes back as the plain path of
    // first.mp4.
    for (const auto& c : std::vector<Case>{{upper, "that is not a clip"},
                                           {folder / "x.mp4", "refusing to touch a file outside the clip folder"},
                                           {outside / "far.mp4", "refusing to touch a file outside the clip folder"},
                                           {folder / ".." / "clips" / "first.mp4", ""}}) {
        auto guarded = lib::guard_inside(folder, c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(guarded) << guarded.error().message();
            EXPECT_EQ(*guarded, first);
        } else {
            ASSERT_FALSE(guarded) << c.path;
            EXPECT_EQ(clip_error(guarded.error()), c.error) << c.path;
        }
    }
    // A missing clip and a missing clip folder give different messages, both ending in the
    // system's reason.
    auto gone = lib::guard_inside(folder, folder / "gone.mp4");
    ASSERT_FALSE(gone);
    EXPECT_EQ(clip_error(gone.error()), "that clip no longer exists: No such file or directory (os error 2)");
    auto no_folder = lib::guard_inside(tmp / "nowhere", first);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(clip_error(no_folder.error()), "clip folder is unreadable: No such file or directory (os error 2)");
}

TEST_F(ClipLibrary, UnreadableSidecarCountsAsAbsent) {
    const fs::path c = clip("a.mp4");
    // The JSON is well formed but lacks required fields. The details then read as absent, and the
    // clip is still listed, only unmanaged.
    details(c, R"({"durationSeconds":1})");
    auto listed = lib::list(meta, folder);
    ASSERT_TRUE(listed);
    EXPECT_FALSE((*listed)[0].managed);
    EXPECT_EQ(lib::read_details(meta, c), std::nullopt);
}

TEST_F(ClipLibrary, ListingThroughALinkAdoptsSidecarsButNeverOverAnExistingOne) {
    const fs::path a = clip("a.mp4");
    const fs::path b = clip("b.mp4");
    const fs::path link = tmp / "linked";
    fs::create_symlink(folder, link);
    // Written under the link's path (as an older setting named the folder).
    fs_fixture::write_file(lib::meta_path(meta, link / "a.mp4", lib::kDetailsSuffix),
               R"({"durationSeconds":3,"width":1,"height":1,"fps":1,"peakStepMs":1,"audioTracks":[]})");
    // Sidecar names depend on the path, so the same clip has one name through the link and another
    // through the real folder. These files sit under the link's names.
    fs_fixture::write_file(lib::meta_path(meta, link / "a.mp4", lib::kThumbnailSuffix), "thumb-a");
    fs_fixture::write_file(lib::meta_path(meta, link / "b.mp4", lib::kThumbnailSuffix), "old-b");
    fs_fixture::write_file(lib::meta_path(meta, b, lib::kThumbnailSuffix), "new-b");

    // Listing is not read-only: it moves sidecars found under the link's names to the names of the
    // real paths.
    auto listed = lib::list(meta, link);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(fs_fixture::read_file(lib::meta_path(meta, a, lib::kThumbnailSuffix)), "thumb-a");
    // The old file is gone, so the thumbnail was moved and not copied.
    EXPECT_FALSE(fs::exists(lib::meta_path(meta, link / "a.mp4", lib::kThumbnailSuffix)));
    EXPECT_TRUE(lib::read_details(meta, a).has_value());
    EXPECT_EQ(fs_fixture::read_file(lib::meta_path(meta, b, lib::kThumbnailSuffix)), "new-b");
    // The clip b already had a thumbnail under its real path, so that one wins and the older file
    // stays where it was.
    EXPECT_EQ(fs_fixture::read_file(lib::meta_path(meta, link / "b.mp4", lib::kThumbnailSuffix)), "old-b");
    for (const auto& e : *listed) EXPECT_TRUE(e.path.starts_with(folder.string())) << e.path;
}

TEST_F(ClipLibrary, BesideNamesAndReservations) {
    // Holds the names handed out so far. beside only picks a name and writes no file, so without
    // this record a second call would get the same one.
    lib::Pending pending;
    const fs::path run = clip("Run.mp4");
    const fs::path run7 = clip("Run7.mp4");
    struct Case {
        std::string source, suffix, extension, expected;
    };
    // The rows build on one another. Run_trimmed.mp4 is reserved by the first, so the second gets
    // Run_trimmed2.mp4. Run7 keeps its digit, because a number is dropped only together with the
    // suffix before it.
    for (const auto& c : std::vector<Case>{{"Run.mp4", "_trimmed", "mp4", "Run_trimmed.mp4"},
                                           {"Run.mp4", "_trimmed", "mp4", "Run_trimmed2.mp4"},
                                           // Deriving from the second copy (which the engine wrote)
                                           // starts from Run again.
                                           {"Run_trimmed2.mp4", "_trimmed", "mp4", "Run_trimmed3.mp4"},
                                           {"Run7.mp4", "_trimmed", "mp4", "Run7_trimmed.mp4"},
                                           {"Run.mp4", "", "gif", "Run.gif"},
                                           {"Run.mp4", "", "gif", "Run2.gif"}}) {
        // The source has to exist before a name is derived from it. For Run_trimmed2.mp4 this
        // plays the engine writing the file whose name was reserved one row earlier.
        if (!fs::exists(folder / c.source)) clip(c.source);
        auto named = lib::beside(folder, folder / c.source, c.suffix, c.extension, pending);
        ASSERT_TRUE(named) << named.error().message();
        EXPECT_EQ(named->filename(), c.expected) << c.source;
        EXPECT_EQ(named->parent_path(), folder);
    }
    // A released name is offered again; an existing file blocks its name by itself.
    lib::release(pending, folder / "Run2.gif");
    // Run.gif is still reserved, so the search passes it and stops at the name just released.
    EXPECT_EQ(lib::beside(folder, run, "", "gif", pending)->filename(), "Run2.gif");
    clip("Run7_vertical.mp4");
    EXPECT_EQ(lib::beside(folder, run7, "_vertical", "mp4", pending)->filename(), "Run7_vertical2.mp4");
    fs_fixture::write_file(tmp / "elsewhere.mp4", "x");
    auto outside = lib::beside(folder, tmp / "elsewhere.mp4", "_trimmed", "mp4", pending);
    ASSERT_FALSE(outside);
    EXPECT_EQ(clip_error(outside.error()), "refusing to touch a file outside the clip folder");
}

TEST_F(ClipLibrary, BesideGivesUpAfterAThousandNames) {
    lib::Pending pending;
    const fs::path run = clip("Run.mp4");
    // No gif is written, so the reservations alone use up the names, from Run.gif and Run2.gif up
    // to Run1000.gif.
    for (int n = 1; n <= 1000; ++n) ASSERT_TRUE(lib::beside(folder, run, "", "gif", pending)) << n;
    auto refused = lib::beside(folder, run, "", "gif", pending);
    ASSERT_FALSE(refused);
    EXPECT_EQ(clip_error(refused.error()), "there are already a thousand gif versions of this clip");
}

// Looking for a free name and reserving it must be one step under a lock. If they were separate,
// two threads could both find Run_trimmed.mp4 free.
TEST_F(ClipLibrary, ConcurrentCallersGetDistinctNames) {
    lib::Pending pending;
    const fs::path run = clip("Run.mp4");
    std::vector<fs::path> names(8);
    std::vector<std::thread> threads;
    // The vector already has its full size, so the threads write to separate elements and nothing
    // is moved. The index is captured by value because the loop goes on changing it.
    for (std::size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { names[i] = lib::beside(folder, run, "_trimmed", "mp4", pending).value(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<fs::path>(names.begin(), names.end()).size(), 8u);
    // Nothing was released, so one key remains for each of the eight names.
    EXPECT_EQ(pending.keys.size(), 8u);
}

}  // namespace
