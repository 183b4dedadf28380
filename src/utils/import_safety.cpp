#include "utils/import_safety.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "utils/http_client.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::import_safety {

namespace {

bool is_dot_piece(std::string_view piece) { return piece == "." || piece == ".."; }

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char b0) {
    if (b0 < 0x80) return 1;
    if ((b0 & 0xE0) == 0xC0) return 2;
    if ((b0 & 0xF0) == 0xE0) return 3;
    if ((b0 & 0xF8) == 0xF0) return 4;
    return 0;
}

bool is_removed_ascii(char c) {
    switch (c) {
        case '/': case '?': case '<': case '>': case '\\': case ':': case '*': case '|': case '"':
            return true;
        default:
            return static_cast<unsigned char>(c) <= 0x1F;
    }
}

// con, prn, aux, nul, com0-com9, lpt0-lpt9 in any letter case, alone or before a dot.
bool is_windows_device_name(std::string_view name) {
    const std::string_view stem = name.substr(0, name.find('.'));
    for (std::string_view device : {"con", "prn", "aux", "nul"})
        if (utils::iequals_ascii(stem, device)) return true;
    if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9')
        for (std::string_view prefix : {"com", "lpt"})
            if (utils::iequals_ascii(stem.substr(0, 3), prefix)) return true;
    return false;
}

}  // namespace

Result<std::string> safe_file_component(std::string_view name) {
    auto unsafe = [&](std::string_view reason) {
        return Err(AppError::other(fmt::format("Unsafe file name '{}': {}", name, reason)));
    };
    if (const auto problem = plain_component_problem(name)) return unsafe(*problem);
    // A name that is not valid UTF-8 cannot be a file name on every platform.
    if (!utils::is_valid_utf8(name) || sanitize_file_name(name, FileNameRules::Windows) != name)
        return unsafe("contains characters that are not valid in a file name");
    return std::string(name);
}

std::optional<std::string_view> plain_component_problem(std::string_view name) {
    if (name.empty()) return "empty";
    if (name.find_first_of("/\\") != std::string_view::npos) return "contains a path separator";
    if (name.find('\0') != std::string_view::npos) return "contains a NUL byte";
    if (is_dot_piece(name)) return "is not a single plain path component";
    return std::nullopt;
}

std::string sanitize_file_name(std::string_view name, FileNameRules rules) {
    std::string out;
    out.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        const auto b0 = static_cast<unsigned char>(name[pos]);
        std::size_t len = sequence_length(b0);
        if (len == 0 || pos + len > name.size()) len = 1;  // a stray byte is kept as it is
        if (len == 1) {
            if (!is_removed_ascii(name[pos])) out.push_back(name[pos]);
        } else if (len == 2 && b0 == 0xC2) {
            // U+0080..U+00BF: the C1 controls are U+0080..U+009F.
            const auto b1 = static_cast<unsigned char>(name[pos + 1]);
            if (b1 > 0x9F) out.append(name.substr(pos, len));
        } else {
            out.append(name.substr(pos, len));
        }
        pos += len;
    }
    if (!out.empty() && out.find_first_not_of('.') == std::string::npos) out.clear();
    if (rules == FileNameRules::Windows) {
        if (is_windows_device_name(out)) out.clear();
        while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    }
    return std::string(utils::safe_truncate(out, 255));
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

std::expected<std::string, std::string> require_https(std::string_view url) {
    const auto scheme = utils::http_client::url_scheme(url);
    if (!scheme) return std::unexpected(fmt::format("'{}' is not a valid URL", url));
    if (*scheme != "https") return std::unexpected(fmt::format("'{}' does not use https", url));
    const auto host = utils::http_client::url_host(url);
    if (!host || host->empty()) return std::unexpected(fmt::format("'{}' has no host", url));
    return *host;
}

std::optional<std::string> require_host(std::string_view url, const std::vector<std::string>& allowed,
                                        std::string_view platform) {
    auto host = require_https(url);
    if (!host) return host.error();
    if (std::find(allowed.begin(), allowed.end(), *host) != allowed.end()) return std::nullopt;
    return fmt::format("{} mod claims to download from '{}', which is not a {} CDN", platform, *host, platform);
}

}  // namespace utils::import_safety
