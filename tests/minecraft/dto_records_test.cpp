// The game-metadata records over small documents: what reads, what fails with which text,
// and what the writers emit.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "minecraft/api/mclogs_api.hpp"
#include "minecraft/dto/asset_index.hpp"
#include "minecraft/dto/java_distribution.hpp"
#include "minecraft/dto/minecraft_profile.hpp"
#include "minecraft/dto/piston_meta.hpp"
#include "minecraft/dto/tandel_user.hpp"
#include "minecraft/dto/version_manifest.hpp"

namespace {

using namespace minecraft::dto;
using minecraft::api::mclogs_api::MclogsApiResponse;
using jr::Json;

// A small but complete version JSON; `patch` edits it before it is written out as text.
std::string piston_doc(const std::function<void(Json&)>& patch = {}) {
    // Later cases reach into this document by position. Library 0 has only an artifact and library
    // 1 has the classifiers, natives and rules. Game argument 0 is a plain string, 1 a conditional
    // with one value, 2 a conditional with a list. Reordering these entries would make the patches
    // below edit the wrong place.
    Json doc = Json::parse(R"({
      "id": "1.20.1",
      "mainClass": "net.minecraft.client.main.Main",
      "libraries": [
        {"downloads": {"artifact": {"path": "a/b.jar", "sha1": "aa", "size": 12, "url": "https://l/a/b.jar"}},
         "name": "a:b:1"},
        {"downloads": {"classifiers": {"natives-linux": {"sha1": "bb", "size": 5000000000, "url": "https://l/n.jar"}}},
         "name": "n:n:1", "natives": {"linux": "natives-linux"}, "extract": {"exclude": ["META-INF/"]},
         "rules": [{"action": "allow", "os": {"name": "linux"}}]}
      ],
      "assetIndex": {"id": "5", "sha1": "cc", "size": 10, "totalSize": 20, "url": "https://a/5.json"},
      "type": "release",
      "arguments": {
        "game": ["--username", {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
                                "value": "--demo"},
                 {"rules": [], "value": ["--width", "${w}"]}],
        "jvm": []
      },
      "assets": "5",
      "complianceLevel": 1,
      "downloads": {"client": {"sha1": "dd", "size": 30, "url": "https://c/client.jar"}},
      "javaVersion": {"component": "java-runtime-gamma", "majorVersion": 17},
      "minimumLauncherVersion": 21,
      "releaseTime": "2023-06-12T13:25:51+00:00",
      "time": "2023-06-12T13:25:51+00:00",
      "logging": {"client": {"argument": "-Dlog=${path}", "file": {"id": "c.xml", "sha1": "ee", "size": 1, "url": "https://x"},
                             "type": "log4j2-xml"}}
    })");
    // An empty std::function tests false, so the default argument leaves the document as it
    // stands. Calling it without this check would throw std::bad_function_call.
    if (patch) patch(doc);
    return doc.dump();
}

// A successful read yields a marker instead of touching an error that isn't there. A case that
// wrongly reads then fails the prefix check with "<read>" in its output.
std::string error_of(const Result<PistonMeta>& r) { return r ? std::string("<read>") : r.error().message(); }

struct ErrorCase {
    const char* name;
    // A function, not a string, so hand-written texts such as "[1]" and patched copies of the base
    // document fit in one table. Each text is built when the loop reaches its case.
    std::function<std::string()> doc;
    const char* expected_prefix;  // the message, before " at line L column C"
};

