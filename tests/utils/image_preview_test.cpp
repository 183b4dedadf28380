// Picture previews: every pixel layout to an exact size, JPEG kept as JPEG by content,
// transparency kept, and pictures too large refused from their header.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "fakes/peak_memory.hpp"
#include "fakes/png_bytes.hpp"
#include "test_paths.hpp"
#include "utils/image_preview.hpp"

namespace {

namespace ip = utils::image_preview;

ip::Image solid_image(std::uint32_t w, std::uint32_t h, int channels, std::uint8_t value) {
    ip::Image img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.layout = channels == 1 ? ip::Layout::Luma8 : channels == 2 ? ip::Layout::LumaA8 : channels == 3 ? ip::Layout::Rgb8 : ip::Layout::Rgba8;
    img.pixels.assign(static_cast<std::size_t>(w) * h * channels, static_cast<char>(value));
    return img;
}

// A PNG written by hand: `depth` bits per channel, colour type `type`, the raw rows (filter
// bytes included) compressed, the header's size as given whatever the rows hold.
std::string hand_png(std::uint32_t w, std::uint32_t h, int depth, int type, const std::string& raw_rows) {
    return png_bytes::file(w, h, depth, type, png_bytes::zlib(raw_rows));
}

TEST(ImagePreview, EveryLayoutBecomesTheExactTargetSize) {
    struct Case {
        const char* name;
        std::string png;
        int channels;
    };
    std::string rows16;
    for (int y = 0; y < 30; ++y) rows16 += '\0' + std::string(60 * 8, '\x7f');
    const std::vector<Case> cases = {
        {"gray", *ip::encode_png(solid_image(60, 30, 1, 90)), 1},
        {"gray+alpha", *ip::encode_png(solid_image(60, 30, 2, 200)), 2},
        {"rgb", *ip::encode_png(solid_image(60, 30, 3, 10)), 3},
        {"rgba", *ip::encode_png(solid_image(60, 30, 4, 128)), 4},
        {"16-bit rgba", hand_png(60, 30, 16, 6, rows16), 4},
    };
    for (const auto& c : cases) {
        auto p = ip::make_preview(c.png, c.name, 400, 200, 75);
        ASSERT_TRUE(p) << c.name << ": " << p.error().message();
        EXPECT_FALSE(p->jpeg) << c.name;
        EXPECT_EQ(p->original_width, 60u) << c.name;
        EXPECT_EQ(p->original_height, 30u) << c.name;
        auto back = ip::decode(p->encoded, "preview");
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(back->width, 400u) << c.name;
        EXPECT_EQ(back->height, 200u) << c.name;
        EXPECT_EQ(back->channels, c.channels) << c.name;
    }
}

TEST(ImagePreview, JpegContentStaysJpegWhateverTheName) {
    auto jpeg = ip::encode_jpeg(solid_image(80, 60, 3, 120), 90);
    ASSERT_TRUE(jpeg);
    auto p = ip::make_preview(*jpeg, "picture.png", 200, 200, 0);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_TRUE(p->jpeg);
    EXPECT_TRUE(ip::looks_like_jpeg(p->encoded));
    auto back = ip::decode(p->encoded, "preview");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 200u);
    EXPECT_NEAR(static_cast<unsigned char>(back->pixels[0]), 120, 16);
}

TEST(ImagePreview, TransparentPixelsLendNoColour) {
    // Left half transparent red, right half opaque blue.
    ip::Image img = solid_image(64, 16, 4, 0);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            char* p = &img.pixels[(y * 64 + x) * 4];
            if (x < 32) { p[0] = static_cast<char>(255); p[3] = 0; }
            else { p[2] = static_cast<char>(255); p[3] = static_cast<char>(255); }
        }
    auto p = ip::make_preview(*ip::encode_png(img), "alpha.png", 32, 8, 75);
    ASSERT_TRUE(p);
    auto back = ip::decode(p->encoded, "preview");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->channels, 4);
    auto px = [&](std::uint32_t x, std::uint32_t y, int k) {
        return static_cast<unsigned char>(back->pixels[(y * 32 + x) * 4 + k]);
    };
    EXPECT_EQ(px(2, 4, 3), 0);      // transparent stays transparent
    EXPECT_EQ(px(30, 4, 3), 255);   // opaque stays opaque
    for (std::uint32_t x = 16; x < 32; ++x) EXPECT_LE(px(x, 4, 0), 2) << "red bled into x=" << x;
}

TEST(ImagePreview, RefusesHugeHeadersAndSizesBeforeDecoding) {
    const std::string bomb = hand_png(50000, 50000, 8, 6, std::string(10, '\0'));
    auto r = ip::make_preview(bomb, "bomb.png", 200, 200, 75);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    EXPECT_NE(r.error().message().find("too large"), std::string::npos) << r.error().message();

    const std::string small = *ip::encode_png(solid_image(4, 4, 3, 1));
    for (auto [w, h] : {std::pair{5000u, 100u}, std::pair{100u, 0u}, std::pair{0u, 10u}}) {
        auto s = ip::make_preview(small, "small.png", w, h, 75);
        ASSERT_FALSE(s) << w << "x" << h;
        EXPECT_EQ(s.error().kind(), ErrorKind::InvalidInput);
    }
    auto text = ip::make_preview("just some text", "notes.png", 200, 200, 75);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), ErrorKind::Other);
    EXPECT_NE(text.error().message().find("Failed to decode image from memory (path: 'notes.png')"), std::string::npos);
}

