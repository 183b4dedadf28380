#include "utils/image_preview.hpp"

#include <algorithm>
#include <cmath>
#include <expected>
#include <numbers>
#include <optional>
#include <utility>
#include <functional>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <webp/decode.h>
#include <zlib.h>

#include "error/try.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wconversion"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace utils::image_preview {

namespace {

// A PNG as the decoder will read it: the header's fields, the compressed picture data (the
// payloads of its data chunks, in order) and the bytes with empty data chunks left out (the
// decoder copies an empty first data chunk from a null buffer).
struct PngParts {
    std::string bytes;
    std::vector<std::string_view> data;  // views into the caller's bytes
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    unsigned depth = 0;
    unsigned colour = 0;
    unsigned interlace = 0;
    bool raw_deflate = false;  // an Apple "CgBI" file: deflate data without the zlib wrapper
};

// The chunks of a PNG checked before the decoder sees them: the decoder grows its buffer to a
// chunk's declared length before it reads it (a file of a few bytes could ask for a gigabyte),
// so a chunk that runs past the data refuses the file; so does a first chunk (after any
// "CgBI") that is not a whole header, which the decoder refuses as well.
std::expected<PngParts, std::string_view> png_parts(std::string_view b) {
    constexpr std::string_view kPastTheEnd = "a PNG chunk runs past the end of the data";
    constexpr std::string_view kNoHeader = "the PNG does not begin with its header";
    auto be32 = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    PngParts png;
    png.bytes.append(b.substr(0, 8));
    bool header = false;
    std::size_t at = 8;
    while (at + 8 <= b.size()) {
        const std::uint64_t length = be32(at);
        if (length > b.size() - at - 8 || b.size() - at - 8 - length < 4) return std::unexpected(kPastTheEnd);
        const std::string_view type = b.substr(at + 4, 4);
        const std::string_view body = b.substr(at + 8, static_cast<std::size_t>(length));
        const std::size_t next = at + 12 + static_cast<std::size_t>(length);
        if (type == "CgBI") {
            png.raw_deflate = true;
        } else if (!header) {
            if (type != "IHDR" || length != 13) return std::unexpected(kNoHeader);
            header = true;
            png.width = be32(at + 8);
            png.height = be32(at + 12);
            png.depth = static_cast<unsigned char>(body[8]);
            png.colour = static_cast<unsigned char>(body[9]);
            png.interlace = static_cast<unsigned char>(body[12]);
        } else if (type == "IDAT" && length > 0) {
            png.data.push_back(body);
        }
        if (!(type == "IDAT" && length == 0)) png.bytes.append(b.substr(at, next - at));
        at = next;
        if (type == "IEND") break;
    }
    if (!header) return std::unexpected(kNoHeader);
    png.bytes.append(b.substr(at));
    return png;
}

// The bytes the picture data must inflate to, as the header declares them: each row's filter
// byte and pixels, over the seven reduced pictures of an interlaced one. None for a header
// the format does not have.
std::optional<std::uint64_t> png_data_size(const PngParts& png) {
    unsigned channels = 0;
    switch (png.colour) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return std::nullopt;
    }
    if (png.depth != 1 && png.depth != 2 && png.depth != 4 && png.depth != 8 && png.depth != 16) return std::nullopt;
    const std::uint64_t bits = std::uint64_t{channels} * png.depth;
    const auto rows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8);
    };
    if (png.interlace == 0) return rows(png.width, png.height);
    if (png.interlace != 1) return std::nullopt;
    // Adam7: each pass's first column and row, and its steps.
    constexpr std::uint64_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto& [x0, y0, dx, dy] : kPass) {
        const std::uint64_t w = png.width > x0 ? (png.width - x0 + dx - 1) / dx : 0;
        const std::uint64_t h = png.height > y0 ? (png.height - y0 + dy - 1) / dy : 0;
        total += rows(w, h);
    }
    return total;
}

