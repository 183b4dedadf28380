#pragma once
// Small text helpers shared by every module.

#include <filesystem>
#include <string>
#include <string_view>

namespace utils {

// The quoted diagnostic form of a text: double quotes, backslash escapes for
// quotes, backslashes and control characters. Used in log lines and error kinds.
std::string debug_quoted(std::string_view text);
inline std::string debug_quoted(const std::string& text) { return debug_quoted(std::string_view(text)); }
inline std::string debug_quoted(const char* text) { return debug_quoted(std::string_view(text)); }
std::string debug_quoted(const std::filesystem::path& path);

// The longest prefix of `text` with at most `max_bytes` bytes that ends on a UTF-8 character
// boundary (a view of `text`; never copies or fails).
std::string_view safe_truncate(std::string_view text, std::size_t max_bytes);
// The longest suffix of `text` with at most `max_bytes` bytes that starts on a UTF-8 character
// boundary (a view of `text`).
std::string_view safe_tail(std::string_view text, std::size_t max_bytes);

}  // namespace utils
