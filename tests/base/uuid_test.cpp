/*
 * Checks that new ids carry the version 4 and variant bits, that the accepted spellings of one
 * UUID read to the same value, and that malformed text is refused. Parsing is judged through the
 * two text writers, so a fault in either direction shows.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using base::Uuid;

TEST(Uuid, NewV4HasVersionAndVariantBitsAndDiffers) {
    std::set<Uuid> seen;
    for (int k = 0; k < 64; ++k) {
        const Uuid u = Uuid::new_v4();
        // Byte 6 holds the version in its high half, byte 8 the variant in its top two bits (10).
        // In the text, hyphens at 8, 13 and 18 put the version digit at index 14 and the variant
        // digit at 19, where 10xx leaves 8, 9, a or b.
        EXPECT_EQ(u.bytes()[6] >> 4, 4);
        EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
        const std::string text = u.to_string();
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, AnyStandardFormInHyphenatedLowerCaseOut) {
    const std::string expected = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const std::string in : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                                 "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                                 "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                                 "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8"}) {
        auto u = Uuid::parse(in);
        ASSERT_TRUE(u.has_value()) << in;
        EXPECT_EQ(u->to_string(), expected) << in;
        EXPECT_EQ(u->to_simple_string(), "67e5504410b1426f9247bb680e5fe0c8");
    }
    EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000")->is_nil());
    EXPECT_TRUE(Uuid().is_nil());
    EXPECT_FALSE(Uuid::parse(expected)->is_nil());
}

TEST(Uuid, BadFormsAreRefused) {
    // Mostly near misses: a digit short or over, a non-hex letter, a foreign separator, an
    // unclosed or round bracket, a space or sign at an end.
    for (const std::string in : {"", "67e55044", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247-bb680e5fe0c88",
                                 "67e55044-10b1-426f-9247-bb680e5fe0cg", "67e5504410b1-426f-9247-bb680e5fe0c8-",
                                 "67e55044_10b1_426f_9247_bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8",
                                 "(67e55044-10b1-426f-9247-bb680e5fe0c8)", "urn:uuid:", "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}x",
                                 " 67e55044-10b1-426f-9247-bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0c8 ",
                                 "+7e5504410b1426f9247bb680e5fe0c8"}) {
        EXPECT_FALSE(Uuid::parse(in).has_value()) << in;
    }
}

}  // namespace
