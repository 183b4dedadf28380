#include "minecraft/api/cosmetic_icons.hpp"

#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"
#include "utils/text_case.hpp"

namespace minecraft::api::cosmetic_icons {

namespace {
constexpr std::string_view kTextures = "/assets/tandel-prod/assets/tdx-cosmetics/assets/tandelclient/";
}

std::string icon_font_base() {
    return utils::Endpoints::get("maker_assets") + std::string(kTextures) + "textures/iconfont/";
}

std::string creator_code_icon_base() {
    return utils::Endpoints::get("maker_assets") + std::string(kTextures) + "creatorcode/icons/";
}

std::string creator_code_icon_url(std::string_view code) {
    // The code comes from the maker's answer: one path segment, so a "/" or ".." in it cannot
    // point the icon at another file of the asset host. Plain codes stay as they are.
    return creator_code_icon_base() + utils::http_client::encode_path_segment(utils::to_lowercase(code)) + ".png";
}

std::optional<std::string> icon_url(std::string_view icon_id) {
    for (const auto& row : kIconNames)
        if (row.id == icon_id) return icon_font_base() + utils::to_lowercase(row.name) + "_icons.png";
    return std::nullopt;
}

}  // namespace minecraft::api::cosmetic_icons
