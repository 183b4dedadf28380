// Picture previews: every pixel layout to an exact size, JPEG kept as JPEG by content,
// transparency kept, and pictures too large refused from their header.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <zlib.h>

#include <string>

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

void put_be32(std::string& out, std::uint32_t v) {
    v = htonl(v);
    out.append(reinterpret_cast<const char*>(&v), 4);
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG written by hand: `depth` bits per channel, colour type `type`, rows of `row_bytes`
// (filter byte 0 added), the header's size as given whatever the rows hold.
std::string hand_png(std::uint32_t w, std::uint32_t h, int depth, int type, const std::string& raw_rows) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr += static_cast<char>(depth);
    ihdr += static_cast<char>(type);
    ihdr += std::string(3, '\0');
    png_chunk(out, "IHDR", ihdr);
    uLongf size = compressBound(static_cast<uLong>(raw_rows.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw_rows.data()),
             static_cast<uLong>(raw_rows.size()));
    z.resize(size);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", "");
    return out;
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
    png_chunk(empty_first, "IDAT", "");
    empty_first += good.substr(idat);
    auto decoded = ip::decode(empty_first, "empty.png");
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->width, 4u);
}

}  // namespace
