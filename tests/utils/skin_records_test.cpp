// The skin records as the UI and the Minecraft services send them: skin sources, the add
// payload, the decoded "textures" property, and the profile as written back to the UI.
#include <gtest/gtest.h>

#include "minecraft/dto/minecraft_profile.hpp"
#include "minecraft/dto/skin_payloads.hpp"
#include "utils/json_record.hpp"
#include "utils/mc_utils.hpp"

namespace {

namespace mc = utils::mc_utils;

// The flag decides how the expected text is used: a successful read must match it completely, a
// failed one must contain it somewhere in the message.
struct ReadCase {
    const char* name;
    std::string text;
    std::string expected;  // the read value's form, or a part of the reader's error
    bool ok;
};

// A source as its log form, or the reader's error.
std::string source_result(const std::string& text) {
    // Both outcomes become a string, so a row that succeeds or fails against expectation shows
    // what was read or refused in the test's output.
    auto r = jr::from_text<mc::SkinSource>(text);
    return r ? mc::debug_form(*r) : jr::reader_message(r.error());
}

TEST(SkinRecords, SkinSourcesReadFromTheirTaggedForms) {
    // Type and details may come in either order, so the reader can't rely on knowing the variant
    // when it meets the details. The array form is the type followed by the details, hence the
    // refusal of an array of length 1; a record given as an array is filled by position, so
    // ["Alex"] sets the query. Unknown keys are skipped, which is why a path under Url is reported
    // as a missing url. A repeated key is refused even when its value is the same.
    const std::vector<ReadCase> cases = {
        {"details before type", R"({"details": {"url": "https://a/s.png"}, "type": "Url"})",
         R"(Url(UrlSourceData { url: "https://a/s.png" }))", true},
        {"type before details", R"({"type": "FilePath", "details": {"path": "/x/a \"b\".png"}})",
         R"(FilePath(FilePathSourceData { path: "/x/a \"b\".png" }))", true},
        {"unit variant object", R"({"type": {"Base64": null}, "details": {"base64_content": "QQ=="}})",
         R"(Base64(Base64SourceData { base64_content: "QQ==" }))", true},
        {"extra keys skipped", R"({"type": "Profile", "x": 1, "details": {"query": "Steve", "y": 2}})",
         R"(Profile(ProfileSourceData { query: "Steve" }))", true},
        {"array form", R"(["Url", {"url": "u"}])", R"(Url(UrlSourceData { url: "u" }))", true},
        {"record as array", R"({"type": "Profile", "details": ["Alex"]})", R"(Profile(ProfileSourceData { query: "Alex" }))",
         true},
        {"lower-case type", R"({"type": "url", "details": {"url": "u"}})",
         "unknown variant `url`, expected one of `Profile`, `Url`, `FilePath`, `Base64`", false},
        {"Base64 without details", R"({"type": "Base64"})", "missing field `details`", false},
        {"no type", R"({"details": {"url": "u"}})", "missing field `type`", false},
        {"type twice", R"({"type": "Url", "details": {"url": "u"}, "type": "Url"})", "duplicate field `type`", false},
        {"details twice", R"({"type": "Url", "details": {"url": "u"}, "details": {"url": "v"}})",
         "duplicate field `details`", false},
        {"details of another variant", R"({"type": "Url", "details": {"path": "/a"}})", "missing field `url`", false},
        {"details not a record", R"({"type": "Url", "details": 5})", "expected struct UrlSourceData", false},
        {"short array", R"(["Url"])", "invalid length 1, expected adjacently tagged enum SkinSource", false},
        {"a number", "5", "expected adjacently tagged enum SkinSource", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = source_result(c.text);
        if (c.ok) EXPECT_EQ(got, c.expected);
        else EXPECT_NE(got.find(c.expected), std::string::npos) << got;
    }
}

