#pragma once
// Counts every allocation of the benchmark binary: the global operator new is replaced in
// alloc_counter.cpp, so a benchmark can report allocations per call of the code under test.

#include <atomic>
#include <cstdint>

namespace orvane::bench {

extern std::atomic<std::uint64_t> g_allocations;

inline std::uint64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace orvane::bench
