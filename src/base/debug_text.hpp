#pragma once
// The quoted diagnostic form of texts and paths, as error kinds and log lines write them.

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// The quoted diagnostic form of a text: double quotes, backslash escapes for
// quotes, backslashes and control characters. Used in log lines and error kinds.
std::string debug_quoted(std::string_view text);
inline std::string debug_quoted(const std::string& text) { return debug_quoted(std::string_view(text)); }
inline std::string debug_quoted(const char* text) { return debug_quoted(std::string_view(text)); }
std::string debug_quoted(const std::filesystem::path& path);

}  // namespace base
