/*
 * Cuts, trims and splits text by bytes, keeping UTF-8 characters whole where a size limit applies.
 */
#include "utils/string_utils.hpp"

namespace utils {

std::string_view safe_truncate(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[cut] is the first byte left out. For 61 C3 A9 and a limit of 2 it is A9, so cut drops
    // to 1 and only 61 remains.
    std::size_t cut = max_bytes;
    // Move back off continuation bytes (0x80-0xBF) so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string_view safe_tail(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // For C3 A9 61 and a limit of 2, start moves from 1 to 2, leaving 61.
    std::size_t start = text.size() - max_bytes;
    // Move forward off continuation bytes so no character is split.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return text.substr(start);
}

std::string_view trim_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    // Blank or empty text ends here.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::vector<std::string> split_at_spaces(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            // The rest is added even when empty: "a " gives "a" and "", and empty text gives one
            // empty word.
            words.emplace_back(text.substr(start));
            return words;
        }
        words.emplace_back(text.substr(start, space - start));
        start = space + 1;
    }
}

}  // namespace utils