// Inflates the picture data into a small buffer that is thrown away, up to the size its
// header declares: data that unpacks to more or less, or does not end, is a damaged picture. The
// wrapper's two bytes are checked as the decoder checks them and its checksum is left, as the
// decoder leaves it, so that what passes here is what the decoder accepts.
std::optional<std::string> png_data_refusal(const PngParts& png, std::uint64_t limit) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return "the inflater cannot start";
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    unsigned char wrapper[2];
    std::size_t wrapper_read = png.raw_deflate ? 2 : 0;
    unsigned char sink[32 * 1024];
    std::uint64_t produced = 0;
    std::size_t part = 0;
    for (;;) {
        // The next data chunk once the last is used up, past the wrapper's two bytes.
        while (z.avail_in == 0 && part < png.data.size()) {
            std::string_view next = png.data[part++];
            while (wrapper_read < 2 && !next.empty()) {
                wrapper[wrapper_read++] = static_cast<unsigned char>(next.front());
                next.remove_prefix(1);
                if (wrapper_read == 2 &&
                    ((wrapper[0] & 15) != 8 || (wrapper[0] * 256 + wrapper[1]) % 31 != 0 || (wrapper[1] & 32) != 0))
                    return "its data has a bad zlib header";
            }
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next.data()));
            z.avail_in = static_cast<uInt>(next.size());
        }
        z.next_out = sink;
        z.avail_out = sizeof(sink);
        const int rc = inflate(&z, Z_NO_FLUSH);
        produced += sizeof(sink) - z.avail_out;
        if (produced > limit)
            return fmt::format("its data unpacks to more than the {} bytes its {}x{} pixels take", limit, png.width,
                               png.height);
        if (rc == Z_STREAM_END) {
            // Less than the pixels take is refused as well, before the decoder makes room for them all.
            if (produced == limit) return std::nullopt;
            return fmt::format("its data unpacks to {} bytes, less than the {} its {}x{} pixels take", produced, limit,
                               png.width, png.height);
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) return fmt::format("its data is damaged ({})", z.msg ? z.msg : "inflate failed");
        // Every byte read and nothing more to come out, yet no end.
        if (z.avail_in == 0 && part == png.data.size() && z.avail_out != 0) return "its data ends before the picture does";
    }
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

bool is_webp(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }

Layout layout_of(int channels) {
    switch (channels) {
        case 1: return Layout::Luma8;
        case 2: return Layout::LumaA8;
        case 3: return Layout::Rgb8;
        default: return Layout::Rgba8;
    }
}

std::string_view layout_name(Layout l) {
    switch (l) {
        case Layout::Luma8: return "Luma8";
        case Layout::LumaA8: return "LumaA8";
        case Layout::Rgb8: return "RGB8";
        case Layout::Rgba8: return "RGBA8";
        case Layout::FallbackRgba8: return "fallback RGBA8";
    }
    return "RGBA8";
}

AppError too_large(std::string_view label, std::uint64_t w, std::uint64_t h) {
    return AppError::invalid_input(
        fmt::format("Picture is too large to preview ({}x{} pixels, at most {} megapixels): {}", w, h,
                    kMaxSourcePixels / 1'000'000, label));
}

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-8) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The source pixels and weights of each destination pixel along one axis.
struct Taps {
    std::vector<int> start;
    std::vector<int> count;
    std::vector<float> weights;  // `width` floats per destination pixel
    int width = 0;
};

Taps taps_for(std::uint32_t src, std::uint32_t dst) {
    Taps t;
    const double scale = static_cast<double>(dst) / src;
    const double filter_scale = std::max(1.0, 1.0 / scale);
    const double support = 3.0 * filter_scale;
    t.width = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.start.resize(dst);
    t.count.resize(dst);
    t.weights.assign(static_cast<std::size_t>(dst) * t.width, 0.0f);
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double center = (i + 0.5) / scale;
        int left = static_cast<int>(std::floor(center - support));
        int right = static_cast<int>(std::ceil(center + support));
        left = std::max(left, 0);
        right = std::min(right, static_cast<int>(src) - 1);
        if (right - left + 1 > t.width) right = left + t.width - 1;
        double sum = 0;
        float* w = &t.weights[static_cast<std::size_t>(i) * t.width];
        for (int j = left; j <= right; ++j) {
            const double v = lanczos3((j + 0.5 - center) / filter_scale);
            w[j - left] = static_cast<float>(v);
            sum += v;
        }
        if (sum != 0)
            for (int j = 0; j <= right - left; ++j) w[j] = static_cast<float>(w[j] / sum);
        t.start[i] = left;
        t.count[i] = std::max(0, right - left + 1);
    }
    return t;
}

bool has_alpha(int channels) { return channels == 2 || channels == 4; }

