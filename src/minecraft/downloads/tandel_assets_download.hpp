#pragma once
// The maker's client assets of curated packs. Only the pack rule is here so far: the packs
// whose regular assets the in-game client fetches itself.

#include <string_view>

namespace minecraft::downloads::tandel_assets_download {

// True for the five packs whose assets the game client manages (exact, case-sensitive ids).
bool client_managed_assets(std::string_view pack_id);

}  // namespace minecraft::downloads::tandel_assets_download
