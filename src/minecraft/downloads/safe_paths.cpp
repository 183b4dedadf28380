/*
 * Checks text from outside before it becomes a path, a hash or a library location; safe_relative
 * applies the single-component rule to each piece.
 */
#include "minecraft/downloads/safe_paths.hpp"

#include <fmt/format.h>

namespace minecraft::downloads::safe_paths {

bool is_safe_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length 3 keeps the NUL in the searched set; a plain C string would end before
    // it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<std::string> safe_component(std::string_view name, std::string_view what) {
    if (!is_safe_component(name)) return Err(AppError::other(fmt::format("Unsafe {} '{}'", what, name)));
    return std::string(name);
}

std::optional<std::filesystem::path> safe_relative(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::filesystem::path out;
    std::size_t start = 0;
    // The bound includes size() so that a trailing slash yields one last empty piece: "a/" is
    // refused, just like "a//b".
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!is_safe_component(piece)) return std::nullopt;
        out /= std::string(piece);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

bool is_sha1_hex(std::string_view text) {
    if (text.size() != 40) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// With marker "maven", "x/maven/a/b.jar" gives "a/b.jar", and "maven/a/maven/b" gives "a/", cut
// before the second "maven/".
std::optional<std::string> text_after_marker(std::string_view url, std::string_view marker) {
    const std::string needle = std::string(marker) + "/";
    const std::size_t at = url.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(at + needle.size());
    if (const std::size_t next = rest.find(needle); next != std::string_view::npos) rest = rest.substr(0, next);
    return std::string(rest);
}

}  // namespace minecraft::downloads::safe_paths
