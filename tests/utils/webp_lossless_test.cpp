// The walk over a lossless WebP's stream that counts what the WebP library makes room for
// before its first pixel: it reads every stream the library's own encoder writes to its end,
// counts the groups of prefix codes a stream declares, and refuses damaged streams with what is
// wrong; a picture whose groups' tables pass the bound of one decode is refused as too large.
// It finds the stream in the file's chunks as the library does, and counts no less than the
// library really holds.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// The cost of the lossless stream of a file, read as the library reads it, under the launcher's
// pixel limit.
std::expected<wl::Cost, std::string> stream_of(std::string_view webp, std::uint64_t bound = kNoBound) {
    auto cost = wl::file_cost(webp, ip::kMaxSourcePixels, bound);
    if (!cost) return std::unexpected(cost.error());
    return cost->stream;
}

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
                    auto cost = stream_of(webp);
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
        auto cost = stream_of(webp);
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
        auto alpha = stream_of(alpha_webp);
        ASSERT_TRUE(alpha) << alpha.error();
        EXPECT_EQ(alpha->groups, std::min(groups, 256u));
        int w = 0, h = 0;
        std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(alpha_webp.data()), alpha_webp.size(), &w, &h);
        EXPECT_NE(px, nullptr);
        WebPFree(px);
    }
    auto bounded = stream_of(pb::webp_lossless_groups(1024, 1024, 65536, 2), 192u << 20);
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
    auto cost = stream_of(webp);
    ASSERT_TRUE(cost) << cost.error();
    EXPECT_TRUE(cost->codes_read);
}

// What the library does with a file, in a child process of its own: whether it decodes the
// file whole (into rows of the caller's, as a preview does), the canvas it reports, and the most
// it held meanwhile: the growth of the child's peak memory, with every byte the library is given
// made resident at once (the C library fills what it hands out) and what the child had freed
// given back first. The library's code is run on small pictures before, so its pages are no part
// of the figure.
struct LibraryDecode {
    bool decoded = false;
    int width = 0;
    int height = 0;
    long kib = 0;
};

