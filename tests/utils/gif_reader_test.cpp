// The first picture of a GIF: drawn as the image library's reader (which the launcher used
// before) draws it, for still, animated, interlaced, transparent and offset pictures, and read no
// further than its pixels, whatever data follows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>


#include "fakes/gif_library.hpp"
#include "fakes/peak_memory.hpp"
#include "fakes/picture_bytes.hpp"
#include "utils/gif_reader.hpp"
#include "utils/image_preview.hpp"

namespace {

namespace pb = picture_bytes;
namespace ip = utils::image_preview;

// The canvas as the reader of this system draws it, or its refusal.
std::string drawn_by_us(const std::string& gif) {
    auto frame = utils::gif_reader::FirstFrame::find(gif);
    if (!frame) return "refused: " + frame.error();
    std::string rows;
    auto drawn = frame->draw([&](const std::uint8_t* row) { rows.append(reinterpret_cast<const char*>(row), frame->width() * 4); });
    if (!drawn) return "refused: " + drawn.error();
    return rows;
}

// The first picture as the image library draws it.
std::string drawn_by_the_library(const std::string& gif) {
    int w = 0, h = 0;
    auto rows = gif_library::first_picture(gif, w, h);
    return rows ? *rows : "refused: " + rows.error();
}

// Colour indices that change from pixel to pixel without a pattern an encoder shortens much.
std::vector<std::uint8_t> gif_noise(std::size_t n, unsigned colours, std::uint32_t seed) {
    std::vector<std::uint8_t> px(n);
    for (auto& p : px) {
        seed = seed * 1103515245u + 12345u;
        p = static_cast<std::uint8_t>((seed >> 16) % colours);
    }
    return px;
}

std::string gif_colours(unsigned n) {
    std::string table;
    for (unsigned i = 0; i < n; ++i) table += {static_cast<char>(i * 7), static_cast<char>(255 - i), static_cast<char>(i * 31)};
    return table;
}

TEST(GifReader, TheFirstPictureIsDrawnAsTheImageLibraryDrawsIt) {
    struct Case {
        const char* name;
        std::string gif;
    };
    const pb::GifFrame still{0, 0, 7, 5, gif_noise(35, 4, 1), {}, false, -1};
    pb::GifFrame second = still;
    second.pixels = gif_noise(35, 4, 2);
    pb::GifFrame interlaced{0, 0, 5, 19, gif_noise(95, 16, 3), {}, true, -1};
    pb::GifFrame transparent = still;
    transparent.transparent = 1;
    pb::GifFrame local = still;
    local.palette = gif_colours(8);
    local.pixels = gif_noise(35, 8, 4);
    const pb::GifFrame large{0, 0, 300, 200, gif_noise(60000, 256, 5), {}, false, -1};
    const pb::GifFrame offset{2, 1, 3, 2, gif_noise(6, 4, 6), {}, false, -1};
    std::string half = pb::gif_lzw(gif_noise(60000, 2, 6), 2);
    half.resize(half.size() / 2);
    const std::vector<Case> cases = {
        {"a still picture", pb::gif_file(7, 5, gif_colours(4), 0, {still})},
        {"the first frame of an animation", pb::gif_file(7, 5, gif_colours(4), 0, {still, second})},
        {"an interlaced picture", pb::gif_file(5, 19, gif_colours(16), 0, {interlaced})},
        {"an interlaced picture of one row", pb::gif_file(3, 1, gif_colours(4), 0, {{0, 0, 3, 1, {1, 2, 3}, {}, true, -1}})},
        {"a transparent colour", pb::gif_file(7, 5, gif_colours(4), 0, {transparent})},
        {"a table of its own", pb::gif_file(7, 5, gif_colours(4), 0, {local})},
        {"a table of its own and none of the file's", pb::gif_file(7, 5, "", 0, {local})},
        {"a table that fills and starts afresh", pb::gif_file(300, 200, gif_colours(256), 0, {large})},
        {"a picture inside a transparent canvas", pb::gif_file(8, 6, gif_colours(4), 0, {offset})},
        {"data that ends halfway", pb::gif_of_data(300, 200, half)},
        {"indices past the table", pb::gif_file(4, 4, gif_colours(2), 0, {{0, 0, 4, 4, gif_noise(16, 4, 7), gif_colours(2), false, -1}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ours = drawn_by_us(c.gif);
        ASSERT_FALSE(ours.starts_with("refused")) << ours;
        EXPECT_TRUE(ours == drawn_by_the_library(c.gif));
    }
}

// Where the header names a background colour, the canvas around the picture takes it, opaque,
// in its own colours (the image library swapped its red and blue).
TEST(GifReader, TheCanvasAroundThePictureTakesTheBackgroundColour) {
    const std::string gif = pb::gif_file(3, 2, std::string("\x00\x00\x00\x10\x20\x30\x40\x50\x60\x70\x80\x90", 12), 2,
                                         {{1, 0, 1, 1, {3}, {}, false, 3}});
    const std::string ours = drawn_by_us(gif);
    ASSERT_EQ(ours.size(), 3u * 2 * 4) << ours;
    const std::string background("\x40\x50\x60\xff", 4);
    EXPECT_EQ(ours.substr(0, 4), background);
    EXPECT_EQ(ours.substr(4, 4), std::string(4, '\0'));  // the picture's one pixel, transparent
    EXPECT_EQ(ours.substr(8), background + background + background + background);
}

// Codes past the picture's pixels are not read: a picture of one pixel followed by 4 MB of codes
// that each stand for thousands of pixels (the image library follows each to its end, some
// 5,000 million pixels) is drawn at once, as a preview, a whole decode and a pack's icon; a run of
// clear codes, which draw nothing, is refused, and so are codes the table does not hold.
TEST(GifReader, APictureIsReadNoFurtherThanItsPixels) {
    const std::string codes = pb::gif_of_long_codes(1, 1, 4u << 20);
    ASSERT_GT(codes.size(), 4u << 20);
    const peak_memory::ThreadCpu cpu(RUSAGE_SELF);  // the preview is made on a worker
    EXPECT_EQ(drawn_by_us(codes), std::string("\0\0\0\xff", 4));
    auto preview = ip::make_preview(codes, "codes.gif", 200, 200, 75);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ(preview->original_width, 1u);
    EXPECT_TRUE(ip::decode(codes, "codes.gif"));
    auto icon = ip::check_picture(codes, "codes.gif");
    ASSERT_TRUE(icon) << icon.error().message();
    EXPECT_EQ(*icon, ip::Format::Gif);
    EXPECT_LT(cpu.seconds(), 2.0);

    pb::detail::GifCodes clears(2);
    while (clears.bits.data.size() < (1u << 20)) clears.put(clears.clear);
    const std::string cleared = pb::gif_of_data(64, 64, clears.bits.take());
    EXPECT_EQ(drawn_by_us(cleared), "refused: the GIF's picture data holds more clear codes than codes that draw");
    auto refused = ip::make_preview(cleared, "clear.gif", 200, 200, 75);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("Failed to decode image from memory (path: 'clear.gif'): the GIF's picture "
                                             "data holds more clear codes than codes that draw"),
              std::string::npos)
        << refused.error().message();
    EXPECT_LT(cpu.seconds(), 2.0);

    pb::detail::GifCodes unknown(2);
    unknown.put(1);
    unknown.put(7);  // the next entry is 6
    EXPECT_EQ(drawn_by_us(pb::gif_of_data(4, 4, unknown.bits.take())),
              "refused: the GIF's picture data holds a code (7) its table does not have");
}

// Files that are not GIFs holding a picture are refused with what is wrong.
TEST(GifReader, FilesWithoutAPictureAreRefused) {
    const std::string good = pb::gif_file(4, 4, gif_colours(4), 0, {{0, 0, 4, 4, gif_noise(16, 4, 8), {}, false, -1}});
    const std::size_t image = 13 + 4 * 3;  // past the header and the colour table
    ASSERT_EQ(good[image], ',');
    struct Case {
        const char* name;
        std::string gif;
        const char* refusal;
    };
    std::string outside = good;
    outside[image + 1] = 1;  // the picture moved one pixel right, past the canvas
    std::string deep = good;
    deep[image + 10] = 9;  // the code size byte
    const std::vector<Case> cases = {
        {"the header alone", good.substr(0, 13), "the GIF ends before its first picture"},
        {"the trailer first", good.substr(0, image) + ";", "the GIF holds no picture"},
        {"a block of no known kind", good.substr(0, image) + std::string("!\xf9\x04\x01\x00\x00\x00\x00\x7f", 9),
         "the GIF has a block of an unknown kind (0x7F)"},
        {"a picture outside the canvas", outside, "the GIF's picture (4x4 at 1,0) lies outside its 4x4 canvas"},
        {"no colour table", pb::gif_file(4, 4, "", 0, {{0, 0, 4, 4, gif_noise(16, 2, 9), {}, false, -1}}),
         "the GIF's picture has no colour table"},
        {"codes of nine-bit indices", deep, "the GIF's codes are of 9-bit colour indices, past eight"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ours = drawn_by_us(c.gif);
        EXPECT_TRUE(ours.starts_with("refused: ")) << ours;
        EXPECT_NE(ours.find(c.refusal), std::string::npos) << ours;
    }
}

}  // namespace