std::string write_to_string(const std::function<int(stbi_write_func*, void*)>& write, bool& ok) {
    std::string out;
    auto sink = [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    ok = write(sink, &out) != 0;
    return out;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> png_header_size(std::string_view b) {
    if (b.size() < 24 || !b.starts_with(kPngSignature) || b.substr(12, 4) != "IHDR")
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    return std::pair{be32(16), be32(20)};
}

bool looks_like_jpeg(std::string_view b) {
    return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
           static_cast<unsigned char>(b[2]) == 0xFF;
}

Result<Image> decode(std::string_view bytes, std::string_view label) {
    auto fail = [&](std::string_view why) {
        return AppError::other(fmt::format("Failed to decode image from memory (path: '{}'): {}", label, why));
    };
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    Image img;
    if (is_webp(bytes)) {
        WebPBitstreamFeatures features{};
        if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return Err(fail("invalid WebP data"));
        if (static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height) > kMaxSourcePixels)
            return Err(too_large(label, features.width, features.height));
        img.channels = features.has_alpha ? 4 : 3;
        int w = 0, h = 0;
        std::uint8_t* px = features.has_alpha ? WebPDecodeRGBA(data, bytes.size(), &w, &h)
                                              : WebPDecodeRGB(data, bytes.size(), &w, &h);
        if (!px) return Err(fail("WebP decoding failed"));
        img.width = static_cast<std::uint32_t>(w);
        img.height = static_cast<std::uint32_t>(h);
        img.pixels.assign(reinterpret_cast<const char*>(px), static_cast<std::size_t>(w) * h * img.channels);
        WebPFree(px);
        img.layout = layout_of(img.channels);
        return img;
    }
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return Err(fail("file too large"));
    std::optional<PngParts> png;
    if (bytes.starts_with(kPngSignature)) {
        auto parts = png_parts(bytes);
        if (!parts) return Err(fail(parts.error()));
        png = std::move(*parts);
        // The decoder refuses some huge sizes itself, under a vaguer name: the header decides first.
        if (png->width * png->height > kMaxSourcePixels) return Err(too_large(label, png->width, png->height));
        // The decoder grows its buffer for as long as the data inflates: a few kilobytes of
        // zeros could take gigabytes. The data is inflated here first, held to its header's size.
        const auto size = png_data_size(*png);
        if (!size) return Err(fail("the PNG header names no pixel format"));
        if (auto refused = png_data_refusal(*png, *size)) return Err(fail(fmt::format("a damaged picture: {}", *refused)));
        bytes = png->bytes;
        data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    }
    const int len = static_cast<int>(bytes.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &comp)) {
        const char* why = stbi_failure_reason();
        return Err(fail(why ? why : "unknown image format"));
    }
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxSourcePixels)
        return Err(too_large(label, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)));
    const bool wide = stbi_is_16_bit_from_memory(data, len) != 0;
    int channels = 0;
    stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &channels, wide ? 4 : 0);
    if (!px) {
        const char* why = stbi_failure_reason();
        return Err(fail(why ? why : "decoding failed"));
    }
    img.channels = wide ? 4 : channels;
    img.layout = wide ? Layout::FallbackRgba8 : layout_of(channels);
    img.width = static_cast<std::uint32_t>(w);
    img.height = static_cast<std::uint32_t>(h);
    img.pixels.assign(reinterpret_cast<const char*>(px), static_cast<std::size_t>(w) * h * img.channels);
    stbi_image_free(px);
    return img;
}

Image to_rgba8(const Image& image) {
    if (image.channels == 4) return image;
    Image out{image.width, image.height, 4, Layout::Rgba8, {}};
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    out.pixels.resize(count * 4);
    const int ch = image.channels;
    for (std::size_t i = 0; i < count; ++i) {
        const char* in = image.pixels.data() + i * ch;
        char* px = out.pixels.data() + i * 4;
        px[0] = in[0];
        px[1] = ch >= 3 ? in[1] : in[0];
        px[2] = ch >= 3 ? in[2] : in[0];
        px[3] = ch == 2 ? in[1] : ch == 4 ? in[3] : static_cast<char>(0xFF);
    }
    return out;
}

