// Tolerant readers: malformed elements are left out with one warning each, documents of the
// wrong kind fail whole, and records with tolerant fields read the same from text, bytes and
// parsed values.
#include "integrations/lenient.hpp"

#include <gtest/gtest.h>

#include "state/state_test_support.hpp"

namespace {

using jr::Json;
using Level = tandel_logging::Level;
namespace lenient = integrations::lenient;

struct Logo {
    std::uint32_t id = 0;
    std::string url;
    static constexpr auto json_fields() { return jr::Fields{jr::required("id", &Logo::id), jr::required("url", &Logo::url)}; }
    // Has no namespace, unlike the two names below. Error texts print the name in full ("struct
    // test::Version"), while warnings use the part after "::" ("Version").
    static constexpr std::string_view json_name = "Logo";
    bool operator==(const Logo&) const = default;
};

struct File {
    std::string url;
    static constexpr auto json_fields() { return jr::Fields{jr::required("url", &File::url)}; }
    static constexpr std::string_view json_name = "test::File";
    bool operator==(const File&) const = default;
};

// Has one field of each kind. A bad "id" fails the record; a bad element of "files" or "mirrors"
// costs that element, and a bad "logo" just the logo.
struct Version {
    std::string id;
    std::vector<File> files;
    // Optional around the list to keep two cases apart: absent or null gives none, while a list
    // whose elements all failed is present and empty.
    std::optional<std::vector<File>> mirrors;
    std::optional<Logo> logo;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &Version::id), jr::lenient_vec("files", &Version::files),
                          jr::lenient_opt_vec("mirrors", &Version::mirrors), jr::lenient_opt("logo", &Version::logo)};
    }
    static constexpr std::string_view json_name = "test::Version";
    bool operator==(const Version&) const = default;
};

// Keeps the order of the list, so comparing ids also shows that skipping an element does not
// reorder the rest.
std::vector<std::string> ids(const std::vector<Version>& versions) {
    std::vector<std::string> out;
    for (const auto& v : versions) out.push_back(v.id);
    return out;
}

