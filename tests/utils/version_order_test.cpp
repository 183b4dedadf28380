#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "utils/version_order.hpp"

namespace {

using utils::version_order::compare_versions;
using utils::version_order::split_version;

int sign(std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

TEST(VersionOrder, CompareTable) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    const Case cases[] = {
        {"1.20.1", "1.20", 1},           // 1.20 is no semantic version: runs, and more runs win
        {"1.21", "1.20.4", 1},           // run 21 beats 20
        {"1.0.0-beta", "1.0.0", -1},     // both semantic: a pre-release is less
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"2.0", "2.0-beta", -1},         // equal leading runs, fewer runs is less
        {"1.0a", "1.0.1", 1},            // "." sorts before "a"
        {"", "", 0},
        {"", "1", -1},
        {"07", "7", 0},
        {"1.2.3", "1.2.3", 0},
        {"10.0.0", "9.0.0", 1},
        {"1.0.0+build.2", "1.0.0+build.10", -1},  // build metadata breaks a remaining tie
        {"1.0.0+a", "1.0.0", 1},
        // Digit runs beyond 32 bits are text: against each other byte-wise, against a number less.
        {"99999999999", "5", -1},
        {"99999999999", "99999999998", 1},
        {"1.99999999999", "1.2", -1},
        {"a", "1", -1},
        {"1.20.4-fabric", "1.20.4", -1},  // a semantic pre-release
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(compare_versions(c.a, c.b)), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(compare_versions(c.b, c.a)), -c.want) << c.b << " vs " << c.a;
    }
}

TEST(VersionOrder, SplitRuns) {
    EXPECT_EQ(split_version("1.20-pre1"), (std::vector<std::string>{"1", ".", "20", "-pre", "1"}));
    EXPECT_EQ(split_version(""), std::vector<std::string>{});
    EXPECT_EQ(split_version("abc"), std::vector<std::string>{"abc"});
    EXPECT_EQ(split_version("1.0a"), (std::vector<std::string>{"1", ".", "0", "a"}));
}

}  // namespace
