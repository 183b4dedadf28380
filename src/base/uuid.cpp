/*
 * Creates random UUIDs, reads their text forms and writes them back in lower case. The readers and
 * writers share one 16-byte array in text order, so parse() and to_string() are inverses apart
 * from case and form. uuid_parse_error_text() is a separate pass that explains a text parse() has
 * refused.
 */
#include "base/uuid.hpp"

#include "base/hex.hpp"
#include "base/uuid_text.hpp"

#include <openssl/rand.h>

#include <random>

namespace base {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

Uuid Uuid::new_v4() {
    std::array<std::uint8_t, 16> b{};
    // RAND_bytes() returns 1 only on success; otherwise each byte is taken from the low bits of a
    // random_device call.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<std::uint8_t>(rd());
    }
    // Puts version 4 in the high nibble of byte 6 and the variant in the top two bits of byte 8:
    // 0xAB becomes 0x4B, 0xFF becomes 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view s) {
    constexpr std::string_view urn = "urn:uuid:";
    if (s.size() > urn.size()) {
        bool is_urn = true;
        for (std::size_t i = 0; i < urn.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(s[i])) != urn[i]) is_urn = false;
        if (is_urn) s.remove_prefix(urn.size());
    }
    // Runs after the prefix is removed, so both may be combined. Braces are accepted only around
    // the 36-character form.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);

    std::string digits;
    if (s.size() == 36) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const bool dash_pos = i == 8 || i == 13 || i == 18 || i == 23;
            // Refuses a missing hyphen as well as a misplaced one.
            if (dash_pos != (s[i] == '-')) return std::nullopt;
            if (!dash_pos) digits.push_back(s[i]);
        }
    } else if (s.size() == 32) {
        digits.assign(s);
    } else {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> b{};
    // Both branches leave exactly 32 characters, so the indexes stay in range. "a7" gives 10 * 16
    // + 7 = 167.
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = hex_value(digits[2 * i]);
        const int lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Uuid(b);
}

std::string Uuid::to_string() const {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the groups 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes_[i] >> 4]);
        out.push_back(kHex[bytes_[i] & 0x0F]);
    }
    return out;
}

std::string Uuid::to_simple_string() const {
    std::string out;
    out.reserve(32);
    for (auto byte : bytes_) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
    return out;
}

bool Uuid::is_nil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

// Call it only after parse() has failed: the last message is what remains once characters and
// length pass, and a valid UUID would get it too.
std::string uuid_parse_error_text(std::string_view text) {
    static constexpr std::string_view kAllowed = "0123456789abcdefABCDEF-";
    std::string_view body = text;
    if (body.starts_with("urn:uuid:")) body.remove_prefix(9);
    if (body.size() >= 2 && body.front() == '{' && body.back() == '}') body = body.substr(1, body.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i)
        if (kAllowed.find(body[i]) == std::string_view::npos)
            return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
                   std::string(1, body[i]) + "` at " + std::to_string(i + 1);
    if (body.size() != 32 && body.size() != 36)
        return "invalid length: expected length 32 for simple format, found " + std::to_string(body.size());
    return "invalid group length: expected the groups 8-4-4-4-12";
}

}  // namespace base