TEST(PistonMetaRecord, FailuresNameTheFieldOrVariant) {
    // The document "[1]" is taken as the record's fields in order, so the 1 lands on the first
    // field and the complaint is about a string, not about the list. A bare string as the document
    // has no such reading and is refused as the whole struct.
    const std::vector<ErrorCase> cases = {
        {"logging without client", [] { return piston_doc([](Json& d) { d["logging"] = Json::object(); }); },
         "missing field `client`"},
        {"library without downloads", [] { return piston_doc([](Json& d) { d["libraries"][0].erase("downloads"); }); },
         "missing field `downloads`"},
        {"downloads without client", [] { return piston_doc([](Json& d) { d["downloads"].erase("client"); }); },
         "missing field `client`"},
        {"javaVersion without majorVersion",
         [] { return piston_doc([](Json& d) { d["javaVersion"].erase("majorVersion"); }); },
         "missing field `majorVersion`"},
        {"javaVersion without component", [] { return piston_doc([](Json& d) { d["javaVersion"].erase("component"); }); },
         "missing field `component`"},
        {"no minimumLauncherVersion", [] { return piston_doc([](Json& d) { d.erase("minimumLauncherVersion"); }); },
         "missing field `minimumLauncherVersion`"},
        {"neither id nor time: the first in table order", [] {
             // Two required fields are gone, and "time" is removed first. The message still names
             // `id`, so the reported field follows the order of the record's table and not the
             // order of the edits.
             return piston_doc([](Json& d) { d.erase("time"); d.erase("id"); }); }, "missing field `id`"},
        {"rule without action", [] {
             // Library 1 is the one that carries rules in the base document; library 0 has none to
             // edit.
             return piston_doc([](Json& d) { d["libraries"][1]["rules"][0].erase("action"); }); },
         "missing field `action`"},
        {"assetIndex without totalSize", [] { return piston_doc([](Json& d) { d["assetIndex"].erase("totalSize"); }); },
         "missing field `totalSize`"},
        {"id twice", [] { return R"({"id": "a", "id": "b"})"; }, "duplicate field `id`"},
        {"argument is a number", [] {
             // A game or jvm argument is either a string or an object, and a number is neither.
             // The error names the enum as a whole, since no single variant can be blamed.
             return piston_doc([](Json& d) { d["arguments"]["jvm"] = Json::array({1}); }); },
         "data did not match any variant of untagged enum GameArgument"},
        {"conditional argument without value", [] {
             // Index 1 is the conditional argument. Without "value" the object fits neither form,
             // and the inner "missing field" text is replaced by that of the enum.
             return piston_doc([](Json& d) { d["arguments"]["game"][1].erase("value"); }); },
         "data did not match any variant of untagged enum GameArgument"},
        {"conditional argument with a numeric list", [] {
             // Index 2 is the conditional argument whose value is a list. A list is accepted there
             // only with string items, so {1, 2} fails the whole argument.
             return piston_doc([](Json& d) { d["arguments"]["game"][2]["value"] = Json::array({1, 2}); }); },
         "data did not match any variant of untagged enum GameArgument"},
        {"conditional argument with a malformed rule", [] {
             // The fault sits two levels down, in a rule's "os", yet the message stays at the
             // enum. The same kind of fault in a library's rule, tested further down, is reported
             // precisely because no untagged enum lies in between.
             return piston_doc([](Json& d) { d["arguments"]["game"][1]["rules"][0]["os"] = 3; }); },
         "data did not match any variant of untagged enum GameArgument"},
        {"majorVersion beyond i32", [] {
             // One above the largest i32, 2147483647. The value must be refused and quoted in
             // full, not wrapped to a negative number.
             return piston_doc([](Json& d) { d["javaVersion"]["majorVersion"] = 2147483648LL; }); },
         "invalid value: integer `2147483648`, expected i32"},
        {"complianceLevel beyond i32", [] {
             // This field may be absent, but when it is present its range is still checked.
             return piston_doc([](Json& d) { d["complianceLevel"] = 3000000000LL; }); },
         "invalid value: integer `3000000000`, expected i32"},
        {"record of another type", [] { return std::string("[1]"); }, "invalid type: integer `1`, expected a string"},
        {"the document is a string", [] { return std::string(R"("x")"); }, "invalid type: string \"x\", expected struct PistonMeta"},
        {"features is a list", [] {
             // Rules of a library are read directly, so the type error inside the rule reaches the
             // caller unchanged.
             return piston_doc([](Json& d) { d["libraries"][1]["rules"][0]["features"] = 5; }); },
         "invalid type: integer `5`, expected struct Features"},
        {"trailing characters", [] { return piston_doc() + " x"; }, "trailing characters"},
        {"server is a string", [] { return piston_doc([](Json& d) { d["downloads"]["server"] = "s"; }); },
         "invalid type: string \"s\", expected struct DownloadInfo"},
    };
    for (const auto& c : cases) {
        const std::string doc = c.doc();
        const std::string text = error_of(piston_meta_from_text(doc));
        // Searching backwards from position 0 can match only at the start, so this is a "starts
        // with" test. The expected texts leave out the position, which would shift with each edit
        // of the base document.
        EXPECT_EQ(text.rfind(std::string("JSON error: ") + c.expected_prefix, 0), 0u) << c.name << ": " << text;
        // Only the presence of a position is checked here; its numbers are compared between the
        // two readers on the next check.
        EXPECT_NE(text.find(" at line "), std::string::npos) << c.name << ": " << text;
        // Both entry points must give the same message down to the line and column, so callers can
        // switch between text and bytes without a change in the error.
        EXPECT_EQ(error_of(piston_meta_from_bytes(doc)), text) << c.name;
    }
}

