#pragma once
// A move-only callable wrapper: what std::move_only_function gives, for the C++ libraries that lack it
// (libc++, the library of the macOS toolchain, has none as of version 19). Small callables are stored
// inline, larger ones on the heap; calling an empty wrapper is a programming error caught by an assert.

#include <cassert>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace orvane {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() noexcept = default;
    UniqueFunction(std::nullptr_t) noexcept {}

    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, UniqueFunction> &&
                 std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    UniqueFunction(F&& f)  // NOLINT(google-explicit-constructor): a callable converts as a lambda would
    {
        using Stored = std::decay_t<F>;
        if constexpr (std::is_pointer_v<Stored> || std::is_member_pointer_v<Stored>) {
            if (!f) return;
        }
        if constexpr (fits_inline<Stored>) {
            ::new (static_cast<void*>(m_storage)) Stored(std::forward<F>(f));
            m_ops = &inline_ops<Stored>;
        } else {
            *reinterpret_cast<Stored**>(m_storage) = new Stored(std::forward<F>(f));
            m_ops = &heap_ops<Stored>;
        }
    }

    UniqueFunction(UniqueFunction&& other) noexcept { take(other); }
    UniqueFunction& operator=(UniqueFunction&& other) noexcept
    {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    UniqueFunction& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;
    ~UniqueFunction() { reset(); }

    explicit operator bool() const noexcept { return m_ops != nullptr; }

    R operator()(Args... args)
    {
        assert(m_ops && "calling an empty UniqueFunction");
        return m_ops->invoke(m_storage, std::forward<Args>(args)...);
    }

private:
    static constexpr std::size_t k_inline_size = 3 * sizeof(void*);
    static constexpr std::size_t k_inline_align = alignof(std::max_align_t);

    template <class T>
    static constexpr bool fits_inline =
        sizeof(T) <= k_inline_size && alignof(T) <= k_inline_align && std::is_nothrow_move_constructible_v<T>;

    struct Ops {
        R (*invoke)(void* storage, Args&&... args);
        // Moves the callable from `from` into the empty `to` and leaves `from` empty of it.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    template <class T>
    static constexpr Ops inline_ops{
        [](void* s, Args&&... args) -> R { return std::invoke(*static_cast<T*>(s), std::forward<Args>(args)...); },
        [](void* from, void* to) noexcept {
            ::new (to) T(std::move(*static_cast<T*>(from)));
            static_cast<T*>(from)->~T();
        },
        [](void* s) noexcept { static_cast<T*>(s)->~T(); },
    };

    template <class T>
    static constexpr Ops heap_ops{
        [](void* s, Args&&... args) -> R { return std::invoke(**static_cast<T**>(s), std::forward<Args>(args)...); },
        [](void* from, void* to) noexcept { *static_cast<T**>(to) = *static_cast<T**>(from); },
        [](void* s) noexcept { delete *static_cast<T**>(s); },
    };

    void take(UniqueFunction& other) noexcept
    {
        if (!other.m_ops) return;
        other.m_ops->relocate(other.m_storage, m_storage);
        m_ops = std::exchange(other.m_ops, nullptr);
    }
    void reset() noexcept
    {
        if (m_ops) std::exchange(m_ops, nullptr)->destroy(m_storage);
    }

    alignas(k_inline_align) unsigned char m_storage[k_inline_size];
    const Ops* m_ops = nullptr;
};

}  // namespace orvane
