#pragma once
// Small previews of pictures: decode (PNG, JPEG, GIF and WebP, the pictures players' screenshots
// and icons come in), scale to an exact size with a Lanczos3 filter (colours premultiplied by
// alpha while filtering, so transparent pixels lend no colour to their neighbours; a picture
// many times the preview's size is first averaged over blocks down to about three times it) and
// encode as JPEG when the source was a JPEG, else as PNG. Every other content is refused as "not
// a picture this launcher shows", whatever the file's name.
//
// What a decode will hold is counted before any pixel is decoded, from the header and from what
// the file holds: the file's bytes, the codec's own buffers (a progressive JPEG's coefficients, a
// WebP's lossless pixels and the tables of the groups of prefix codes its lossless stream
// declares, a GIF's colour indices, an interlaced PNG's whole picture), the pixels kept and the
// scaling. A picture past kMaxDecodeBytes is refused as too large to preview; the decodes running
// at once share kDecodeBudget, and one waits until the others have given back enough. A preview
// reads its picture's rows one after another into the scaling, so a plain PNG or JPEG never
// holds its whole picture, and a JPEG or WebP is decoded at a reduced size where that still
// covers the preview. A JPEG's scans are counted (each is a pass over the whole picture). A
// PNG's compressed data is inflated first, into a small buffer thrown away, and refused as
// damaged unless it unpacks to just what its header's pixels take (rows of filter byte and
// pixels, the seven reduced pictures of an interlaced one); its data chunks are read as one
// stream, however many. A GIF's first picture is read no further than its pixels
// (utils/gif_reader.hpp). Previews are made by a few workers of their own. Every decode of a
// picture (previews, face avatars, pack icons) goes through here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/app_error.hpp"

namespace utils::image_preview {

inline constexpr std::uint64_t kMaxSourceBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxSourcePixels = 64ull * 1000 * 1000;
inline constexpr std::uint32_t kMaxPreviewSide = 4096;
// Previews made at once: a page that asks for every picture of a folder together holds the
// memory of this many, whatever the folder holds.
inline constexpr std::size_t kPreviewsAtOnce = 4;
// The most memory one decode may hold: an 8K screenshot previews far below it.
inline constexpr std::uint64_t kMaxDecodeBytes = 192ull * 1024 * 1024;
// The memory the decodes running at once share.
inline constexpr std::uint64_t kDecodeBudget = 384ull * 1024 * 1024;
// A progressive JPEG's scans each decode their colours' blocks over the whole picture: at most
// this many scans (an encoder writes about ten), and at most this many blocks over all of them
// (ten scans of a 64-megapixel picture take some six million).
inline constexpr int kMaxJpegScans = 100;
inline constexpr std::uint64_t kMaxJpegScanBlocks = 16'000'000;
// The most a PNG's data may unpack to: an 8K picture of four 8-bit channels takes 133 MB.
// Unpacking is the work of a PNG's decode, and it is done twice (checked, then read).
inline constexpr std::uint64_t kMaxPngDataBytes = 160ull * 1024 * 1024;

// The bounds of one decode. The defaults are the launcher's; the fuzz target decodes under
// smaller ones.
struct Limits {
    std::uint64_t pixels = kMaxSourcePixels;
    std::uint64_t bytes = kMaxDecodeBytes;
    std::uint64_t jpeg_scan_blocks = kMaxJpegScanBlocks;
};

// The formats shown.
enum class Format { Png, Jpeg, Gif, Webp };

// The format of the bytes by their content; none for any other.
std::optional<Format> sniff(std::string_view bytes);
// "png", "jpg", "gif", "webp".
std::string_view extension(Format format);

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

// Decodes the whole picture (format sniffed from the content) under the bounds above. `label`
// names the source in messages.
Result<Image> decode(std::string_view bytes, std::string_view label, const Limits& limits = {});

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

// Runs `work` on one of kPreviewsAtOnce preview workers, first come first served, and waits
// for it (at once, on this thread, when this thread is a worker). A preview takes its memory
// and gives it back on these few threads: the C library keeps what a thread frees for that
// thread's later use, so many previews asked at once leave behind what four would.
void on_preview_worker(const std::function<void()>& work);

// The whole preview of a picture file's bytes, made on a preview worker. `label` is the path for
// messages. A side of 0 or above kMaxPreviewSide is refused (InvalidInput) at once.
Result<Preview> make_preview(std::string_view bytes, std::string_view label, std::uint32_t width,
                             std::uint32_t height, int quality, const Limits& limits = {});
// The same of the regular file at `path` (at most kMaxSourceBytes), which the worker reads: a
// preview waiting for its turn holds none of its file.
Result<Preview> preview_file(const std::filesystem::path& path, std::string_view label, std::uint32_t width,
                             std::uint32_t height, int quality, const Limits& limits = {});

// Whether the bytes are a whole picture this launcher shows, by the bounded decode of a small
// preview; its format.
Result<Format> check_picture(std::string_view bytes, std::string_view label);

}  // namespace utils::image_preview
