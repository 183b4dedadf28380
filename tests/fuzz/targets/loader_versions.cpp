// The loader version lists of Fabric and Quilt (answer bodies and their cache files).
#include "fuzz_input.hpp"
#include "minecraft/dto/fabric_meta.hpp"
#include "minecraft/dto/quilt_meta.hpp"

TDX_FUZZ_TARGET(loader_versions) {
    const auto text = tdx_fuzz::text(data, size);
    if (auto list = minecraft::dto::fabric_meta::versions_from_text(text))
        (void)minecraft::dto::fabric_meta::versions_to_text(*list, true);
    if (auto list = minecraft::dto::quilt_meta::versions_from_text(text))
        (void)minecraft::dto::quilt_meta::versions_to_text(*list, false);
    return 0;
}