TEST(PistonMetaRecord, ReadsOptionalPartsAndArgumentForms) {
    auto meta = piston_meta_from_text(piston_doc());
    ASSERT_TRUE(meta) << meta.error().message();
    ASSERT_TRUE(meta->arguments);
    // A reference into `meta`, valid only as long as `meta` lives and its arguments aren't
    // replaced.
    const auto& game = meta->arguments->game;
    ASSERT_EQ(game.size(), 3u);
    EXPECT_EQ(*game[0].as_simple(), "--username");
    ASSERT_TRUE(game[1].as_complex());
    // The debug text shows which form was read, which a comparison of the strings alone would not:
    // a lone string becomes Single, a list becomes Multiple.
    EXPECT_EQ(game[1].as_complex()->value.debug(), R"(Single("--demo"))");
    EXPECT_EQ(game[2].as_complex()->value.debug(), R"(Multiple(["--width", "${w}"]))");
    EXPECT_EQ(meta->libraries[1].downloads.classifiers->at("natives-linux").size, 5000000000LL);  // beyond i32 reads
    EXPECT_FALSE(meta->libraries[0].rules);
    EXPECT_FALSE(meta->libraries[0].natives);
    EXPECT_FALSE(meta->minecraft_arguments);
    EXPECT_FALSE(meta->downloads.server);

    // Neither argument form, both forms, an empty library download block, nulls and extra keys.
    auto other = piston_meta_from_text(piston_doc([](Json& d) {
        d.erase("arguments");
        d.erase("logging");
        d["minecraftArguments"] = "--username ${auth_player_name}";
        // An empty block is allowed because both of its members are optional. Removing the
        // "downloads" key itself is an error, as the failure table above shows.
        d["libraries"][0]["downloads"] = Json::object();
        // Null counts as absent for an optional member, while a value of the wrong type, such as
        // the string "s" above, is an error.
        d["downloads"]["server"] = nullptr;
        // Unknown keys are planted at three depths: in the downloads, at the top and inside a
        // rule. Each must be skipped on reading and must not come back in the written text.
        d["downloads"]["extra"] = 1;
        d["unknownTop"] = Json::array({1, 2});
        d["libraries"][1]["rules"][0]["future"] = "x";
    }));
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_FALSE(other->arguments);
    EXPECT_FALSE(other->logging);
    // Comparing the optional with a string holds only if it has a value and the value matches, so
    // no separate presence check is needed.
    EXPECT_EQ(other->minecraft_arguments, "--username ${auth_player_name}");
    EXPECT_FALSE(other->libraries[0].downloads.artifact);
    EXPECT_FALSE(other->libraries[0].downloads.classifiers);
    EXPECT_FALSE(other->downloads.server);
    const std::string written = piston_meta_to_pretty(*other);
    EXPECT_EQ(written.find("unknownTop"), std::string::npos);
    EXPECT_EQ(written.find("future"), std::string::npos);
    // The needle uses the pretty form's space after the colon; without it the search would find
    // nothing even if the key had been written.
    EXPECT_EQ(written.find("\"extra\": 1"), std::string::npos);

    // A classifier key given twice keeps the later entry.
    auto lib = jr::from_text<Library>(R"({"downloads": {"classifiers": {"k": {"sha1": "1", "size": 1, "url": "u1"},
        "k": {"sha1": "2", "size": 2, "url": "u2"}}}, "name": "x"})");
    ASSERT_TRUE(lib) << lib.error().message();
    // A repeated key in a map replaces the entry, unlike a repeated field of a record, which fails
    // with "duplicate field".
    EXPECT_EQ(lib->downloads.classifiers->at("k").sha1, "2");
}

