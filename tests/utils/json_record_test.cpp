/*
 * Exercises a JSON layer in which a struct lists its members in json_fields() and that one table
 * drives both reading and writing. Text goes in through from_text, or an already parsed Json
 * through from_value, and comes back as a result holding a value or an error; to_text goes the
 * other way. The tests compare exact output and exact error messages, so wording, column numbers
 * and field order all count as behaviour. Many error cases get their input from with(), which puts
 * one raw value into an otherwise valid Fixture, while the exact-output cases for a whole record
 * start from sample().
 */
#include "utils/json_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using jr::Json;

// The JSON spellings come from the EnumNames specialization below. It has to stand outside the
// anonymous namespace, because a template of jr can only be specialized in a namespace that
// encloses jr or in jr itself.
enum class Loader { Vanilla, Fabric, NeoForge };

struct Hooks {
    // Has no SkipIfNone, so an empty value is still written, as `"pre_launch":null`.
    std::optional<std::string> pre_launch;
    std::string wrapper;

    static constexpr auto json_fields() {
        // The order of the entries matters twice: it is the order of the keys in written text and
        // the order of the elements when a record is read from an array.
        return jr::Fields{jr::optional("pre_launch", &Hooks::pre_launch), jr::required("wrapper", &Hooks::wrapper)};
    }
    // Shows up in error messages, as in "expected struct Hooks".
    static constexpr std::string_view json_name = "Hooks";
    bool operator==(const Hooks&) const = default;
};

// Differs from the 0 that Fixture::scale is initialized with, so a test can tell whether the
// default came from this function or from the member.
constexpr double default_scale() { return 1.5; }

// One field of every kind the toolkit supports.
struct Fixture {
    std::string name;
    bool enabled = false;
    std::uint32_t memory = 0;
    std::int64_t offset = 0;
    double scale = 0;
    Loader loader = Loader::Vanilla;
    // Left out of the output when empty, unlike `parent`, which is also optional but is written as
    // null.
    std::optional<Loader> fallback;
    base::Uuid id;
    std::optional<base::Uuid> parent;
    Hooks hooks;
    std::optional<Hooks> extra_hooks;
    std::vector<std::string> tags;
    std::map<std::string, std::uint32_t> counts;
    // Carries two flags that belong together: null is refused on reading, so an empty note has to
    // be left out on writing or the written text could not be read back.
    std::optional<std::string> note;
    // Takes any JSON value and keeps its object keys in the order of the input rather than sorted.
    Json extra;

    // Six entries are required: name, enabled, memory, loader, id and hooks. The base text in
    // with() has to supply exactly these. The total of 15 is part of an expected message ("with 15
    // elements"), so adding a field here means changing that message, and a field put in the
    // middle also shifts the array form.
    static constexpr auto json_fields() {
        return jr::Fields{
            jr::required("name", &Fixture::name),
            jr::required("enabled", &Fixture::enabled),
            jr::required("memory", &Fixture::memory),
            jr::optional("offset", &Fixture::offset),
            jr::optional("scale", &Fixture::scale, jr::DefaultWith(default_scale)),
            jr::required("loader", &Fixture::loader),
            jr::optional("fallback", &Fixture::fallback, jr::SkipIfNone),
            jr::required("id", &Fixture::id),
            jr::optional("parent", &Fixture::parent),
            jr::required("hooks", &Fixture::hooks),
            jr::optional("extra_hooks", &Fixture::extra_hooks, jr::SkipIfNone),
            jr::optional("tags", &Fixture::tags),
            jr::optional("counts", &Fixture::counts),
            jr::optional("note", &Fixture::note, jr::SkipIfNone | jr::NotNullable),
            jr::optional("extra", &Fixture::extra),
        };
    }
    static constexpr std::string_view json_name = "Fixture";
};

