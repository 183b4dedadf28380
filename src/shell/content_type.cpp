/*
 * Picks a MIME type in two stages: the path's lower-cased extension is looked up in a small table
 * of text formats, and if that misses, the leading bytes are compared with known signatures. When
 * both fail, the generic binary type is returned. The file name therefore decides only for the
 * listed text types.
 */
#include "shell/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace shell {
namespace {

// A dot before the last slash belongs to a directory, so "a.b/c" yields an empty string, while
// "x/Page.HTML" yields "html".
std::string lower_extension(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The size check comes first: substr throws when `at` lies past the end of a short head.
bool starts(std::string_view head, std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

std::string_view sniff(std::string_view head) {
    using namespace std::string_view_literals;
    if (starts(head, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts(head, "\xff\xd8\xff"sv)) return "image/jpeg";
    if (starts(head, "GIF87a"sv) || starts(head, "GIF89a"sv)) return "image/gif";
    if (starts(head, "RIFF"sv) && starts(head, "WEBP"sv, 8)) return "image/webp";
    if (starts(head, "RIFF"sv) && starts(head, "WAVE"sv, 8)) return "audio/wav";
    if (starts(head, "BM"sv) && head.size() >= 14) return "image/bmp";
    // The sv suffix keeps the embedded zero bytes; as a plain C string this signature would be
    // empty and match every file.
    if (starts(head, "\x00\x00\x01\x00"sv)) return "image/x-icon";
    if (starts(head, "wOF2"sv)) return "font/woff2";
    if (starts(head, "wOFF"sv)) return "font/woff";
    if (starts(head, "OTTO"sv)) return "font/otf";
    if (starts(head, "\x00\x01\x00\x00"sv) || starts(head, "true"sv)) return "font/ttf";
    if (starts(head, "ftyp"sv, 4)) return starts(head, "qt  "sv, 8) ? "video/quicktime" : "video/mp4";
    if (starts(head, "\x1a\x45\xdf\xa3"sv)) return "video/webm";
    if (starts(head, "OggS"sv)) return "audio/ogg";
    if (starts(head, "ID3"sv) || starts(head, "\xff\xfb"sv) || starts(head, "\xff\xf3"sv)) return "audio/mpeg";
    if (starts(head, "fLaC"sv)) return "audio/flac";
    if (starts(head, "%PDF-"sv)) return "application/pdf";
    return {};
}

}  // namespace

std::string_view content_type_for(std::string_view path, std::string_view head) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kText = {{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"xml", "application/xml"},
    }};
    const std::string ext = lower_extension(path);
    // The table is searched before sniffing, so PNG bytes under a ".svg" name are still served as
    // image/svg+xml.
    for (const auto& [e, type] : kText)
        if (ext == e) return type;
    if (auto sniffed = sniff(head); !sniffed.empty()) return sniffed;
    return "application/octet-stream";
}

}  // namespace shell
