#pragma once
// The first steps of reading an absolute URL by the WHATWG URL rules, shared by the readers
// that need more of it (the import checks' host reader, the server list's favicon address):
// the text cleaned of what browsers ignore, then the scheme split off.

#include <optional>
#include <string>
#include <string_view>

#include "utils/text_case.hpp"

namespace utils::url_text {

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The schemes whose URLs have a host (http, https, ws, wss, ftp, file).
inline bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

struct SchemeAndRest {
    std::string scheme;  // ASCII lower case
    std::string rest;    // everything after the scheme's ':'
};

// Leading and trailing C0 controls and spaces removed, tabs and line breaks removed everywhere,
// then a letter followed by letters, digits, '+', '-' or '.' up to the first ':'. None when the
// text does not begin with a scheme.
inline std::optional<SchemeAndRest> read_scheme(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    input.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    if (input.empty() || !is_ascii_alpha(input.front())) return std::nullopt;
    std::size_t i = 1;
    while (i < input.size() &&
           (is_ascii_alpha(input[i]) || is_ascii_digit(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.'))
        ++i;
    if (i >= input.size() || input[i] != ':') return std::nullopt;
    return SchemeAndRest{utils::ascii_lowercase(std::string_view(input).substr(0, i)), input.substr(i + 1)};
}

}  // namespace utils::url_text
