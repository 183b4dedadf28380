// Picture previews: every pixel layout to an exact size, JPEG kept as JPEG by content,
// transparency kept, pictures too large refused from their header, and what a decode takes
// (memory and processor time) bounded whatever the file.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>

#include "fakes/peak_memory.hpp"
#include "fakes/picture_bytes.hpp"
#include "fakes/png_bytes.hpp"
#include "test_paths.hpp"
#include "utils/image_preview.hpp"

namespace {

namespace ip = utils::image_preview;
namespace pb = picture_bytes;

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

// Files a pack can put among the screenshots, each a few bytes that declare a large picture or
// a few hundred kilobytes that unpack to one: refused before their memory is taken, or
// previewed, within 256 MiB and two seconds of processor time each.
TEST(ImagePreview, PicturesThatDeclareMoreThanAPreviewTakesAreRefusedBeforeTheirMemory) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* refusal;
    };
    const std::string other = "not a picture this launcher shows (PNG, JPEG, GIF or WebP)";
    const std::vector<Case> cases = {
        {"Radiance HDR 8000x8000", pb::hdr_header(8000, 8000), "a Radiance HDR picture, not a picture this launcher shows"},
        {"Photoshop 8000x8000", pb::psd_header(8000, 8000), "a Photoshop document, not a picture this launcher shows"},
        {"TGA 8000x8000", pb::tga_header(8000, 8000), "not a picture this launcher shows (PNG, JPEG, GIF or WebP)"},
        {"BMP 8000x8000", pb::bmp_header(8000, 8000), "a BMP picture, not a picture this launcher shows"},
        {"progressive JPEG header 8000x8000", pb::progressive_jpeg_header(8000, 8000),
         "Picture is too large to preview (8000x8000 pixels would take"},
        {"lossless WebP 8000x8000", pb::webp_lossless_flat(8000, 8000),
         "Picture is too large to preview (8000x8000 pixels would take"},
        {"16-bit interlaced PNG 8000x8000", pb::png_of_zeros(8000, 8000, 16, 6, 1),
         "Picture is too large to preview (8000x8000 pixels unpack to 489 MiB, at most 160 MiB)"},
        {"16-bit PNG 8000x8000", pb::png_of_zeros(8000, 8000, 16, 6, 0), "pixels unpack to 489 MiB"},
        {"JPEG of 10000 empty scans", pb::jpeg_of_empty_scans(2048, 2048, 10000), "a JPEG of more than 100 scans"},
        {"gray JPEG 8000x8000 of 64 empty scans", pb::jpeg_of_empty_scans(8000, 8000, 64),
         "scans decode more than 16 million blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 600u * 1024);
        const peak_memory::Growth growth;
        const peak_memory::ThreadCpu cpu(RUSAGE_SELF);  // the preview is made on a worker
        auto preview = ip::make_preview(c.bytes, "shot.png", 480, 270, 75);
        EXPECT_LT(cpu.seconds(), 2.0);
        EXPECT_LT(growth.kib(), 256 * 1024);
        ASSERT_FALSE(preview);
        EXPECT_NE(preview.error().message().find(c.refusal), std::string::npos) << preview.error().message();
        // A whole decode (a face, an icon) and the check of a pack's icon refuse it alike.
        EXPECT_FALSE(ip::decode(c.bytes, "icon.png"));
        EXPECT_FALSE(ip::check_picture(c.bytes, "icon.png"));
        EXPECT_LT(growth.kib(), 256 * 1024);
    }
    // What the GIF canvases and the lossless WebP decode to, once their size is one a preview
    // takes; a GIF's canvas costs a byte a pixel, so the largest one passes, within the same time.
    for (const auto& [name, bytes, w] : {std::tuple{"GIF canvas", pb::gif_canvas(3840, 2160), 3840u},
                                         std::tuple{"GIF canvas 8000x8000", pb::gif_canvas(8000, 8000), 8000u},
                                         std::tuple{"lossless WebP", pb::webp_lossless_flat(3840, 2160), 3840u}}) {
        SCOPED_TRACE(name);
        const peak_memory::Growth growth;
        const peak_memory::ThreadCpu cpu(RUSAGE_SELF);  // the preview is made on a worker
        auto preview = ip::make_preview(bytes, "shot.png", 480, 270, 75);
        ASSERT_TRUE(preview) << preview.error().message();
        EXPECT_EQ(preview->original_width, w);
        EXPECT_LT(cpu.seconds(), 2.0);
        EXPECT_LT(growth.kib(), 256 * 1024);
    }
}

