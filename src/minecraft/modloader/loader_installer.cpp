/*
 * Reduces a loader version text to the bare version that the loader lists are searched for.
 */
#include "minecraft/modloader/loader_installer.hpp"

#include "utils/string_utils.hpp"

namespace minecraft::modloader::loader_installer {

std::string wanted_version(std::string_view v) {
    constexpr std::string_view kStable = " (stable)";
    while (v.ends_with(kStable)) v.remove_suffix(kStable.size());
    const auto first = v.find_first_not_of(" \t\r\n\f\v");
    // Blank text gives an empty string here, before npos could enter the length sum.
    if (first == std::string_view::npos) return {};
    const auto last = v.find_last_not_of(" \t\r\n\f\v");
    return std::string(v.substr(first, last - first + 1));
}

}  // namespace minecraft::modloader::loader_installer
