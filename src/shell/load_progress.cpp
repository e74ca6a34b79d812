#include "shell/load_progress.hpp"

namespace orvane::shell {

LoadStep advance(LoadState state, LoadEvent event)
{
    switch (event) {
    case LoadEvent::Started:
        // The load after a failure is the engine's error page.
        return {state == LoadState::ErrorPageNext ? LoadState::Unreported : LoadState::Waiting, std::nullopt};
    case LoadEvent::Committed:
        if (state == LoadState::Waiting || state == LoadState::Committed)
            return {LoadState::Committed, LoadPhase::Started};
        return {state, std::nullopt};
    case LoadEvent::Finished:
        // A cancelled navigation, or one that became a download, finishes without a commit.
        if (state == LoadState::Committed) return {LoadState::Waiting, LoadPhase::Finished};
        return {state, std::nullopt};
    case LoadEvent::Failed: return {LoadState::ErrorPageNext, std::nullopt};
    case LoadEvent::Stopped: return {LoadState::Unreported, std::nullopt};
    }
    return {state, std::nullopt};
}

}  // namespace orvane::shell