// In lower case on purpose: one test reads the same id in upper case and expects to_string() to
// give this form.
constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The required keys of a valid fixture, without `skip`, after the tested key.
std::string with(std::string_view key, std::string_view raw_value) {
    // Holds only the required keys, so every optional field is absent unless it is the tested key.
    Json base = Json::parse(R"({"name":"a","enabled":true,"memory":1,"loader":"vanilla",)"
                            R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8","hooks":{"wrapper":""}})");
    // Without this a required key would occur twice, and the reader would report a duplicate field
    // instead of the error under test. For an optional key there is nothing to erase.
    base.erase(std::string(key));
    std::string rest = base.dump();
    // The raw value is spliced in as text, so it may be something a Json could not hold, such as
    // an object with a repeated key. substr(1) drops the opening brace of the rest. Because the
    // tested key comes first, its value starts at column key length + 5: for `hooks` that is
    // column 10, and a null there ends at column 13.
    return "{\"" + std::string(key) + "\":" + std::string(raw_value) + "," + rest.substr(1);
}

}  // namespace

template <>
struct jr::EnumNames<Loader> {
    // The unknown-variant message lists the names in this order, so moving an entry changes the
    // expected texts below.
    static constexpr std::array values = {std::pair{Loader::Vanilla, std::string_view("vanilla")},
                                          std::pair{Loader::Fabric, std::string_view("fabric")},
                                          std::pair{Loader::NeoForge, std::string_view("neoforge")}};
};

namespace {

// Uses the less usual spelling wherever the reader accepts one: an enum as a single-key object, a
// record as an array, an id in upper case and a map with a repeated key.
TEST(JsonRecord, ReadsEveryFieldKind) {
    const std::string text = R"({
  "name": "Pack",
  "enabled": true,
  "memory": 4096,
  "offset": -12,
  "scale": 0.25,
  "loader": {"neoforge": null},
  "fallback": "fabric",
  "id": "67E55044-10B1-426F-9247-BB680E5FE0C8",
  "parent": null,
  "hooks": ["before.sh", "wrap"],
  "extra_hooks": {"wrapper": "x", "pre_launch": null},
  "tags": ["a", "b"],
  "counts": {"z": 1, "y": 2, "z": 3},
  "note": "hi",
  "extra": {"b": [1, 2.5, null], "a": {"k": true, "k": false}}
})";
    auto r = jr::from_text<Fixture>(text);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value. ASSERT also leaves the test before the dereference below.
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const Fixture& f = *r;
    EXPECT_EQ(f.name, "Pack");
    EXPECT_TRUE(f.enabled);
    EXPECT_EQ(f.memory, 4096u);
    EXPECT_EQ(f.offset, -12);
    EXPECT_EQ(f.scale, 0.25);
    EXPECT_EQ(f.loader, Loader::NeoForge);
    EXPECT_EQ(f.fallback, Loader::Fabric);
    EXPECT_EQ(f.id.to_string(), kId);
    EXPECT_FALSE(f.parent.has_value());
    // The array `["before.sh", "wrap"]` is matched by position: pre_launch is declared first,
    // wrapper second.
    EXPECT_EQ(f.hooks, (Hooks{"before.sh", "wrap"}));
    ASSERT_TRUE(f.extra_hooks.has_value());
    EXPECT_EQ(*f.extra_hooks, (Hooks{std::nullopt, "x"}));
    EXPECT_EQ(f.tags, (std::vector<std::string>{"a", "b"}));
    // The input has `z` twice, as 1 and then 3, and the later value wins. A repeated key is an
    // error only for the fields of a record.
    EXPECT_EQ(f.counts, (std::map<std::string, std::uint32_t>{{"y", 2}, {"z", 3}}));
    EXPECT_EQ(f.note, "hi");
    // The kept value folds the repeated key: last value, first place.
    EXPECT_EQ(f.extra.dump(), R"({"b":[1,2.5,null],"a":{"k":false}})");
}

TEST(JsonRecord, AbsentAndNullOptionalFieldsTakeTheirDefaults) {
    // One input covers both ways of giving no value: offset is an explicit null, and the other
    // optional fields are missing altogether.
    auto r = jr::from_text<Fixture>(with("offset", "null"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->offset, 0);
    EXPECT_EQ(r->scale, 1.5);  // DefaultWith
    EXPECT_FALSE(r->fallback.has_value());
    EXPECT_FALSE(r->note.has_value());
    EXPECT_TRUE(r->tags.empty());
    EXPECT_TRUE(r->extra.is_null());

    // Above, scale was absent; here it is an explicit null, which must lead to the same default
    // function.
    auto s = jr::from_text<Fixture>(with("scale", "null"));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->scale, 1.5);
}

