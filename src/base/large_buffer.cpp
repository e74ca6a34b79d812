#include "base/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace orvane {
namespace {

std::size_t whole_steps(std::size_t bytes) { return (bytes + k_large_allocation - 1) & ~(k_large_allocation - 1); }

}  // namespace

void* allocate_large(std::size_t bytes) noexcept
{
    if (bytes > static_cast<std::size_t>(-1) - 2 * k_large_allocation) return nullptr;
    const std::size_t length = whole_steps(bytes);
    // One step more than needed, then the ends trimmed, so that the mapping starts on a 2 MiB boundary
    // and every part of it can be a huge page.
    void* raw =
        ::mmap(nullptr, length + k_large_allocation, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + k_large_allocation - 1) & ~std::uintptr_t{k_large_allocation - 1};
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + length + k_large_allocation;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
#if defined(MADV_HUGEPAGE)
    // Advice only: where huge pages are off, the mapping simply keeps small ones.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void deallocate_large(void* memory, std::size_t bytes) noexcept
{
    if (memory != nullptr) ::munmap(memory, whole_steps(bytes));
}

}  // namespace orvane
