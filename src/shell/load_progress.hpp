#pragma once
// The progress of a web view's top-level loads, as every backend tracks it: which load phase, if any, the
// page-load handler is told of at each load event. A load that failed or was stopped is reported no
// further, and neither is the engine's own error page that follows a failure; a page is told Finished only
// after it was told Started.

#include <optional>

#include "shell/shell.hpp"

namespace orvane::shell {

enum class LoadState {
    Waiting,        // nothing committed: before the first load, after one finished, or started and not committed
    Committed,      // the application's page was committed (told Started) and has not finished
    Unreported,     // the current load failed or was stopped, or it is the engine's error page
    ErrorPageNext,  // the current load failed; the engine's error page comes as the next load
};

enum class LoadEvent {
    Started,    // a new top-level load began
    Committed,  // the web view committed to the load's page
    Finished,   // the load ended (with or without a commit)
    Failed,     // the load failed and the engine shows its error page as the next load
    Stopped,    // the load failed without an error page: cancelled, refused by a decision, become a download
};

struct LoadStep {
    LoadState next;
    std::optional<LoadPhase> report;  // what the page-load handler is told, if anything
};

LoadStep advance(LoadState state, LoadEvent event);

// One web view's progress. Main thread.
class LoadProgress {
public:
    // Takes the event and gives the phase to report, if any.
    std::optional<LoadPhase> on(LoadEvent event)
    {
        LoadStep step = advance(m_state, event);
        m_state = step.next;
        return step.report;
    }
    LoadState state() const { return m_state; }

private:
    LoadState m_state = LoadState::Waiting;
};

}  // namespace orvane::shell
