// A WebP file's lossless streams (its own, or a lossy picture's transparency) through the walk
// that counts the groups of prefix codes the WebP library makes room for before the first pixel:
// the walk ends with at most 65,536 groups or a reason, and wherever the library decodes the
// file, the walk read its streams to their end (it refuses nothing the library reads). The
// library is asked only where the walk counted its tables within a small bound.
#include <webp/decode.h>

#include "fuzz_input.hpp"
#include "utils/webp_lossless.hpp"

TDX_FUZZ_TARGET(lossless_webp) {
    namespace wl = utils::webp_lossless;
    const std::string_view bytes = tdx_fuzz::text(data, size);
    constexpr std::uint64_t kBound = 8u << 20;
    const auto cost = wl::file_cost(bytes, kBound);
    if (cost) {
        tdx_fuzz::require(cost->groups <= 65536, "a stream declares at most 65,536 groups");
        if (!cost->codes_read) {
            tdx_fuzz::require(cost->groups == 0 || cost->table_bytes > kBound,
                              "the codes are left unread only past the bound, or where there is no lossless stream");
            if (cost->groups > 0) return 0;
        }
    }
    // The launcher takes a WebP in its container only (the library also reads a bare stream).
    if (bytes.size() < 12 || !bytes.starts_with("RIFF") || bytes.substr(8, 4) != "WEBP") return 0;
    int width = 0, height = 0;
    if (!WebPGetInfo(data, size, &width, &height) || std::uint64_t(width) * std::uint64_t(height) > (1u << 20)) return 0;
    std::uint8_t* pixels = WebPDecodeRGBA(data, size, &width, &height);
    if (pixels) tdx_fuzz::require(cost.has_value(), "the walk reads every stream the library decodes");
    WebPFree(pixels);
    return 0;
}
