// The skin render cache commands on a real folder: the key and format checks, the picture
// test of stored and read renders, and a reader racing a writer of the same key.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "commands/skin_render_command.hpp"
#include "config/config.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/hash_utils.hpp"
#include "utils/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace render = commands::skin_render_command;
using nlohmann::json;

// A PNG-looking picture of `size` bytes.
std::string png_bytes(std::size_t size, char fill = 'x') {
    std::string out = std::string("\x89PNG\r\n\x1a\n", 8);
    // The text is filled up first and then cut to size. 600 gives the 8 signature bytes and 592
    // fill bytes, and a size below 8 gives a cut signature.
    out.resize(std::max(size, out.size()), fill);
    out.resize(size);
    return out;
}

// Gives a fixed text for a success, so a failed comparison prints something readable and does not
// touch a missing error.
std::string render_error(const Result<json>& r) { return r ? std::string("(no error)") : r.error().message(); }

// Points the game directory at a temporary folder for each test, so the commands build their
// "render_cache" in there. store and read go through the real commands with the arguments the page
// would send.
class RenderCache : public ::testing::Test {
protected:
    void SetUp() override { config::update_custom_game_dir(tmp.path()); }
    // The setting outlives the fixture, so it is taken back before the temporary folder
    // disappears.
    void TearDown() override { config::update_custom_game_dir(std::nullopt); }

    // Encodes the bytes itself. A test of broken base64 therefore has to call the command
    // directly.
    Result<json> store(const std::string& key, const std::string& extension, const std::string& bytes) {
        return render::store_skin_render(
            {{"cacheKey", key}, {"extension", extension}, {"base64Data", utils::hash_utils::base64_encode(bytes)}});
    }
    // A miss is a success that holds null, so tests ask is_null and not for an error.
    Result<json> read(const std::string& key, const std::string& extension) {
        return render::get_cached_skin_render({{"cacheKey", key}, {"extension", extension}});
    }

    fs_fixture::TempDir tmp;
};

TEST_F(RenderCache, KeysAndFormatsAreCheckedBeforeAnythingIsTouched) {
    struct Case {
        std::string key;
        std::string extension;
        std::string error;  // empty: accepted
    };
    // 128 characters is the longest key accepted; the case with one more is refused.
    const std::string long_key(128, 'k');
    const std::vector<Case> cases = {
        {"a", "png", ""},
        {long_key, "webp", ""},
        {"Skin_front-64", "png", ""},
        {long_key + "k", "png", "Other error: Invalid skin render cache key: " + long_key + "k"},
        {"", "png", "Other error: Invalid skin render cache key: "},
        {"a.b", "png", "Other error: Invalid skin render cache key: a.b"},
        {"../x", "png", "Other error: Invalid skin render cache key: ../x"},
        {"a b", "png", "Other error: Invalid skin render cache key: a b"},
        {"caf\xc3\xa9", "png", "Other error: Invalid skin render cache key: caf\xc3\xa9"},
        // The key is looked at first.
        {"a/b", "PNG", "Other error: Invalid skin render cache key: a/b"},
        {"a", "PNG", "Other error: Unsupported skin render format: PNG"},
        {"a", "jpg", "Other error: Unsupported skin render format: jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "." + c.extension);
        // 600 bytes with a PNG signature pass the picture test, so only the key or the format can
        // decide the outcome.
        const auto stored = store(c.key, c.extension, png_bytes(600));
        if (c.error.empty()) {
            ASSERT_TRUE(stored) << stored.error().message();
            EXPECT_EQ(stored->get<std::string>(), (tmp.path() / "render_cache" / (c.key + "." + c.extension)).string());
            EXPECT_EQ(*read(c.key, c.extension), *stored);
        } else {
            // Reading refuses with the same text as storing. A key like "../x" must not lead out
            // of the folder on either path.
            EXPECT_EQ(render_error(stored), c.error);
            EXPECT_EQ(render_error(read(c.key, c.extension)), c.error);
        }
    }
    // Just the three accepted cases left a file. A leftover temporary file would be counted here
    // too.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "render_cache"), fs::directory_iterator()), 3);
}

TEST_F(RenderCache, OnlyPicturesOfAtLeast512BytesAreStoredAndServed) {
    // The lengths are given because the RIFF size field holds zero bytes, at which a plain literal
    // would end.
    const std::string webp = std::string("RIFF\x10\0\0\0WEBP", 12) + std::string(600, 'w');
    std::string not_webp = webp;
    // Bytes 0 to 3 are "RIFF" and 4 to 7 the size, so index 8 is the first letter of "WEBP".
    not_webp[8] = 'X';
    struct Case {
        const char* name;
        std::string bytes;
        bool stored;
    };
    // The content decides and not the extension. 511 and 512 bytes mark the limit, and the third
    // case has 4 + 508 = 512 bytes with only the start of the signature.
    const std::vector<Case> cases = {
        {"511 PNG bytes", png_bytes(511), false},
        {"512 PNG bytes", png_bytes(512), true},
        {"the four signature bytes and anything after", std::string("\x89PNG", 4) + std::string(508, '?'), true},
        {"WebP under the png name", webp, true},
        {"RIFF without WEBP", not_webp, false},
        {"text", std::string(600, 't'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One key serves all the cases, so each accepted picture replaces the one before it.
        const auto stored = store("k", "png", c.bytes);
        if (c.stored) {
            ASSERT_TRUE(stored) << stored.error().message();
            EXPECT_EQ(fs_fixture::read_file(stored->get<std::string>()), c.bytes);
        } else {
            // The size named is that of the decoded bytes, for example 511, not of the longer
            // base64 text.
            EXPECT_EQ(render_error(stored), "Other error: Refusing to cache a skin render that is not an image (" +
                                                std::to_string(c.bytes.size()) + " bytes)");
        }
    }
    // The text lacks its padding, so decoding fails before the picture test is reached.
    EXPECT_EQ(render_error(render::store_skin_render({{"cacheKey", "k"}, {"extension", "png"}, {"base64Data", "iVBORw0KGgo"}}))
                  .rfind("Other error: Failed to decode skin render: ", 0),
              0u);
    // This function looks at the header alone and has no 512-byte minimum. Twelve bytes are
    // enough, and eleven end before "WEBP" is complete.
    EXPECT_TRUE(render::looks_like_image(std::string("RIFF\0\0\0\0WEBP", 12)));
    EXPECT_FALSE(render::looks_like_image(std::string("RIFF\0\0\0\0WEB", 11)));
}

TEST_F(RenderCache, AnUnusableFileIsDeletedByTheReadThatFindsIt) {
    EXPECT_TRUE(read("never", "png")->is_null());
    // A read that finds nothing must not create the folder either.
    EXPECT_FALSE(fs::exists(tmp.path() / "render_cache"));

    const auto stored = store("cut", "webp", png_bytes(2000));
    ASSERT_TRUE(stored);
    const fs::path file = stored->get<std::string>();
    // The signature is still whole, so the file is given up for its size alone, one byte under the
    // minimum.
    fs::resize_file(file, 511);
    EXPECT_TRUE(read("cut", "webp")->is_null());
    EXPECT_FALSE(fs::exists(file));

    fs_fixture::write_file(file, std::string(700, 'n'));  // long enough, but no picture
    EXPECT_TRUE(read("cut", "webp")->is_null());
    EXPECT_FALSE(fs::exists(file));
}

// Each store replaces the file whole, so a reader never meets a half-written render and never
// deletes a good one.
TEST_F(RenderCache, AReaderRacingRepeatedStoresDeletesNothing) {
    // Stored before the reader starts, so a null seen later cannot just mean that no file was
    // there yet.
    ASSERT_TRUE(store("race", "png", png_bytes(256 * 1024, 'a')));
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto r = read("race", "png");
            // A null would also mean that the read had deleted the file, so errors and nulls both
            // count as misses.
            if (!r || r->is_null()) misses.fetch_add(1);
        }
    });
    // The fill letter changes from store to store and starts again at 'a' after 26, so the
    // contents keep changing under the reader.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(store("race", "png", png_bytes(256 * 1024, static_cast<char>('a' + i % 26))));
    // Has to be set before the join, or the reader would loop forever.
    done = true;
    reader.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_TRUE(fs::exists(tmp.path() / "render_cache" / "race.png"));
}

}  // namespace

