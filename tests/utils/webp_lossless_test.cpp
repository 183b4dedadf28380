// The walk over a lossless WebP's stream that counts what the WebP library makes room for
// before its first pixel: it reads every stream the library's own encoder writes to its end,
// counts the groups of prefix codes a stream declares, and refuses damaged streams with what is
// wrong; a picture whose groups' tables pass the bound of one decode is refused as too large.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include <webp/decode.h>

#include "fakes/peak_memory.hpp"
#include "fakes/picture_bytes.hpp"
#include "utils/image_preview.hpp"
#include "utils/webp_lossless.hpp"

namespace {

namespace pb = picture_bytes;
namespace ip = utils::image_preview;
namespace wl = utils::webp_lossless;

constexpr std::uint64_t kNoBound = ~std::uint64_t{0};

// Pixels without a pattern, a picture of a few colours, and a gradient with noise and
// transparency, the kinds of content that bring the encoder's transforms, colour cache and
// groups of codes.
std::vector<std::uint8_t> webp_pixels(std::uint32_t w, std::uint32_t h, int kind) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const std::uint8_t noise = static_cast<std::uint8_t>(seed >> 16);
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
            if (kind == 0) {
                p[0] = noise, p[1] = static_cast<std::uint8_t>(noise * 3), p[2] = static_cast<std::uint8_t>(noise ^ x), p[3] = 255;
            } else if (kind == 1) {
                const std::uint8_t c = static_cast<std::uint8_t>(((x / 7) + (y / 5)) % 4 * 60);
                p[0] = c, p[1] = static_cast<std::uint8_t>(255 - c), p[2] = c, p[3] = 255;
            } else {
                p[0] = static_cast<std::uint8_t>(x + (noise & 7)), p[1] = static_cast<std::uint8_t>(y * 2);
                p[2] = static_cast<std::uint8_t>((x * y) >> 4), p[3] = static_cast<std::uint8_t>(x < w / 2 ? 255 : noise);
            }
        }
    return px;
}

// Every stream the library's encoder writes, at a low and a high effort, is read to its end:
// transforms, colour caches and groups of codes among them, and the lossless transparency of
// a lossy picture; each then previews.
TEST(WebpLossless, TheEncodersStreamsAreReadToTheirEnd) {
    std::uint32_t most_groups = 0;
    int most_cache = 0;
    std::uint64_t most_images = 0;
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{1, 1}, {257, 33}, {300, 200}};
    for (const auto& [w, h] : sizes)
        for (int kind = 0; kind < 3; ++kind)
            for (const int method : {0, 4}) {
                const std::string name = std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(kind) +
                                         " method " + std::to_string(method);
                SCOPED_TRACE(name);
                const auto px = webp_pixels(w, h, kind);
                for (const bool lossless : {true, false}) {
                    const std::string webp = pb::webp_encoded(px, w, h, lossless, method, lossless ? 100.0f : 75.0f);
                    ASSERT_FALSE(webp.empty());
                    auto cost = wl::file_cost(webp, kNoBound);
                    ASSERT_TRUE(cost) << cost.error();
                    if (!lossless && (kind != 2 || w == 1)) continue;  // no transparency stream
                    EXPECT_TRUE(cost->codes_read);
                    EXPECT_GE(cost->groups, 1u);
                    EXPECT_LT(cost->groups, 1000u);
                    most_groups = std::max(most_groups, cost->groups);
                    most_cache = std::max(most_cache, cost->cache_bits);
                    most_images = std::max(most_images, cost->image_bytes);
                    auto preview = ip::make_preview(webp, name, 64, 64, 75);
                    ASSERT_TRUE(preview) << preview.error().message();
                }
            }
    EXPECT_GT(most_groups, 1u);
    EXPECT_GT(most_cache, 0);
    EXPECT_GT(most_images, 0u);
}

