/*
 * Checks the NBT reader and writer, the typed field getters and the gzip helpers against bytes put
 * together by hand. Small builders spell out tag headers and big-endian numbers, so an expected or
 * malformed document is assembled without the writer under test. Round trips go from a value to
 * bytes, through the reader and back to bytes, while the refusal tests feed broken or oversized
 * input and look for a piece of the error message. The nesting and size tests sit on both sides of
 * the reader's limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "fakes/world_fixture.hpp"
#include "utils/nbt.hpp"

namespace {

namespace nbt = utils::nbt;
namespace wf = world_fixture;
using namespace std::string_literals;

// High byte first, whatever the host's byte order: 0x1234 gives 12 34. The braces choose
// std::string's initializer-list constructor, so the result holds exactly these two characters,
// zeros included.
std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// The second cast keeps the low 16 bits, so 0x7FFFFFFF becomes 7F FF followed by FF FF.
std::string be32(std::uint32_t v) { return be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v)); }
// A tag header: one type byte, a two-byte name length, then the name. A Byte tag called "b" comes
// out as 01 00 01 62. The length is cut to 16 bits, so names must stay below 65536 bytes.
std::string named(nbt::TagType type, const std::string& name) { return std::string(1, static_cast<char>(type)) + be16(static_cast<std::uint16_t>(name.size())) + name; }
// A root compound "" holding `body` and its end tag.
std::string root(const std::string& body) { return named(nbt::TagType::Compound, "") + body + "\0"s; }

TEST(Nbt, WritesTheBigEndianFormByteForByte) {
    // The entries must come out in the order given here, since the expected bytes are one fixed
    // sequence; -2 is FE in two's complement.
    const std::string bytes = wf::raw_bytes(wf::compound({{"b", wf::byte(-2)}, {"s", wf::short_(0x1234)}, {"n", wf::str("hi")}}));
    EXPECT_EQ(bytes, root(named(nbt::TagType::Byte, "b") + "\xFE"s + named(nbt::TagType::Short, "s") + "\x12\x34"s +
                          named(nbt::TagType::String, "n") + be16(2) + "hi"));
}

TEST(Nbt, EveryTagKindSurvivesAWriteAndARead) {
    nbt::Compound inner;
    inner.entries.emplace_back("x", wf::int_(-7));
    // The integers sit at the ends of their ranges, where a lost sign or a narrowed type would
    // show. The list of compounds and the empty list of End tags cover the two element kinds that
    // carry no plain value.
    const nbt::Value value = wf::compound({
        {"byte", wf::byte(-128)},
        {"short", wf::short_(-32768)},
        {"int", wf::int_(2147483647)},
        {"long", wf::long_(-9223372036854775807LL - 1)},
        {"float", nbt::Value{1.5f}},
        {"double", nbt::Value{-2.25}},
        {"bytes", nbt::Value{std::vector<std::int8_t>{1, -1, 0}}},
        {"text", wf::str("nul \0 and \xF0\x9F\x98\x80 here"s)},
        {"list", wf::list(nbt::TagType::Compound, {nbt::Value{inner}, nbt::Value{inner}})},
        {"empty", wf::list(nbt::TagType::End, {})},
        {"ints", nbt::Value{std::vector<std::int32_t>{1, -2, 3}}},
        {"longs", nbt::Value{std::vector<std::int64_t>{-1, 1LL << 40}}},
    });
    // The emoji U+1F600 splits into the surrogates D83D and DE00, and each is then encoded in
    // three bytes of its own: ED A0 BD and ED B8 80.
    const std::string bytes = wf::raw_bytes(value);
    // The game's modified UTF-8: NUL as C0 80, the emoji as two encoded surrogates.
    EXPECT_NE(bytes.find("nul \xC0\x80 and \xED\xA0\xBD\xED\xB8\x80 here"), std::string::npos);
    auto doc = nbt::read(bytes);
    ASSERT_TRUE(doc) << doc.error().message();
    // Writing the parsed document again and comparing bytes covers every entry at once, order
    // included, without comparing values one by one.
    EXPECT_EQ(wf::raw_bytes(doc->root), bytes);
    const auto& c = std::get<nbt::Compound>(doc->root.data);
    // A reader and a writer that shared a mistake could still agree on the bytes, so the decoded
    // text is checked too. The s suffix keeps the part after the embedded NUL.
    EXPECT_EQ(std::get<std::string>(c.find("text")->data), "nul \0 and \xF0\x9F\x98\x80 here"s);
    EXPECT_EQ(std::get<std::int64_t>(c.find("long")->data), -9223372036854775807LL - 1);
}

TEST(Nbt, RefusesGzippedInputWithTheFixedText) {
    // An empty compound is valid NBT once unpacked, so the gzip wrapping is the one reason left to
    // refuse it.
    const auto r = nbt::read(wf::gzipped(wf::raw_bytes(wf::compound({}))));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Nbt);
    EXPECT_EQ(r.error().message(), "NBT parsing error: from_bytes expects raw NBT, but input appears to be gzipped");
}

TEST(Nbt, RefusesBadInputWithoutAllocatingOrRecursing) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* needle;
    };
    // Lengths are declared far beyond the bytes that follow. Three longs need 24 bytes, but only
    // 16 zeros and the root's end tag remain. 0x0D is 13, one past the last tag type, and FFFFFFFF
    // reads as -1 because list lengths are signed. The missing-end case avoids root(), which would
    // append the end tag.
    const Case cases[] = {
        {"empty input", "", "unexpected end of input"},
        {"root not a compound", named(nbt::TagType::Byte, "") + "\x01", "root tag is a byte, expected a compound"},
        {"unknown tag kind", root("\x0D"s + be16(1) + "x"), "invalid tag type 13"},
        {"byte array of 2^31-1", root(named(nbt::TagType::ByteArray, "a") + be32(0x7FFFFFFF)), "declares 2147483647 elements"},
        {"long array beyond the input", root(named(nbt::TagType::LongArray, "a") + be32(3) + std::string(16, '\0')), "declares 3 elements"},
        {"list of 2^31-1 compounds", root(named(nbt::TagType::List, "l") + "\x0A"s + be32(0x7FFFFFFF)), "declares 2147483647 elements"},
        {"list of end tags with elements", root(named(nbt::TagType::List, "l") + "\x00"s + be32(1)), "list of end tags"},
        {"negative list length", root(named(nbt::TagType::List, "l") + "\x01"s + be32(0xFFFFFFFF)), "negative length -1"},
        {"string longer than the input", root(named(nbt::TagType::String, "s") + be16(500) + "abc"), "unexpected end of input"},
        {"bad modified UTF-8", root(named(nbt::TagType::String, "s") + be16(1) + "\xFF"), "invalid modified UTF-8"},
        {"missing end tag", named(nbt::TagType::Compound, "") + named(nbt::TagType::Byte, "b") + "\x01", "unexpected end of input"},
    };
    for (const auto& c : cases) {
        const auto r = nbt::read(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind(), ErrorKind::Nbt) << c.what;
        EXPECT_NE(r.error().message().find(c.needle), std::string::npos) << c.what << ": " << r.error().message();
    }
}

// Compounds nested `depth` levels deep, the root counted.
std::string nested_compounds(std::size_t depth) {
    // Each header opens one level and each zero byte at the end closes one, so depth 3 is the
    // root, two compounds named "c" and three end tags.
    std::string out = named(nbt::TagType::Compound, "");
    for (std::size_t i = 1; i < depth; ++i) out += named(nbt::TagType::Compound, "c");
    return out + std::string(depth, '\0');
}

// A root holding lists of lists, `depth` levels with the root.
std::string nested_lists(std::size_t depth) {
    // The root and the list "l" are the first two levels, which is why the loop starts at 2. Each
    // pass declares a list with one list inside, and elements carry no name. The last header is an
    // empty byte list, so depth 3 runs the loop once.
    std::string out = named(nbt::TagType::Compound, "") + named(nbt::TagType::List, "l");
    for (std::size_t i = 2; i < depth; ++i) out += "\x09"s + be32(1);
    return out + "\x01"s + be32(0) + "\0"s;
}

TEST(Nbt, NestingIsLimitedTo512Levels) {
    EXPECT_TRUE(nbt::read(nested_compounds(512)));
    EXPECT_TRUE(nbt::read(nested_lists(512)));
    // 513 is the first depth refused; 100000 would show a reader that recurses before it checks
    // the limit.
    for (const auto& bytes : {nested_compounds(513), nested_lists(513), nested_compounds(100000)}) {
        const auto r = nbt::read(bytes);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("nesting deeper than 512 levels"), std::string::npos) << r.error().message();
    }
}

// Within the file size limit, a list of one-byte elements or of empty compounds would decode to
// far more memory than its bytes: the reader refuses it before reserving the list.
TEST(Nbt, ListsThatWouldDecodeTooLargeAreRefusedBeforeAllocating) {
    // The input is about 20 MB, yet 256 MiB shared by 20,000,000 elements leaves barely 13 bytes
    // for each decoded one.
    const std::uint32_t n = 20'000'000;
    for (const char element : {'\x01', '\x0A'}) {
        // A byte element is its value alone, and an empty compound is just its end tag, so both
        // bodies take one byte per element and the declared count matches the input.
        const std::string body = element == '\x01' ? std::string(n, '\x05') : std::string(n, '\0');
        const auto r = nbt::read(root(named(nbt::TagType::List, "l") + std::string(1, element) + be32(n) + body));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("past 256 MiB in memory"), std::string::npos) << r.error().message();
    }
    // A large list that fits stays readable.
    const std::uint32_t fits = 1'000'000;
    const auto ok = nbt::read(root(named(nbt::TagType::List, "l") + "\x01"s + be32(fits) + std::string(fits, '\x05')));
    ASSERT_TRUE(ok) << ok.error().message();
}

TEST(Nbt, TypedFieldsRefuseRepeatsWrongKindsAndOutOfRangeValues) {
    nbt::Compound c;
    // Entries are a plain sequence, so the same name can stand in it twice; the getter has to
    // notice the repeat itself.
    c.entries = {{"twice", wf::byte(1)}, {"twice", wf::byte(2)}, {"text", wf::str("x")}, {"neg", wf::byte(-1)},
                 {"wide", wf::long_(300)}, {"small", wf::int_(200)}};
    EXPECT_EQ(nbt::int_field<std::uint8_t>(c, "twice").error().message(), "NBT parsing error: duplicate field `twice`");
    EXPECT_NE(nbt::int_field<std::int32_t>(c, "text").error().message().find("expected an integer"), std::string::npos);
    EXPECT_NE(nbt::string_field(c, "neg").error().message().find("expected a string"), std::string::npos);
    // Range is judged against the requested type, not the stored one: -1 is below uint8_t and 300
    // is above int8_t, while 200 stored as an int fits uint8_t.
    EXPECT_FALSE(nbt::int_field<std::uint8_t>(c, "neg"));
    EXPECT_FALSE(nbt::int_field<std::int8_t>(c, "wide"));
    EXPECT_EQ(nbt::int_field<std::uint8_t>(c, "small").value(), std::optional<std::uint8_t>(200));
    // An absent field is a success holding nullopt, which lets callers tell it from a field that
    // is present but wrong.
    EXPECT_EQ(nbt::int_field<std::int64_t>(c, "absent").value(), std::nullopt);
}

TEST(Gzip, RoundTripsAndStopsAtTheLimit) {
    const std::string text(100000, 'z');
    const auto packed = nbt::gzip(text);
    ASSERT_TRUE(packed);
    // The cast matters where char is signed: a byte above 0x7F would otherwise compare as
    // negative.
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1F);
    EXPECT_EQ(nbt::gunzip(*packed).value(), text);

    // One byte less than the text needs, so the limit is tested at its edge.
    const auto limited = nbt::gunzip(*packed, 99999);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().message(), "IO error: decompressed data exceeds 99999 bytes");

    // Half a stream starts with a valid header and fails later, unlike the plain text below, which
    // is wrong from its first byte.
    const auto cut = nbt::gunzip(packed->substr(0, packed->size() / 2));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(nbt::gunzip("not gzip at all"));
}

}  // namespace
