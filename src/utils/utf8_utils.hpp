#pragma once
// UTF-8 checks and lossy conversion of byte strings (file names are bytes on Linux).

#include <filesystem>
#include <string>
#include <string_view>

namespace utils {

bool is_valid_utf8(std::string_view bytes);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A path as text for messages and answers: its bytes read as UTF-8, invalid bytes as U+FFFD.
inline std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// Appends the UTF-8 form of the code point (up to 4 bytes; no check for surrogates).
void append_utf8(std::string& out, char32_t cp);
// Whether the code point is white space by Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);
// The text without the Unicode white space at its ends.
std::string_view trim_unicode_white_space(std::string_view text);
// Whether the text is empty or holds only Unicode white space (invalid bytes are not).
bool is_blank(std::string_view text);

}  // namespace utils
