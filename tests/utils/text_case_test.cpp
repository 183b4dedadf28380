/*
 * Checks two text conversions by table: lower-casing over the whole of Unicode, and reading RFC
 * 3339 times into an instant and writing them back in UTC.
 */
#include <gtest/gtest.h>

#include "utils/instant.hpp"
#include "utils/text_case.hpp"

namespace {

TEST(TextCase, FullUnicodeLowerCasing) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The byte length may change on the way: the Kelvin sign takes three bytes and becomes a
    // single one.
    const Case cases[] = {
        {"NeoForge", "neoforge"},
        {"ÄÖÜ Straße", "äöü straße"},
        {"ΟΔΟΣ", "οδος"},          // final sigma
        {"İ", "i\xCC\x87"},         // dotted capital I becomes i with a combining dot
        {"\xE2\x84\xAA", "k"},      // Kelvin sign
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utils::to_lowercase(c.in), c.out) << c.in;
}

TEST(Instant, Rfc3339ReadAndWrite) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    };
    // An offset is subtracted, so 12:00 at +02:00 is written as 10:00Z. A tenth fraction digit is
    // dropped, not rounded, which keeps the last case inside year 9999. A missing offset, a bare
    // dot or trailing text is refused.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
        {"2024-02-29T23:59:59.123456789+00:00", "2024-02-29T23:59:59.123456789Z"},
        {"2024-05-01 12:00:00+02:00", "2024-05-01T10:00:00Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59.9999999999Z", "9999-12-31T23:59:59.999999999Z"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2024-05-01T24:00:00Z", nullptr},
        {"2024-05-01T10:00:00", nullptr},
        {"2024-05-01T10:00:00.Z", nullptr},
        {"2024-05-01T10:00:00Zx", nullptr},
        {"2024-5-01T10:00:00Z", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto r = utils::parse_rfc3339(c.in);
        if (!c.out) {
            EXPECT_FALSE(r) << c.in;
            continue;
        }
        ASSERT_TRUE(r) << c.in << ": " << r.error();
        EXPECT_EQ(utils::to_rfc3339(*r), c.out);
    }
    // Nanoseconds count forward even before 1970: second -1 plus 999999999 ns is one nanosecond
    // short of the epoch.
    EXPECT_EQ(utils::to_rfc3339({-1, 999'999'999}), "1969-12-31T23:59:59.999999999Z");
    EXPECT_EQ(utils::to_rfc3339({0, 120'000}), "1970-01-01T00:00:00.000120Z");
}

}  // namespace
