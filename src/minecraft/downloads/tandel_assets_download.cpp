#include "minecraft/downloads/tandel_assets_download.hpp"

#include <array>

namespace minecraft::downloads::tandel_assets_download {

bool client_managed_assets(std::string_view pack_id) {
    static constexpr std::array<std::string_view, 5> kPacks = {"tdx-nightly", "tdx-standalone", "tdx-mini",
                                                               "kessra-nexus", "kessra-emote"};
    for (auto p : kPacks)
        if (p == pack_id) return true;
    return false;
}

}  // namespace minecraft::downloads::tandel_assets_download
