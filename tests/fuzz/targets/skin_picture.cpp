// A skin picture as the skin sources and the face avatars take it: the PNG header checked for a
// skin's size before anything is decoded, then decoded. A picture that passes the check decodes
// to the size its header gave, or fails cleanly; one that does not is never decoded.
#include "fuzz_input.hpp"
#include "utils/hash_utils.hpp"
#include "utils/image_preview.hpp"
#include "utils/mc_utils.hpp"

TDX_FUZZ_TARGET(skin_picture) {
    namespace mc = utils::mc_utils;
    namespace image = utils::image_preview;
    const std::string_view bytes = tdx_fuzz::text(data, size);
    const bool passes = mc::check_skin_png(bytes, "fuzz").has_value();
    const bool passes_as_text = mc::checked_skin_base64(utils::hash_utils::base64_encode(bytes), "fuzz").has_value();
    tdx_fuzz::require(passes == passes_as_text, "a skin passes as bytes and as base64 alike");
    if (!passes) return 0;
    const auto header = image::png_header_size(bytes);
    tdx_fuzz::require(header && header->first <= 512 && header->second <= 512, "a skin that passes is at most 512x512");
    if (auto decoded = image::decode(bytes, "fuzz")) {
        tdx_fuzz::require(decoded->width == header->first && decoded->height == header->second,
                          "a skin decodes to its header's size");
        const auto rgba = image::to_rgba8(*decoded);
        tdx_fuzz::require(rgba.pixels.size() == std::size_t{rgba.width} * rgba.height * 4, "RGBA holds four bytes a pixel");
    }
    return 0;
}
