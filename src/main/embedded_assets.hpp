#pragma once
// The asset blob that the build packs from the UI folder and links into the program
// (target tdx_assets). Only code linked with tdx_assets may call this.

#include <cstddef>
#include <span>

extern "C" {
extern const unsigned char tdx_ui_assets_start[];
extern const unsigned char tdx_ui_assets_end[];
}

namespace app {

inline std::span<const std::byte> embedded_asset_blob() {
    return {reinterpret_cast<const std::byte*>(tdx_ui_assets_start),
            static_cast<std::size_t>(tdx_ui_assets_end - tdx_ui_assets_start)};
}

}  // namespace app