TEST(Lenient, ListAnswers) {
    struct Case {
        const char* name;
        const char* text;
        // Whether the read as a whole succeeds. Skipped elements do not make it fail; a wrong
        // outer kind, broken JSON or trailing text does.
        bool ok;
        std::vector<std::string> ids;
        std::vector<std::string> warnings;
    };
    // Columns count from 1 and point at the end of the offending value: in [{"id":"a"}, 5, ...]
    // the first object fills columns 2 to 11, a comma and a space follow, and the 5 is at 14. For
    // a missing field it is the closing brace, as with the slug at 13.
    const std::vector<Case> cases = {
        {"empty array", " [] ", true, {}, {}},
        {"object", "{}", false, {}, {}},
        {"null", "null", false, {}, {}},
        {"empty text", "", false, {}, {}},
        {"trailing text", "[] x", false, {}, {}},
        {"not JSON", "[{", false, {}, {}},
        {"a number among versions", R"([{"id":"a"}, 5, {"id":"c"}])", true, {"a", "c"},
         {"Skipping unparseable Version <unidentified>: invalid type: integer `5`, expected struct test::Version at line 1 "
          "column 14"}},
        {"named by slug", R"([{"slug":"x"}])", true, {},
         {R"(Skipping unparseable Version "x": missing field `id` at line 1 column 13)"}},
        {"named by a numeric id", R"([{"id":123}])", true, {},
         {"Skipping unparseable Version 123: invalid type: integer `123`, expected a string at line 1 column 10"}},
        {"a null id wins over the slug", R"([{"id":null,"slug":"x"}])", true, {},
         {"Skipping unparseable Version null: invalid type: null, expected a string at line 1 column 11"}},
        {"a list field that is an object fails its record", R"([{"id":"a","files":{}},{"id":"b"}])", true, {"b"},
         {R"(Skipping unparseable Version "a": invalid type: map, expected a sequence at line 1 column 19)"}},
        {"a bad element of a list field drops that element only",
         R"([{"id":"a","files":[{"url":"u1"},{"name":"n"},{"url":"u3"}]}])", true, {"a"},
         {R"(Skipping unparseable File "n": missing field `url` at line 1 column 45)"}},
        // Elements are read as values parsed whole: the last of a repeated key counts, and a
        // bad earlier value does not fail the element.
        {"a repeated key keeps its last value", R"([{"id":"a","id":"b"},{"id":5,"id":"c"},{"id":"d","id":5}])", true,
         {"b", "c"}, {"Skipping unparseable Version 5: invalid type: integer `5`, expected a string"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so one case's warnings do not count for the next.
        state_test::ScopedCapture log;
        auto r = lenient::list_from_str<Version>(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
        if (r) {
            EXPECT_EQ(ids(*r), c.ids);
        }
        // Compares the whole list, for failed reads too: a document that fails as a whole must not
        // leave warnings behind.
        EXPECT_EQ(log->messages(Level::Warn), c.warnings);
        for (const auto& line : log->lines()) EXPECT_EQ(line.target, "integrations::lenient");
    }
    // The outer kind is the toolkit's type error; the caller words the failure.
    EXPECT_EQ(lenient::list_from_str<Version>("{}").error().message(),
              "JSON error: invalid type: map, expected a sequence at line 1 column 0");
}

TEST(Lenient, TolerantFieldsReadTheSameFromTextBytesAndParsedValues) {
    const std::string text =
        R"({"id":"v","files":[{"url":"u"},{"nope":1}],"mirrors":[{"bad":1}],"logo":"not a logo","extra":1})";
    // The second file lacks "url" and is dropped, the lone mirror fails and leaves an empty list,
    // the text in place of a logo gives none, and the unknown key "extra" is ignored.
    const Version expected{"v", {File{"u"}}, std::vector<File>{}, std::nullopt};

    state_test::ScopedCapture log;
    auto from_text = jr::from_text<Version>(text);
    auto from_bytes = jr::from_bytes<Version>(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // A parsed value has no text positions any more, so the messages counted below are matched
    // without their "at line" ending.
    auto from_value = jr::from_value<Version>(Json::parse(text));
    for (const auto* r : {&from_text, &from_bytes, &from_value}) {
        ASSERT_TRUE(*r) << r->error().message();
        EXPECT_EQ(**r, expected);  // every mirror failed: present and empty; the logo dropped
    }
    // Three readers, each skipping one file and one mirror: 3 x 2 = 6.
    EXPECT_EQ(log->count("Skipping unparseable File <unidentified>: missing field `url`"), 6);
    EXPECT_EQ(log->count("Dropping unparseable Logo <unidentified>: invalid type: string \"not a logo\", expected struct Logo"),
              3);

    // Absent and null: empty list, absent list, absent logo, all without a word.
    log->clear();
    // The captured log was cleared just before, so the check after the loop sees these two reads
    // alone.
    for (const char* t : {R"({"id":"v"})", R"({"id":"v","files":null,"mirrors":null,"logo":null})"}) {
        auto v = jr::from_text<Version>(t);
        ASSERT_TRUE(v) << t;
        EXPECT_EQ(*v, (Version{"v", {}, std::nullopt, std::nullopt}));
    }
    EXPECT_TRUE(log->lines().empty());

    // The writer emits every key in order, absent values as null.
    EXPECT_EQ(jr::to_text(expected), R"({"id":"v","files":[{"url":"u"}],"mirrors":[],"logo":null})");

    // A repeated key: text and bytes fail on it, a parsed value keeps the last one.
    const std::string twice = R"({"id":"a","logo":{"id":1,"url":"x"},"logo":{"id":2,"url":"y"}})";
    // A malformed logo would merely be dropped, but a repeated key fails the record even on a
    // tolerant field. Parsing to a value first has already reduced the two to the last, so the
    // reader below meets one.
    EXPECT_FALSE(jr::from_text<Version>(twice));
    EXPECT_EQ(jr::from_value<Version>(Json::parse(twice))->logo, (Logo{2, "y"}));
}

// The list readers return a result that can fail, for a value that is neither a list nor null. The
// reader of a single optional has no failure to return: null and a malformed value both give none,
// the latter with a warning.
TEST(Lenient, FieldReadersOverParsedValues) {
    state_test::ScopedCapture log;
    EXPECT_TRUE(lenient::vec<File>(Json(nullptr))->empty());
    EXPECT_FALSE(lenient::vec<File>(Json::object()));
    EXPECT_EQ(lenient::vec<File>(Json::parse(R"([{"url":"a"},7])")).value(), std::vector<File>{File{"a"}});
    // The arrow reaches through the successful result to the optional inside it, which is what
    // must be empty.
    EXPECT_FALSE(lenient::opt_vec<File>(Json(nullptr))->has_value());
    EXPECT_EQ(lenient::opt_vec<File>(Json::parse("[1,2]")).value(), std::optional<std::vector<File>>(std::vector<File>{}));
    EXPECT_FALSE(lenient::opt<Logo>(Json(nullptr)).has_value());
    // The id does not fit an unsigned 32-bit field, so the logo is dropped although its "url" is
    // fine.
    EXPECT_FALSE(lenient::opt<Logo>(Json::parse(R"({"id":-1,"url":"x"})")).has_value());
    EXPECT_EQ(lenient::opt<Logo>(Json::parse(R"({"id":4,"url":"x"})")), (Logo{4, "x"}));
    EXPECT_EQ(lenient::collect<File>({Json::parse(R"({"url":"a"})"), Json("b"), Json::parse(R"({"url":"c"})")}),
              (std::vector<File>{File{"a"}, File{"c"}}));
    // The 7 in the first list, the 1 and the 2 in the second, and the "b" given to collect: 1 + 2
    // + 1 = 4.
    EXPECT_EQ(log->count("Skipping unparseable File"), 4);
    EXPECT_TRUE(log->has(R"(Dropping unparseable Logo -1: invalid value: integer `-1`, expected u32)"));

    // The slug wins over the name whatever their order in the text, and a string keeps its quotes.
    EXPECT_EQ(lenient::identify(Json::parse(R"({"name":"n","slug":"s"})")), R"("s")");
    // A name that is not a string is still used, written as compact JSON.
    EXPECT_EQ(lenient::identify(Json::parse(R"({"name":{"a":[1]}})")), R"({"a":[1]})");
    EXPECT_EQ(lenient::identify(Json::parse("[1]")), "<unidentified>");
    EXPECT_EQ(lenient::type_name<File>(), "File");
    EXPECT_EQ(lenient::type_name<Logo>(), "Logo");
}

TEST(Lenient, MapAnswers) {
    state_test::ScopedCapture log;
    EXPECT_TRUE(lenient::map_from_str<Version>(" {} ")->empty());
    EXPECT_FALSE(lenient::map_from_str<Version>("[]"));
    EXPECT_FALSE(lenient::map_from_str<Version>("{} {}"));
    // Outer failures are reported through the result alone, without a warning.
    EXPECT_TRUE(log->lines().empty());

    // Four entries, two survivors: "k" fails on its id, and the second "h2" replaces the first.
    // The 5 is at column 28, the position given in the warning.
    auto m = lenient::map_from_str<Version>(R"({"h1":{"id":"a"},"k":{"id":5},"h2":{"id":"old"},"h2":{"id":"b"}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 2u);
    EXPECT_EQ(m->at("h1").id, "a");
    EXPECT_EQ(m->at("h2").id, "b");  // a repeated key keeps its last value
    EXPECT_EQ(log->messages(Level::Warn),
              std::vector<std::string>{
                  "Skipping unparseable Version for key k: invalid type: integer `5`, expected a string at line 1 column 28"});
}

TEST(Lenient, BelowWarnLevelElementsAreStillSkippedAndNothingIsWritten) {
    state_test::ScopedCapture log;
    // Hides warnings but not errors, so this shows that skipping does not depend on the warning
    // being written.
    tandel_logging::set_max_level(Level::Error);
    // Fails at three levels: the 1 is no record, the 2 is no file, the 3 is no logo. The record
    // "a" around the last two must survive.
    auto list = lenient::list_from_str<Version>(R"([1,{"id":"a","files":[2],"logo":3}])");
    auto map = lenient::map_from_str<Version>(R"({"k":1})");
    // Set back before the first ASSERT, because a failing one returns at once and would leave the
    // lowered level in place.
    tandel_logging::set_max_level(Level::Trace);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(list->front().files.empty());
    EXPECT_FALSE(list->front().logo.has_value());
    EXPECT_TRUE(map->empty());
    EXPECT_TRUE(log->lines().empty());
}

}  // namespace
