#pragma once
// ORVANE_TRY(expr): evaluates a Result-returning expression; on failure the enclosing function returns
// its error, otherwise the expression's value is the macro's value (nothing for a Status).
//
//     auto body = ORVANE_TRY(read_all(fd));
//     ORVANE_TRY(write_all(fd, body));
//
// The enclosing function must return a Result (any T). A statement expression, which GCC and clang
// (Apple's included) both accept, lets the value be used in place, as in the first line above.

#include <expected>
#include <utility>

#include "base/error.hpp"

#define ORVANE_TRY(...)                                                                         \
    ({                                                                                          \
        auto orvane_try_result_ = (__VA_ARGS__);                                                \
        if (!orvane_try_result_) return std::unexpected(std::move(orvane_try_result_).error()); \
        *std::move(orvane_try_result_);                                                         \
    })