// The official documents of 1.6 to 1.6.4 and of the snapshots 13w24a to 13w38c carry neither
// "complianceLevel" nor "javaVersion"; their neighbours name the legacy runtime.
TEST(PistonMetaRecord, OldDocumentsReadWithoutComplianceLevelOrJavaVersion) {
    // Turns the base document into an old one. Two cases share it, so a change here affects both.
    const auto old_164 = [](Json& d) {
        d.erase("arguments");
        d.erase("complianceLevel");
        d.erase("javaVersion");
        d.erase("logging");
        d["id"] = "1.6.4";
        d["assets"] = "legacy";
        d["assetIndex"]["id"] = "legacy";
        d["minecraftArguments"] = "--username ${auth_player_name} --session ${auth_session} --version ${version_name} "
                                  "--gameDir ${game_directory} --assetsDir ${game_assets}";
        d["minimumLauncherVersion"] = 9;
    };
    // `compliance` and `named` are what the record must hold after reading, `runtime` is what
    // java_runtime() must answer. They differ when the document names no runtime: `named` is empty
    // while `runtime` is jre-legacy 8.
    struct Case {
        const char* name;
        std::function<void(Json&)> patch;
        std::optional<std::int32_t> compliance;
        std::optional<JavaVersion> named;
        JavaVersion runtime;
    };
    const std::vector<Case> cases = {
        {"1.6.4: neither field", old_164, std::nullopt, std::nullopt, {"jre-legacy", 8}},
        {"13w24a: neither field, a snapshot",
         [&](Json& d) {
             // Applies the shared edits first and then overrides the id and type, since the shared
             // patch sets its own id. The lambda holds `old_164` by reference, which is fine
             // because the table doesn't outlive the test.
             old_164(d);
             d["id"] = "13w24a";
             d["type"] = "snapshot";
         },
         std::nullopt, std::nullopt, {"jre-legacy", 8}},
        {"both null", [](Json& d) { d["complianceLevel"] = nullptr; d["javaVersion"] = nullptr; }, std::nullopt,
         std::nullopt, {"jre-legacy", 8}},
        {"1.5.2: both, the legacy runtime named",
         [](Json& d) {
             d.erase("arguments");
             // Zero is a real value and must stay apart from an absent field: the expected
             // optional holds 0, not nullopt.
             d["complianceLevel"] = 0;
             d["javaVersion"] = {{"component", "jre-legacy"}, {"majorVersion", 8}};
             d["minecraftArguments"] = "${auth_player_name} ${auth_session} --gameDir ${game_directory}";
         },
         0, JavaVersion{"jre-legacy", 8}, {"jre-legacy", 8}},
        {"a modern document", {}, 1, JavaVersion{"java-runtime-gamma", 17}, {"java-runtime-gamma", 17}},
    };
    // The modern case passes an empty patch, so it checks the unedited base document and shows
    // that a named runtime wins over the legacy fallback.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = piston_doc(c.patch);
        auto meta = piston_meta_from_bytes(doc);
        ASSERT_TRUE(meta) << meta.error().message();
        EXPECT_EQ(meta->compliance_level, c.compliance);
        EXPECT_EQ(meta->java_version, c.named);
        // With no "javaVersion" the answer is jre-legacy 8; otherwise it is the pair from the
        // document, for example java-runtime-gamma 17.
        EXPECT_EQ(meta->java_runtime(), c.runtime);
        // The cache file keeps an absent field as null and reads back equal.
        const std::string pretty = piston_meta_to_pretty(*meta);
        if (!c.compliance) {
            EXPECT_NE(pretty.find("\"complianceLevel\": null"), std::string::npos);
        }
        if (!c.named) {
            EXPECT_NE(pretty.find("\"javaVersion\": null"), std::string::npos);
        }
        auto back = piston_meta_from_text(pretty);
        ASSERT_TRUE(back) << back.error().message();
        // The first read goes through the byte reader and this one through the text reader, so the
        // nulls just written must come back as empty optionals. Equality also shows that the
        // fallback runtime isn't stored into the record.
        EXPECT_EQ(*back, *meta);
    }
}

