#include <gtest/gtest.h>

#include <string>

#include "utils/import_safety.hpp"

namespace {

using utils::import_safety::safe_file_component;
using utils::import_safety::safe_relative_path;
using namespace std::string_literals;

TEST(SafeFileComponent, AcceptsPlainNamesUnchanged) {
    for (std::string name : {"sodium-fabric-0.5.8+mc1.20.1.jar"s, "a"s, "Über Mod (1).jar"s, ".hidden"s, "a..b"s,
                             "console.txt"s, "com10.jar"s, "lpt.jar"s, std::string(255, 'x')}) {
        auto r = safe_file_component(name);
        ASSERT_TRUE(r) << name << ": " << r.error().message();
        EXPECT_EQ(*r, name);
    }
}

TEST(SafeFileComponent, RefusesWithTheFirstFailingReason) {
    struct Case {
        std::string name;
        const char* reason;
    };
    const Case cases[] = {
        {"", "empty"},
        {"mods/evil.jar", "contains a path separator"},
        {"..\\evil.jar", "contains a path separator"},  // separator wins over the dots
        {"a\0b.jar"s, "contains a NUL byte"},
        {".", "is not a single plain path component"},
        {"..", "is not a single plain path component"},
        {"con.txt", "contains characters that are not valid in a file name"},
        {"CON", "contains characters that are not valid in a file name"},
        {"Lpt9.log", "contains characters that are not valid in a file name"},
        {"com0", "contains characters that are not valid in a file name"},
        {"mod.jar.", "contains characters that are not valid in a file name"},
        {"mod.jar ", "contains characters that are not valid in a file name"},
        {"...", "contains characters that are not valid in a file name"},
        {"a:b.jar", "contains characters that are not valid in a file name"},
        {"what?.jar", "contains characters that are not valid in a file name"},
        {"a|b<c>\"", "contains characters that are not valid in a file name"},
        {"tab\there", "contains characters that are not valid in a file name"},
        {"c1\xC2\x85.jar", "contains characters that are not valid in a file name"},  // U+0085
        {"bad\xFFutf8", "contains characters that are not valid in a file name"},
        {std::string(256, 'x'), "contains characters that are not valid in a file name"},
    };
    for (const auto& c : cases) {
        auto r = safe_file_component(c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), ErrorKind::Other);
        EXPECT_EQ(r.error().text(), "Unsafe file name '" + c.name + "': " + c.reason) << c.name;
    }
    EXPECT_EQ(safe_file_component("").error().message(), "Other error: Unsafe file name '': empty");
}

TEST(SanitizeFileName, PlainAndWindowsRules) {
    using utils::import_safety::FileNameRules;
    using utils::import_safety::sanitize_file_name;
    struct Case {
        std::string name;
        std::string plain;
        std::string windows;
    };
    const Case cases[] = {
        {"a/b:c", "abc", "abc"},
        {"My: World?", "My World", "My World"},
        {"tab\there\xC2\x85!", "tabhere!", "tabhere!"},  // U+0085 is a control character
        {"...", "", ""},
        {"//..", "", ""},
        {"con", "con", ""},
        {"LPT3.txt", "LPT3.txt", ""},
        {"console", "console", "console"},
        {"world. . ", "world. . ", "world"},
        {"bad\xFF" "zz", "bad\xFF" "zz", "bad\xFF" "zz"},  // a stray byte is kept
        {std::string(200, 'x') + std::string(100, 'y'), std::string(200, 'x') + std::string(55, 'y'),
         std::string(200, 'x') + std::string(55, 'y')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_file_name(c.name, FileNameRules::Plain), c.plain) << c.name;
        EXPECT_EQ(sanitize_file_name(c.name, FileNameRules::Windows), c.windows) << c.name;
    }
}

TEST(SafeRelativePath, JoinsPlainPieces) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"config/options.txt", "config/options.txt"},
        {"/etc/passwd", "etc/passwd"},
        {"a\\b//c/", "a/b/c"},
        {"...", "..."},
        {"a/.hidden", "a/.hidden"},
    };
    for (const auto& c : cases) {
        auto r = safe_relative_path(c.in);
        ASSERT_TRUE(r) << c.in << ": " << r.error().message();
        EXPECT_EQ(r->generic_string(), c.out);
        EXPECT_TRUE(r->is_relative());
    }
}

TEST(SafeRelativePath, RefusesEscapesAndEmptyPaths) {
    struct Case {
        std::string in;
        const char* reason;
    };
    const Case cases[] = {
        {"../outside", "contains a segment that is not a plain name"},
        {"a/./b", "contains a segment that is not a plain name"},
        {"a\\..\\..\\b", "contains a segment that is not a plain name"},
        {"a/b\0c/.."s, "contains a NUL byte"},  // first problem in order wins
        {"", "resolves to no path segments"},
        {"//\\/", "resolves to no path segments"},
    };
    for (const auto& c : cases) {
        auto r = safe_relative_path(c.in);
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(r.error().text(), "Unsafe relative path '" + c.in + "': " + c.reason);
    }
}

}  // namespace