Image resize_lanczos3(const Image& src, std::uint32_t width, std::uint32_t height) {
    Image out;
    out.width = width;
    out.height = height;
    out.channels = src.channels;
    out.layout = src.layout;
    const int c = src.channels;
    out.pixels.assign(static_cast<std::size_t>(width) * height * c, '\0');
    if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return out;
    const bool alpha = has_alpha(c);
    const int a = c - 1;
    const Taps hx = taps_for(src.width, width);
    const Taps vy = taps_for(src.height, height);
    // Horizontal pass, premultiplied floats, one source row at a time: width x src.height.
    std::vector<float> tmp(static_cast<std::size_t>(width) * src.height * c);
    std::vector<float> row(static_cast<std::size_t>(src.width) * c);
    const auto* sp = reinterpret_cast<const std::uint8_t*>(src.pixels.data());
    for (std::uint32_t y = 0; y < src.height; ++y) {
        const std::uint8_t* r = sp + static_cast<std::size_t>(y) * src.width * c;
        for (std::uint32_t x = 0; x < src.width; ++x) {
            const std::uint8_t* p = r + static_cast<std::size_t>(x) * c;
            float* q = &row[static_cast<std::size_t>(x) * c];
            const float f = alpha ? p[a] / 255.0f : 1.0f;
            for (int k = 0; k < c; ++k) q[k] = (alpha && k != a) ? p[k] * f : p[k];
        }
        float* t = &tmp[static_cast<std::size_t>(y) * width * c];
        for (std::uint32_t x = 0; x < width; ++x) {
            const float* w = &hx.weights[static_cast<std::size_t>(x) * hx.width];
            float acc[4] = {0, 0, 0, 0};
            for (int j = 0; j < hx.count[x]; ++j) {
                const float* q = &row[static_cast<std::size_t>(hx.start[x] + j) * c];
                for (int k = 0; k < c; ++k) acc[k] += q[k] * w[j];
            }
            for (int k = 0; k < c; ++k) t[static_cast<std::size_t>(x) * c + k] = acc[k];
        }
    }
    // Vertical pass into bytes, colours divided by alpha again.
    auto* dp = reinterpret_cast<std::uint8_t*>(out.pixels.data());
    auto to_byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (std::uint32_t y = 0; y < height; ++y) {
        const float* w = &vy.weights[static_cast<std::size_t>(y) * vy.width];
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int j = 0; j < vy.count[y]; ++j) {
                const float* q = &tmp[(static_cast<std::size_t>(vy.start[y] + j) * width + x) * c];
                for (int k = 0; k < c; ++k) acc[k] += q[k] * w[j];
            }
            std::uint8_t* o = dp + (static_cast<std::size_t>(y) * width + x) * c;
            if (alpha) {
                const float al = std::clamp(acc[a], 0.0f, 255.0f);
                const float inv = al > 0.0f ? 255.0f / al : 0.0f;
                for (int k = 0; k < c; ++k) o[k] = k == a ? to_byte(al) : to_byte(acc[k] * inv);
            } else {
                for (int k = 0; k < c; ++k) o[k] = to_byte(acc[k]);
            }
        }
    }
    return out;
}

Result<std::string> encode_png(const Image& image) {
    bool ok = false;
    std::string out = write_to_string(
        [&](stbi_write_func* f, void* ctx) {
            return stbi_write_png_to_func(f, ctx, static_cast<int>(image.width), static_cast<int>(image.height),
                                          image.channels, image.pixels.data(),
                                          static_cast<int>(image.width) * image.channels);
        },
        ok);
    if (!ok) return Err(AppError::other("the PNG encoder failed"));
    return out;
}

Result<std::string> encode_jpeg(const Image& image, int quality) {
    if (image.channels != 1 && image.channels != 3)
        return Err(AppError::other(fmt::format("the JPEG encoder cannot write {} pixels", layout_name(image.layout))));
    bool ok = false;
    std::string out = write_to_string(
        [&](stbi_write_func* f, void* ctx) {
            return stbi_write_jpg_to_func(f, ctx, static_cast<int>(image.width), static_cast<int>(image.height),
                                          image.channels, image.pixels.data(), std::clamp(quality, 1, 100));
        },
        ok);
    if (!ok) return Err(AppError::other("the JPEG encoder failed"));
    return out;
}

Semaphore& preview_permits() {
    static auto* permits = new Semaphore(kPreviewsAtOnce);  // never destroyed: a preview may run at exit
    return *permits;
}

Result<Preview> make_preview(std::string_view bytes, std::string_view label, std::uint32_t width,
                             std::uint32_t height, int quality) {
    if (width == 0 || height == 0 || width > kMaxPreviewSide || height > kMaxPreviewSide)
        return Err(AppError::invalid_input(fmt::format("Preview size must be 1 to {} pixels a side, not {}x{}: {}",
                                                       kMaxPreviewSide, width, height, label)));
    if (bytes.size() > kMaxSourceBytes)
        return Err(AppError::invalid_input(fmt::format("Picture file is larger than {} MiB: {}",
                                                       kMaxSourceBytes / (1024 * 1024), label)));
    // Held from the decode to the encode, the time a preview holds its memory.
    const auto permit = TRY(preview_permits().acquire());
    Image source = TRY(decode(bytes, label));
    if (source.width == 0)
        return Err(AppError::other(fmt::format("Width cannot be zero for {}", layout_name(source.layout))));
    if (source.height == 0)
        return Err(AppError::other(fmt::format("Height cannot be zero for {}", layout_name(source.layout))));
    Preview preview;
    preview.original_width = source.width;
    preview.original_height = source.height;
    preview.preview_width = width;
    preview.preview_height = height;
    Image scaled = resize_lanczos3(source, width, height);
    source = Image();  // the full picture is no longer needed while encoding
    preview.jpeg = looks_like_jpeg(bytes);
    auto encoded = preview.jpeg ? encode_jpeg(scaled, quality) : encode_png(scaled);
    if (!encoded)
        return Err(AppError::other(fmt::format(fmt::runtime(preview.jpeg ? "Failed to encode JPEG preview for '{}': {}"
                                                                          : "Failed to encode PNG preview for '{}': {}"),
                                               label, encoded.error().text())));
    preview.encoded = std::move(*encoded);
    return preview;
}

}  // namespace utils::image_preview
