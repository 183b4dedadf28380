#pragma once
// Small previews of pictures: decode (PNG, JPEG, GIF, BMP and the other stb formats, and
// WebP), scale to an exact size with a Lanczos3 filter (colours premultiplied by alpha while
// filtering, so transparent pixels lend no colour to their neighbours) and encode as JPEG
// when the source was a JPEG, else as PNG.
//
// Sizes are checked before any pixel is decoded: the header's dimensions decide. A PNG's
// compressed data is inflated first, into a small buffer thrown away, and refused as damaged
// unless it unpacks to just what its header's pixels take (rows of filter byte and pixels,
// the seven reduced pictures of an interlaced one), since the decoder would grow its buffer
// for as long as the data goes on. Every decode of a picture (previews, face avatars) goes
// through `decode`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace utils::image_preview {

inline constexpr std::uint64_t kMaxSourceBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxSourcePixels = 64ull * 1000 * 1000;
inline constexpr std::uint32_t kMaxPreviewSide = 4096;
// Previews made at once: a page that asks for every picture of a folder together holds the
// memory of this many, whatever the folder holds.
inline constexpr std::size_t kPreviewsAtOnce = 4;

struct Preview {
    std::string encoded;  // JPEG or PNG file bytes
    bool jpeg = false;
    std::uint32_t original_width = 0;
    std::uint32_t original_height = 0;
    std::uint32_t preview_width = 0;
    std::uint32_t preview_height = 0;
};

// The picture's layout after decoding: gray, gray+alpha, RGB, RGBA (8 bits each), or any
// other (16-bit channels, ...) converted to RGBA.
enum class Layout { Luma8, LumaA8, Rgb8, Rgba8, FallbackRgba8 };

// A decoded picture.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    Layout layout = Layout::Rgba8;
    std::string pixels;  // rows top to bottom, `channels` bytes per pixel
};

// Decodes the bytes (format sniffed from the content). Refuses a picture whose header says it
// has more than kMaxSourcePixels, before decoding. `label` names the source in messages.
Result<Image> decode(std::string_view bytes, std::string_view label);

// The picture as RGBA, 8 bits each: gray spread over the three colours, a missing alpha
// made opaque; an RGBA picture comes back as it is.
Image to_rgba8(const Image& image);

// Scales the whole picture to exactly width x height (aspect ratio not kept), same layout.
Image resize_lanczos3(const Image& source, std::uint32_t width, std::uint32_t height);

// PNG (colour type by layout) or baseline JPEG at `quality` (held to 1..100; gray and RGB only).
Result<std::string> encode_png(const Image& image);
Result<std::string> encode_jpeg(const Image& image, int quality);

// The size a PNG's header declares (its IHDR chunk, width then height), none for bytes that
// are not a PNG.
std::optional<std::pair<std::uint64_t, std::uint64_t>> png_header_size(std::string_view bytes);

// Whether the bytes begin like a JPEG file.
bool looks_like_jpeg(std::string_view bytes);

// The permits of the previews being made: make_preview holds one from the decode to the encode.
Semaphore& preview_permits();

// The whole preview of a picture file's bytes. `label` is the path for messages. A side of 0
// or above kMaxPreviewSide is refused (InvalidInput).
Result<Preview> make_preview(std::string_view bytes, std::string_view label, std::uint32_t width,
                             std::uint32_t height, int quality);

}  // namespace utils::image_preview