// The PNG decoder grows its buffer to what a chunk declares before reading it and copies an
// empty first data chunk from nothing: a chunk longer than the file is refused at once, an empty
// data chunk is passed over.
TEST(ImagePreview, PngChunksAreCheckedAgainstTheDataBeforeDecoding) {
    const std::string rows = std::string(1 + 4 * 4, '\0') + std::string(1 + 4 * 4, '\0') + std::string(1 + 4 * 4, '\0') +
                             std::string(1 + 4 * 4, '\0');
    const std::string good = hand_png(4, 4, 8, 6, rows);
    ASSERT_TRUE(ip::decode(good, "good.png"));
    const std::size_t idat = good.find("IDAT") - 4;

    std::string long_chunk = good;
    long_chunk[idat] = 0x40;  // the data chunk declares a gigabyte more than it holds
    auto r = ip::decode(long_chunk, "long.png");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("a PNG chunk runs past the end of the data"), std::string::npos) << r.error().message();

    std::string empty_first = good.substr(0, idat);
    png_bytes::chunk(empty_first, "IDAT", "");
    empty_first += good.substr(idat);
    auto decoded = ip::decode(empty_first, "empty.png");
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->width, 4u);
}

// An RGB picture of `w` x `h` whose pixel (x, y) is (x, y, x + y), its rows as the format
// stores them: one filter byte each, over the seven reduced pictures when interlaced.
std::string rgb_rows(std::uint32_t w, std::uint32_t h, bool interlaced) {
    std::string rows;
    const auto pass = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t dx, std::uint32_t dy) {
        if (x0 >= w || y0 >= h) return;
        for (std::uint32_t y = y0; y < h; y += dy) {
            rows += '\0';
            for (std::uint32_t x = x0; x < w; x += dx) {
                rows += static_cast<char>(x);
                rows += static_cast<char>(y);
                rows += static_cast<char>(x + y);
            }
        }
    };
    if (!interlaced) {
        pass(0, 0, 1, 1);
        return rows;
    }
    for (const auto& [x0, y0, dx, dy] : std::vector<std::array<std::uint32_t, 4>>{
             {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}})
        pass(x0, y0, dx, dy);
    return rows;
}

// The picture data is inflated, held to the size its header declares, before the decoder
// sees it: data of that size decodes, however it is split or wrapped; one byte more, data that
// stops early or a damaged wrapper is a damaged picture.
TEST(ImagePreview, ThePictureDataUnpacksToItsHeadersSizeAndNoMore) {
    namespace pb = png_bytes;
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::string data;  // compressed
        pb::Options options;
        const char* refusal;  // none: decodes to the pixels of rgb_rows
    };
    const std::string flat = rgb_rows(13, 7, false);
    const std::string adam7 = rgb_rows(13, 7, true);
    const std::string big = rgb_rows(300, 200, false);
    const std::string bigger = rgb_rows(300, 200, true);
    std::string cut = pb::zlib(flat);
    cut.resize(cut.size() / 2);
    std::string bad_wrapper = pb::zlib(flat);
    bad_wrapper[1] = static_cast<char>(bad_wrapper[1] + 1);
    const std::string ours = "Failed to decode image from memory (path: 'case.png'): a damaged picture: its data ";
    const std::vector<Case> cases = {
        {"rows as declared", 13, 7, pb::zlib(flat), {}, nullptr},
        {"a larger picture", 300, 200, pb::zlib(big), {}, nullptr},
        {"interlaced as declared", 13, 7, pb::zlib(adam7), {1, false, {}}, nullptr},
        {"a larger interlaced picture", 300, 200, pb::zlib(bigger), {1, false, {}}, nullptr},
        {"the wrapper split over data chunks", 13, 7, pb::zlib(flat), {0, false, {1, 2, 9}}, nullptr},
        {"one byte more", 13, 7, pb::zlib(flat + '\0'), {}, "unpacks to more than the 280 bytes its 13x7 pixels take"},
        {"a row more", 300, 200, pb::zlib(big + big.substr(0, 901)), {}, "unpacks to more than the 180200 bytes"},
        {"interlaced, one byte more", 13, 7, pb::zlib(adam7 + '\0'), {1, false, {}}, "unpacks to more than the 287 bytes"},
        {"bare deflate after CgBI, one byte more", 13, 7, pb::deflate_raw(flat + '\0'), {0, true, {}}, "unpacks to more than"},
        {"data that stops early", 13, 7, cut, {}, "ends before the picture does"},
        {"interlaced, the rows of a plain picture", 13, 7, pb::zlib(flat), {1, false, {}}, "unpacks to 280 bytes, less than the 287"},
        {"a row less", 13, 7, pb::zlib(flat.substr(40)), {}, "unpacks to 240 bytes, less than the 280"},
        {"a damaged wrapper", 13, 7, bad_wrapper, {}, "has a bad zlib header"},
    };
    // Bare deflate after "CgBI" of the header's size passes this check (the decoder of this
    // system then fails on it by itself).
    auto bare = ip::decode(pb::file(13, 7, 8, 2, pb::deflate_raw(flat), {0, true, {3}}), "bare.png");
    EXPECT_TRUE(!bare || bare->width == 13);
    if (!bare) {
        EXPECT_EQ(bare.error().message().find("a damaged picture"), std::string::npos) << bare.error().message();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = ip::decode(pb::file(c.w, c.h, 8, 2, c.data, c.options), "case.png");
        if (c.refusal) {
            ASSERT_FALSE(decoded);
            EXPECT_NE(decoded.error().message().find(ours), std::string::npos) << decoded.error().message();
            EXPECT_NE(decoded.error().message().find(c.refusal), std::string::npos) << decoded.error().message();
            continue;
        }
        ASSERT_TRUE(decoded) << decoded.error().message();
        ASSERT_EQ(decoded->width, c.w);
        ASSERT_EQ(decoded->height, c.h);
        ASSERT_EQ(decoded->channels, 3);
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const char* px = &decoded->pixels[(std::size_t{y} * c.w + x) * 3];
                ASSERT_EQ(std::string(px, 3), (std::string{static_cast<char>(x), static_cast<char>(y), static_cast<char>(x + y)}))
                    << x << "," << y;
            }
    }
}

