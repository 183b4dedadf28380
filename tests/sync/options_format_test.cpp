// The option file document: what parses as a pair, what stays raw, what renders back byte for
// byte, and how a source's values are applied.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/options_format.hpp"

namespace {

using sync_packs::options_format::OptionsDocument;
using Pair = OptionsDocument::Pair;
using Raw = OptionsDocument::Raw;

TEST(OptionsDocument, ParseAndRender) {
    struct Case {
        const char* text;
        char separator;
        std::vector<OptionsDocument::Line> lines;
        bool trailing_newline;
        const char* rendered;
    };
    const std::vector<Case> cases = {
        {"a:1\nb:2", ':', {Pair{"a", "1"}, Pair{"b", "2"}}, false, "a:1\nb:2"},
        {"", ':', {}, true, ""},
        {"\n", ':', {}, true, ""},
        {" #c\n", ':', {Raw{" #c"}}, true, " #c\n"},
        {"#a:b\n", ':', {Raw{"#a:b"}}, true, "#a:b\n"},
        {"k :v\n", ':', {Raw{"k :v"}}, true, "k :v\n"},
        {":v\n", ':', {Raw{":v"}}, true, ":v\n"},
        {"fov=70\nfov = 70\n", '=', {Pair{"fov", "70"}, Raw{"fov = 70"}}, true, "fov=70\nfov = 70\n"},
        {"key:a:b\n", ':', {Pair{"key", "a:b"}}, true, "key:a:b\n"},
        {"a:1\r\nnothing\r\n\r\nb: 2\r\n", ':', {Pair{"a", "1"}, Raw{"nothing"}, Raw{""}, Pair{"b", " 2"}}, true,
         "a:1\nnothing\n\nb: 2\n"},
        {"\u00a0k:v", ':', {Raw{"\u00a0k:v"}}, false, "\u00a0k:v"},
    };
    for (const auto& c : cases) {
        const auto doc = OptionsDocument::parse(c.text, c.separator);
        EXPECT_EQ(doc.lines, c.lines) << c.text;
        EXPECT_EQ(doc.trailing_newline, c.trailing_newline) << c.text;
        EXPECT_EQ(doc.render(), c.rendered) << c.text;
    }
}

TEST(OptionsDocument, Apply) {
    const std::vector<std::string> local = {"resourcePacks"};
    struct Case {
        const char* name;
        const char* document;
        const char* source;
        bool changed;
        const char* rendered;
    };
    const std::vector<Case> cases = {
        {"in place", "a:1\n# c\nlang:en_us\nb:2\n", "lang:de_de\n", true, "a:1\n# c\nlang:de_de\nb:2\n"},
        {"appended", "a:1\n", "# other\nnew:x\n", true, "a:1\nnew:x\n"},
        {"equal value", "a:1\n", "a:1\n", false, "a:1\n"},
        {"local key kept", "resourcePacks:[\"x\"]\n", "resourcePacks:[]\n", false, "resourcePacks:[\"x\"]\n"},
        {"local key not added", "a:1\n", "resourcePacks:[]\n", false, "a:1\n"},
        {"first of a key changed, the last source value wins", "k:0\nk:9\n", "k:1\nk:2\n", true, "k:2\nk:9\n"},
    };
    for (const auto& c : cases) {
        auto doc = OptionsDocument::parse(c.document, ':');
        const auto source = OptionsDocument::parse(c.source, ':');
        EXPECT_EQ(doc.apply(source, local), c.changed) << c.name;
        EXPECT_EQ(doc.render(), c.rendered) << c.name;
        if (std::string(c.name).starts_with("first of a key")) continue;  // its source sets k twice
        EXPECT_FALSE(doc.apply(source, local)) << c.name << ": a second apply changes nothing";
    }
}

TEST(OptionsDocument, ApplyingAFileOfManyKeysTakesOnePass) {
    // An options file a pack ships may hold any number of keys: 100,000 on each side, half of
    // them shared, merge in one pass (one search per key through the whole file would take
    // hours), with the first line of a key changed and new keys appended in the source's order.
    constexpr int kKeys = 100'000;
    std::string mine, theirs;
    for (int i = 0; i < kKeys; ++i) mine += "k" + std::to_string(i) + ":old\n";
    for (int i = kKeys / 2; i < kKeys + kKeys / 2; ++i) theirs += "k" + std::to_string(i) + ":new\n";
    auto doc = OptionsDocument::parse(mine, ':');
    ASSERT_TRUE(doc.apply(OptionsDocument::parse(theirs, ':'), {}));
    const auto pairs = doc.pairs();
    ASSERT_EQ(pairs.size(), static_cast<std::size_t>(kKeys + kKeys / 2));
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"k0", "old"}));
    EXPECT_EQ(pairs[kKeys / 2], (std::pair<std::string, std::string>{"k" + std::to_string(kKeys / 2), "new"}));
    EXPECT_EQ(pairs[kKeys], (std::pair<std::string, std::string>{"k" + std::to_string(kKeys), "new"}));
    EXPECT_EQ(pairs.back().first, "k" + std::to_string(kKeys + kKeys / 2 - 1));
}

}  // namespace
