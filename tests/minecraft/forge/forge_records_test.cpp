// The Forge and NeoForge version and install profile records: what reads, what fails, and
// that the NeoForge twins accept exactly the same texts.

#include <gtest/gtest.h>

#include "minecraft/dto/forge_install_profile.hpp"
#include "minecraft/dto/forge_meta.hpp"
#include "minecraft/dto/neo_forge_install_profile.hpp"
#include "minecraft/dto/neo_forge_meta.hpp"

namespace {

using minecraft::dto::forge_install_profile::ForgeInstallProfile;
using minecraft::dto::forge_install_profile::ForgeProcessor;
using minecraft::dto::forge_meta::ForgeLibrary;
using minecraft::dto::forge_meta::ForgeVersion;
using minecraft::dto::neo_forge_install_profile::NeoForgeInstallProfile;
using minecraft::dto::neo_forge_meta::NeoForgeVersion;

// A version JSON with the given extra members (after the required ones).
std::string version(const std::string& extra = "", const std::string& libraries = "[]") {
    // `extra` goes after the last member, so unless it is empty it must begin with its own comma.
    // A field repeated there comes second in the text, which is how the duplicate row is made.
    return R"({"id":"1.20.1-forge-47.2.0","time":"t","releaseTime":"r","inheritsFrom":"1.20.1","type":"release",)"
           R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher","libraries":)" +
           libraries + extra + "}";
}

// As with the version text, `extra` must bring its own leading comma. `processors` and `data`
// replace the values of required members, so they must be complete JSON values.
std::string profile(const std::string& extra = "", const std::string& processors = "[]",
                    const std::string& data = "{}") {
    return R"({"version":"v","minecraft":"1.20.1","data":)" + data + R"(,"processors":)" + processors +
           R"(,"libraries":[])" + extra + "}";
}

// One row for either table. `error_part` matters only when `ok` is false; a row that leaves it out
// checks that the text is rejected but not why.
struct Case {
    const char* what;
    std::string text;
    bool ok;
    const char* error_part = "";  // a piece of the error message
};

// Each text is read as both the Forge and the NeoForge record, and the two must agree on whether
// it is accepted.
TEST(ForgeRecords, VersionTable) {
    // A record may also be written as an array with its fields in order. A library array may stop
    // after the name, but a version needs its eleven elements even where they are null. An absent
    // list or map is fine, whereas null in its place is an error for `game` and `classifiers`,
    // though not for `artifact` or `logging`.
    const std::vector<Case> cases = {
        {"plain", version(), true},
        {"arguments both lists", version(R"(,"arguments":{"game":["--a","b"],"jvm":[]})"), true},
        {"jvm item with rules", version(R"(,"arguments":{"game":[],"jvm":[{"rules":[],"value":"x"}]})"), false,
         "expected a string"},
        {"empty arguments", version(R"(,"arguments":{})"), true},
        {"arguments as empty array", version(R"(,"arguments":[])"), true},
        {"game list null", version(R"(,"arguments":{"game":null})"), false, "expected a sequence"},
        {"logging nested object", version(R"(,"logging":{"client":{"file":{"id":"x"}}})"), true},
        {"logging null", version(R"(,"logging":null)"), true},
        {"logging empty array", version(R"(,"logging":[])"), true},
        {"logging array of one", version(R"(,"logging":[1])"), false},
        {"library name only", version("", R"([{"name":"a:b:1"}])"), true},
        {"library as one-element array", version("", R"([["a:b:1"]])"), true},
        {"library as empty array", version("", R"([[]])"), false, "struct ForgeLibrary with 6 elements"},
        {"artifact null", version("", R"([{"name":"a:b:1","downloads":{"artifact":null}}])"), true},
        {"classifiers null", version("", R"([{"name":"a:b:1","downloads":{"classifiers":null}}])"), false,
         "expected a map"},
        {"size minus one", version("", R"([{"name":"a:b:1","downloads":{"artifact":{"path":"p","url":"","size":-1}}}])"),
         true},
        {"size fraction", version("", R"([{"name":"a:b:1","downloads":{"artifact":{"path":"p","url":"","size":1.5}}}])"),
         false},
        {"size string", version("", R"([{"name":"a:b:1","downloads":{"artifact":{"path":"p","url":"","size":"1"}}}])"),
         false},
        {"download info of three elements",
         version("", R"([{"name":"a:b:1","downloads":{"artifact":["p","u",null]}}])"), false,
         "struct ForgeDownloadInfo with 4 elements"},
        {"comment as string", version(R"(,"_comment":"x")"), false},
        {"foreign key skipped", version(R"(,"_comments":"x")"), true},
        {"MainClass other case", R"({"id":"i","time":"t","releaseTime":"r","inheritsFrom":"m","type":"t","MainClass":"x","libraries":[]})",
         false, "missing field `mainClass`"},
        {"no inheritsFrom", R"({"id":"i","time":"t","releaseTime":"r","type":"t","mainClass":"x","libraries":[]})", false,
         "missing field `inheritsFrom`"},
        {"id twice", version(R"(,"id":"again")"), false, "duplicate field `id`"},
        {"trailing text", version() + " x", false},
        {"array of ten", R"([null,"i","t","r","m","t",null,"x",[],null])", false,
         "struct ForgeVersion with 11 elements"},
        {"array of eleven", R"([null,"i","t","r","m","t",null,"x",[],null,null])", true},
    };
    for (const auto& c : cases) {
        auto forge = minecraft::dto::forge_meta::version_from_text<ForgeVersion>(c.text);
        auto neo = minecraft::dto::forge_meta::version_from_text<NeoForgeVersion>(c.text);
        // The error message is added only when the read failed, because a successful result has no
        // error to ask for.
        EXPECT_EQ(forge.has_value(), c.ok) << c.what << (forge ? "" : ": " + forge.error().message());
        EXPECT_EQ(neo.has_value(), c.ok) << c.what;
        // Only the Forge message is compared, since the NeoForge one names its own types. The
        // second condition is needed because the checks above do not stop the test when a text is
        // accepted unexpectedly.
        if (!c.ok && !forge) {
            EXPECT_NE(forge.error().message().find(c.error_part), std::string::npos)
                << c.what << ": " << forge.error().message();
        }
    }
}

// The table shows what is accepted; this shows what the fields then hold, above all the difference
// between an unset field and an empty one.
TEST(ForgeRecords, VersionValues) {
    // The second classifier is written as an array, so its elements are read by position: path,
    // url, a null and size.
    auto v = minecraft::dto::forge_meta::version_from_text<ForgeVersion>(
        version(R"(,"logging":{"a":{"b":1}},"arguments":{"game":["--x"]},"minecraftArguments":"--u ${u}")",
                R"([{"name":"a:b:1"},{"name":"g:h:2","downloads":{"classifiers":{"c1":{"path":"p1","url":"u1","size":1},"c2":["p2","",null,2]}}}])"));
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_TRUE(v->logging.has_value());
    ASSERT_TRUE(v->arguments);
    EXPECT_EQ(v->arguments->game, std::vector<std::string>{"--x"});
    // A list left out of `arguments` reads as empty, while `arguments` itself stays unset when the
    // whole member is missing, as the second record below shows.
    EXPECT_TRUE(v->arguments->jvm.empty());
    EXPECT_EQ(v->minecraft_arguments, "--u ${u}");
    // Fields the text does not mention stay unset and are not given a default, so code that uses
    // the record can tell a missing `clientreq` from one that is false.
    const auto& plain = v->libraries[0];
    EXPECT_FALSE(plain.downloads);
    EXPECT_FALSE(plain.url);
    EXPECT_FALSE(plain.checksums);
    EXPECT_FALSE(plain.serverreq);
    EXPECT_FALSE(plain.clientreq);
    ASSERT_TRUE(v->libraries[1].downloads);
    // A library may have classifiers without an artifact, so code that walks the downloads must
    // check for the artifact first.
    EXPECT_FALSE(v->libraries[1].downloads->artifact);
    EXPECT_EQ(v->libraries[1].downloads->classifiers.size(), 2u);
    EXPECT_EQ(v->libraries[1].downloads->classifiers.at("c2").path, "p2");

    auto no_args = minecraft::dto::forge_meta::version_from_text<ForgeVersion>(version());
    ASSERT_TRUE(no_args);
    EXPECT_FALSE(no_args->arguments);
    EXPECT_FALSE(no_args->logging);

    // A legacy "versionInfo" is read from a parsed value: a repeated key keeps its last value.
    const auto doc = jr::Json::parse(R"({"id":"first","id":"second","time":"t","releaseTime":"r","inheritsFrom":"m","type":"t","mainClass":"x","libraries":[]})");
    // The repetition is already gone once the text has become a JSON value, so this route cannot
    // report it. Read directly from text, the same repeated `id` is an error.
    auto legacy = minecraft::dto::forge_meta::version_from_value<ForgeVersion>(doc);
    ASSERT_TRUE(legacy) << legacy.error().message();
    EXPECT_EQ(legacy->id, "second");
}

// The two families share one reader, so the type name in a message is what tells a user which of
// them was being read. A bare number fits neither record and brings that name out.
TEST(ForgeRecords, NamesInErrors) {
    auto forge = minecraft::dto::forge_meta::version_from_text<ForgeVersion>("5");
    auto neo = minecraft::dto::forge_meta::version_from_text<NeoForgeVersion>("5");
    ASSERT_FALSE(forge);
    ASSERT_FALSE(neo);
    EXPECT_NE(forge.error().message().find("struct ForgeVersion"), std::string::npos);
    EXPECT_NE(neo.error().message().find("struct NeoForgeVersion"), std::string::npos);
    // The name must be right for nested records too. A processor written as an array needs five
    // elements, and this one has a single element.
    auto neo_profile = minecraft::dto::forge_install_profile::profile_from_text<NeoForgeInstallProfile>(
        profile("", R"([["a"]])"));
    ASSERT_FALSE(neo_profile);
    EXPECT_NE(neo_profile.error().message().find("struct NeoForgeProcessor with 5 elements"), std::string::npos)
        << neo_profile.error().message();
}

TEST(ForgeRecords, InstallProfileTable) {
    // `spec` must fit a signed 32-bit integer: 2147483648 is one above the largest, 2147483647.
    // Values are not converted, so a number is refused where text is expected and the other way
    // round. `jar` is the one field a processor cannot do without.
    const std::vector<Case> cases = {
        {"empty parts", profile(), true},
        {"no data", R"({"version":"v","minecraft":"m","processors":[],"libraries":[]})", false, "missing field `data`"},
        {"spec 1", profile(R"(,"spec":1)"), true},
        {"spec 1.5", profile(R"(,"spec":1.5)"), false},
        {"spec beyond i32", profile(R"(,"spec":2147483648)"), false},
        {"spec string", profile(R"(,"spec":"1")"), false},
        {"spec null", profile(R"(,"spec":null)"), true},
        {"hideExtract string", profile(R"(,"hideExtract":"yes")"), false},
        {"hideExtract null", profile(R"(,"hideExtract":null)"), true},
        {"processor only jar", profile("", R"([{"jar":"a:b:1"}])"), true},
        {"processor without jar", profile("", R"([{"args":[]}])"), false, "missing field `jar`"},
        {"argument a number", profile("", R"([{"jar":"a:b:1","args":[1]}])"), false},
        {"outputs value number", profile("", R"([{"jar":"a:b:1","outputs":{"x":1}}])"), false},
        {"data entry without server", profile("", "[]", R"({"K":{"client":"c"}})"), false, "missing field `server`"},
        {"data entry as array of two", profile("", "[]", R"({"K":["c","s"]})"), true},
        {"data entry as array of one", profile("", "[]", R"({"K":["c"]})"), false, "struct ForgeDataEntry with 2 elements"},
        {"version twice", profile(R"(,"version":"w")"), false, "duplicate field `version`"},
        {"legacy layout", R"({"install":{},"versionInfo":{}})", false, "missing field `version`"},
    };
    for (const auto& c : cases) {
        auto forge = minecraft::dto::forge_install_profile::profile_from_text<ForgeInstallProfile>(c.text);
        auto neo = minecraft::dto::forge_install_profile::profile_from_text<NeoForgeInstallProfile>(c.text);
        EXPECT_EQ(forge.has_value(), c.ok) << c.what << (forge ? "" : ": " + forge.error().message());
        EXPECT_EQ(neo.has_value(), c.ok) << c.what;
        // As in the version table, only the Forge wording is compared, because messages can name
        // the type.
        if (!c.ok && !forge) {
            EXPECT_NE(forge.error().message().find(c.error_part), std::string::npos)
                << c.what << ": " << forge.error().message();
        }
    }
}

// Checks the values behind the accepted profiles: which processor fields stay unset, what a
// repeated data name does, and the exact debug text.
TEST(ForgeRecords, ProcessorSidesAndData) {
    auto p = minecraft::dto::forge_install_profile::profile_from_text<ForgeInstallProfile>(profile(
        "", R"([{"jar":"a:b:1"},{"sides":[],"jar":"c:d:2","outputs":{"{X}":"'abc'"}}])",
        R"({"K":{"client":"1","server":"2"},"K":{"client":"3","server":"4"}})"));
    ASSERT_TRUE(p) << p.error().message();
    // Missing and empty must stay distinct here, because the runner reads a missing `sides` as any
    // side and an empty list as none.
    EXPECT_FALSE(p->processors[0].sides);
    EXPECT_FALSE(p->processors[0].classpath);
    EXPECT_FALSE(p->processors[0].args);
    EXPECT_FALSE(p->processors[0].outputs);
    ASSERT_TRUE(p->processors[1].sides);
    EXPECT_TRUE(p->processors[1].sides->empty());
    EXPECT_EQ(p->data.at("K").client, "3");  // a repeated data name keeps the later entry
    // The exact text is pinned, quotes and braces included: a missing field prints as None and one
    // that is present is wrapped in Some.
    EXPECT_EQ(p->processors[1].debug_text(),
              R"(ForgeProcessor { sides: Some([]), jar: "c:d:2", classpath: None, args: None, outputs: Some({"{X}": "'abc'"}) })");
}

}  // namespace
