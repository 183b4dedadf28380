/*
 * Checks, repairs, cuts, builds and trims UTF-8 held in plain byte strings. Validation and lossy
 * conversion step through the text with the same strict sequence check; the first stops at a bad
 * sequence, the second writes a replacement and goes on. Trimming and the blank test decode code
 * points and share one white space predicate, but trimming relies on valid input while the blank
 * test looks at lead and continuation bytes itself. Returned views point into the caller's bytes.
 */
#include "utils/utf8_utils.hpp"

#include <utility>

namespace utils {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    // These bounds apply to the second byte only. The raised lower bounds after E0 and F0 shut out
    // overlong forms, the lowered upper bound after ED shuts out surrogates, and the one after F4
    // keeps the value within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 end up at 0 below, since they could only begin an overlong form of an ASCII
    // character.
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 == 0xE0) { len = 3; lo = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) len = 3;
    else if (b0 == 0xED) { len = 3; hi = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) len = 3;
    else if (b0 == 0xF0) { len = 4; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
    else if (b0 == 0xF4) { len = 4; hi = 0x8F; }
    else return 0;
    // A sequence cut off by the end of the text is invalid; this also keeps the loop inside the
    // view.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return len;
}

// Length of the maximal invalid prefix at `i` that a decoder replaces by one U+FFFD.
std::size_t invalid_run_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t want = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 1;
    std::size_t n = 1;
    while (n < want && i + n < s.size()) {
        const auto b = static_cast<unsigned char>(s[i + n]);
        if (b < 0x80 || b > 0xBF) break;
        ++n;
    }
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto n = valid_sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const auto n = valid_sequence_length(bytes, i)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // The run is at least one byte long, so the loop moves on.
            i += invalid_run_length(bytes, i);
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[cut] is the first byte left out, so a continuation byte there means the cut would split
    // a character. With "é" (C3 A9) and a limit of 1, the cut moves back to 0 and the result is
    // empty.
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// The caller must keep cp within U+10FFFF, as the last branch takes everything larger. U+20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

namespace {
// The code point starting at `i` of valid UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> utf8_code_point_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    if (i + len > s.size()) return {b, 1};
    // The mask drops the lead byte's length bits, then each further byte adds six bits: C2 A0
    // gives 2, then 2 << 6 | 0x20, which is U+00A0.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    return {c, len};
}
}  // namespace

std::string_view trim_unicode_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [c, len] = utf8_code_point_at(s, begin);
        if (!is_unicode_white_space(c)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back over continuation bytes to the lead byte of the last character, never past
        // begin. Text of white space alone has begin == end here and gives an empty view.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
        if (!is_unicode_white_space(utf8_code_point_at(s, start).first)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // Length 0 marks a stray continuation byte or a byte from F8 up; neither that nor a
        // cut-off sequence counts as blank.
        if (len == 0 || i + len > s.size()) return false;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xc0) != 0x80) return false;
            c = (c << 6) | (t & 0x3f);
        }
        if (!is_unicode_white_space(c)) return false;
        i += len;
    }
    return true;
}

}  // namespace utils
