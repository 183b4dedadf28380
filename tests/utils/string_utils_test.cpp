#include "base/debug_text.hpp"
#include "utils/decimal.hpp"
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

namespace {

// The one decimal reader behind CurseForge ids, game-version pieces, loader build numbers and
// stamps: the whole text, digits only, within the type.
TEST(ParseInteger, WholeTextDigitsWithinTheType) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> u32;
        std::optional<std::int64_t> i64;
    };
    const std::vector<Case> cases = {
        {"0", 0u, 0},
        {"007", 7u, 7},
        {"4294967295", 4294967295u, 4294967295LL},
        {"4294967296", std::nullopt, 4294967296LL},
        {"-1", std::nullopt, -1},
        {"+1", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utils::parse_u32(c.text), c.u32) << c.text;
        EXPECT_EQ(utils::parse_integer<std::int64_t>(c.text), c.i64) << c.text;
    }
}

}  // namespace
