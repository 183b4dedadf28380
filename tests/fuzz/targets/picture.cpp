// A picture file of any kind through the bounded decodes that previews, face avatars and pack
// icons use: a preview and a whole decode either refuse it or give a picture of the size they
// promise, of the size its header declares; content other than PNG, JPEG, GIF or WebP is always
// refused. Small bounds keep each input quick under the sanitizers.
#include "fuzz_input.hpp"
#include "utils/image_preview.hpp"

TDX_FUZZ_TARGET(picture) {
    namespace image = utils::image_preview;
    const std::string_view bytes = tdx_fuzz::text(data, size);
    const image::Limits limits{.pixels = 1u << 18, .bytes = 4u << 20, .jpeg_scan_blocks = 1u << 16};
    const auto format = image::sniff(bytes);
    const auto preview = image::make_preview(bytes, "fuzz", 24, 16, 75, limits);
    const auto whole = image::decode(bytes, "fuzz", limits);
    if (!format) tdx_fuzz::require(!preview && !whole, "only PNG, JPEG, GIF and WebP are decoded");
    if (preview) {
        tdx_fuzz::require(preview->preview_width == 24 && preview->preview_height == 16, "a preview has the size asked for");
        tdx_fuzz::require(preview->jpeg == (format == image::Format::Jpeg), "a JPEG previews as a JPEG, the rest as PNG");
        const auto back = image::decode(preview->encoded, "preview");
        tdx_fuzz::require(back && back->width == 24 && back->height == 16, "a preview decodes to its size");
    }
    if (whole) {
        tdx_fuzz::require(whole->pixels.size() == std::size_t{whole->width} * whole->height * whole->channels,
                          "a decoded picture holds its pixels");
        tdx_fuzz::require(std::uint64_t{whole->width} * whole->height <= limits.pixels, "a decode keeps to its bounds");
        if (preview)
            tdx_fuzz::require(preview->original_width == whole->width && preview->original_height == whole->height,
                              "a preview and a whole decode see the same picture");
    }
    return 0;
}
