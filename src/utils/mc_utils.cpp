#include "utils/mc_utils.hpp"

#include <charconv>
#include <cstdint>
#include <optional>


namespace utils::mc_utils {

namespace {

// The whole piece as an unsigned 32-bit number; no sign, blank or trailing text allowed.
std::optional<std::uint32_t> parse_piece(std::string_view piece) {
    std::uint32_t value = 0;
    const char* end = piece.data() + piece.size();
    auto [ptr, ec] = std::from_chars(piece.data(), end, value);
    if (piece.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

bool is_legacy_minecraft_version(std::string_view version) {
    const auto dot = version.find('.');
    const auto major = parse_piece(version.substr(0, dot));
    if (!major) return false;
    if (*major == 0) return true;
    if (*major != 1 || dot == std::string_view::npos) return false;
    std::string_view rest = version.substr(dot + 1);
    const auto minor = parse_piece(rest.substr(0, rest.find('.')));
    return minor && *minor < 13;
}

Result<SkinData> fetch_skin_base64_for_uuid(const std::string&) {
    return Err(AppError::not_implemented("player skin lookup"));
}

}  // namespace utils::mc_utils
