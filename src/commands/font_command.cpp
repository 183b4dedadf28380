/*
 * Lists the installed fonts' family names for the page, sorted without regard to letter case.
 * Fontconfig yields one name per face, then a step that needs no fontconfig orders and merges them
 * as plain strings. Nothing is kept between calls.
 */
#include "commands/font_command.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "utils/text_case.hpp"

namespace commands::font_command {

std::vector<std::string> system_font_first_families() {
    std::vector<std::string> out;
    // A fresh configuration: the installed fonts are read anew on every call.
    FcConfig* config = FcInitLoadConfigAndFonts();
    // Without a configuration the list is empty and the command still succeeds.
    if (!config) return out;
    FcPattern* pattern = FcPatternCreate();
    // With the file and face index in the set, every face is listed once, not every family.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, nullptr);
    FcFontSet* fonts = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
    if (fonts) {
        out.reserve(static_cast<std::size_t>(fonts->nfont));
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* family = nullptr;
            // The string belongs to the pattern, so it is copied before the font set is destroyed
            // below.
            if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
                out.emplace_back(reinterpret_cast<const char*>(family));
        }
        FcFontSetDestroy(fonts);
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return out;
}

std::vector<std::string> font_family_list(std::vector<std::string> first_families) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(first_families.size());
    for (auto& name : first_families) {
        // The key is built first because the next line moves the name away.
        std::string key = utils::to_lowercase(name);
        keyed.emplace_back(std::move(key), std::move(name));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(keyed.size());
    // Zed, arial, Zed sort by key to arial, Zed, Zed, and the second Zed is dropped here.
    for (auto& [key, name] : keyed)
        if (out.empty() || out.back() != name) out.push_back(std::move(name));
    return out;
}

Result<nlohmann::json> list_system_fonts(const nlohmann::json&) {
    return nlohmann::json(font_family_list(system_font_first_families()));
}

}  // namespace commands::font_command
