#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

#include "base/large_buffer.hpp"

namespace orvane {
namespace {

// Growing through the threshold keeps every byte, and large storage starts on a 2 MiB boundary (where a
// huge page can start).
TEST(LargeBuffer, GrowsThroughTheThresholdKeepingItsBytes)
{
    ByteBuffer buffer;
    std::size_t written = 0;
    for (std::size_t piece = 0; written < 9 * k_large_allocation + 12345; ++piece) {
        std::byte chunk[16384];
        for (std::size_t i = 0; i < sizeof chunk; ++i) chunk[i] = static_cast<std::byte>((written + i) * 31 % 251);
        buffer.insert(buffer.end(), chunk, chunk + sizeof chunk);
        written += sizeof chunk;
        if (buffer.capacity() >= k_large_allocation) {
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % k_large_allocation, 0u) << piece;
        }
    }
    ASSERT_EQ(buffer.size(), written);
    for (std::size_t i = 0; i < written; i += 4093) {
        ASSERT_EQ(buffer[i], static_cast<std::byte>(i * 31 % 251)) << i;
    }

    ByteBuffer small(100, std::byte{7});
    EXPECT_EQ(std::accumulate(small.begin(), small.end(), 0, [](int sum, std::byte b) { return sum + int(b); }), 700);
    ByteBuffer exact;
    exact.reserve(k_large_allocation);  // exactly the threshold: a mapping of one step
    exact.resize(k_large_allocation, std::byte{1});
    EXPECT_EQ(exact.back(), std::byte{1});
}

TEST(LargeBuffer, ImpossibleSizesThrowInsteadOfMapping)
{
    LargeBufferAllocator<std::byte> allocator;
    EXPECT_THROW((void)allocator.allocate(static_cast<std::size_t>(-1) - 10), std::bad_alloc);
    LargeBufferAllocator<std::uint64_t> wide;
    EXPECT_THROW((void)wide.allocate(static_cast<std::size_t>(-1) / 4), std::bad_array_new_length);
}

}  // namespace
}  // namespace orvane
