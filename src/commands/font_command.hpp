#pragma once
// list_system_fonts: the family names of the installed fonts, as the font settings offer them.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::font_command {

// The first family name of every installed face, in the order the font configuration lists
// them; faces without a family name are skipped. Builds a fresh font configuration each call.
std::vector<std::string> system_font_first_families();

// The answer list from first family names: sorted by their Unicode lower-case form (stable),
// then equal neighbours merged (letter case counts).
std::vector<std::string> font_family_list(std::vector<std::string> first_families);

Result<nlohmann::json> list_system_fonts(const nlohmann::json& args);

}  // namespace commands::font_command