TEST(PistonMetaRecord, WriterEmitsEveryKeyAndReadsBackEqual) {
    auto meta = piston_meta_from_text(piston_doc());
    ASSERT_TRUE(meta);
    const std::string pretty = piston_meta_to_pretty(*meta);
    // The written text ends at the closing brace, with no newline after it.
    EXPECT_NE(pretty.back(), '\n');
    // Pins both the two-space indent and the order of the first keys. The 80 characters printed on
    // failure are enough to see either go wrong.
    EXPECT_EQ(pretty.rfind("{\n  \"id\": \"1.20.1\",\n  \"mainClass\"", 0), 0u) << pretty.substr(0, 80);
    // Every key of a written Features, the five unnamed ones as null.
    Features f;
    // One flag is set so that the output shows a real value among the nulls, each in its fixed
    // place.
    f.has_custom_resolution = true;
    EXPECT_EQ(jr::to_text(f),
              R"({"is_demo_user":null,"has_custom_resolution":true,"has_quick_plays_support":null,)"
              R"("is_quick_play_singleplayer":null,"is_quick_play_multiplayer":null,"is_quick_play_realms":null})");
    // A download without a path carries "path": null; the asset index keeps its member order.
    EXPECT_NE(pretty.find("\"path\": null"), std::string::npos);
    // The raw string holds its line breaks and indentation literally, so re-indenting these lines
    // would break the match.
    EXPECT_NE(pretty.find(R"("assetIndex": {
    "id": "5",
    "sha1": "cc",
    "size": 10,
    "totalSize": 20,
    "url": "https://a/5.json"
  })"), std::string::npos);
    // An empty list stays on the key's line instead of being spread over two.
    EXPECT_NE(pretty.find("\"jvm\": []"), std::string::npos);
    auto back = piston_meta_from_text(pretty);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, *meta);
    // Writing what was just read must give the same bytes, so rewriting an unchanged file doesn't
    // alter it.
    EXPECT_EQ(piston_meta_to_pretty(*back), pretty);
}

TEST(PistonMetaRecord, InvalidUtf8IsRefusedByTheByteReader) {
    // The bad bytes can't go in through the JSON value, so a placeholder is written first and
    // replaced in the finished text. Its capitals occur nowhere else in the document, so the
    // search finds the id.
    std::string doc = piston_doc([](Json& d) { d["id"] = "VERSION"; });
    // The bytes 0xff and 0xfe never occur in valid UTF-8. The seven placeholder characters give
    // way to four bytes, two good and two bad.
    doc.replace(doc.find("VERSION"), 7, "ab\xff\xfe");
    auto r = piston_meta_from_bytes(doc);
    ASSERT_FALSE(r);
    // The column is left open because it depends on where the id falls in the written text.
    EXPECT_EQ(r.error().message().rfind("JSON error: invalid unicode code point at line 1 column", 0), 0u)
        << r.error().message();
}

// Carries keys the record doesn't keep at each level: "x" under "latest", "sha1" and
// "complianceLevel" in a version, and "extra" at the top. The second version has an unfamiliar
// type and a time that is no date.
constexpr const char* kManifest = R"({"latest": {"release": "1.20.1", "snapshot": "23w31a", "x": 1},
  "versions": [
    {"id": "23w31a", "type": "snapshot", "url": "https://m/23w31a.json", "time": "2023-08-01T10:03:47+00:00",
     "releaseTime": "2023-08-01T09:57:44+00:00", "sha1": "zz", "complianceLevel": 1},
    {"id": "1.20.1", "type": "brand_new_channel", "url": "https://m/1.20.1.json", "time": "not a date",
     "releaseTime": "2023-06-12T13:25:51+00:00"}],
  "extra": true})";