// The groups a stream declares are its prefix picture's largest entry and one; past the bound,
// their codes are left unread.
TEST(WebpLossless, TheGroupsAreThePrefixPicturesLargestEntryAndOne) {
    for (const std::uint32_t groups : {1u, 7u, 300u, 65536u}) {
        SCOPED_TRACE(groups);
        const std::string webp = pb::webp_lossless_groups(1024, 1024, groups, 2);
        auto cost = wl::file_cost(webp, kNoBound);
        ASSERT_TRUE(cost) << cost.error();
        EXPECT_EQ(cost->groups, groups);
        EXPECT_TRUE(cost->codes_read);
        EXPECT_EQ(cost->table_bytes, std::uint64_t{groups} * (4 * 2954 + 568));
        EXPECT_EQ(cost->image_bytes, 256u * 256 * 4);
        // The library reads the stream as the walk does.
        if (groups <= 300) {
            int w = 0, h = 0;
            std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size(), &w, &h);
            EXPECT_NE(px, nullptr);
            WebPFree(px);
        }
        const std::string alpha_webp = pb::webp_alpha_groups(64, 64, std::min(groups, 256u), 2);
        auto alpha = wl::file_cost(alpha_webp, kNoBound);
        ASSERT_TRUE(alpha) << alpha.error();
        EXPECT_EQ(alpha->groups, std::min(groups, 256u));
        int w = 0, h = 0;
        std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(alpha_webp.data()), alpha_webp.size(), &w, &h);
        EXPECT_NE(px, nullptr);
        WebPFree(px);
    }
    auto bounded = wl::file_cost(pb::webp_lossless_groups(1024, 1024, 65536, 2), 192u << 20);
    ASSERT_TRUE(bounded) << bounded.error();
    EXPECT_EQ(bounded->groups, 65536u);
    EXPECT_FALSE(bounded->codes_read);
}

// The library reads a lossless picture's stream on to the end of the file, whatever its chunk's
// size says; so does the walk.
TEST(WebpLossless, AStreamIsReadToTheFilesEndWhateverItsChunkSays) {
    std::string webp = pb::webp_encoded(webp_pixels(40, 30, 0), 40, 30, true, 4, 100.0f);
    ASSERT_EQ(webp.substr(12, 4), "VP8L");
    webp.replace(16, 4, std::string("\x01\0\0\0", 4));
    int w = 0, h = 0;
    std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size(), &w, &h);
    ASSERT_NE(px, nullptr);
    WebPFree(px);
    auto cost = wl::file_cost(webp, kNoBound);
    ASSERT_TRUE(cost) << cost.error();
    EXPECT_TRUE(cost->codes_read);
}

// A normal prefix code whose symbols `a` and `b` take one bit each.
void two_symbol_code(pb::detail::LsbBits& b, std::uint32_t size, std::uint32_t first, std::uint32_t second) {
    b.put(0, 1);
    b.put(0, 4);                                       // four code length codes: 17, 18, 0, 1
    for (const int l : {0, 0, 1, 1}) b.put(static_cast<std::uint32_t>(l), 3);  // lengths 0 and 1: a bit each
    b.put(0, 1);
    for (std::uint32_t s = 0; s < size; ++s) b.code(s == first || s == second ? 1 : 0, 1);
}

std::string stream_file(const std::function<void(pb::detail::LsbBits&)>& body) {
    pb::detail::LsbBits b;
    pb::detail::vp8l_header(b, 16, 16);
    body(b);
    return pb::detail::webp_lossless_file(b.take());
}