// WebPs whose chunks the WebP library reads otherwise than by rules of another's: two
// transparencies, of one group then of 65,536 groups of prefix codes; two extended headers, of
// 1024x1024 then of 1x1; a lossless stream of 65,536 groups right after "WEBP" without a chunk's
// header (the library decodes each with its 65,536 groups, some 780 MB of tables); a second
// extended header of side 16,777,216 after a transparency whose predictor takes no bit. Each is
// refused as too large or previewed within two seconds of processor time and 256 MiB, as a
// preview and as a pack's icon, and four at once within 512 MiB.
TEST(ImagePreview, WebpsWhoseChunksAreReadOtherwiseAnswerWithinTheBounds) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* refusal;  // none: previewed
    };
    const char* too_large = "Picture is too large to preview (1024x1024 pixels would take";
    const std::vector<Case> cases = {
        {"two transparencies", pb::webp_two_alphas(1024, 1024, 65536), too_large},
        {"two extended headers", pb::webp_two_canvases(1024, 1024, 65536), too_large},
        {"a bare lossless stream", pb::webp_bare_stream(1024, 1024, 65536), too_large},
        {"a second extended header after the transparency", pb::webp_late_canvas(64, 64, 1u << 24), nullptr},
    };
    const auto check = [](const Case& c, const Result<ip::Preview>& preview) {
        if (!c.refusal) {
            ASSERT_TRUE(preview) << preview.error().message();
            EXPECT_EQ(preview->original_width, 64u);
            return;
        }
        ASSERT_FALSE(preview);
        EXPECT_NE(preview.error().message().find(c.refusal), std::string::npos) << preview.error().message();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 400u * 1000);
        {
            const peak_memory::Growth growth;
            const peak_memory::ThreadCpu cpu(RUSAGE_SELF);  // the preview is made on a worker
            check(c, ip::make_preview(c.bytes, "shot.webp", 480, 270, 75));
            EXPECT_LT(cpu.seconds(), 2.0);
            EXPECT_LT(growth.kib(), 256 * 1024);
        }
        {
            const peak_memory::Growth growth;
            const peak_memory::ThreadCpu cpu(RUSAGE_SELF);
            auto icon = ip::check_picture(c.bytes, "icon.webp");
            EXPECT_EQ(icon.has_value(), c.refusal == nullptr);
            if (c.refusal && !icon) {
                EXPECT_NE(icon.error().message().find(c.refusal), std::string::npos) << icon.error().message();
            }
            EXPECT_LT(cpu.seconds(), 2.0);
            EXPECT_LT(growth.kib(), 256 * 1024);
        }
        {
            const peak_memory::Growth growth;
            const peak_memory::ThreadCpu cpu(RUSAGE_SELF);
            std::vector<std::future<Result<ip::Preview>>> previews;
            for (int i = 0; i < 4; ++i)
                previews.push_back(std::async(std::launch::async, [&] { return ip::make_preview(c.bytes, "shot.webp", 480, 270, 75); }));
            for (auto& p : previews) check(c, p.get());
            EXPECT_LT(cpu.seconds(), 4 * 2.0);
            EXPECT_LT(growth.kib(), 512 * 1024);
        }
    }
}

