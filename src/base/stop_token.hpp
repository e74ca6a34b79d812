#pragma once
// A cooperative stop request shared between an owner and the work it started: what std::stop_source and
// std::stop_token give, for the C++ libraries that hide them (libc++ 19 and Apple's libc++ keep them
// behind an experimental switch). A default-constructed token can never be stopped. Any thread.

#include <atomic>
#include <memory>

namespace orvane {

class StopToken {
public:
    StopToken() = default;

    bool stop_requested() const noexcept { return m_state && m_state->load(std::memory_order_acquire); }
    // False for a token no source stands behind: the work need not look at it.
    bool stop_possible() const noexcept { return m_state != nullptr; }

private:
    friend class StopSource;
    explicit StopToken(std::shared_ptr<const std::atomic<bool>> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<const std::atomic<bool>> m_state;
};

class StopSource {
public:
    StopSource()
        : m_state(std::make_shared<std::atomic<bool>>(false))
    {
    }

    StopToken get_token() const { return StopToken(m_state); }
    // True when this call made the request (false when it had been made already).
    bool request_stop() noexcept { return !m_state->exchange(true, std::memory_order_acq_rel); }
    bool stop_requested() const noexcept { return m_state->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> m_state;
};

}  // namespace orvane
