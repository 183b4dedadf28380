// The curated pack catalogue's JSON form: the reader's exact messages and positions, defaults
// and null rules, the tagged source, and a written catalogue read back equal in both forms.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "integrations/tandel_packs.hpp"

namespace {

namespace tp = integrations::tandel_packs;

// A pack with its two required members and `more` after them.
std::string catalogue_with(const std::string& more) {
    // `more` is pasted after the description, so it has to bring its own leading comma. The fixed
    // text before it is 50 characters long, which puts that comma at column 51; the columns
    // expected in the table below build on this, so changing the prefix shifts them.
    return R"({"packs":{"p":{"displayName":"P","description":"D")" + more + "}}}";
}

// A catalogue whose one pack holds one mod entry given as text.
std::string with_mod(const std::string& mod) { return catalogue_with(R"(,"mods":[)" + mod + "]"); }

// Covers which members may be missing or null: `inheritsFrom`, `dovadedAdezur` and `strategy`
// accept null, while `mods` and `listing` may be left out but not be null. Unknown variants,
// repeated members and text after the document are refused.
TEST(TandelCatalogueRecords, ReaderTable) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;  // the reader's whole message; none: reads
    };
    // A valid source for rows whose error lies elsewhere, so that no earlier error hides the one
    // under test.
    const std::string src = R"("source":{"type":"modrinth","projectId":"a","projectSlug":"b"})";
    // Columns count from 1 and mostly name the last character read. For `,"mods":null` the comma
    // is column 51, the key 52 to 57, the colon 58 and null 59 to 62, hence 62. A missing member
    // is reported at the closing brace of its object, a repeated one at the end of its second key.
    // 2147483648 is one more than an i32 holds. For "packs":[] the column is 9, that of the colon
    // before the bracket.
    const std::vector<Case> cases{
        {"packs only", R"({"packs":{}})", std::nullopt},
        {"empty object", "{}", "missing field `packs` at line 1 column 2"},
        {"pack without description", R"({"packs":{"p":{"displayName":"P"}}})",
         "missing field `description` at line 1 column 33"},
        {"inheritsFrom null", catalogue_with(R"(,"inheritsFrom":null)"), std::nullopt},
        {"mods null", catalogue_with(R"(,"mods":null)"), "invalid type: null, expected a sequence at line 1 column 62"},
        {"listing null", catalogue_with(R"(,"listing":null)"), "invalid type: null, expected struct PackListing at line 1 column 65"},
        {"weight -1", catalogue_with(R"(,"listing":{"weight":-1})"), std::nullopt},
        {"weight past i32", catalogue_with(R"(,"listing":{"weight":2147483648})"),
         "invalid value: integer `2147483648`, expected i32 at line 1 column 81"},
        {"weight a fraction", catalogue_with(R"(,"listing":{"weight":1.5})"),
         "invalid type: floating point `1.5`, expected i32 at line 1 column 74"},
        {"source type with a capital", with_mod(R"({"id":"m","source":{"type":"Modrinth","projectId":"a","projectSlug":"b"},"compatibility":{}})"),
         "unknown variant `Modrinth`, expected one of `modrinth`, `maven`, `url` at line 1 column 96"},
        {"source without type", with_mod(R"({"id":"m","source":{"projectId":"a","projectSlug":"b"},"compatibility":{}})"),
         "missing field `type` at line 1 column 113"},
        {"type at the end", with_mod(R"({"id":"m","source":{"projectId":"a","projectSlug":"b","type":"modrinth"},"compatibility":{}})"),
         std::nullopt},
        {"two types", with_mod(R"({"id":"m","source":{"type":"url","type":"url"},"compatibility":{}})"),
         "duplicate field `type` at line 1 column 98"},
        {"modrinth without slug", with_mod(R"({"id":"m","source":{"type":"modrinth","projectId":"a"},"compatibility":{}})"),
         "missing field `projectSlug` at line 1 column 113"},
        {"target without identifier", with_mod(R"({"id":"m",)" + src + R"(,"compatibility":{"1.21":{"fabric":{"filename":"x.jar"}}}})"),
         "missing field `identifier` at line 1 column 186"},
        {"strategy latest", catalogue_with(R"(,"loaderPolicy":{"default":{"fabric":{"strategy":"latest"}}})"),
         "unknown variant `latest`, expected one of `exact`, `latest_compatible`, `min_compatible` at line 1 column 107"},
        {"strategy null", catalogue_with(R"(,"loaderPolicy":{"default":{"fabric":{"strategy":null}}})"), std::nullopt},
        {"start-up data empty", catalogue_with(R"(,"dovadedAdezur":{})"),
         "missing field `additional_paths` at line 1 column 69"},
        {"start-up data in camelCase", catalogue_with(R"(,"dovadedAdezur":{"additionalPaths":[]})"),
         "missing field `additional_paths` at line 1 column 89"},
        {"start-up data null", catalogue_with(R"(,"dovadedAdezur":null)"), std::nullopt},
        {"two ids in one mod", with_mod(R"({"id":"m","id":"n",)" + src + R"(,"compatibility":{}})"),
         "duplicate field `id` at line 1 column 73"},
        {"text after the document", R"({"packs":{}} x)", "trailing characters at line 1 column 14"},
        {"packs not a map", R"({"packs":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
        {"name not a string", R"({"packs":{"p":{"displayName":1,"description":"D"}}})",
         "invalid type: integer `1`, expected a string at line 1 column 30"},
    };
    for (const auto& c : cases) {
        auto r = jr::from_text<tp::TandelModpacksConfig>(c.text);
        if (!c.error) {
            EXPECT_TRUE(r) << c.name << ": " << jr::reader_message(r.error());
            // Rows that read have no message to compare, so they stop here; only failing rows go
            // on to the byte reader.
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        // The entire message is compared, position included, so a change of wording or of column
        // in the reader shows up here.
        EXPECT_EQ(jr::reader_message(r.error()), *c.error) << c.name;
        // Bytes as they came over the wire read by the same rules.
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
        // `bytes` is a view of c.text and not a copy. Expecting the same message means both entry
        // points must count columns alike.
        auto b = jr::from_bytes<tp::TandelModpacksConfig>(bytes);
        ASSERT_FALSE(b) << c.name;
        EXPECT_EQ(jr::reader_message(b.error()), *c.error) << c.name;
    }
}

// Reads one document that strays from the plain form in several harmless ways, then writes it back
// to see what survived.
TEST(TandelCatalogueRecords, DefaultsRepeatedKeysAndUnknownMembers) {
    // A key repeated in a map, here the pack id, is accepted, unlike a repeated member of a
    // record, which the table above shows as an error. The source gives "url" before "type", so
    // its kind is known only after another member has been passed.
    const auto read = jr::from_text<tp::TandelModpacksConfig>(
        R"({"extra":true,"packs":{"p":{"displayName":"first","description":"D"},)"
        R"("p":{"displayName":"P","description":"D","extra":1,"listing":{"weight":-1},"mods":[{"id":"sodium",)"
        R"("source":{"url":"ignored","type":"url"},"compatibility":{"1.21":{"fabric":{"identifier":"https://x/s.jar","filename":null}}}}]}},)"
        R"("repositories":{"main":"https://maven.example/"}})");
    ASSERT_TRUE(read) << read.error().message();
    // A pack id given twice keeps the later definition.
    ASSERT_EQ(read->packs.size(), 1u);
    const auto& p = read->packs.at("p");
    // "P" comes from the second definition of the pack; "first" is gone.
    EXPECT_EQ(p.display_name, "P");
    EXPECT_FALSE(p.inherits_from);
    EXPECT_FALSE(p.exclude_mods);
    EXPECT_TRUE(p.assets.empty());
    EXPECT_FALSE(p.is_experimental);
    // Only the weight was given; category and hidden take their defaults, so a partly filled
    // listing is valid.
    EXPECT_EQ(p.listing, (tp::PackListing{"", -1, false}));
    EXPECT_FALSE(p.loader_policy);
    EXPECT_FALSE(p.dovaded_adezur);
    ASSERT_EQ(p.mods.size(), 1u);
    // `kind` is a variant chosen by the "type" text. The Url form has no use for the "url" member
    // beside it, which is dropped as unknown.
    EXPECT_TRUE(std::holds_alternative<tp::TandelModSourceDefinition::Url>(p.mods[0].source.kind));
    // An explicit null for the filename reads the same as leaving it out.
    EXPECT_FALSE(p.mods[0].compatibility.at("1.21").at("fabric").filename);

    // Parsed again with the plain JSON library, so the checks look at the members written and not
    // at their order or spacing.
    const auto written = nlohmann::json::parse(jr::to_text(*read));
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_FALSE(written["packs"]["p"].contains("extra"));
    // A "url" source is its type alone; absent optionals are null.
    EXPECT_EQ(written["packs"]["p"]["mods"][0]["source"], nlohmann::json({{"type", "url"}}));
    EXPECT_TRUE(written["packs"]["p"]["mods"][0]["displayName"].is_null());
    // Absent optionals are still written, as null, so a consumer finds the same keys in each pack.
    for (const char* key : {"inheritsFrom", "excludeMods", "loaderPolicy", "dovadedAdezur"})
        EXPECT_TRUE(written["packs"]["p"][key].is_null()) << key;
}

TEST(TandelCatalogueRecords, EveryFieldIsWrittenInOrderAndReadsBackEqualInBothForms) {
    tp::TandelModpacksConfig c;
    c.repositories["main"] = "https://maven.example/releases/";
    // A reference into the catalogue, so the assignments below fill `c` itself.
    tp::TandelPackDefinition& pack = c.packs["full"];
    pack.display_name = "Full";
    pack.description = "Everything";
    pack.inherits_from = std::vector<std::string>{"base"};
    pack.exclude_mods = std::vector<std::string>{"x"};
    pack.assets = {"ui"};
    pack.is_experimental = true;
    pack.listing = {"perf", -3, true};
    // The first part maps a loader to its rule; the second maps a Minecraft version pattern to
    // such a map. The quilt rule leaves version and min empty to show that both are written as
    // null.
    pack.loader_policy = tp::LoaderPolicy{{{"fabric", {"0.16.0", "0.15.0", tp::LoaderStrategy::MinCompatible}}},
                                          {{"1.21.*", {{"quilt", {std::nullopt, std::nullopt, tp::LoaderStrategy::Exact}}}}}};
    pack.dovaded_adezur = tp::DovadEdAdezur{{"config/a", "b"}};
    tp::TandelModEntryDefinition mod;
    mod.id = "api";
    mod.display_name = "API";
    mod.source.kind = tp::TandelModSourceDefinition::Maven{"main", "org.example", "api"};
    // This target carries a Modrinth source of its own although the mod's source is Maven, so both
    // levels have to survive the round trip independently.
    mod.compatibility["1.21"]["fabric"] = {"1.0", "api.jar", tp::TandelModSourceDefinition{tp::TandelModSourceDefinition::Modrinth{"P", "s"}}};
    // The counterpart with neither filename nor source, which has to read back as absent.
    mod.compatibility["1.21"]["forge"] = {"1.1", std::nullopt, std::nullopt};
    pack.mods = {mod};
    // A pack with nothing set. It is written with empty texts for its two required members, so the
    // reader finds them present and accepts it.
    c.packs["base"] = {};

    const std::string compact = jr::to_text(c);
    // Compact output has no space or line break at all. This holds only while no value in the test
    // contains a space, so keep that in mind when changing the texts above.
    EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
    // The substring checks pin the order of the members, which reading back cannot show because it
    // ignores order.
    EXPECT_NE(compact.find(R"("full":{"displayName":"Full","description":"Everything","inheritsFrom":["base"],)"
                           R"("excludeMods":["x"],"mods":[{"id":"api","displayName":"API","source":{"type":"maven",)"
                           R"("repositoryRef":"main","groupId":"org.example","artifactId":"api"},"compatibility":)"),
              std::string::npos)
        << compact;
    // `additional_paths` keeps its underscore although the keys around it are camelCase; the
    // reader table refuses `additionalPaths`, so both directions agree.
    EXPECT_NE(compact.find(R"("listing":{"category":"perf","weight":-3,"hidden":true},"loaderPolicy":{"default":)"
                           R"({"fabric":{"version":"0.16.0","min":"0.15.0","strategy":"min_compatible"}},"byMinecraft":)"
                           R"({"1.21.*":{"quilt":{"version":null,"min":null,"strategy":"exact"}}}},)"
                           R"("dovadedAdezur":{"additional_paths":["config/a","b"]}})"),
              std::string::npos)
        << compact;
    EXPECT_NE(compact.find(R"("base":{"displayName":"","description":"","inheritsFrom":null,"excludeMods":null,"mods":[],)"
                           R"("assets":[],"isExperimental":false,"listing":{"category":"","weight":0,"hidden":false},)"
                           R"("loaderPolicy":null,"dovadedAdezur":null})"),
              std::string::npos)
        << compact;

    const std::string pretty = jr::to_text(c, true);
    // rfind with position 0 matches only at the very start, so this checks a prefix: an
    // indentation of two spaces per level. It stops at the opening quote and leaves open which
    // pack comes first.
    EXPECT_EQ(pretty.rfind("{\n  \"packs\": {\n    \"", 0), 0u) << pretty;
    for (const std::string& text : {compact, pretty}) {
        auto back = jr::from_text<tp::TandelModpacksConfig>(text);
        ASSERT_TRUE(back) << back.error().message();
        // Compares the whole structure, so a field that is written but not read, or the reverse,
        // fails here as long as it was given a value other than its default above.
        EXPECT_EQ(*back, c);
    }
}

// The mod entries the UI sends back arrive as parsed JSON: the same rules, without positions.
TEST(TandelCatalogueRecords, ParsedValuesReadByTheSameRules) {
    // The type stands last in the source here as well, so member order does not matter for parsed
    // values either.
    const auto ok = jr::from_value<std::vector<tp::TandelModEntryDefinition>>(jr::Json::parse(
        R"([{"id":"m","source":{"projectSlug":"s","projectId":"p","type":"modrinth"},"compatibility":{"1.21":{"fabric":{"identifier":"1"}}}}])"));
    ASSERT_TRUE(ok) << ok.error().message();
    // std::get throws if another kind was chosen, so this line checks the variant as well as the
    // slug.
    EXPECT_EQ(std::get<tp::TandelModSourceDefinition::Modrinth>(ok->at(0).source.kind).project_slug, "s");
    const auto bad = jr::from_value<tp::TandelModSourceDefinition>(jr::Json::parse(R"({"type":"Modrinth"})"));
    ASSERT_FALSE(bad);
    // The same wording as in the table, but without "at line ... column ...": a parsed value no
    // longer knows where it stood in the text.
    EXPECT_EQ(jr::reader_message(bad.error()), "unknown variant `Modrinth`, expected one of `modrinth`, `maven`, `url`");
    // The shape of a mod's `compatibility`, read on its own: Minecraft version, then loader, then
    // target. A member missing two maps down is still reported by its bare name, without the path
    // to it.
    const auto map = jr::from_value<std::map<std::string, std::map<std::string, tp::CompatibilityTarget>>>(
        jr::Json::parse(R"({"1.21":{"fabric":{"filename":"x"}}})"));
    ASSERT_FALSE(map);
    EXPECT_EQ(jr::reader_message(map.error()), "missing field `identifier`");
}

}  // namespace