TEST(VersionManifestRecord, ReadsKeepsTextsAndWritesOnlyKnownKeys) {
    auto m = version_manifest_from_text(kManifest);
    ASSERT_TRUE(m) << m.error().message();
    // Type and time are held as plain text, so a new channel name or an odd date doesn't make the
    // whole manifest unreadable.
    EXPECT_EQ(m->versions[1].type, "brand_new_channel");
    EXPECT_EQ(m->versions[1].time, "not a date");
    ASSERT_TRUE(m->find("1.20.1"));
    // The lookup is exact: a trailing space is enough to miss.
    EXPECT_FALSE(m->find("1.20.1 "));
    EXPECT_EQ(version_manifest_to_compact(*m),
              R"({"latest":{"release":"1.20.1","snapshot":"23w31a"},"versions":[)"
              R"({"id":"23w31a","type":"snapshot","url":"https://m/23w31a.json","time":"2023-08-01T10:03:47+00:00","releaseTime":"2023-08-01T09:57:44+00:00"},)"
              R"({"id":"1.20.1","type":"brand_new_channel","url":"https://m/1.20.1.json","time":"not a date","releaseTime":"2023-06-12T13:25:51+00:00"}]})");
    // The pretty form is byte-stable through read and write.
    const std::string pretty = version_manifest_to_pretty(*m);
    auto again = version_manifest_from_text(pretty);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *m);
    EXPECT_EQ(version_manifest_to_pretty(*again), pretty);

    auto empty = version_manifest_from_text(R"({"latest": {"release": "a", "snapshot": "b"}, "versions": []})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(version_manifest_to_pretty(*empty),
              "{\n  \"latest\": {\n    \"release\": \"a\",\n    \"snapshot\": \"b\"\n  },\n  \"versions\": []\n}");
}

TEST(VersionManifestRecord, StrictReading) {
    // Pairs of a document and the start of its error. Null is refused for "release" because that
    // field is required; only optional members take null as absent.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"latest": {"release": "a", "snapshot": "b"}, "versions": [{"id": "x", "type": "t", "time": "1", "releaseTime": "2"}]})",
         "missing field `url`"},
        {R"({"latest": {"release": "a", "snapshot": "b", "release": "c"}, "versions": []})", "duplicate field `release`"},
        {R"({"latest": {"release": null, "snapshot": "b"}, "versions": []})", "invalid type: null, expected a string"},
        {R"({"latest": {"release": "a", "snapshot": 1}, "versions": []})", "invalid type: integer `1`, expected a string"},
        {R"({"latest": {"release": "a", "snapshot": "b"}, "versions": []} {})", "trailing characters"},
    };
    for (const auto& [doc, expected] : cases) {
        auto r = version_manifest_from_bytes(doc);
        ASSERT_FALSE(r) << doc;
        EXPECT_EQ(r.error().message().rfind("JSON error: " + expected, 0), 0u) << r.error().message();
    }
}

