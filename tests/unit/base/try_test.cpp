/*
 * Checks that ORVANE_TRY passes a good result on and leaves the function with the error of a bad
 * one. twice() records its progress between the two uses, so each case shows which error came back
 * and how far the function got.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/try.hpp"

namespace orvane {
namespace {

Result<std::unique_ptr<int>> make(int v)
{
    if (v < 0) return fail(ErrorKind::Parse, "negative: " + std::to_string(v));
    return std::make_unique<int>(v);
}

Status check(int v)
{
    if (v == 7) return fail(ErrorKind::Config, "seven");
    return {};
}

// Both forms in one function, so that each failure shows where it stopped.
Result<int> twice(int v, int& reached)
{
    reached = 0;
    ORVANE_TRY(check(v));
    reached = 1;
    auto p = ORVANE_TRY(make(v));  // a move-only value
    reached = 2;
    return *p * 2;
}

TEST(Try, PassesValuesOnAndReturnsTheFirstError)
{
    struct Case {
        int input;
        bool ok;
        // The result if ok, else the last step reached: 21 gives 42, 7 stops in check() at step 0,
        // and -3 passes check() but stops in make() at step 1.
        int value_or_reached;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {21, true, 42, ErrorKind::Other, ""},
        {7, false, 0, ErrorKind::Config, "seven"},
        {-3, false, 1, ErrorKind::Parse, "negative: -3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // A value that twice() never stores, so a reached step must come from it.
        int reached = -1;
        const auto r = twice(c.input, reached);
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*r, c.value_or_reached);
            EXPECT_EQ(reached, 2);
        } else {
            EXPECT_EQ(reached, c.value_or_reached);
            EXPECT_EQ(r.error().kind, c.kind);
            EXPECT_EQ(r.error().message, c.message);
        }
    }
}

}  // namespace
}  // namespace orvane
