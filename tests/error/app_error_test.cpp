#include <gtest/gtest.h>

#include "error/app_error.hpp"
#include "error/try.hpp"

namespace {

Result<int> half(int x) {
    if (x % 2) return Err(AppError::invalid_input("odd"));
    return x / 2;
}

Result<int> quarter(int x) {
    int h = TRY(half(x));
    return TRY(half(h));
}

TEST(TryMacro, PropagatesFirstError) {
    EXPECT_EQ(*quarter(8), 2);
    auto r = quarter(6);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Invalid Input: odd");
}

}  // namespace