TEST(JsonRecord, EnumsReadFromStringOrSingleKeyObject) {
    struct Case {
        std::string raw;
        Loader expected;
    };
    for (const Case& c : std::vector<Case>{{R"("vanilla")", Loader::Vanilla},
                                           {R"("fabric")", Loader::Fabric},
                                           {R"({"fabric":null})", Loader::Fabric},
                                           {R"( { "neoforge" : null } )", Loader::NeoForge}}) {
        // Each spelling goes through the text reader and the value reader, since the two report a
        // wrong enum differently and could also drift apart in what they accept.
        auto r = jr::from_text<Loader>(c.raw);
        ASSERT_TRUE(r.has_value()) << c.raw << ": " << r.error().message();
        EXPECT_EQ(*r, c.expected) << c.raw;
        auto v = jr::from_value<Loader>(Json::parse(c.raw));
        ASSERT_TRUE(v.has_value()) << c.raw;
        EXPECT_EQ(*v, c.expected);
    }
    // Whatever form was read, the writer produces the plain string.
    EXPECT_EQ(jr::to_text(Loader::NeoForge), R"("neoforge")");
}

// Pins the full message with its position. Lines count from 1, and the column is normally that of
// the last byte read, so empty input gives column 0 and `{}` gives column 2, its closing brace.
TEST(JsonRecord, TextInputErrorsNameTheCauseAndPlace) {
    struct Case {
        std::string input;
        // The message without its "JSON error: " prefix, which check() adds.
        std::string error;
    };
    // Some positions need care. A sequence given to a scalar or a map is refused before its
    // bracket is consumed, so `scale` with `[1]` reports column 9 although the bracket is at 10. A
    // duplicate key is reported at its closing quote, before its value is read. The number in
    // "invalid length" is the index of the first required field without an element: 0 for Fixture,
    // 1 for Hooks, whose first field is optional. Syntax errors win over shape errors:
    // `{"name":"a"} x` reports the trailing character, not the missing `enabled`.
    const std::vector<Case> cases = {
        // Record shape.
        {"{}", "missing field `name` at line 1 column 2"},
        {"null", "invalid type: null, expected struct Fixture at line 1 column 4"},
        {"[]", "invalid length 0, expected struct Fixture with 15 elements at line 1 column 2"},
        {with("hooks", "null"), "invalid type: null, expected struct Hooks at line 1 column 13"},
        {with("hooks", "{}"), "missing field `wrapper` at line 1 column 11"},
        {with("hooks", "[]"), "invalid length 1, expected struct Hooks with 2 elements at line 1 column 11"},
        {with("hooks", R"(["p","w",1])"), "trailing characters at line 1 column 19"},
        {with("hooks", R"({"wrapper":"a","wrapper":"b"})"), "duplicate field `wrapper` at line 1 column 33"},
        {with("hooks", R"("w")"), "invalid type: string \"w\", expected struct Hooks at line 1 column 12"},
        // Scalars.
        {with("enabled", R"("yes")"), "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
        {with("memory", "-1"), "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {with("memory", "4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {with("memory", "1.5"), "invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
        {with("memory", "2e3"), "invalid type: floating point `2000.0`, expected u32 at line 1 column 13"},
        {with("offset", R"("1")"), "invalid type: string \"1\", expected i64 at line 1 column 13"},
        {with("offset", "9223372036854775808"),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
        {with("scale", "[1]"), "invalid type: sequence, expected f64 at line 1 column 9"},
        {with("name", "false"), "invalid type: boolean `false`, expected a string at line 1 column 13"},
        {with("note", "null"), "invalid type: null, expected a string at line 1 column 12"},
        // Enumerations.
        {with("loader", R"("Fabric")"),
         "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `neoforge` at line 1 column 18"},
        {with("loader", R"({"forge":null})"),
         "unknown variant `forge`, expected one of `vanilla`, `fabric`, `neoforge` at line 1 column 18"},
        {with("loader", R"({"fabric":1})"), "invalid type: integer `1`, expected unit at line 1 column 21"},
        {with("loader", "{}"), "expected value at line 1 column 12"},
        {with("loader", R"({"neoforge":null,"fabric":null})"), "expected value at line 1 column 26"},
        {with("loader", "5"), "expected value at line 1 column 11"},
        // Identifiers, sequences, maps.
        {with("id", R"("nope")"),
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `n` at 1 at line 1 column 12"},
        {with("parent", "5"), "invalid type: integer `5`, expected a UUID string at line 1 column 11"},
        {with("tags", R"("x")"), "invalid type: string \"x\", expected a sequence at line 1 column 11"},
        {with("tags", "[1]"), "invalid type: integer `1`, expected a string at line 1 column 10"},
        {with("counts", "[]"), "invalid type: sequence, expected a map at line 1 column 10"},
        {with("counts", R"({"a":-1})"), "invalid value: integer `-1`, expected u32 at line 1 column 17"},
        // Not JSON.
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
        {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
        {R"({"name":"a",})", "trailing comma at line 1 column 13"},
        {R"({"name" "a"})", "expected `:` at line 1 column 9"},
        {R"({name:1})", "key must be a string at line 1 column 2"},
        {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {R"("a\qb")", "invalid escape at line 1 column 4"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
        {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
        // Lines and columns across line breaks.
        {"{\n  \"wrapper\": \"w\",\n  \"wrapper\": \"v\"\n}", "duplicate field `wrapper` at line 3 column 11"},
        {"{\n  \"pre_launch\": null\n}", "missing field `wrapper` at line 3 column 1"},
    };
    for (const Case& c : cases) {
        // Hooks-only inputs are told apart by their keys.
        const bool hooks_input = c.input.find("\"pre_launch\"") != std::string::npos ||
                                 (c.input.starts_with("{\n") && c.input.find("wrapper") != std::string::npos);
        // Generic because the two record types give different result types. A failed ASSERT
        // returns from the lambda only, so the remaining cases still run.
        auto check = [&](const auto& result) {
            ASSERT_FALSE(result.has_value()) << c.input;
            EXPECT_EQ(result.error().kind(), ErrorKind::Json);
            EXPECT_EQ(result.error().message(), "JSON error: " + c.error) << c.input;
        };
        if (hooks_input) check(jr::from_text<Hooks>(c.input));
        else check(jr::from_text<Fixture>(c.input));
    }
}

// A parsed Json no longer knows where its parts stood in the text, so these messages end without a
// line and column.
TEST(JsonRecord, ValueInputErrorsCarryNoPosition) {
    struct Case {
        Json input;
        std::string error;
    };
    // Some wordings differ from the text reader's. A loader of 5 is "expected string or map" here
    // but "expected value" there, and a three-element hooks array is "invalid length 3" here but
    // "trailing characters" there. When several required fields are missing, the first in declared
    // order is named: with only `name` given, that is `enabled`.
    const std::vector<Case> cases = {
        {Json::parse(with("loader", "5")), "invalid type: integer `5`, expected string or map"},
        {Json::parse(with("loader", "{}")), "invalid value: map, expected map with a single key"},
        {Json::parse(with("loader", R"({"fabric":null,"vanilla":null})")),
         "invalid value: map, expected map with a single key"},
        {Json::parse(with("hooks", R"(["p","w",1])")), "invalid length 3, expected fewer elements in array"},
        {Json::parse(with("memory", "-1")), "invalid value: integer `-1`, expected u32"},
        {Json::parse(R"({"name":"a"})"), "missing field `enabled`"},
        {Json(nullptr), "invalid type: null, expected struct Fixture"},
    };
    for (const Case& c : cases) {
        auto r = jr::from_value<Fixture>(c.input);
        ASSERT_FALSE(r.has_value()) << c.input.dump();
        EXPECT_EQ(r.error().message(), "JSON error: " + c.error) << c.input.dump();
    }
}

// The list of names has three forms: a single name, two joined by "or", and "one of" with commas,
// which the three-valued Loader covers above.
TEST(JsonRecord, TwoVariantsAndOneVariantAreListedPlainly) {
    EXPECT_EQ(jr::unknown_variant_message("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(jr::unknown_variant_message("x", {"a"}), "unknown variant `x`, expected `a`");
}

TEST(JsonRecord, ArrayFormReadsFieldsInDeclaredOrder) {
    // Gives ten of the fifteen elements and ends at hooks. That is allowed because the five fields
    // after it are all optional; stopping any earlier would leave out the required hooks.
    const std::string text = std::string(R"(["n",false,7,-1,null,"fabric",null,")") + std::string(kId) +
                             R"(",null,{"wrapper":"w"}])";
    auto r = jr::from_text<Fixture>(text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->name, "n");
    EXPECT_EQ(r->memory, 7u);
    EXPECT_EQ(r->offset, -1);
    EXPECT_EQ(r->scale, 1.5);  // null: the default
    EXPECT_EQ(r->loader, Loader::Fabric);
    EXPECT_EQ(r->hooks.wrapper, "w");
    EXPECT_TRUE(r->tags.empty());  // left out at the end: defaults
    // The writer never uses the array form.
    EXPECT_TRUE(jr::to_value(*r).is_object());
}

TEST(JsonRecord, UnknownKeysAreSkippedAndGoneAfterWriteBack) {
    // `Wrapper` is an unknown key as well, since names are matched with case. Were it matched to
    // `wrapper`, the 1 would give a type or duplicate error.
    const std::string text = R"({"wrapper":"w","unknown":{"deep":[1,{"x":null}]},"pre_launch":"p","Wrapper":1})";
    auto r = jr::from_text<Hooks>(text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The keys come out in declared order, although the input had wrapper first.
    EXPECT_EQ(jr::to_text(*r), R"({"pre_launch":"p","wrapper":"w"})");
}

// Sits at the edges of the number types, with the largest u32 and the smallest i64. It leaves
// fallback, parent, extra_hooks and note empty, so the output shows which empty fields are dropped
// and which become null.
Fixture sample() {
    Fixture f;
    // Non-ASCII letters are expected to be written as they are, while the quotes and the line feed
    // are escaped.
    f.name = "Ünïcode \"pack\"\n";
    f.enabled = true;
    f.memory = 4294967295u;
    f.offset = std::numeric_limits<std::int64_t>::min();
    f.scale = 0.1;
    f.loader = Loader::Fabric;
    f.id = *base::Uuid::parse(kId);
    f.hooks = Hooks{std::nullopt, "java"};
    f.tags = {"x"};
    // Inserted as b, a but written as a, b, because std::map sorts its keys. The `extra` value
    // below keeps z before a.
    f.counts = {{"b", 2}, {"a", 1}};
    f.extra = Json::parse(R"({"z":1,"a":[]})");
    return f;
}

// fallback, extra_hooks and note are missing from the expected text, while parent and pre_launch
// appear as null: only the first three have SkipIfNone.
TEST(JsonRecord, WritesCompactTextByteForByte) {
    EXPECT_EQ(jr::to_text(sample()),
              R"({"name":"Ünïcode \"pack\"\n","enabled":true,"memory":4294967295,"offset":-9223372036854775808,)"
              R"("scale":0.1,"loader":"fabric","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","parent":null,)"
              R"("hooks":{"pre_launch":null,"wrapper":"java"},"tags":["x"],"counts":{"a":1,"b":2},)"
              R"("extra":{"z":1,"a":[]}})");
}

TEST(JsonRecord, WritesPrettyTextWithTwoSpacesAndNoFinalLineFeed) {
    Fixture f = sample();
    // Filling the two skippable fields makes them appear in their declared places; note stays
    // empty and is still left out.
    f.fallback = Loader::Vanilla;
    f.extra_hooks = Hooks{"pre", "w"};
    // Empty containers must stay on one line as [] and {}, even in the indented form.
    f.tags.clear();
    f.counts.clear();
    // JSON has no spelling for NaN, so the expected text has null here.
    f.scale = std::nan("");
    f.extra = nullptr;
    EXPECT_EQ(jr::to_text(f, true), R"({
  "name": "Ünïcode \"pack\"\n",
  "enabled": true,
  "memory": 4294967295,
  "offset": -9223372036854775808,
  "scale": null,
  "loader": "fabric",
  "fallback": "vanilla",
  "id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "parent": null,
  "hooks": {
    "pre_launch": null,
    "wrapper": "java"
  },
  "extra_hooks": {
    "pre_launch": "pre",
    "wrapper": "w"
  },
  "tags": [],
  "counts": {},
  "extra": null
})");
}

// Compares texts because Fixture has no operator==. It also shows that the fields left out on
// writing are not needed on reading.
TEST(JsonRecord, WrittenTextReadsBackToTheSameText) {
    const std::string once = jr::to_text(sample(), true);
    auto back = jr::from_text<Fixture>(once);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(jr::to_text(*back, true), once);
}

TEST(JsonRecord, NonFiniteFloatsAreWrittenAsNull) {
    // Negative zero keeps both its sign and its `.0`, so it reads back as a floating-point value.
    EXPECT_EQ(jr::to_text(std::vector<double>{1.5, std::numeric_limits<double>::infinity(), -0.0, std::nan("")}),
              "[1.5,null,-0.0,null]");
    // The same rule has to hold for a Json built by hand, which does not pass through a typed
    // field.
    Json direct = Json::array({std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(jr::dump(direct), "[null]");
}

TEST(JsonRecord, NestedContainersAndOptionalsRoundTrip) {
    using Nested = std::map<std::string, std::vector<std::optional<std::int8_t>>>;
    // A null inside the vector becomes an empty element and keeps its place, and -128 is the
    // smallest i8.
    auto r = jr::from_text<Nested>(R"({"a":[1,null,-128],"b":[]})");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(jr::to_text(*r), R"({"a":[1,null,-128],"b":[]})");
    // 128 is one above the largest i8. The range is checked for the innermost type, and column 16
    // is the last digit of the number.
    auto bad = jr::from_text<Nested>(R"({"a":[1,null,128]})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "JSON error: invalid value: integer `128`, expected i8 at line 1 column 16");
}

TEST(JsonRecord, ParsesStringEscapesAndNumbers) {
    auto r = jr::from_text<std::vector<Json>>(
        R"(["\u00e9\ud83d\ude00\/\b\f\n\r\t", 18446744073709551615, -9223372036854775808, -0, 1E2, 18446744073709551616])");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const auto& v = *r;
    EXPECT_EQ(v[0].get<std::string>(), "é😀/\b\f\n\r\t");
    EXPECT_TRUE(v[1].is_number_unsigned());
    EXPECT_EQ(v[1].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(v[2].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    // Read as a float because an integer cannot hold the sign of -0.
    EXPECT_TRUE(v[3].is_number_float());
    EXPECT_TRUE(std::signbit(v[3].get<double>()));
    EXPECT_EQ(v[4].get<double>(), 100.0);
    // One more than the largest u64, so it no longer fits an integer and falls back to floating
    // point instead of failing.
    EXPECT_TRUE(v[5].is_number_float());
    // The second half of a surrogate pair stands for no character alone. Column 7 is the last hex
    // digit of the escape.
    auto lone = jr::from_text<std::string>(R"("\udc00")");
    ASSERT_FALSE(lone.has_value());
    EXPECT_EQ(lone.error().message(), "JSON error: lone leading surrogate in hex escape at line 1 column 7");
}

}  // namespace

namespace {

struct Manifest {
    std::optional<std::uint64_t> recommended_ram;
    std::filesystem::path dir;

    static constexpr auto json_fields() {
        // The JSON key `recommendedRam` differs from the member's name; only the string given here
        // counts. ReadWith replaces the usual u64 reader by one that also takes the number as a
        // string.
        return jr::Fields{
            jr::optional("recommendedRam", &Manifest::recommended_ram, jr::ReadWith(jr::deserialize_optional_u64_from_string)),
            jr::optional("dir", &Manifest::dir)};
    }
    static constexpr std::string_view json_name = "Manifest";
};

TEST(JsonRecord, OptionalU64FromNumberOrString) {
    struct Case {
        std::string raw;
        std::optional<std::uint64_t> value;
        std::string error;  // empty: success
    };
    // A string must be all digits after an optional plus sign: no spaces, no minus, no fraction.
    // Any other JSON type, and any number that is not a u64, gets the "untagged enum" message.
    // 18446744073709551616 gives "too large" as a string, but as a bare number it is already a
    // float and falls into the second group.
    const std::vector<Case> cases = {
        {"4096", 4096, ""},
        {R"("4096")", 4096, ""},
        {R"("+7")", 7, ""},
        {"null", std::nullopt, ""},
        {"18446744073709551615", UINT64_MAX, ""},
        {R"("18446744073709551615")", UINT64_MAX, ""},
        {R"("")", {}, "cannot parse integer from empty string"},
        {R"("4 GB")", {}, "invalid digit found in string"},
        {R"("-1")", {}, "invalid digit found in string"},
        {R"("+")", {}, "invalid digit found in string"},
        {R"(" 1")", {}, "invalid digit found in string"},
        {R"("1.0")", {}, "invalid digit found in string"},
        {R"("18446744073709551616")", {}, "number too large to fit in target type"},
        {"-1", {}, "data did not match any variant of untagged enum StringOrU64"},
        {"1.5", {}, "data did not match any variant of untagged enum StringOrU64"},
        {"18446744073709551616", {}, "data did not match any variant of untagged enum StringOrU64"},
        {"true", {}, "data did not match any variant of untagged enum StringOrU64"},
        {"[1]", {}, "data did not match any variant of untagged enum StringOrU64"},
        {R"({"a":1})", {}, "data did not match any variant of untagged enum StringOrU64"},
    };
    for (const Case& c : cases) {
        // Parsing to a Json first keeps positions out of the messages, so one expected text per
        // case is enough.
        auto r = jr::from_value<Manifest>(Json::parse("{\"recommendedRam\":" + c.raw + "}"));
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.raw << ": " << r.error().message();
            EXPECT_EQ(r->recommended_ram, c.value) << c.raw;
        } else {
            ASSERT_FALSE(r.has_value()) << c.raw;
            EXPECT_EQ(r.error().message(), "JSON error: " + c.error) << c.raw;
        }
    }
    auto absent = jr::from_text<Manifest>("{}");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->recommended_ram.has_value());
    // The text reader adds the position to an error from the custom reader too. Column 24 is the
    // closing quote of "4 GB".
    auto positioned = jr::from_text<Manifest>(R"({"recommendedRam":"4 GB"})");
    ASSERT_FALSE(positioned.has_value());
    EXPECT_EQ(positioned.error().message(), "JSON error: invalid digit found in string at line 1 column 24");
}

// On invalid UTF-8 the two writers part ways: try_to_text returns an error, while to_text writes a
// replacement character.
TEST(JsonRecord, PathsAreWrittenAsTextAndInvalidUtf8FailsTheStrictWrite) {
    auto r = jr::from_text<Manifest>(R"({"dir":"/games/mc"})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->dir, std::filesystem::path("/games/mc"));
    EXPECT_EQ(jr::to_text(*r), R"({"recommendedRam":null,"dir":"/games/mc"})");
    auto bad_type = jr::from_text<Manifest>(R"({"dir":1})");
    ASSERT_FALSE(bad_type.has_value());
    EXPECT_EQ(bad_type.error().message(), "JSON error: invalid type: integer `1`, expected path string at line 1 column 8");

    Manifest m;
    // The byte 0xFF never occurs in valid UTF-8, yet a POSIX file name may contain it.
    m.dir = std::filesystem::path("/games/\xff" "mc");
    auto strict = jr::try_to_text(m);
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error().message(), "JSON error: path contains invalid UTF-8 characters");
    // The bytes EF BF BD are U+FFFD, the replacement character, standing in for the single bad
    // byte.
    EXPECT_EQ(jr::to_text(m), "{\"recommendedRam\":null,\"dir\":\"/games/\xEF\xBF\xBDmc\"}");
    // The failure does not linger into the next write.
    m.dir = "/ok";
    EXPECT_EQ(jr::try_to_text(m).value(), R"({"recommendedRam":null,"dir":"/ok"})");
}

}  // namespace
