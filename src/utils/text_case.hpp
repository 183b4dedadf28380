#pragma once
// Letter-case conversion with the full Unicode rules (not only ASCII), the same for every
// caller that compares names without regard to case.

#include <string>
#include <string_view>

namespace utils {

// Full Unicode lower-casing, independent of the user's locale ("Σ" at a word end becomes
// "ς", "İ" becomes "i̇"). Invalid UTF-8 sequences become U+FFFD.
std::string to_lowercase(std::string_view text);
// Full Unicode upper-casing by the same rules ("ß" becomes "SS").
std::string to_uppercase(std::string_view text);

// Only the ASCII letters A-Z lowered, every other byte kept: the rule of SQLite's NOCASE
// collation and of hexadecimal digests.
std::string ascii_lowercase(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace utils
