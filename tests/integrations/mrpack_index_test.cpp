// The ".mrpack" index format and its rules: reading, loader precedence, the client test and
// the two path rules.
#include "integrations/mrpack.hpp"

#include <gtest/gtest.h>

#include "state/state_test_support.hpp"

namespace {
namespace mrpack_index_test {

namespace mr = integrations::mrpack;

// Builds a whole index by pasting raw JSON text together. `extra` lands directly after the value
// of "name", so it has to start with its own comma: `,"summary":null` gives
// `"name":"P","summary":null,"files":...`. Nothing is escaped or checked, which is what lets the
// tests below pass in wrong types and repeated keys.
std::string index_text(const std::string& files, const std::string& deps = R"({"minecraft":"1.20.1"})",
                       const std::string& extra = "") {
    return R"({"formatVersion":1,"game":"minecraft","versionId":"1.0","name":"P")" + extra + R"(,"files":)" + files +
           R"(,"dependencies":)" + deps + "}";
}

TEST(MrpackIndex, ReadingTable) {
    // The smallest file entry the plain row needs. It has no "env", so that row also shows that
    // the member may be absent.
    const std::string file = R"({"path":"mods/a.jar","hashes":{"sha1":"x"},"downloads":[],"fileSize":1})";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Rows that need "files" or "dependencies" left out, or another formatVersion, are spelled in
    // full because index_text fixes those parts. The duplicate key row works through `extra`:
    // index_text has already written "name":"P", so a second "name" follows it and the reader has
    // to refuse the index rather than keep either value.
    const std::vector<Case> cases = {
        {"plain", index_text("[" + file + "]"), true},
        {"empty files and dependencies", index_text("[]", "{}"), true},
        {"summary null", index_text("[]", "{}", R"(,"summary":null)"), true},
        {"unknown keys", index_text("[]", "{}", R"(,"extra":{"a":1})"), true},
        {"no files", R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"P","dependencies":{}})", false},
        {"no dependencies", R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"P","files":[]})", false},
        {"duplicate key", index_text("[]", "{}", R"(,"name":"Q")"), false},
        {"negative fileSize", index_text(R"([{"path":"a","hashes":{},"downloads":[],"fileSize":-1}])"), false},
        {"fractional formatVersion", R"({"formatVersion":1.5,"game":"g","versionId":"1","name":"P","files":[],"dependencies":{}})", false},
        {"number for text", index_text("[]", R"({"minecraft":1})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = mr::read_index(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
        if (!r) {
            // Wrong types, missing members and repeated keys all have to come back as the same
            // error kind.
            EXPECT_EQ(r.error().kind(), ErrorKind::Json);
        }
    }
    auto with_null = mr::read_index(index_text("[]", "{}", R"(,"summary":null)"));
    // An assertion rather than an expectation, because the lines after it dereference the result.
    ASSERT_TRUE(with_null);
    EXPECT_FALSE(with_null->summary);
    // Written back in field order, summary as null.
    EXPECT_EQ(jr::to_text(*with_null),
              R"({"formatVersion":1,"game":"minecraft","versionId":"1.0","name":"P","summary":null,"files":[],"dependencies":{}})");
}

// The rows fix the order fabric, quilt, forge, neoforge, whatever else is present. The quilt and
// forge row matters most: "forge" sorts before "quilt-loader" in the std::map, so picking the
// first loader met while iterating would give forge there.
TEST(MrpackIndex, LoaderPrecedence) {
    using Deps = std::map<std::string, std::string>;
    struct Case {
        Deps deps;
        std::string loader;
        std::optional<std::string> version;
    };
    // A loader counts as present by its key alone, so an empty version still selects neoforge and
    // is returned as an empty string. Keys match by exact case: "Forge" is not a loader, and the
    // result falls back to vanilla, which has no version.
    const std::vector<Case> cases = {
        {{{"minecraft", "1"}, {"forge", "47"}, {"neoforge", "20"}}, "forge", "47"},
        {{{"fabric-loader", "0.15"}, {"quilt-loader", "0.2"}}, "fabric", "0.15"},
        {{{"quilt-loader", "0.2"}, {"forge", "47"}}, "quilt", "0.2"},
        {{{"neoforge", ""}}, "neoforge", ""},
        {{{"minecraft", "1"}}, "vanilla", std::nullopt},
        {{{"Forge", "47"}}, "vanilla", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto [loader, version] = mr::determine_loader_from_dependencies(c.deps);
        EXPECT_EQ(loader, c.loader);
        // Compares optionals, so an empty version and an absent one are different results.
        EXPECT_EQ(version, c.version);
    }
}

// A file is needed unless its env says otherwise for the client: no env, or an env that names only
// the server, means needed. Once a client value exists, only the exact words "optional" and
// "required" pass, so "Required" counts as not needed.
TEST(MrpackIndex, ClientTest) {
    using Env = std::optional<std::map<std::string, std::string>>;
    const std::vector<std::pair<Env, bool>> cases = {
        {std::nullopt, true},
        {Env{{{"client", "optional"}}}, true},
        {Env{{{"client", "required"}}}, true},
        {Env{{{"server", "required"}}}, true},
        {Env{{{"client", "unsupported"}}}, false},
        {Env{{{"client", "Required"}}}, false},
    };
    for (const auto& [env, needed] : cases) {
        // A fresh entry for each row with nothing but env set, so the answer can depend on env
        // alone.
        mr::ModrinthIndexFile f;
        f.env = env;
        EXPECT_EQ(mr::is_needed_on_client(f), needed);
    }
}

// Backslashes become separators, then empty, "." and "..." segments drop out and a colon is
// removed from a name. Any ".." refuses the whole path, even where it would stay inside the root,
// as in "config/..". A path with nothing left is refused too.
TEST(MrpackIndex, IndexPathRule) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        // A path that climbs is refused, not repaired.
        {"mods/../../x.jar", std::nullopt}, {"/etc/x", "etc/x"},        {"config\\a.txt", "config/a.txt"},
        {"./../mods/x.jar", std::nullopt},  {"/mods/x.jar", "mods/x.jar"}, {"config/..", std::nullopt},
        {"..\\..\\", std::nullopt},         {"./mods/a.jar", "mods/a.jar"}, {"a/.../b", "a/b"},
        {"mods/a:b.jar", "mods/ab.jar"},    {"", std::nullopt},         {"config//x", "config/x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mr::sanitize_manifest_relative_path(in), out) << in;
    // A 300-byte segment is cut to 255 bytes or less without splitting a character.
    std::string long_name;
    // 150 characters of two bytes each make one segment of 300 bytes.
    for (int i = 0; i < 150; ++i) long_name += "\xc3\xa9";  // é, 2 bytes each
    const auto cut = mr::sanitize_manifest_relative_path("config/" + long_name);
    ASSERT_TRUE(cut);
    // 127 whole characters take 254 bytes; a cut at 255 would leave half of the 128th. The limit
    // applies to the segment and not to the path, so the seven bytes of "config/" come on top.
    EXPECT_EQ(cut->size(), std::string("config/").size() + 254);
}

// Override entries follow a different rule from index paths: a climbing segment is dropped with
// one warning and the rest is kept, so "../../x" becomes "x" with two warnings. A backslash is not
// a separator here but a character to remove, which turns "config\\x.txt" into "configx.txt".
TEST(MrpackIndex, OverrideEntryRule) {
    struct Case {
        std::string rest;
        std::string out;
        std::size_t warnings;
    };
    const std::vector<Case> cases = {
        {"config\\x.txt", "configx.txt", 0}, {"../x", "x", 1},  {"/etc/x", "etc/x", 0},
        {"a/./b", "a/b", 0},                 {"../../x", "x", 2}, {"...", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        // Opened anew for each row, so the warnings counted below belong to that row only.
        state_test::ScopedCapture log;
        EXPECT_EQ(mr::override_entry_path(c.rest), c.out);
        EXPECT_EQ(log->messages(tandel_logging::Level::Warn).size(), c.warnings);
    }
}

TEST(MrpackIndex, ModPathsAndBaseNames) {
    EXPECT_TRUE(mr::is_mod_path("mods/a.jar"));
    EXPECT_TRUE(mr::is_mod_path("./././mods/a.jar"));
    EXPECT_TRUE(mr::is_mod_path("mods\\a.jar"));
    EXPECT_TRUE(mr::is_mod_path("/mods/a.jar"));
    EXPECT_TRUE(mr::is_mod_path("//./mods/./a.jar"));
    // Any climbing segment makes the answer false, even if "mods" comes after it or, as in the
    // next line, before it.
    EXPECT_FALSE(mr::is_mod_path("./../mods/a.jar"));
    EXPECT_FALSE(mr::is_mod_path("mods/../../a.jar"));
    // The first real segment must be "mods" in exactly this case; a "mods" folder deeper down, as
    // in the next line, does not count.
    EXPECT_FALSE(mr::is_mod_path("Mods/a.jar"));
    EXPECT_FALSE(mr::is_mod_path("config/mods/a.jar"));
    // Both separators split, even mixed in one path; a name with no separator comes back whole.
    EXPECT_EQ(mr::base_name("mods\\sub/a.jar"), "a.jar");
    EXPECT_EQ(mr::base_name("a.jar"), "a.jar");
}

}  // namespace mrpack_index_test
}  // namespace