// While four files of a second extended header of side 16,777,216 (whose transparency a walk
// over that canvas would step over for hours) are on the preview workers, a 64x64 PNG answers
// within a second.
TEST(ImagePreview, APngAnswersWhileLateCanvasesAreOnTheWorkers) {
    const std::string late = pb::webp_late_canvas(64, 64, 1u << 24);
    const auto px = pb::gradient(64, 64, 4);
    const std::string png = *ip::encode_png({64, 64, 4, ip::Layout::Rgba8, std::string(px.begin(), px.end())});
    std::vector<std::future<Result<ip::Preview>>> held;
    for (std::size_t i = 0; i < ip::kPreviewsAtOnce; ++i)
        held.push_back(std::async(std::launch::async, [&] { return ip::make_preview(late, "late.webp", 480, 270, 75); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    auto preview = ip::make_preview(png, "small.png", 32, 32, 75);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_LT(seconds, 1.0);
    for (auto& h : held) EXPECT_TRUE(h.get());
}

// The pictures players have: small icons in each format, a full HD and an 8K screenshot as PNG,
// a 4K photo as JPEG (baseline and progressive, decoded at a reduced size): each previews, with
// its colours.
TEST(ImagePreview, ThePicturesPlayersHaveStillPreview) {
    std::vector<std::uint8_t> rgb4k(std::size_t{3840} * 2160 * 3);
    for (std::size_t i = 0; i < rgb4k.size(); i += 3) rgb4k[i] = 40, rgb4k[i + 1] = 160, rgb4k[i + 2] = 220;
    const auto png = [](std::uint32_t w, std::uint32_t h, int channels) {
        const auto px = pb::gradient(w, h, channels);
        return *ip::encode_png({w, h, channels, channels == 4 ? ip::Layout::Rgba8 : ip::Layout::Rgb8,
                                std::string(px.begin(), px.end())});
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t w, h;
        std::array<int, 3> colour;  // of the preview's middle pixel, -1 for any
    };
    const std::vector<Case> cases = {
        {"64x64 PNG", png(64, 64, 4), 64, 64, {-1, -1, -1}},
        {"64x64 JPEG", pb::jpeg_gradient(64, 64, false), 64, 64, {-1, -1, -1}},
        {"64x64 WebP", pb::webp_gradient(64, 64, 3, false), 64, 64, {-1, -1, -1}},
        {"64x64 GIF", pb::gif_file(64, 64, std::string("\xc8\x10\x20\0\0\0", 6), 0,
                                   {{0, 0, 64, 64, std::vector<std::uint8_t>(64 * 64, 0), {}, false, -1}}),
         64, 64, {200, 16, 32}},
        {"64x64 lossless WebP with alpha", pb::webp_gradient(64, 64, 4, true), 64, 64, {-1, -1, -1}},
        {"1920x1080 PNG", png(1920, 1080, 3), 1920, 1080, {-1, -1, -1}},
        {"3840x2160 JPEG", pb::jpeg_of(rgb4k, 3840, 2160, false), 3840, 2160, {40, 160, 220}},
        {"3840x2160 progressive JPEG", pb::jpeg_of(rgb4k, 3840, 2160, true), 3840, 2160, {40, 160, 220}},
        {"7680x4320 RGBA PNG", pb::png_of_zeros(7680, 4320, 8, 6, 0), 7680, 4320, {0, 0, 0}},
        {"7680x4320 palette PNG", pb::png_of_zeros(7680, 4320, 8, 3, 0, std::string("\xc8\x10\x20", 3)), 7680, 4320,
         {200, 16, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const peak_memory::Growth growth;
        const peak_memory::ThreadCpu cpu(RUSAGE_SELF);  // the preview is made on a worker
        auto preview = ip::make_preview(c.bytes, "shot", 480, 270, 75);
        EXPECT_LT(cpu.seconds(), 2.0);
        EXPECT_LT(growth.kib(), 64 * 1024);
        ASSERT_TRUE(preview) << preview.error().message();
        EXPECT_EQ(preview->original_width, c.w);
        EXPECT_EQ(preview->original_height, c.h);
        auto back = ip::decode(preview->encoded, "preview");
        ASSERT_TRUE(back) << back.error().message();
        ASSERT_EQ(back->width, 480u);
        ASSERT_EQ(back->height, 270u);
        const char* middle = &back->pixels[(std::size_t{135} * 480 + 240) * back->channels];
        for (int k = 0; k < 3; ++k) {
            if (c.colour[k] >= 0) {
                EXPECT_NEAR(static_cast<unsigned char>(middle[k]), c.colour[k], 4) << k;
            }
        }
    }
}

// Among the largest pictures that pass the bounds, a 48 KB interlaced palette PNG of 7000x7000
// (its whole picture held until the last of its seven passes) and a lossless WebP of 6800x6800
// (decoded whole): each previews within two seconds of processor time and one decode's memory.
TEST(ImagePreview, TheLargestPicturesThatPassPreviewWithinTwoSeconds) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"interlaced palette PNG 7000x7000", pb::png_of_zeros(7000, 7000, 8, 3, 1, std::string("\xc8\x10\x20", 3))},
        {"lossless WebP 6800x6800", pb::webp_lossless_flat(6800, 6800)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_LT(bytes.size(), 64u * 1024);
        const peak_memory::Growth growth;
        const peak_memory::ThreadCpu cpu(RUSAGE_SELF);
        auto preview = ip::make_preview(bytes, "shot", 200, 200, 75);
        ASSERT_TRUE(preview) << preview.error().message();
        EXPECT_LT(cpu.seconds(), 2.0);
        EXPECT_LT(growth.kib(), static_cast<long>((ip::kMaxDecodeBytes >> 10) + 32 * 1024));
    }
}

// Previews that each need over a quarter of the shared budget: four asked at once are made,
// a few at a time, within 512 MiB together.
TEST(ImagePreview, PreviewsMadeAtOnceShareOneBudget) {
    // A progressive gray JPEG holds a block's coefficients for every 8x8 pixels: 7000x7000
    // takes some 98 MiB until its last scan.
    const std::string jpeg = pb::jpeg_of_empty_scans(7000, 7000, 6);
    const peak_memory::Growth growth;
    std::vector<std::future<Result<ip::Preview>>> previews;
    for (int i = 0; i < 4; ++i)
        previews.push_back(std::async(std::launch::async, [&] { return ip::make_preview(jpeg, "big.jpg", 480, 270, 75); }));
    for (auto& p : previews) {
        auto preview = p.get();
        ASSERT_TRUE(preview) << preview.error().message();
        EXPECT_EQ(preview->original_width, 7000u);
    }
    EXPECT_LT(growth.kib(), 512 * 1024);
    EXPECT_LE(static_cast<std::uint64_t>(growth.kib()) * 1024, ip::kDecodeBudget + 64 * 1024 * 1024);
}

// Previews are made kPreviewsAtOnce at a time: while every worker is busy, a preview waits; it
// is made as soon as one is free.
TEST(ImagePreview, PreviewsRunAFewAtATime) {
    const std::string png = *ip::encode_png(solid_image(40, 30, 3, 9));
    std::vector<std::promise<void>> gates(ip::kPreviewsAtOnce);
    std::atomic<std::size_t> busy = 0;
    std::vector<std::future<void>> held;
    for (auto& gate : gates)
        held.push_back(std::async(std::launch::async, [&busy, go = gate.get_future()] {
            ip::on_preview_worker([&] {
                ++busy;
                go.wait();
            });
        }));
    for (int i = 0; i < 3000 && busy < ip::kPreviewsAtOnce; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(busy, ip::kPreviewsAtOnce);
    auto waiting = std::async(std::launch::async, [&] { return ip::make_preview(png, "wait.png", 20, 20, 75); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    gates.back().set_value();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    for (std::size_t i = 0; i + 1 < gates.size(); ++i) gates[i].set_value();
    for (auto& h : held) h.get();
}

}  // namespace
