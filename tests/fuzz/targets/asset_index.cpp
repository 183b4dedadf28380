// The asset index file and the maker's asset manifest (the same shape).
#include "fuzz_input.hpp"
#include "minecraft/dto/asset_index.hpp"

TDX_FUZZ_TARGET(asset_index) {
    const auto text = tdx_fuzz::text(data, size);
    (void)jr::from_text<minecraft::dto::AssetIndexContent>(text);
    (void)jr::from_text<minecraft::dto::TandelAssets>(text);
    return 0;
}
