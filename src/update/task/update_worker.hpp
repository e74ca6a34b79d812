#pragma once
// The thread the startup update task runs on, owned by the application instead of left detached: at quit
// the owner asks it to stop and joins it, so the worker never runs while the process's static objects (the
// HTTP library's, the allocator's) are being destroyed around it.
//
// Stopping is cooperative: the body receives a stop token, and the update code notices a request within
// about a second while it waits on the network, between archive entries while it unpacks, and not at all
// once the swap of the bundle has begun (that is always finished).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "base/stop_token.hpp"

namespace orvane::update {

enum class WorkerStop {
    Joined,       // no worker runs any more (or none was started)
    StillRunning  // the body did not end within the bound; the thread is still joinable
};

class UpdateWorker {
public:
    UpdateWorker();
    // Requests a stop and joins, however long the body takes: call stop_within first to bound the wait.
    ~UpdateWorker();
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    // Runs `body` on a new thread. One body at a time: a start before the last body was joined fails
    // (ErrorKind::Other), and so does a thread that cannot be created. The body's exceptions are swallowed.
    // The owner's thread only.
    Status start(std::function<void(StopToken)> body);

    // Asks the body to stop, waits at most `bound` for it to end and joins it if it did. Never waits on
    // the body's I/O beyond `bound`. The owner's thread only.
    WorkerStop stop_within(std::chrono::milliseconds bound);

    bool started() const { return m_thread.joinable(); }

private:
    struct Finished {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    std::shared_ptr<Finished> m_finished;
    StopSource m_stop;
    std::thread m_thread;
};

}  // namespace orvane::update
