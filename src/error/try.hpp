#pragma once
// TRY(expr): evaluates a Result; on error returns it from the enclosing function,
// otherwise yields the value (like Rust's `?`). Uses a GNU statement expression.

#include <type_traits>
#include <utility>

#include "error/app_error.hpp"

#define TDX_TRY_CONCAT_(a, b) a##b
#define TDX_TRY_NAME_(line) TDX_TRY_CONCAT_(tdx_try_result_, line)

#define TRY(...)                                                                          \
    __extension__({                                                                       \
        auto&& TDX_TRY_NAME_(__LINE__) = (__VA_ARGS__);                                   \
        if (!TDX_TRY_NAME_(__LINE__).has_value())                                         \
            return ::std::unexpected<::AppError>(::std::move(TDX_TRY_NAME_(__LINE__)).error()); \
        ::std::move(TDX_TRY_NAME_(__LINE__)).value();                                     \
    })

// Maps the error of a Result before propagating it: TRY_MAP(expr, [](AppError e){ ... }).
#define TRY_MAP(expr, mapper)                                                             \
    __extension__({                                                                       \
        auto&& TDX_TRY_NAME_(__LINE__) = (expr);                                          \
        if (!TDX_TRY_NAME_(__LINE__).has_value())                                         \
            return ::std::unexpected<::AppError>((mapper)(::std::move(TDX_TRY_NAME_(__LINE__)).error())); \
        ::std::move(TDX_TRY_NAME_(__LINE__)).value();                                     \
    })
