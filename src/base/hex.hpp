#pragma once
// The value of one hexadecimal digit, either case; -1 for any other character.

#include <string_view>

namespace base {

constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the text is one or more hexadecimal digits, either case.
constexpr bool is_hex_text(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (hex_value(c) < 0) return false;
    return true;
}

}  // namespace base
