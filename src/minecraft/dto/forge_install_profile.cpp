/*
 * Renders a processor's optional lists and maps as log text, keeping an absent value ("None")
 * apart from a present but empty one ("Some([])" or "Some({})").
 */
#include "minecraft/dto/forge_install_profile.hpp"

#include "base/debug_text.hpp"

namespace minecraft::dto::forge_install_profile::detail {

std::string debug_list(const std::optional<std::vector<std::string>>& list) {
    if (!list) return "None";
    std::string out = "Some([";
    for (std::size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + base::debug_quoted((*list)[i]);
    return out + "])";
}

std::string debug_map(const std::optional<std::map<std::string, std::string>>& map) {
    if (!map) return "None";
    std::string out = "Some({";
    bool first = true;
    // std::map iterates in key order, so equal maps give the same text.
    for (const auto& [k, v] : *map) {
        out += (first ? "" : ", ") + base::debug_quoted(k) + ": " + base::debug_quoted(v);
        first = false;
    }
    return out + "})";
}

}  // namespace minecraft::dto::forge_install_profile::detail
