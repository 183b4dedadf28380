#pragma once
// A UTC instant with nanosecond resolution and its RFC 3339 text form. The range is wider
// than 64-bit nanoseconds (years 0 to 9999), so an instant far in the future survives a read
// and a write; stores that keep 64-bit nanoseconds clamp at their own edge.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace utils {

struct Instant {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, may be negative
    std::uint32_t nanos = 0;   // 0 to 999,999,999, always added to `seconds`

    static Instant now();
    static Instant from_system(std::chrono::system_clock::time_point tp);
    auto operator<=>(const Instant&) const = default;
};

// RFC 3339 in UTC ending in "Z"; the fraction is written only when it is not zero, with 3,
// 6 or 9 digits, the fewest that hold it ("2024-05-01T10:00:00.500Z").
std::string to_rfc3339(const Instant& instant);

// Reads any RFC 3339 date-time ("T", "t" or a blank between date and time; "Z", "z" or a
// numeric offset) and converts it to UTC. Fractions beyond nine digits are cut off.
// The error is a short description of the problem.
std::expected<Instant, std::string> parse_rfc3339(std::string_view text);

}  // namespace utils