LibraryDecode library_decode(const std::string& webp) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        for (const bool lossless : {true, false}) {
            const std::string warm = pb::webp_encoded(webp_pixels(40, 30, 2), 40, 30, lossless, 4, 75.0f);
            int w = 0, h = 0;
            WebPFree(WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(warm.data()), warm.size(), &w, &h));
        }
        LibraryDecode r;
        const auto* data = reinterpret_cast<const std::uint8_t*>(webp.data());
        WebPDecoderConfig config;
        if (WebPInitDecoderConfig(&config) && WebPGetFeatures(data, webp.size(), &config.input) == VP8_STATUS_OK) {
            r.width = config.input.width;
            r.height = config.input.height;
            const std::uint64_t pixels = std::uint64_t(r.width) * std::uint64_t(r.height);
            if (pixels <= ip::kMaxSourcePixels) {
                std::vector<std::uint8_t> rows(pixels * 4, 1);
                config.output.colorspace = MODE_RGBA;
                config.output.is_external_memory = 1;
                config.output.u.RGBA.rgba = rows.data();
                config.output.u.RGBA.stride = r.width * 4;
                config.output.u.RGBA.size = rows.size();
                ::malloc_trim(0);
                ::mallopt(M_PERTURB, 0x5a);
                const peak_memory::Growth growth;
                r.decoded = WebPDecode(data, webp.size(), &config) == VP8_STATUS_OK;
                r.kib = growth.kib();
            }
        }
        (void)!::write(fds[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(fds[1]);
    LibraryDecode r;
    if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = LibraryDecode{};
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

// Layouts of a WebP's chunks, each read by the walk as the library reads it: the canvas of the
// first extended header, the last transparency before the picture, a bare stream after "WEBP";
// nothing it does not read (a transparency after the picture, or beside a lossless one). A
// layout the library refuses is refused. Beside each, what the library really does with the
// file: wherever it decodes, the walk reads the same size and the same stream, and whatever it
// holds is within the walk's count (in the launcher's bound of one decode, where the codes of
// 65,536 groups are left unread and the count is of their tables alone).
TEST(WebpLossless, EachLayoutOfChunksIsReadAsTheLibraryReadsIt) {
    namespace d = pb::detail;
    const std::uint32_t g = 4096;  // groups of a 256x256 picture's prefix picture at 2 bits, all named
    std::string vp8l_one_byte = pb::webp_lossless_groups(256, 256, 7, 2);
    vp8l_one_byte.replace(16, 4, std::string("\x01\0\0\0", 4));
    std::string riff_short = pb::webp_lossless_groups(256, 256, 7, 2);
    riff_short.replace(4, 4, std::string("\x10\0\0\0", 4));
    struct Case {
        const char* name;
        std::string webp;
        std::uint32_t groups;  // read by the walk
        const char* refusal;   // the walk's, for a file the library refuses
    };
    const std::vector<Case> cases = {
        {"a lossless picture", pb::webp_lossless_groups(256, 256, g, 2), g, nullptr},
        {"a lossless picture whose chunk says one byte: read to the file's end", vp8l_one_byte, 7, nullptr},
        {"a lossy picture and its transparency", pb::webp_alpha_groups(256, 256, g, 2), g, nullptr},
        {"an encoder's lossy picture and its transparency of a gradient",
         pb::webp_encoded(pb::gradient(1000, 700, 4), 1000, 700, false, 4, 75.0f), 1, nullptr},
        {"an encoder's lossy picture and its transparency of noise",
         pb::webp_encoded(webp_pixels(1000, 700, 2), 1000, 700, false, 4, 75.0f), 2, nullptr},
        {"two transparencies, of 1 group then of 4096: the last", pb::webp_two_alphas(256, 256, g), g, nullptr},
        {"two transparencies, of 4096 groups then of 1: the last", pb::webp_two_alphas(256, 256, 1, g), 1, nullptr},
        {"two transparencies of 1024x1024, of 1 group then of 65,536", pb::webp_two_alphas(1024, 1024, 65536), 65536, nullptr},
        {"a transparency after the picture: not read",
         d::webp_file(d::vp8x_chunk(256, 256) + d::vp8_chunk(256, 256) + d::alph_groups(256, 256, g, 2)), 0, nullptr},
        {"a transparency beside a lossless picture: not read",
         d::webp_file(d::vp8x_chunk(256, 256) + d::riff_chunk("XMP ", "<x/>") + d::alph_groups(256, 256, g, 2) +
                      d::riff_chunk("VP8L", d::vp8l_groups_stream(256, 256, 7, 2))),
         7, nullptr},
        {"two extended headers, 256x256 then 1x1: the first", pb::webp_two_canvases(256, 256, g), g, nullptr},
        {"a second extended header after the transparency, of side 16,777,216", pb::webp_late_canvas(64, 64, 1u << 24), 1,
         nullptr},
        {"a bare lossless stream after \"WEBP\"", pb::webp_bare_stream(256, 256, g), g, nullptr},
        {"a transparency of seven bytes, read on in zeros as the library reads a short stream",
         d::webp_file(d::vp8x_chunk(64, 64) + d::riff_chunk("ALPH", std::string("\x01\x81\x88\x88\x40\x44\x44\x0b", 8)) +
                      d::vp8_chunk(64, 64)),
         1, nullptr},
        {"a bare lossy picture after \"WEBP\"", d::webp_file(d::vp8_chunk(64, 64).substr(8)), 0, nullptr},
        {"a transparency without an extended header",
         d::webp_file(d::alph_groups(256, 256, g, 2) + d::vp8_chunk(256, 256)), 0,
         "a WebP whose lossy picture's header is damaged"},
        {"a lossy picture's chunk of no bytes", d::webp_file(d::riff_chunk("VP8 ", "")), 0,
         "a WebP whose lossy picture's header is damaged"},
        {"a canvas of another size than the picture",
         d::webp_file(d::vp8x_chunk(512, 512) + d::alph_groups(256, 256, g, 2) + d::vp8_chunk(256, 256)), 0,
         "a WebP whose picture of 256x256 is not the size of its canvas of 512x512"},
        {"an extended header and a transparency, no picture",
         d::webp_file(d::vp8x_chunk(256, 256) + d::alph_groups(256, 256, g, 2)), 0, "a WebP whose chunks run past its data"},
        {"a RIFF size short of the picture", riff_short, 0, "a WebP whose picture runs past its RIFF size"},
        {"an animation", d::webp_file(d::vp8x_chunk(256, 256, 0x12) + d::vp8_chunk(256, 256)), 0, "an animated WebP"},
    };
    std::printf("%-70s %-18s %10s | %-10s %6s %10s\n", "layout", "library", "held", "walk", "groups", "counted");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LibraryDecode library = library_decode(c.webp);
        const auto walk = wl::file_cost(c.webp, ip::kMaxSourcePixels, ip::kMaxDecodeBytes);
        std::printf("%-70s %-18s %7.1f MiB | %-10s %6u %6.1f MiB\n", c.name,
                    library.decoded ? (std::to_string(library.width) + "x" + std::to_string(library.height)).c_str()
                                    : "refused",
                    static_cast<double>(library.kib) / 1024, walk ? "read" : "refused", walk ? walk->stream.groups : 0,
                    walk ? static_cast<double>(walk->decoder_bytes) / (1 << 20) : 0.0);
        if (c.refusal) {
            EXPECT_FALSE(library.decoded);
            ASSERT_FALSE(walk);
            EXPECT_EQ(walk.error(), c.refusal);
            continue;
        }
        EXPECT_TRUE(library.decoded);
        ASSERT_TRUE(walk) << walk.error();
        EXPECT_EQ(walk->stream.groups, c.groups);
        EXPECT_EQ(walk->container.width, static_cast<std::uint32_t>(library.width));
        EXPECT_EQ(walk->container.height, static_cast<std::uint32_t>(library.height));
        EXPECT_LE(static_cast<std::uint64_t>(library.kib) * 1024, walk->decoder_bytes);
    }
    // The readings the library does not make find one group: the first transparency, the last
    // extended header's canvas.
    const auto first_alpha = wl::read_container(d::webp_file(d::vp8x_chunk(256, 256) + d::alph_groups(256, 256, 1, 2) +
                                                             d::vp8_chunk(256, 256)));
    ASSERT_TRUE(first_alpha);
    EXPECT_EQ(wl::stream_cost(first_alpha->stream, 256, 256, kNoBound)->groups, 1u);
    const auto canvases = wl::read_container(pb::webp_two_canvases(256, 256, g));
    ASSERT_TRUE(canvases);
    const auto at_1x1 = wl::stream_cost(canvases->stream, 1, 1, kNoBound);
    ASSERT_TRUE(at_1x1) << at_1x1.error();
    EXPECT_EQ(at_1x1->groups, 1u);
    EXPECT_TRUE(at_1x1->codes_read);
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
        // Six bytes: the library reads zeros after them up to 64 bits, whose code is no code.
        {"the header alone", stream_file([](pb::detail::LsbBits&) {}), "a lossless WebP has a prefix code that is not whole"},
        {"a stream that ends within its codes",
         stream_file([](pb::detail::LsbBits& b) {
             b.put(0b100, 3);  // no transform, no cache, meta codes
             b.put(0, 3);
             b.put(0, 1);
             pb::detail::vp8l_bytes_code(b, 280);
         }),
         "a lossless WebP's data ends before its pictures do"},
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
        auto cost = stream_of(c.webp);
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