TEST(AssetRecords, ReadAsTheirTablesSay) {
    auto index = jr::from_text<AssetIndexContent>(
        R"({"map_to_resources": true, "objects": {"a/b.png": {"hash": "11", "size": 1}, "a/b.png": {"hash": "22", "size": 2}}})");
    ASSERT_TRUE(index) << index.error().message();
    ASSERT_EQ(index->objects.size(), 1u);
    // The path appears twice in the source text. The map keeps one entry, the later one, with hash
    // "22" and size 2.
    EXPECT_EQ(index->objects.at("a/b.png"), (AssetObject{"22", 2}));

    // The layout flags of the old indexes: each true, false or absent; other members skipped.
    const std::vector<std::tuple<std::string, std::optional<bool>, std::optional<bool>>> flags = {
        {R"({"objects": {}, "virtual": true})", true, std::nullopt},
        {R"({"map_to_resources": true, "objects": {}})", std::nullopt, true},
        {R"({"virtual": false, "map_to_resources": null, "objects": {}, "future": [1]})", false, std::nullopt},
        {R"({"objects": {}})", std::nullopt, std::nullopt},
    };
    // The third document separates the states: "virtual" given as false keeps that false, while
    // "map_to_resources" given as null reads the same as a missing key.
    for (const auto& [doc, is_virtual, to_resources] : flags) {
        auto read = jr::from_text<AssetIndexContent>(doc);
        ASSERT_TRUE(read) << doc << ": " << read.error().message();
        EXPECT_EQ(read->is_virtual, is_virtual) << doc;
        EXPECT_EQ(read->map_to_resources, to_resources) << doc;
    }

    // The flags may be missing but are otherwise strict: "yes" isn't taken as true, and a size of
    // 1.5 is refused instead of being cut to 1.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {R"({"virtual": true})", "missing field `objects`"},
        {R"({"virtual": "yes", "objects": {}})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"objects": {}, "map_to_resources": true, "map_to_resources": false})", "duplicate field `map_to_resources`"},
        {R"({"objects": {"a": {"hash": "1", "size": 1.5}}})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"objects": {"a": {"hash": 1, "size": 1}}})", "invalid type: integer `1`, expected a string"},
        {R"({"objects": {"a": 3}})", "invalid type: integer `3`, expected struct AssetObject"},
    };
    for (const auto& [doc, expected] : failures) {
        auto r = jr::from_text<AssetIndexContent>(doc);
        ASSERT_FALSE(r) << doc;
        EXPECT_EQ(r.error().message().rfind("JSON error: " + expected, 0), 0u) << r.error().message();
    }
    // Here the field itself is repeated, not a key inside the map, so it fails even though both
    // values are empty.
    auto assets = jr::from_text<TandelAssets>(R"({"objects": {}, "objects": {}})");
    ASSERT_FALSE(assets);
    EXPECT_EQ(assets.error().message().rfind("JSON error: duplicate field `objects`", 0), 0u);
    EXPECT_EQ(jr::to_text(TandelAssets{{{"k", AssetObject{"h", 3}}}}), R"({"objects":{"k":{"hash":"h","size":3}}})");

    auto zulu = jr::from_text<ZuluApiResponse>(R"({"id": 1, "name": "zulu", "url": "https://cdn/zulu.tar.gz", "sha256": "x"})");
    ASSERT_TRUE(zulu);
    EXPECT_EQ(zulu->url, "https://cdn/zulu.tar.gz");
    // The url alone is missed: the id is accepted, and the absent "name" and "sha256" of the
    // document above draw no complaint.
    auto no_url = jr::from_text<ZuluApiResponse>(R"({"id": 1})");
    ASSERT_FALSE(no_url);
    EXPECT_EQ(no_url.error().message().rfind("JSON error: missing field `url`", 0), 0u);
}

