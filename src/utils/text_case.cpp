/*
 * Converts letter case and compares text without regard to ASCII case. Pure ASCII input takes a
 * byte-by-byte path; anything else goes through ICU with the root locale.
 */
#include "utils/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace utils {

namespace {
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

// Bytes outside A-Z and a-z must match exactly, so "É" and "é" differ here.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

namespace {

bool is_ascii(std::string_view text) {
    // Read as unsigned, since a signed char would make bytes from 0x80 up negative and the test
    // would miss them.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// The result can differ in length from the input: "İ" takes two bytes, its lower-case form three.
template <class Convert>
std::string convert_unicode(std::string_view text, Convert convert) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    convert(s);
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lowercase(std::string_view text) {
    if (is_ascii(text)) return ascii_lowercase(text);
    return convert_unicode(text, [](icu::UnicodeString& s) { s.toLower(icu::Locale::getRoot()); });
}

std::string to_uppercase(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (auto& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return convert_unicode(text, [](icu::UnicodeString& s) { s.toUpper(icu::Locale::getRoot()); });
}

}  // namespace utils
