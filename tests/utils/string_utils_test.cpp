#include "base/debug_text.hpp"
#include "utils/string_utils.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\Users\me)", R"("C:\\Users\\me")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"esc\x1b[0m", R"("esc\u{1b}[0m")"},
        {"del\x7f", R"("del\u{7f}")"},
        {"Grüße ✓", R"("Grüße ✓")"},
    };
    for (const Case& c : cases) EXPECT_EQ(base::debug_quoted(c.in), c.out) << c.in;
}

TEST(DebugQuoted, PathsAreQuotedLikeTexts) {
    EXPECT_EQ(base::debug_quoted(std::filesystem::path("/tmp/a \"b\"/c")), R"("/tmp/a \"b\"/c")");
}

TEST(SafeTruncate, CutsOnUtf8CharacterBoundaries) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"a\xC3\xA9", 2, "a"},         // a + é (two bytes) to 2 bytes
        {"\xC3\xA9" "a", 1, ""},        // é + a to 1 byte
        {"\xC3\xA9" "a", 2, "\xC3\xA9"},
        {"x\xE2\x9C\x93y", 3, "x"},     // a three-byte character cut in its middle
        {"x\xF0\x9F\x98\x80", 4, "x"},  // a four-byte character cut before its last byte
        {"anything", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        const std::string_view out = utils::safe_truncate(c.text, c.max);
        EXPECT_EQ(out, c.expected) << c.text << " / " << c.max;
        EXPECT_EQ(out.data(), c.text.data());  // a view, not a copy
    }
}

}  // namespace