TEST(LogPasteRecord, ReadsTheServiceAnswers) {
    auto ok = jr::from_text<MclogsApiResponse>(R"({"success": true, "url": "https://p/abc", "id": "abc"})");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->error);
    // The debug text writes optionals as Some(...) or None, so a missing error shows up instead of
    // being left out.
    EXPECT_EQ(ok->debug(), R"(MclogsApiResponse { success: true, url: Some("https://p/abc"), id: Some("abc"), error: None })");
    auto failed = jr::from_text<MclogsApiResponse>(R"({"success": false, "error": "too big", "url": null})");
    // A refusal by the service is still a well-formed answer. Reading succeeds, and callers must
    // look at `success` and `error` to learn that the paste failed.
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->url);
    EXPECT_FALSE(failed->id);
    EXPECT_EQ(failed->error, "too big");
    auto missing = jr::from_text<MclogsApiResponse>(R"({"url": "x"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message().rfind("JSON error: missing field `success`", 0), 0u);
    // A repeated field fails even when both values agree.
    auto twice = jr::from_text<MclogsApiResponse>(R"({"success": true, "success": true})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message().rfind("JSON error: duplicate field `success`", 0), 0u);
}

TEST(ProfileRecords, ProfilesAndSkinAnswers) {
    auto p = jr::from_text<MinecraftProfile>(
        R"({"id": "abc", "name": "Steve", "properties": [{"name": "textures", "value": "e30=", "signature": null}],
            "profileActions": []})");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_FALSE(p->properties[0].signature);
    // An empty signature is left out when written, unlike the members of Features, which are
    // written as null. The unlisted "profileActions" is dropped.
    EXPECT_EQ(jr::to_text(*p), R"({"id":"abc","name":"Steve","properties":[{"name":"textures","value":"e30="}]})");
    // A record may also come as a list, with its fields by position: "n" is the name, "v" the
    // value and "sig" the signature. Written back, it becomes an object again.
    auto signed_prop = jr::from_text<ProfileProperty>(R"(["n", "v", "sig"])");
    ASSERT_TRUE(signed_prop);
    EXPECT_EQ(jr::to_text(*signed_prop), R"({"name":"n","value":"v","signature":"sig"})");

    // A list that is too short is reported by its length, 2 against 3 elements, whereas an object
    // with the same gap names the missing field.
    const std::vector<std::pair<std::string, std::string>> profile_failures = {
        {R"({"id": "abc", "name": "Steve"})", "missing field `properties`"},
        {R"(["abc", "Steve"])", "invalid length 2, expected struct MinecraftProfile with 3 elements"},
        {R"({"id": "a", "name": "b", "properties": [3]})", "invalid type: integer `3`, expected struct ProfileProperty"},
    };
    for (const auto& [doc, expected] : profile_failures) {
        auto r = jr::from_text<MinecraftProfile>(doc);
        ASSERT_FALSE(r) << doc;
        EXPECT_EQ(r.error().message().rfind("JSON error: " + expected, 0), 0u) << r.error().message();
    }

    // An answer with no members at all is valid: the skins become an empty list and the error
    // message stays empty.
    auto empty = jr::from_text<SkinUpdateResponse>("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->skins.empty());
    EXPECT_FALSE(empty->error_message);
    // A missing list counts as empty, but an explicit null does not.
    EXPECT_FALSE(jr::from_text<SkinUpdateResponse>(R"({"skins": null})"));
    auto no_url = jr::from_text<SkinUpdateResponse>(R"({"skins": [{"id": "1", "state": "ACTIVE"}]})");
    ASSERT_FALSE(no_url);
    EXPECT_EQ(no_url.error().message().rfind("JSON error: missing field `url`", 0), 0u);
}

TEST(TandelUserRecord, KeepsUnlistedMembers) {
    auto u = jr::from_text<TandelUserMinimal>(
        R"({"uuid": "069A79F444E94726A5BEFCA90E38AAF5", "ign": "Notch", "rank": null, "nameTag": {"c": 1},
            "tandelPlusExpirationDate": 1700000000000, "supportACreatorCode": {"code": "ABC", "addTimestamp": 5},
            "customIconInfo": {"currentIcon": "x"}, "badges": [1, 2], "badges": [3]})");
    ASSERT_TRUE(u) << u.error().message();
    // The input has 32 upper-case digits without hyphens. The id is parsed rather than kept as
    // text, so it prints in lower case, grouped 8-4-4-4-12.
    EXPECT_EQ(u->uuid.to_string(), "069a79f4-44e9-4726-a5be-fca90e38aaf5");
    EXPECT_FALSE(u->rank);
    // The name tag is kept as raw JSON, whatever its inner shape.
    EXPECT_EQ(u->name_tag, Json::parse(R"({"c": 1})"));
    // A value this large doesn't fit in 32 bits, so the member has to be 64 bits wide.
    EXPECT_EQ(u->tandel_plus_expiration_date, 1700000000000LL);
    EXPECT_FALSE(u->support_a_creator_code->has_valid_icon);
    EXPECT_EQ(u->support_a_creator_code->add_timestamp, 5u);
    EXPECT_EQ(u->custom_icon_info->current_icon, "x");
    // Exactly one entry: members with a place of their own, even a null "rank", must not turn up
    // here as well.
    ASSERT_EQ(u->extra.size(), 1u);
    // Unlisted members behave like a map, so the second "badges" replaces the first. A listed one
    // given twice, such as "ign" below, is an error.
    EXPECT_EQ(u->extra.at("badges"), Json::array({3}));

    auto missing = jr::from_text<TandelUserMinimal>(R"({"uuid": "069a79f4-44e9-4726-a5be-fca90e38aaf5"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message().rfind("JSON error: missing field `ign`", 0), 0u);
    auto twice = jr::from_text<TandelUserMinimal>(R"({"ign": "a", "ign": "b", "uuid": "069a79f4-44e9-4726-a5be-fca90e38aaf5"})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message().rfind("JSON error: duplicate field `ign`", 0), 0u);
}

}  // namespace
