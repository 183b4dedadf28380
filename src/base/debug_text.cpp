/*
 * Builds the double-quoted, backslash-escaped form of a text byte by byte; the path overload sends
 * its native text through the same loop.
 */
#include "base/debug_text.hpp"

#include <fmt/format.h>

namespace base {

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

std::string debug_quoted(const std::filesystem::path& path) { return debug_quoted(std::string_view(path.native())); }

}  // namespace base
