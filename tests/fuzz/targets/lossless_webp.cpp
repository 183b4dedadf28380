// A WebP file through the walk that reads its chunks and its lossless stream (its own, or a
// lossy picture's transparency) as the WebP library does and counts what the library holds
// while it decodes, against the library itself, decoding as a preview does (into rows of ours,
// whole and at half the size): what the library really holds meanwhile, counted by a hook of
// the sanitizer's allocator on this thread, is never more than the walk's count; wherever the
// library decodes the file, the walk read it, at the canvas the library reports (it refuses
// nothing the library reads); the walk ends with at most 65,536 groups or a reason. The library
// is asked only where the walk's count is within a small bound, as the launcher would ask it.
#include <webp/decode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.hpp"
#include "utils/webp_lossless.hpp"

// The allocator's hooks and the size of a block it gave, from the sanitizer's runtime (GCC's
// headers do not declare them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace lossless_webp_target {

// The bytes this thread holds while it counts, and their most.
struct Held {
    bool counting = false;
    std::int64_t now = 0;
    std::int64_t most = 0;
};
thread_local Held held;

void on_malloc(const volatile void*, std::size_t size) {
    if (!held.counting) return;
    held.now += static_cast<std::int64_t>(size);
    held.most = std::max(held.most, held.now);
}

void on_free(const volatile void* p) {
    if (held.counting && p) held.now -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
}

[[maybe_unused]] const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

}  // namespace lossless_webp_target

TDX_FUZZ_TARGET(lossless_webp) {
    namespace wl = utils::webp_lossless;
    namespace t = lossless_webp_target;
    const std::string_view bytes = tdx_fuzz::text(data, size);
    constexpr std::uint64_t kBound = 8u << 20;
    constexpr std::uint64_t kPixels = 1u << 20;
    const auto cost = wl::file_cost(bytes, kPixels, kBound);
    if (cost) {
        const wl::Cost& stream = cost->stream;
        tdx_fuzz::require(stream.groups <= 65536, "a stream declares at most 65,536 groups");
        tdx_fuzz::require(std::uint64_t{cost->container.width} * cost->container.height <= kPixels,
                          "a walk keeps to the pixel limit");
        if (!stream.codes_read)
            tdx_fuzz::require(stream.groups == 0 || stream.table_bytes > kBound,
                              "the codes are left unread only past the bound, or where there is no lossless stream");
        // The launcher refuses these as too large without asking the library.
        if (cost->decoder_bytes > kBound) return 0;
    }
    // The launcher takes a WebP in its container only (the library also reads a bare stream).
    if (bytes.size() < 12 || !bytes.starts_with("RIFF") || bytes.substr(8, 4) != "WEBP") return 0;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) return 0;
    const std::uint64_t w = static_cast<std::uint64_t>(config.input.width), h = static_cast<std::uint64_t>(config.input.height);
    if (w * h > kPixels) return 0;
    if (cost)
        tdx_fuzz::require(cost->container.width == w && cost->container.height == h,
                          "the walk reads the canvas the library reports");
    const int channels = config.input.has_alpha ? 4 : 3;
    for (const std::uint64_t d : {1u, 2u}) {
        const std::uint64_t rw = (w + d - 1) / d, rh = (h + d - 1) / d;
        std::vector<std::uint8_t> rows(rw * rh * static_cast<std::uint64_t>(channels));
        config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = rows.data();
        config.output.u.RGBA.stride = static_cast<int>(rw) * channels;
        config.output.u.RGBA.size = rows.size();
        config.options.use_scaling = d > 1;
        config.options.scaled_width = static_cast<int>(rw);
        config.options.scaled_height = static_cast<int>(rh);
        t::held = {true, 0, 0};
        const VP8StatusCode status = WebPDecode(data, size, &config);
        t::held.counting = false;
        WebPFreeDecBuffer(&config.output);
        if (status == VP8_STATUS_OK) tdx_fuzz::require(cost.has_value(), "the walk reads every stream the library decodes");
        if (cost)
            tdx_fuzz::require(static_cast<std::uint64_t>(t::held.most) <= cost->decoder_bytes,
                              "the library holds no more than the walk counts");
    }
    return 0;
}