TEST(WebpLossless, DamagedStreamsAreRefusedWithWhatIsWrong) {
    struct Case {
        const char* name;
        std::string webp;
        const char* refusal;
    };
    // A prefix picture (4x4 entries for 16x16 pixels at 2 bits) whose first code is a copy.
    const auto copy_first = [](std::uint32_t length_symbol, std::uint32_t distance_symbol) {
        return stream_file([=](pb::detail::LsbBits& b) {
            b.put(0b100, 3);  // no transform, no cache, meta codes
            b.put(0, 3);
            b.put(0, 1);
            two_symbol_code(b, 280, 0, 256 + length_symbol);
            for (int k = 0; k < 3; ++k) pb::detail::vp8l_one_symbol(b, 0);
            pb::detail::vp8l_one_symbol(b, distance_symbol);
            b.code(1, 1);            // the copy
            b.put(0x3ffff, 18);      // the extra bits, all ones
            b.put(0x3ffff, 18);
        });
    };
    const std::vector<Case> cases = {
        {"the header alone", stream_file([](pb::detail::LsbBits&) {}), "a lossless WebP's data ends before its pictures do"},
        {"a transform named twice", stream_file([](pb::detail::LsbBits& b) { b.put(0b10'1'10'1, 6); }),
         "a lossless WebP names its transform 2 twice"},
        {"a colour cache of 12 bits", stream_file([](pb::detail::LsbBits& b) { b.put(0b1100'1'0, 6); }),
         "a lossless WebP's colour cache is of 12 bits"},
        {"a code of two lengths of two bits",
         stream_file([](pb::detail::LsbBits& b) {
             b.put(0b000, 3);
             b.put(0, 1);
             b.put(0, 4);
             for (const int l : {0, 0, 2, 2}) b.put(static_cast<std::uint32_t>(l), 3);
         }),
         "a lossless WebP has a prefix code that is not whole"},
        {"a copy from before the first pixel", copy_first(0, 39), "a lossless WebP copies pixels from before its first one"},
        {"a copy past the last pixel", copy_first(23, 0), "a lossless WebP copies pixels past its last one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cost = wl::file_cost(c.webp, kNoBound);
        ASSERT_FALSE(cost);
        EXPECT_EQ(cost.error(), c.refusal);
        auto preview = ip::make_preview(c.webp, "damaged.webp", 64, 64, 75);
        EXPECT_FALSE(preview);
    }
}

// Lossless pictures of 65,536 groups, 295 KB of 1024x1024 and 3.3 MB of 5000x5000 (and a lossy
// picture whose transparency has as many): the library would make room for some 800 MB of
// tables; each is refused as too large from its stream, alone or four at once, as a preview and
// as a pack's icon.
TEST(WebpLossless, PicturesOfManyGroupsAreRefusedBeforeTheirTables) {
    struct Case {
        const char* name;
        std::string webp;
        const char* size;
    };
    const std::vector<Case> cases = {
        {"1024x1024", pb::webp_lossless_groups(1024, 1024, 65536, 2), "(1024x1024 pixels would take"},
        {"5000x5000", pb::webp_lossless_groups(5000, 5000, 65536, 2), "(5000x5000 pixels would take"},
        {"transparency of 1024x1024", pb::webp_alpha_groups(1024, 1024, 65536, 2), "(1024x1024 pixels would take"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const peak_memory::Growth growth;
        const peak_memory::ThreadCpu cpu(RUSAGE_SELF);
        std::vector<std::future<Result<ip::Preview>>> previews;
        for (int i = 0; i < 4; ++i)
            previews.push_back(std::async(std::launch::async, [&] { return ip::make_preview(c.webp, "groups.webp", 200, 200, 75); }));
        for (auto& p : previews) {
            auto preview = p.get();
            ASSERT_FALSE(preview);
            EXPECT_NE(preview.error().message().find("Picture is too large to preview " + std::string(c.size)), std::string::npos)
                << preview.error().message();
        }
        auto icon = ip::check_picture(c.webp, "groups.webp");
        ASSERT_FALSE(icon);
        EXPECT_NE(icon.error().message().find("Picture is too large to preview"), std::string::npos);
        EXPECT_LT(growth.kib(), 256 * 1024);
        EXPECT_LT(cpu.seconds(), 4 * 2.0);
    }
    EXPECT_LT(cases[0].webp.size(), 300u * 1000);
    EXPECT_LT(cases[1].webp.size(), 3400u * 1000);
}

}  // namespace
