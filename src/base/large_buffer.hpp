#pragma once
// Memory for whole update archives (tens to hundreds of MiB, filled once, then read by the verifier and
// the unpacker). With 4 KiB pages the page faults of filling it and the page walks of reading it back
// cost more than hashing it; on Linux such buffers therefore ask for transparent huge pages, so the same
// 100 MiB are a few dozen pages. Small allocations take the usual way.

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace orvane {

// From this size on an allocation gets a mapping of its own, aligned to and sized in 2 MiB steps.
inline constexpr std::size_t k_large_allocation = std::size_t{2} << 20;

// A mapping of at least `bytes` (>= k_large_allocation), or nullptr when the system has no memory for it.
void* allocate_large(std::size_t bytes) noexcept;
// Gives back what allocate_large(bytes) returned.
void deallocate_large(void* memory, std::size_t bytes) noexcept;

template <class T>
struct LargeBufferAllocator {
    using value_type = T;

    LargeBufferAllocator() = default;
    template <class U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < k_large_allocation) return std::allocator<T>{}.allocate(n);
        void* memory = allocate_large(bytes);
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }

    void deallocate(T* memory, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < k_large_allocation) return std::allocator<T>{}.deallocate(memory, n);
        deallocate_large(memory, bytes);
    }

    template <class U>
    friend bool operator==(const LargeBufferAllocator&, const LargeBufferAllocator<U>&) noexcept
    {
        return true;
    }
};

// The bytes of a response body or an update archive.
using ByteBuffer = std::vector<std::byte, LargeBufferAllocator<std::byte>>;

}  // namespace orvane
