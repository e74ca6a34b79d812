#include "update/install/main_thread_job.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace orvane::update {
namespace {

enum class Claim {
    Queued,     // posted, not begun
    Running,    // the main thread has begun it
    Withdrawn,  // a stop came first: it never runs
    Done,       // it ran
};

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    Claim claim = Claim::Queued;
    bool succeeded = false;

    void settle(Claim to)
    {
        claim = to;
        changed.notify_all();
    }
};

// What the main thread runs. Destroyed unrun (its queue ended, the job was dropped), it withdraws the job,
// so that the waiting worker learns it never runs. One object, shared by every copy the queue makes of the
// posted call, so only the last copy's end withdraws.
class Posted {
public:
    Posted(std::shared_ptr<Shared> shared, StopToken stop, std::function<bool()> job)
        : m_shared(std::move(shared))
        , m_stop(std::move(stop))
        , m_job(std::move(job))
    {
    }
    Posted(const Posted&) = delete;
    Posted& operator=(const Posted&) = delete;
    ~Posted()
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->claim == Claim::Queued) m_shared->settle(Claim::Withdrawn);
    }

    void operator()()
    {
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->claim != Claim::Queued) return;
            if (m_stop.stop_requested()) {
                m_shared->settle(Claim::Withdrawn);
                return;
            }
            m_shared->claim = Claim::Running;
        }
        bool succeeded = false;
        try {
            succeeded = m_job();
        } catch (...) {
            // A job that throws did not succeed; the worker must hear of it all the same.
        }
        std::lock_guard lock(m_shared->mutex);
        m_shared->succeeded = succeeded;
        m_shared->settle(Claim::Done);
    }

private:
    std::shared_ptr<Shared> m_shared;
    StopToken m_stop;
    std::function<bool()> m_job;
};

// How often a worker waiting for a queued job looks at the stop request (the token has no callback).
constexpr std::chrono::milliseconds k_stop_poll{100};

}  // namespace

MainThreadOutcome run_on_main_thread(const PostToMain& post_to_main, const StopToken& stop, std::function<bool()> job)
{
    if (!post_to_main || stop.stop_requested()) return MainThreadOutcome::NotRun;
    auto shared = std::make_shared<Shared>();
    try {
        auto posted = std::make_shared<Posted>(shared, stop, std::move(job));
        post_to_main([posted] { (*posted)(); });
    } catch (...) {
        return MainThreadOutcome::NotRun;  // nothing was queued
    }

    std::unique_lock lock(shared->mutex);
    for (;;) {
        switch (shared->claim) {
        case Claim::Done: return shared->succeeded ? MainThreadOutcome::Succeeded : MainThreadOutcome::Failed;
        case Claim::Withdrawn: return MainThreadOutcome::NotRun;
        case Claim::Queued:
            if (stop.stop_requested()) {
                shared->settle(Claim::Withdrawn);
                return MainThreadOutcome::NotRun;
            }
            break;
        case Claim::Running: break;  // begun: waited for, stop or not
        }
        shared->changed.wait_for(lock, k_stop_poll);
    }
}

}  // namespace orvane::update
