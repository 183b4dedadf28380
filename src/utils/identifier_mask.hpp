#pragma once
// Identifiers as logs may show them (session ids and the like).

#include <string>
#include <string_view>

namespace utils {

// The first 8 characters followed by "..." when the text is longer than 8 characters, else
// "*****".
std::string mask_identifier(std::string_view text);

}  // namespace utils
