#include "utils/identifier_mask.hpp"

namespace utils {

std::string mask_identifier(std::string_view text) {
    // Characters, not bytes: a UTF-8 continuation byte (10xxxxxx) starts none.
    std::size_t chars = 0, end = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == 8) end = i;
        ++chars;
    }
    if (chars <= 8) return "*****";
    return std::string(text.substr(0, end)) + "...";
}

}  // namespace utils
