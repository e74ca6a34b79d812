#pragma once
// A reply that is given exactly once. WebKit hands its delegates completion handlers (navigation and
// response decisions, download destinations, page bridge replies) that must be called exactly once: never
// calling one stalls the page or leaks the request, calling one twice raises. A OnceReply owns such a
// handler from the moment it arrives: the first answer goes through, later ones are dropped, and a reply
// that is destroyed unanswered (an early return, an exception unwinding through it) gives its cautious
// default. Pure; the reply belongs to the thread that made it.

#include <functional>
#include <utility>

namespace orvane::shell {

template <class Answer>
class OnceReply {
public:
    using Handler = std::function<void(Answer)>;

    // `fallback` is the answer given when none was: the most cautious one (cancel, refuse, no file).
    OnceReply(Handler handler, Answer fallback)
        : m_handler(std::move(handler))
        , m_fallback(std::move(fallback))
    {
    }

    OnceReply(OnceReply&& other) noexcept
        : m_handler(std::exchange(other.m_handler, nullptr))
        , m_fallback(std::move(other.m_fallback))
    {
    }
    OnceReply& operator=(OnceReply&& other) noexcept
    {
        if (this != &other) {
            finish(m_fallback);
            m_handler = std::exchange(other.m_handler, nullptr);
            m_fallback = std::move(other.m_fallback);
        }
        return *this;
    }
    OnceReply(const OnceReply&) = delete;
    OnceReply& operator=(const OnceReply&) = delete;

    ~OnceReply() { finish(m_fallback); }

    // Gives `answer` unless an answer was given already. True when this call gave it.
    bool operator()(Answer answer) { return finish(std::move(answer)); }

    bool answered() const { return !m_handler; }

private:
    // The handler is taken out first, so an answer that re-enters (or throws) cannot answer again. What the
    // handler throws stays here: its caller is a toolkit callback that no exception may cross.
    bool finish(Answer answer) noexcept
    {
        if (!m_handler) return false;
        Handler handler = std::exchange(m_handler, nullptr);
        try {
            handler(std::move(answer));
        } catch (...) {
        }
        return true;
    }

    Handler m_handler;
    Answer m_fallback;
};

}  // namespace orvane::shell