// A picture of a skin's size whose data inflates to 1.9 GB of zeros: refused from the first
// kilobytes inflated, plain, interlaced or bare, without the memory.
TEST(ImagePreview, ADataBombIsRefusedBeforeItTakesMemory) {
    struct Case {
        const char* name;
        png_bytes::Options options;
    };
    for (const auto& c : std::vector<Case>{{"plain", {}}, {"interlaced", {1, false, {}}}, {"CgBI", {0, true, {}}}}) {
        SCOPED_TRACE(c.name);
        const std::string bomb = png_bytes::data_bomb(1900, c.options);
        EXPECT_LT(bomb.size(), 2u << 20);
        const peak_memory::Growth growth;
        auto preview = ip::make_preview(bomb, "bomb.png", 200, 200, 75);
        EXPECT_LT(growth.kib(), 50 * 1024);
        ASSERT_FALSE(preview);
        EXPECT_NE(preview.error().message().find("a damaged picture: its data unpacks to more than the "), std::string::npos)
            << preview.error().message();
        EXPECT_NE(preview.error().message().find(" bytes its 64x64 pixels take"), std::string::npos)
            << preview.error().message();
    }
}

// Real pictures: a skin and a screenshot the way their programs wrote them, plain and
// interlaced (a 4-bit palette of the skin), decode to the same pixels either way.
TEST(ImagePreview, RealSkinsAndScreenshotsDecode) {
    const std::filesystem::path dir = std::filesystem::path(TDX_TEST_FIXTURES) / "pictures";
    const auto read = [&](const char* name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* plain;
        const char* interlaced;
        std::uint32_t w, h;
    };
    for (const auto& c : {Case{"skin.png", "skin-interlaced.png", 64, 64}, Case{"screenshot.png", "screenshot-interlaced.png", 960, 600}}) {
        SCOPED_TRACE(c.plain);
        auto plain = ip::decode(read(c.plain), c.plain);
        auto interlaced = ip::decode(read(c.interlaced), c.interlaced);
        ASSERT_TRUE(plain) << plain.error().message();
        ASSERT_TRUE(interlaced) << interlaced.error().message();
        EXPECT_EQ(plain->width, c.w);
        EXPECT_EQ(plain->height, c.h);
        EXPECT_TRUE(ip::to_rgba8(*plain).pixels == ip::to_rgba8(*interlaced).pixels);
        auto preview = ip::make_preview(read(c.interlaced), c.interlaced, 100, 50, 75);
        ASSERT_TRUE(preview) << preview.error().message();
        EXPECT_EQ(preview->original_width, c.w);
    }
}

// The previews made at once are held to kPreviewsAtOnce: while every permit is out, a preview
// waits; it is made as soon as one comes back.
TEST(ImagePreview, PreviewsRunAFewAtATime) {
    const std::string png = *ip::encode_png(solid_image(40, 30, 3, 9));
    std::vector<utils::SemaphorePermit> held;
    for (std::size_t i = 0; i < ip::kPreviewsAtOnce; ++i) held.push_back(ip::preview_permits().acquire().value());
    auto waiting = std::async(std::launch::async, [&] { return ip::make_preview(png, "wait.png", 20, 20, 75); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    held.pop_back();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
}

}  // namespace
