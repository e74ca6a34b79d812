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

// The same for an engine that names each top-level navigation by an object of its own and tells of its
// commit, its successful finish and its failure, but not of its start (WKNavigationDelegate): the commit is
// the first event heard, so it starts the load as well. A finish or a failure counts only for the
// navigation that was committed last and has not ended: one of any other (a navigation that never committed,
// or one replaced meanwhile) or of none is not this page's. `Navigation` is the engine's handle (compared
// with ==, empty when value-initialised); holding it keeps the engine's object alive, so its identity
// cannot pass to another. Main thread.
template <class Navigation>
class NamedLoads {
public:
    std::optional<LoadPhase> committed(Navigation navigation)
    {
        m_committed = std::move(navigation);
        (void)m_progress.on(LoadEvent::Started);
        return m_progress.on(LoadEvent::Committed);
    }
    std::optional<LoadPhase> finished(const Navigation& navigation)
    {
        if (!ours(navigation)) return std::nullopt;
        m_committed = Navigation{};
        return m_progress.on(LoadEvent::Finished);
    }
    void failed(const Navigation& navigation)
    {
        if (!ours(navigation)) return;
        m_committed = Navigation{};
        (void)m_progress.on(LoadEvent::Stopped);
    }

private:
    bool ours(const Navigation& navigation) const { return navigation != Navigation{} && navigation == m_committed; }

    LoadProgress m_progress;
    Navigation m_committed{};
};

}  // namespace orvane::shell
