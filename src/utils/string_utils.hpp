#pragma once
// Small text helpers shared by every module.

#include <string>
#include <string_view>

namespace utils {

// The longest prefix of `text` with at most `max_bytes` bytes that ends on a UTF-8 character
// boundary (a view of `text`; never copies or fails).
std::string_view safe_truncate(std::string_view text, std::size_t max_bytes);
// The longest suffix of `text` with at most `max_bytes` bytes that starts on a UTF-8 character
// boundary (a view of `text`).
std::string_view safe_tail(std::string_view text, std::size_t max_bytes);

}  // namespace utils
