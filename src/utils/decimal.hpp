#pragma once
// Decimal numbers read from text, with one rule for every caller: the whole text, digits
// only (a leading "-" for signed types), no blanks, no "+", no trailing text, within the type.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

namespace utils {

template <std::integral T>
std::optional<T> parse_integer(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// A CurseForge id, a piece of a game version, a loader build number.
inline std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_integer<std::uint32_t>(text); }

}  // namespace utils