TEST(SkinRecords, TheAddPayloadReadsVariantAndDescription) {
    using minecraft::dto::AddLocalSkinCommandPayload;
    // A complete, valid source goes into each payload, so an error can only come from the part
    // that the row adds.
    const std::string source = R"("source": {"type": "Base64", "details": {"base64_content": "QQ=="}})";
    // The last two members have defaults: a row that stops after the error expects the classic
    // variant and no description. Rows with an error never reach the comparison of these two.
    struct Case {
        const char* name;
        std::string rest;  // after the source
        std::optional<std::string> error;
        mc::SkinModelVariant variant = mc::SkinModelVariant::Classic;
        std::optional<std::string> description;
    };
    // An absent description and a null one both read as no value, but an empty string stays an
    // empty string. The skin name must be present yet may be empty. Variant names are matched by
    // exact case, so "Slim" fails, and {"classic": null} is accepted as the object form of the
    // plain name.
    const std::vector<Case> cases = {
        {"slim", R"("target_skin_name": "", "target_skin_variant": "slim")", std::nullopt, mc::SkinModelVariant::Slim},
        {"Slim refused", R"("target_skin_name": "", "target_skin_variant": "Slim")",
         "unknown variant `Slim`, expected `classic` or `slim`"},
        {"unit object", R"("target_skin_name": "a", "target_skin_variant": {"classic": null})", std::nullopt},
        {"description absent", R"("target_skin_name": "a", "target_skin_variant": "classic")", std::nullopt},
        {"description null", R"("target_skin_name": "a", "target_skin_variant": "classic", "description": null)",
         std::nullopt},
        {"description empty", R"("target_skin_name": "a", "target_skin_variant": "classic", "description": "")",
         std::nullopt, mc::SkinModelVariant::Classic, ""},
        {"no name", R"("target_skin_variant": "classic")", "missing field `target_skin_name`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = jr::from_text<AddLocalSkinCommandPayload>("{" + source + ", " + c.rest + "}");
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_NE(jr::reader_message(r.error()).find(*c.error), std::string::npos) << jr::reader_message(r.error());
            continue;
        }
        // The check must be fatal, because the lines after it dereference the result.
        ASSERT_TRUE(r) << jr::reader_message(r.error());
        EXPECT_EQ(r->target_skin_variant, c.variant);
        EXPECT_EQ(r->description, c.description);
    }
}

TEST(SkinRecords, TexturesReadStrictlyWithTheirRecordNames) {
    using minecraft::dto::TexturesData;
    // Holds three of the four required members without the surrounding braces; rows add the
    // textures and close the object. Rows that test these members themselves write out their full
    // text.
    const std::string head = R"("timestamp": 1700000000000, "profileId": "abc", "profileName": "Steve")";
    // The two flags say which optional parts must be present after a successful read. The one for
    // metadata is looked at only when a skin is expected.
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;
        bool skin = false;
        bool metadata = false;
    };
    // A null SKIN reads as no skin, but a SKIN object must have its url. An empty metadata object
    // is kept as present, distinct from a missing one. A timestamp in quotes is not converted to a
    // number, and the array form needs its four elements, so an empty array is an error of length
    // rather than of a missing field.
    const std::vector<Case> cases = {
        {"skin null", "{" + head + R"(, "textures": {"SKIN": null, "CAPE": {"url": "c"}}})", std::nullopt},
        {"empty metadata", "{" + head + R"(, "textures": {"SKIN": {"url": "s", "metadata": {}}}})", std::nullopt, true,
         true},
        {"no metadata", "{" + head + R"(, "textures": {"SKIN": {"url": "s"}}})", std::nullopt, true},
        {"text timestamp", R"({"timestamp": "1", "profileId": "a", "profileName": "b", "textures": {}})",
         "invalid type: string \"1\", expected i64"},
        {"no timestamp", R"({"profileId": "a", "profileName": "b", "textures": {}})", "missing field `timestamp`"},
        {"empty array", "[]", "invalid length 0, expected struct TexturesData with 4 elements"},
        {"skin without url", "{" + head + R"(, "textures": {"SKIN": {}}})", "missing field `url`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = jr::from_text<TexturesData>(c.text);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_NE(jr::reader_message(r.error()).find(*c.error), std::string::npos) << jr::reader_message(r.error());
            continue;
        }
        ASSERT_TRUE(r) << jr::reader_message(r.error());
        EXPECT_EQ(r->textures.skin.has_value(), c.skin);
        // The skin may be dereferenced only if the row expects one, since the check before this is
        // not fatal.
        if (c.skin) {
            EXPECT_EQ(r->textures.skin->metadata.has_value(), c.metadata);
            // The one row with metadata has an empty object, so the model must be unset. A new row
            // whose metadata names a model would fail here and needs an expectation of its own.
            if (c.metadata) {
                EXPECT_FALSE(r->textures.skin->metadata->model);
            }
        }
    }
}

// The profile as the UI receives it: keys in order, no "signature" when the service sent none.
TEST(SkinRecords, AProfileIsWrittenWithoutAMissingSignature) {
    // The input differs from the output on purpose: profileActions is read past and not written
    // back, the first property has its value before its name, and its null signature counts as
    // missing.
    auto profile = jr::from_text<minecraft::dto::MinecraftProfile>(
        R"({"id": "abc", "name": "Steve", "profileActions": [], "properties": [)"
        R"({"value": "v1", "name": "textures", "signature": null}, {"name": "x", "value": "v2", "signature": "s"}]})");
    ASSERT_TRUE(profile) << jr::reader_message(profile.error());
    // Comparing the entire text fixes the key order: id, name, properties, and within a property
    // name, value, signature. The second property shows that a signature that was sent is kept.
    EXPECT_EQ(jr::to_text(*profile),
              R"({"id":"abc","name":"Steve","properties":[{"name":"textures","value":"v1"},)"
              R"({"name":"x","value":"v2","signature":"s"}]})");
}

}  // namespace