namespace {

// The start's pruning takes only the renders the page made (named by their SHA-1 key): a game
// directory of the player's may have held a "render_cache" folder of their own, with pictures
// whose names are keys the cache would take ("wallpaper").
TEST_F(RenderCache, PruningTakesOnlyTheCachesOwnRenders) {
    const fs::path dir = render::cache_dir();
    const std::string render_name = "3f786850e387550fdab836ed7e6dc881de23001b.png";
    // Three bytes that are no picture: pruning goes by name and age and does not look inside.
    fs_fixture::write_file(dir / render_name, "png");
    fs_fixture::write_file(dir / "wallpaper.png", "mine");
    fs_fixture::write_file(dir / "steve-front.webp", "mine");
    fs_fixture::write_file(dir / "notes.txt", "mine");
    fs_fixture::write_file(dir / "my picture.png", "mine");
    // The name would qualify, so the link stays because it is a link. Its target is never made,
    // which is why the check below asks is_symlink: exists would follow the link and answer false.
    fs::create_symlink(tmp.path() / "elsewhere.png", dir / "da39a3ee5e6b4b0d3255bfef95601890afd80709.png");
    const auto now = std::chrono::system_clock::now();
    // The files carry the real time of writing. A clock 40 days ahead makes them older than the 30
    // days allowed without touching their times.
    utils::ManualClock clock(now + std::chrono::hours(24 * 40));
    auto removed = render::prune_skin_renders(30, dir, clock);
    ASSERT_TRUE(removed) << removed.error().message();
    // The wallpaper and the others are just as old, so a count of one shows that their names
    // spared them.
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(fs::exists(dir / render_name));
    for (const char* mine : {"wallpaper.png", "steve-front.webp", "notes.txt", "my picture.png"})
        EXPECT_EQ(fs_fixture::read_file(dir / mine), "mine") << mine;
    EXPECT_TRUE(fs::is_symlink(dir / "da39a3ee5e6b4b0d3255bfef95601890afd80709.png"));
}

}  // namespace
