/*
 * Runs one body on its own thread and ends it by a stop request followed by a join. std::thread
 * has no join with a time limit, so the thread reports its end through a mutex-guarded flag.
 * stop_within waits on that flag and joins only once it is set; the destructor joins without a
 * limit.
 */
#include "update/task/update_worker.hpp"

#include <system_error>

namespace orvane::update {

UpdateWorker::UpdateWorker() = default;

UpdateWorker::~UpdateWorker()
{
    if (m_thread.joinable()) {
        m_stop.request_stop();
        m_thread.join();
    }
}

Status UpdateWorker::start(std::function<void(StopToken)> body)
{
    if (m_thread.joinable()) return fail(ErrorKind::Other, "the update worker is already running");
    // A fresh flag and stop source for each start, or the last body's end and stop request would
    // carry over.
    m_finished = std::make_shared<Finished>();
    m_stop = StopSource();
    try {
        m_thread = std::thread([finished = m_finished, body = std::move(body), stop = m_stop.get_token()] {
            try {
                body(stop);
            } catch (...) {
                // A failure of the body never reaches the application.
            }
            std::lock_guard lock(finished->mutex);
            finished->done = true;
            finished->changed.notify_all();
        });
    } catch (const std::system_error& e) {
        return fail(ErrorKind::Other, std::string("the update worker could not start: ") + e.what());
    }
    return {};
}

WorkerStop UpdateWorker::stop_within(std::chrono::milliseconds bound)
{
    if (!m_thread.joinable()) return WorkerStop::Joined;
    m_stop.request_stop();
    {
        std::unique_lock lock(m_finished->mutex);
        // The predicate also covers a body that ended before this wait began.
        if (!m_finished->changed.wait_for(lock, bound, [&] { return m_finished->done; }))
            return WorkerStop::StillRunning;
    }
    m_thread.join();
    return WorkerStop::Joined;
}

}  // namespace orvane::update
