#pragma once
// Content types of served files: by extension for text files, by leading bytes for pictures,
// fonts and media.

#include <string_view>

namespace shell {

// The type of a file with this path and these first bytes (at least 16 when the file has them).
std::string_view content_type_for(std::string_view path, std::string_view head);

}  // namespace shell
