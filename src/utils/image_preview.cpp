#include "utils/image_preview.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <functional>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <webp/decode.h>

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

// A PNG's chunks made safe for the decoder, which grows its buffer to a chunk's declared
// length before it reads it (a file of a few bytes could ask for a gigabyte) and copies an
// empty first data chunk from a null buffer: none when a chunk's length runs past the data;
// else the bytes, without empty data chunks.
std::optional<std::string> png_chunks_checked(std::string_view b) {
    auto be32 = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    std::string out(b.substr(0, 8));
    std::size_t at = 8;
    while (at + 8 <= b.size()) {
        const std::uint64_t length = be32(at);
        if (length > b.size() - at - 8 || b.size() - at - 8 - length < 4) return std::nullopt;
        const std::string_view type = b.substr(at + 4, 4);
        const std::size_t next = at + 12 + static_cast<std::size_t>(length);
        if (!(type == "IDAT" && length == 0)) out.append(b.substr(at, next - at));
        at = next;
        if (type == "IEND") break;
    }
    out.append(b.substr(at));
    return out;
}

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
    if (b.size() < 24 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || b.substr(12, 4) != "IHDR")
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
    // The decoder refuses some huge sizes itself, under a vaguer name: the header decides first.
    const auto png = png_header_size(bytes);
    if (png && png->first * png->second > kMaxSourcePixels) return Err(too_large(label, png->first, png->second));
    std::optional<std::string> chunks;
    if (png) {
        chunks = png_chunks_checked(bytes);
        if (!chunks) return Err(fail("a PNG chunk runs past the end of the data"));
        bytes = *chunks;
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

Result<Preview> make_preview(std::string_view bytes, std::string_view label, std::uint32_t width,
                             std::uint32_t height, int quality) {
    if (width == 0 || height == 0 || width > kMaxPreviewSide || height > kMaxPreviewSide)
        return Err(AppError::invalid_input(fmt::format("Preview size must be 1 to {} pixels a side, not {}x{}: {}",
                                                       kMaxPreviewSide, width, height, label)));
    if (bytes.size() > kMaxSourceBytes)
        return Err(AppError::invalid_input(fmt::format("Picture file is larger than {} MiB: {}",
                                                       kMaxSourceBytes / (1024 * 1024), label)));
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
