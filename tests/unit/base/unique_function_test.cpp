/*
 * Checks that UniqueFunction takes callables that cannot be copied, whatever their size, becomes
 * empty when moved from, and destroys what it holds exactly once. Lifetimes are followed through a
 * counter shared by the instances of a test type, which has to be back at zero at the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_function.hpp"

namespace orvane {
namespace {

// Counts live copies so that a leak or a double destruction shows as a wrong number.
struct Tracked {
    static inline int alive = 0;
    std::array<char, 64> payload{};  // too large to be stored inline
    Tracked() { ++alive; }
    Tracked(const Tracked&) { ++alive; }
    // A move counts as well, because the moved-from object still runs its own destructor.
    Tracked(Tracked&&) noexcept { ++alive; }
    ~Tracked() { --alive; }
};

TEST(UniqueFunction, HoldsMoveOnlyCallablesSmallAndLarge)
{
    auto small = std::make_unique<int>(41);
    UniqueFunction<int(int)> add([p = std::move(small)](int x) { return *p + x; });
    EXPECT_EQ(add(1), 42);

    std::array<std::string, 8> big{"a", "b", "c", "d", "e", "f", "g", "h"};
    // The unique_ptr makes this lambda move-only, and the eight strings make it large.
    UniqueFunction<std::string()> join([big, owned = std::make_unique<std::string>("!")] {
        std::string out;
        for (const auto& s : big) out += s;
        return out + *owned;
    });
    UniqueFunction<std::string()> moved = std::move(join);
    EXPECT_FALSE(join);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved(), "abcdefgh!");
}

TEST(UniqueFunction, DestroysEachCallableExactlyOnceThroughMovesAndReassignment)
{
    ASSERT_EQ(Tracked::alive, 0);
    {
        std::vector<UniqueFunction<void()>> jobs;
        // The temporary Tracked dies with the statement, so each round leaves one alive.
        for (int i = 0; i < 10; ++i) jobs.emplace_back([t = Tracked{}] { (void)t; });  // reallocations move them
        UniqueFunction<void()> small([n = 1] { (void)n; });
        EXPECT_EQ(Tracked::alive, 10);
        // Assigning over a job destroys its old callable at once, and so does assigning nullptr:
        // 10, then 9, then 8.
        jobs[3] = std::move(small);
        EXPECT_EQ(Tracked::alive, 9);
        jobs[4] = nullptr;
        EXPECT_EQ(Tracked::alive, 8);
        for (auto& job : jobs)
            if (job) job();
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(UniqueFunction, EmptyFromNullPointerOrDefault)
{
    // A null function pointer must give an empty wrapper, not one that crashes when called.
    void (*none)() = nullptr;
    EXPECT_FALSE(UniqueFunction<void()>(none));
    EXPECT_FALSE(UniqueFunction<void()>());
    EXPECT_FALSE(UniqueFunction<void()>(nullptr));
    int (*negate)(int) = [](int x) { return -x; };
    UniqueFunction<long(int)> converted(negate);
    EXPECT_EQ(converted(5), -5L);
}

}  // namespace
}  // namespace orvane
