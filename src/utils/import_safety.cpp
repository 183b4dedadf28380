#include "utils/import_safety.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace utils::import_safety {

namespace {

bool is_dot_piece(std::string_view piece) { return piece == "." || piece == ".."; }

// Decodes the next UTF-8 code point; none for an invalid or truncated sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) { len = 1; cp = b0; }
    else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else return std::nullopt;
    if (pos + len > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr std::array<char32_t, 5> min_for_len = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += len;
    return cp;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// con, prn, aux, nul, com0-com9, lpt0-lpt9 in any letter case, alone or before a dot.
bool is_windows_device_name(std::string_view name) {
    const std::string_view stem = name.substr(0, name.find('.'));
    for (std::string_view device : {"con", "prn", "aux", "nul"})
        if (ascii_iequals(stem, device)) return true;
    if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9')
        for (std::string_view prefix : {"com", "lpt"})
            if (ascii_iequals(stem.substr(0, 3), prefix)) return true;
    return false;
}

// True when sanitising the name with the Windows rules (nothing put in place of what is
// removed, truncation to 255 bytes) would change it. Removal only ever shortens the name,
// so the name changes exactly when one of the rules finds something to remove. A name that
// is not valid UTF-8 cannot be a file name on every platform and counts as changing too.
bool changes_under_windows_sanitising(std::string_view name) {
    if (name.size() > 255) return true;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const auto cp = next_code_point(name, pos);
        if (!cp) return true;
        switch (*cp) {
            case U'/': case U'?': case U'<': case U'>': case U'\\': case U':': case U'*': case U'|': case U'"':
                return true;
            default: break;
        }
        if (*cp <= 0x1F || (*cp >= 0x80 && *cp <= 0x9F)) return true;
    }
    if (name.find_first_not_of('.') == std::string_view::npos) return true;
    if (is_windows_device_name(name)) return true;
    if (name.back() == '.' || name.back() == ' ') return true;
    return false;
}

}  // namespace

Result<std::string> safe_file_component(std::string_view name) {
    auto unsafe = [&](std::string_view reason) {
        return Err(AppError::other(fmt::format("Unsafe file name '{}': {}", name, reason)));
    };
    if (name.empty()) return unsafe("empty");
    if (name.find_first_of("/\\") != std::string_view::npos) return unsafe("contains a path separator");
    if (name.find('\0') != std::string_view::npos) return unsafe("contains a NUL byte");
    if (is_dot_piece(name)) return unsafe("is not a single plain path component");
    if (changes_under_windows_sanitising(name)) return unsafe("contains characters that are not valid in a file name");
    return std::string(name);
}

Result<std::filesystem::path> safe_relative_path(std::string_view path) {
    auto unsafe = [&](std::string_view reason) {
        return Err(AppError::other(fmt::format("Unsafe relative path '{}': {}", path, reason)));
    };
    std::filesystem::path out;
    bool any = false;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(pos, end - pos);
        pos = end + 1;
        if (piece.empty()) continue;
        if (piece.find('\0') != std::string_view::npos) return unsafe("contains a NUL byte");
        if (is_dot_piece(piece)) return unsafe("contains a segment that is not a plain name");
        out /= std::filesystem::path(std::string(piece));
        any = true;
    }
    if (!any) return unsafe("resolves to no path segments");
    return out;
}

}  // namespace utils::import_safety
