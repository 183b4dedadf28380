#pragma once
// Small text helpers shared by every module.

#include <string>
#include <string_view>
#include <vector>

namespace utils {

// The longest prefix of `text` with at most `max_bytes` bytes that ends on a UTF-8 character
// boundary (a view of `text`; never copies or fails).
std::string_view safe_truncate(std::string_view text, std::size_t max_bytes);
// The longest suffix of `text` with at most `max_bytes` bytes that starts on a UTF-8 character
// boundary (a view of `text`).
std::string_view safe_tail(std::string_view text, std::size_t max_bytes);
// The words of a command line split at every single space, as the hooks are read: two
// spaces in a row give an empty word; no quoting.
std::vector<std::string> split_at_spaces(std::string_view text);
// `text` without the ASCII white space (blank, tab, line feed, carriage return, form feed,
// vertical tab) at its ends.
std::string_view trim_space(std::string_view text);

}  // namespace utils
