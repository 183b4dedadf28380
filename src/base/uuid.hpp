#pragma once
// 128-bit UUIDs: any standard text form in, hyphenated lower case out.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class Uuid {
public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A fresh random (version 4) UUID.
    static Uuid new_v4();
    // Accepts hyphenated, simple (32 hex digits), braced and "urn:uuid:" forms, any letter case.
    static std::optional<Uuid> parse(std::string_view text);

    std::string to_string() const;         // hyphenated lower case
    std::string to_simple_string() const;  // 32 lower-case hex digits, no hyphens
    bool is_nil() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace base

template <>
struct std::hash<base::Uuid> {
    std::size_t operator()(const base::Uuid& u) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
