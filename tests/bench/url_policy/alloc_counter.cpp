/*
 * Counts heap allocations by replacing the global allocation operators. The forms of operator new
 * here end in counted_alloc, which bumps one shared atomic counter and then takes memory from
 * malloc or aligned_alloc. Memory from either may be released with free, so the operator delete
 * forms need neither the size nor the alignment. The counter is not reset here; a reader subtracts
 * two readings.
 */
#include "alloc_counter.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace orvane::bench {
std::atomic<std::uint64_t> g_allocations{0};
}

namespace {

void* counted_alloc(std::size_t size, std::size_t align)
{
    orvane::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the check below would report as out of memory.
    if (size == 0) size = 1;
    // aligned_alloc gets a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64
    // = 128. The plain forms pass 0 and so use malloc.
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                : std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size, 0); }
void* operator new[](std::size_t size) { return counted_alloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t align)
{
    return counted_alloc(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return counted_alloc(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form turns the bad_alloc of counted_alloc into null; letting it escape a
    // noexcept function would end the program.
    try {
        return counted_alloc(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
