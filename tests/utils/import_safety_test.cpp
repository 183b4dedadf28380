/*
 * Pins down the rules that decide whether a file name, relative path, version string or download
 * URL is accepted, down to the exact wording of each refusal. Most tests walk a table of inputs
 * and expected results, so a changed rule normally shows up as a changed row. Two styles of rule
 * are covered: checks that refuse bad input with a reason, and a sanitizer that drops what it
 * cannot keep and returns the rest. The last test covers the report of what was stripped, both its
 * JSON form and its clean flag. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "utils/import_safety_checks.hpp"

namespace {

using utils::import_safety::safe_file_component;
using utils::import_safety::safe_relative_path;
using namespace std::string_literals;

TEST(SafeFileComponent, AcceptsPlainNamesUnchanged) {
    // Several names are near misses of refused ones: com10 and lpt are not device names, which
    // take exactly one digit, and a..b holds dots without being a dot segment. 255 bytes is the
    // longest name accepted; the next test refuses 256.
    for (std::string name : {"sodium-fabric-0.5.8+mc1.20.1.jar"s, "a"s, "Über Mod (1).jar"s, ".hidden"s, "a..b"s,
                             "console.txt"s, "com10.jar"s, "lpt.jar"s, std::string(255, 'x')}) {
        auto r = safe_file_component(name);
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a successful result.
        ASSERT_TRUE(r) << name << ": " << r.error().message();
        EXPECT_EQ(*r, name);
    }
}

// The reason is part of the message, so the order of the checks matters: empty, separator, NUL,
// dot names, then everything else.
TEST(SafeFileComponent, RefusesWithTheFirstFailingReason) {
    struct Case {
        std::string name;
        const char* reason;
    };
    // The last reason is a catch-all: besides bad characters it covers device names with or
    // without an extension, a trailing dot or space, invalid UTF-8 and names over 255 bytes. The
    // NUL row needs its s suffix; as a plain literal it would end at the NUL and test just "a".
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
        // The expected text is built from the std::string, so a NUL inside the name is compared
        // too instead of cutting the text short.
        EXPECT_EQ(r.error().text(), "Unsafe file name '" + c.name + "': " + c.reason) << c.name;
    }
    // message() is text() with the kind in front, which is why the loop above compares without the
    // prefix.
    EXPECT_EQ(safe_file_component("").error().message(), "Other error: Unsafe file name '': empty");
}

// Both rule sets drop separators, reserved punctuation and control characters. Windows also trims
// trailing dots and spaces and empties device names. An empty string, not an error, is the outcome
// when no usable name remains.
TEST(SanitizeFileName, PlainAndWindowsRules) {
    using utils::import_safety::FileNameRules;
    using utils::import_safety::sanitize_file_name;
    struct Case {
        std::string name;
        std::string plain;
        std::string windows;
    };
    // In "//.." the slashes go first and the ".." that is left is then emptied. The long row is
    // cut to 255 bytes: 200 x and the first 55 y.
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

// Both kinds of slash split the input and empty pieces are dropped, which is also how a leading
// slash disappears: "a\b//c/" gives a, b, empty, c, empty, and so a/b/c. A segment of three dots
// passes here although safe_file_component refuses it as a name.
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
        // generic_string() uses forward slashes on every platform, so one expected text serves
        // everywhere.
        EXPECT_EQ(r->generic_string(), c.out);
        EXPECT_TRUE(r->is_relative());
    }
}

// Dot segments are refused, not resolved, even where the path would stay inside, as in a/./b. The
// input is a std::string here so that the row with a NUL keeps its full length.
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

namespace {

namespace isf = utils::import_safety;

TEST(ImportSafetyRules, VersionLikeAndContentFileNames) {
    // 64 characters is the longest version accepted and 65 is refused, as are the empty string,
    // spaces, slashes and semicolons.
    for (const std::string& v : std::vector<std::string>{"1.20.1", "0.15.11+build.1", "47.2.0-beta_1", std::string(64, '1')})
        EXPECT_TRUE(isf::is_version_like(v)) << v;
    for (const std::string& v : std::vector<std::string>{"", "1 2", std::string(65, '1'), "1;rm", "1.20/1"})
        EXPECT_FALSE(isf::is_version_like(v)) << v;

    // No value means accepted; otherwise the result is the message. The extension is compared
    // without regard to case, and ".jar" alone counts as a name with no extension. The plain-name
    // check comes before the extension, so a/b.jar gets that refusal.
    EXPECT_EQ(isf::check_content_file_name("Mod.JAR"), std::nullopt);
    EXPECT_EQ(isf::check_content_file_name("pack.zip"), std::nullopt);
    EXPECT_EQ(isf::check_content_file_name("readme"), "'readme' is not a .jar or .zip file");
    EXPECT_EQ(isf::check_content_file_name(".jar"), "'.jar' is not a .jar or .zip file");
    EXPECT_EQ(isf::check_content_file_name("a/b.jar"), "Other error: Unsafe file name 'a/b.jar': contains a path separator");
}

TEST(ImportSafetyRules, UrlsAreReadByTheWhatwgRules) {
    struct Case {
        std::string url;
        std::optional<std::string> host;  // none: refused
        std::string problem;
    };
    // The host comes back normalised: %41 decodes to A and is lowercased, 0x7f.1 is 127 with the 1
    // filling the last three bytes, and 2130706433 is 127 * 16777216 + 1, so both give 127.0.0.1.
    // Port 99999 is above 65535 and 256 does not fit a byte, so those URLs do not parse.
    const std::vector<Case> cases = {
        {"https://CDN.Modrinth.com/data/x.jar", "cdn.modrinth.com", ""},
        {"  https://example.org/x\t", "example.org", ""},
        {"https:\\\\example.org\\x", "example.org", ""},
        {"https:///example.org/x", "example.org", ""},
        {"https://user:pw@example.org:443/x", "example.org", ""},
        {"https://ex%41mple.org/", "example.org", ""},
        {"https://0x7f.1/", "127.0.0.1", ""},
        {"https://2130706433/", "127.0.0.1", ""},
        {"https://[::1]:8080/", "[::1]", ""},
        {"http://example.org/", std::nullopt, "'http://example.org/' does not use https"},
        {"HTTPS://example.org/", "example.org", ""},
        {"ftp://example.org/", std::nullopt, "'ftp://example.org/' does not use https"},
        {"https://exa mple.org/", std::nullopt, "'https://exa mple.org/' is not a valid URL"},
        {"https://example.org:99999/", std::nullopt, "'https://example.org:99999/' is not a valid URL"},
        {"https://", std::nullopt, "'https://' is not a valid URL"},
        {"example.org/x", std::nullopt, "'example.org/x' is not a valid URL"},
        {"https://256.0.0.1/", std::nullopt, "'https://256.0.0.1/' is not a valid URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto host = isf::require_https(c.url);
        if (c.host) {
            ASSERT_TRUE(host) << host.error();
            EXPECT_EQ(*host, *c.host);
        } else {
            ASSERT_FALSE(host);
            EXPECT_EQ(host.error(), c.problem);
        }
    }
    // The https rule is applied before the host list: an allowed host over http still gets the
    // https message. The last argument only labels the refusal.
    EXPECT_EQ(isf::require_host("https://cdn.modrinth.com/x.jar", {"cdn.modrinth.com"}, "Modrinth"), std::nullopt);
    EXPECT_EQ(isf::require_host("https://evil.example/x.jar", {"cdn.modrinth.com"}, "Modrinth"),
              "Modrinth mod claims to download from 'evil.example', which is not a Modrinth CDN");
    EXPECT_EQ(isf::require_host("http://cdn.modrinth.com/x.jar", {"cdn.modrinth.com"}, "Modrinth"),
              "'http://cdn.modrinth.com/x.jar' does not use https");
}

TEST(ImportSafetyRules, ReportKeysInOrderWithNullsKept) {
    isf::ImportSecurityReport clean;
    EXPECT_TRUE(clean.is_clean());
    // The whole dump is compared, so adding, renaming or moving a field changes the expected text.
    EXPECT_EQ(jr::to_value(clean).dump(),
              R"({"strippedJavaPath":null,"strippedJvmArgs":null,"strippedGameArgs":[],"strippedQuickPlayPath":null,)"
              R"("strippedLoaderVersion":null,"rejectedMods":[],"thirdPartyDownloadHosts":[],"unverifiedModCount":0,)"
              R"("strippedProfileFlags":[]})");
    // Each field alone makes the report unclean.
    std::vector<std::function<void(isf::ImportSecurityReport&)>> touches = {
        [](auto& r) { r.strippedJavaPath = "j"; },       [](auto& r) { r.strippedJvmArgs = "-X"; },
        [](auto& r) { r.strippedGameArgs = {"--a"}; },   [](auto& r) { r.strippedQuickPlayPath = "q"; },
        [](auto& r) { r.strippedLoaderVersion = "v;"; }, [](auto& r) { r.rejectedMods = {{"m", "why"}}; },
        [](auto& r) { r.thirdPartyDownloadHosts = {"h"}; }, [](auto& r) { r.unverifiedModCount = 1; },
        [](auto& r) { r.strippedProfileFlags = {"banner"}; },
    };
    // Each touch gets a fresh report; on a shared one the first touch would hide a field that
    // is_clean() ignores. A new field needs its own touch in the list.
    for (std::size_t i = 0; i < touches.size(); ++i) {
        isf::ImportSecurityReport r;
        touches[i](r);
        EXPECT_FALSE(r.is_clean()) << i;
    }
}

}  // namespace
