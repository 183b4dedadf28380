// The curated pack catalogue's JSON form: defaults, null rules, the tagged source and a
// written catalogue read back equal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrations/tandel_packs.hpp"

namespace {

namespace tp = integrations::tandel_packs;

TEST(TandelCatalogueRecords, ReadingRulesTable) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;  // a part of the reading error; none: reads
    };
    const std::string pack = R"({"displayName":"P","description":"D")";
    const std::vector<Case> cases{
        {"packs only", R"({"packs":{}})", std::nullopt},
        {"no packs", R"({})", "missing field `packs`"},
        {"pack without description", R"({"packs":{"p":{"displayName":"P"}}})", "missing field `description`"},
        {"inheritsFrom null", R"({"packs":{"p":)" + pack + R"(,"inheritsFrom":null}}})", std::nullopt},
        {"mods null", R"({"packs":{"p":)" + pack + R"(,"mods":null}}})", "invalid type: null"},
        {"weight too large", R"({"packs":{"p":)" + pack + R"(,"listing":{"weight":2147483648}}}})", "2147483648"},
        {"source type in capitals",
         R"({"packs":{"p":)" + pack +
             R"(,"mods":[{"id":"m","source":{"type":"Modrinth","projectId":"a","projectSlug":"b"},"compatibility":{}}]}}})",
         "unknown variant `Modrinth`, expected one of `modrinth`, `maven`, `url`"},
        {"modrinth source without slug",
         R"({"packs":{"p":)" + pack + R"(,"mods":[{"id":"m","source":{"type":"modrinth","projectId":"a"},"compatibility":{}}]}}})",
         "missing field `projectSlug`"},
        {"strategy unknown", R"({"packs":{"p":)" + pack + R"(,"loaderPolicy":{"default":{"fabric":{"strategy":"latest"}}}}}})",
         "unknown variant `latest`"},
        {"start-up data without paths", R"({"packs":{"p":)" + pack + R"(,"dovadedAdezur":{}}}})",
         "missing field `additional_paths`"},
    };
    for (const auto& c : cases) {
        auto r = jr::from_text<tp::TandelModpacksConfig>(c.text);
        if (!c.error) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_NE(r.error().message().find(*c.error), std::string::npos) << c.name << ": " << r.error().message();
        }
    }
}

TEST(TandelCatalogueRecords, DefaultsAndRoundTrip) {
    const auto read = jr::from_text<tp::TandelModpacksConfig>(
        R"({"packs":{"p":{"displayName":"P","description":"D","extra":1,"mods":[{"id":"sodium",)"
        R"("source":{"url":"ignored","type":"url"},"compatibility":{"1.21":{"fabric":{"identifier":"https://x/s.jar","filename":null}}}}]}},)"
        R"("repositories":{"main":"https://maven.example/"}})");
    ASSERT_TRUE(read) << read.error().message();
    const auto& p = read->packs.at("p");
    EXPECT_FALSE(p.inherits_from);
    EXPECT_TRUE(p.assets.empty());
    EXPECT_FALSE(p.is_experimental);
    EXPECT_EQ(p.listing, tp::PackListing{});
    EXPECT_FALSE(p.loader_policy);
    ASSERT_EQ(p.mods.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<tp::TandelModSourceDefinition::Url>(p.mods[0].source.kind));
    EXPECT_FALSE(p.mods[0].compatibility.at("1.21").at("fabric").filename);

    const auto written = nlohmann::json::parse(jr::to_text(*read));
    EXPECT_EQ(written["packs"]["p"]["mods"][0]["source"], nlohmann::json({{"type", "url"}}));
    EXPECT_TRUE(written["packs"]["p"]["loaderPolicy"].is_null());
    EXPECT_FALSE(written["packs"]["p"].contains("extra"));
    const auto again = jr::from_text<tp::TandelModpacksConfig>(jr::to_text(*read));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *read);
}

}  // namespace
