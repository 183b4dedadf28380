// The outfit and placement records of the maker's cosmetics, read from parsed JSON: absent
// values, nulls, the tagged custom texture and the strict slot names.

#include <gtest/gtest.h>

#include "minecraft/dto/cosmetic_outfit.hpp"

namespace {

using namespace minecraft::dto;

// Reads the text as a T and folds both outcomes into one string, "(read)" or the reader's message,
// so that success and failure can stand in the same table of expected texts.
template <class T>
std::string outfit_read_error(const char* text) {
    const auto r = jr::from_value<T>(jr::Json::parse(text));
    return r ? std::string("(read)") : jr::reader_message(r.error());
}

// Walks a table of texts, compares each outcome with the whole message expected, then tries a
// repeated key separately, because that object is built by hand and not parsed.
TEST(CosmeticOutfitRecords, EdgeCasesOfTheReaders) {
    struct Case {
        const char* what;
        std::function<std::string()> read;  // "(read)" or the reader's message
        // Defaults to a function that does nothing, since the loop calls it for each row and
        // calling an empty std::function would throw.
        std::function<void()> check = [] {};
    };
    // The rows are matched with `expected` by position alone, so a new row needs its text at the
    // same index there.
    const std::vector<Case> cases = {
        {"empty outfit answer", [] { return outfit_read_error<CosmeticRealOutfit>("{}"); },
         [] {
             // The row's own read covers a missing "outfit"; this covers one that is present but
             // empty, which must equal a default-built record. A null outfit, in the next row, is
             // refused instead.
             const auto r = jr::from_value<CosmeticRealOutfit>(jr::Json::parse(R"({"outfit": {}})"));
             ASSERT_TRUE(r);
             EXPECT_EQ(*r, CosmeticRealOutfit{});
         }},
        {"null outfit", [] { return outfit_read_error<CosmeticRealOutfit>(R"({"outfit": null})"); }},
        {"a number among owned ids",
         [] { return outfit_read_error<CosmeticRealOutfit>(R"({"ownedCosmetics": ["a", 5]})"); }},
        {"an unreadable settings value",
         [] { return outfit_read_error<CosmeticRealOutfit>(R"({"outfit": {"cosmeticSettings": {"a": {"scale": "x"}}}})"); }},
        {"array form of the outfit answer",
         [] { return outfit_read_error<CosmeticRealOutfit>(R"([{"customCapeHash": "c"}, ["a"]])"); },
         [] {
             // In array form the position replaces the key: the first element is the outfit, the
             // second the owned ids.
             const auto r = jr::from_value<CosmeticRealOutfit>(jr::Json::parse(R"([{"customCapeHash": "c"}, ["a"]])"));
             EXPECT_EQ(r->outfit.custom_cape_hash, "c");
             EXPECT_EQ(r->owned_cosmetics, std::vector<std::string>{"a"});
         }},
        {"surplus array element", [] { return outfit_read_error<Vector3f>("[1, 2, 3, 4]"); }},
        {"scale only",
         [] { return outfit_read_error<CosmeticSettings>(R"({"scale": 2})"); },
         [] {
             const auto r = jr::from_value<CosmeticSettings>(jr::Json::parse(R"({"scale": 2})"));
             EXPECT_EQ(r->scale, 2.0);
             // Absent keys must stay unset and not turn into default values, so one set optional
             // among these four is enough to fail.
             EXPECT_FALSE(r->offset || r->color || r->custom_texture || r->selected_texture);
         }},
        {"offset y only",
         [] { return outfit_read_error<CosmeticSettings>(R"({"offset": {"y": 0.5}})"); },
         [] {
             // Axes left out become 0.0, so {"y": 0.5} reads as (0, 0.5, 0). An axis given as null
             // is different: the next row expects an error for it.
             const auto r = jr::from_value<CosmeticSettings>(jr::Json::parse(R"({"offset": {"y": 0.5}})"));
             EXPECT_EQ(r->offset, (Vector3f{0.0, 0.5, 0.0}));
         }},
        {"null axis", [] { return outfit_read_error<Vector3f>(R"({"x": null})"); }},
        {"transform of {}", [] { return outfit_read_error<CosmeticTransform>("{}"); },
         [] {
             // A transform without a scale gets 1.0, not 0.0. The second text shows that a given
             // scale of 1.5 replaces that default while the other member keeps its own.
             EXPECT_EQ(*jr::from_value<CosmeticTransform>(jr::Json::parse("{}")), (CosmeticTransform{1.0, {}}));
             EXPECT_EQ(*jr::from_value<CosmeticTransform>(jr::Json::parse(R"({"scale": 1.5})")),
                       (CosmeticTransform{1.5, {}}));
         }},
        {"hash before its type",
         [] { return outfit_read_error<CosmeticSettings>(R"({"customTexture": {"hash": "AB", "type": "hash"}})"); },
         [] {
             // The tag comes after the field it governs, so the reader may not depend on key
             // order. The value "AB" must also come through with its case unchanged.
             const auto r =
                 jr::from_value<CosmeticSettings>(jr::Json::parse(R"({"customTexture": {"hash": "AB", "type": "hash"}})"));
             EXPECT_EQ(r->custom_texture, (CustomTextureSource{CustomTextureSource::FileHash{"AB"}}));
         }},
        {"tag and field as an array",
         [] { return outfit_read_error<CosmeticSettings>(R"({"customTexture": ["url", "https://x/y.png"]})"); }},
        {"hash tag without hash",
         [] { return outfit_read_error<CosmeticSettings>(R"({"customTexture": {"type": "hash"}})"); }},
        {"tag in another case",
         [] { return outfit_read_error<CosmeticSettings>(R"({"customTexture": {"type": "Hash", "hash": "a"}})"); }},
        {"variant name instead of tag",
         [] { return outfit_read_error<CosmeticSettings>(R"({"customTexture": {"type": "FileHash", "hash": "a"}})"); }},
        {"texture of another type", [] { return outfit_read_error<CosmeticSettings>(R"({"customTexture": 5})"); }},
        {"null custom texture",
         [] { return outfit_read_error<CosmeticSettings>(R"({"customTexture": null, "color": null})"); },
         [] {
             const auto r = jr::from_value<CosmeticSettings>(jr::Json::parse(R"({"customTexture": null, "color": null})"));
             // For these two keys null means the same as absent, unlike the null outfit and the
             // null axis above, which are errors.
             EXPECT_FALSE(r->custom_texture || r->color);
         }},
        {"lower-case slot",
         [] { return outfit_read_error<CosmeticFeature>(R"({"range": {"start": 0, "endInclusive": 1}, "type": "scalable"})"); }},
        {"range without its end", [] { return outfit_read_error<CosmeticFeature>(R"({"range": {"start": 0}})"); }},
        {"both slots",
         [] {
             // Three things must be accepted together: a slot spelled exactly as listed, a null
             // second slot, and the unknown key "x". A surplus element in an array, by contrast,
             // is an error in the Vector3f row.
             return outfit_read_error<CosmeticFeature>(
                 R"({"range": {"start": 0, "endInclusive": 1}, "type": "X_AXIS", "additionalType": null, "x": 1})");
         }},
        {"range as a one-element array", [] { return outfit_read_error<CosmeticFeatureRange>(R"([0])"); }},
    };
    // One text for each row of `cases`, in the same order. The comparison is exact, including
    // backticks, quotes and the order in which the allowed names are listed.
    const std::vector<std::string> expected = {
        "(read)",
        "invalid type: null, expected struct CosmeticOutfit",
        "invalid type: integer `5`, expected a string",
        "invalid type: string \"x\", expected f64",
        "(read)",
        "invalid length 4, expected fewer elements in array",
        "(read)",
        "(read)",
        "invalid type: null, expected f64",
        "(read)",
        "(read)",
        "(read)",
        "missing field `hash`",
        "unknown variant `Hash`, expected one of `playerName`, `url`, `hash`, `base64`",
        "unknown variant `FileHash`, expected one of `playerName`, `url`, `hash`, `base64`",
        "invalid type: integer `5`, expected internally tagged enum CustomTextureSource",
        "(read)",
        "unknown variant `scalable`, expected one of `SCALABLE`, `X_AXIS`, `Y_AXIS`, `Z_AXIS`",
        "missing field `endInclusive`",
        "(read)",
        "invalid length 1, expected struct CosmeticFeatureRange with 2 elements",
    };
    // Stops the test before the loop if the tables differ in length, because `expected[i]` is not
    // range-checked.
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // A mismatch does not end the loop, so one run reports every row that differs, each
        // labelled by the trace above.
        EXPECT_EQ(cases[i].read(), expected[i]);
        cases[i].check();
    }

    // A key twice in one object fails, whatever the record.
    jr::Json twice = jr::Json::object();
    twice.emplace("scale", 1);
    // Emplacing the key again through the Json object would keep the first entry and add nothing.
    // Appending to the underlying sequence skips that lookup and leaves "scale" in the object
    // twice, with 1 and then 2.
    auto& obj = twice.get_ref<jr::Json::object_t&>();
    obj.emplace_back("scale", 2);
    const auto dup = jr::from_value<CosmeticSettings>(twice);
    ASSERT_FALSE(dup);
    EXPECT_EQ(jr::reader_message(dup.error()), "duplicate field `scale`");
}

}  // namespace
