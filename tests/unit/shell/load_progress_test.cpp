#include "shell/load_progress.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace orvane::shell {
namespace {

using E = LoadEvent;
using P = LoadPhase;

std::vector<P> reports(const std::vector<E>& events)
{
    LoadProgress progress;
    std::vector<P> told;
    for (E event : events)
        if (auto phase = progress.on(event)) told.push_back(*phase);
    return told;
}

TEST(LoadProgress, TellsTheApplicationsPagesOnlyNeverFailuresOrErrorPages)
{
    struct Case {
        const char* what;
        std::vector<E> events;
        std::vector<P> told;
    };
    const Case cases[] = {
        {"a page", {E::Started, E::Committed, E::Finished}, {P::Started, P::Finished}},
        {"two pages",
         {E::Started, E::Committed, E::Finished, E::Started, E::Committed, E::Finished},
         {P::Started, P::Finished, P::Started, P::Finished}},
        {"cancelled before its commit", {E::Started, E::Stopped, E::Finished}, {}},
        {"became a download", {E::Started, E::Finished}, {}},
        {"failed after its commit", {E::Started, E::Committed, E::Failed, E::Finished}, {P::Started}},
        {"stopped after its commit", {E::Started, E::Committed, E::Stopped, E::Finished}, {P::Started}},
        // WebKit's error page is the load after the failure: neither is the application's.
        {"failed, then the error page",
         {E::Started, E::Failed, E::Finished, E::Started, E::Committed, E::Finished},
         {}},
        {"error page, then a page of the application",
         {E::Started, E::Failed, E::Finished, E::Started, E::Committed, E::Finished, E::Started, E::Committed,
          E::Finished},
         {P::Started, P::Finished}},
        {"stopped: the next load is the application's",
         {E::Started, E::Stopped, E::Finished, E::Started, E::Committed, E::Finished},
         {P::Started, P::Finished}},
        {"a failure that is then stopped shows no error page",
         {E::Started, E::Failed, E::Stopped, E::Finished, E::Started, E::Committed, E::Finished},
         {P::Started, P::Finished}},
        {"a new load before the last finished",
         {E::Started, E::Committed, E::Started, E::Committed, E::Finished},
         {P::Started, P::Started, P::Finished}},
        // The AppKit delegate hears of a load first at its commit.
        {"commit as start",
         {E::Started, E::Committed, E::Stopped, E::Started, E::Committed, E::Finished},
         {P::Started, P::Started, P::Finished}},
    };
    for (const Case& c : cases) EXPECT_EQ(reports(c.events), c.told) << c.what;
}

// The bookkeeping of separate flags that the table replaced (committed, failed, error page now, error page
// next): for every sequence of up to six events both must tell the same phases at the same events.
struct Flags {
    bool committed = false, failed = false, error_page = false, error_page_next = false;

    std::optional<P> on(E event)
    {
        switch (event) {
        case E::Started:
            committed = failed = false;
            error_page = std::exchange(error_page_next, false);
            return std::nullopt;
        case E::Committed: committed = true; return !failed && !error_page ? std::optional(P::Started) : std::nullopt;
        case E::Finished: {
            bool finished = committed && !failed && !error_page;
            committed = false;
            return finished ? std::optional(P::Finished) : std::nullopt;
        }
        case E::Failed:
        case E::Stopped:
            failed = true;
            error_page_next = event == E::Failed;
            return std::nullopt;
        }
        return std::nullopt;
    }
};

TEST(LoadProgress, AgreesWithSeparateFlagsOnEverySequence)
{
    constexpr E k_events[] = {E::Started, E::Committed, E::Finished, E::Failed, E::Stopped};
    constexpr int k_length = 6;
    int total = 1;
    for (int i = 0; i < k_length; ++i) total *= 5;
    for (int code = 0; code < total; ++code) {
        LoadProgress progress;
        Flags flags;
        for (int i = 0, rest = code; i < k_length; ++i, rest /= 5) {
            E event = k_events[rest % 5];
            ASSERT_EQ(progress.on(event), flags.on(event)) << "sequence " << code << ", event " << i + 1;
        }
    }
}

// WebKit on macOS names each navigation (here a number; 0 is none) and tells commit, finish and failure.
TEST(NamedLoads, OnlyTheCommittedNavigationFinishesOrFailsThePage)
{
    enum Kind { Commit, Finish, Fail };
    struct Event {
        Kind kind;
        int navigation;
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::vector<P> told;
    };
    const Case cases[] = {
        {"a page", {{Commit, 1}, {Finish, 1}}, {P::Started, P::Finished}},
        {"two pages",
         {{Commit, 1}, {Finish, 1}, {Commit, 2}, {Finish, 2}},
         {P::Started, P::Finished, P::Started, P::Finished}},
        {"a navigation that never committed finishes",
         {{Commit, 1}, {Finish, 1}, {Finish, 2}},
         {P::Started, P::Finished}},
        {"the committed page failed", {{Commit, 1}, {Fail, 1}, {Finish, 1}}, {P::Started}},
        {"another navigation failed", {{Commit, 1}, {Fail, 2}, {Finish, 1}}, {P::Started, P::Finished}},
        {"replaced before it finished",
         {{Commit, 1}, {Commit, 2}, {Finish, 1}, {Finish, 2}},
         {P::Started, P::Started, P::Finished}},
        {"no navigation named", {{Commit, 1}, {Finish, 0}, {Fail, 0}, {Finish, 1}}, {P::Started, P::Finished}},
        {"finished twice", {{Commit, 1}, {Finish, 1}, {Finish, 1}}, {P::Started, P::Finished}},
    };
    for (const Case& c : cases) {
        NamedLoads<int> loads;
        std::vector<P> told;
        for (const Event& e : c.events) {
            std::optional<P> phase;
            if (e.kind == Commit) phase = loads.committed(e.navigation);
            if (e.kind == Finish) phase = loads.finished(e.navigation);
            if (e.kind == Fail) loads.failed(e.navigation);
            if (phase) told.push_back(*phase);
        }
        EXPECT_EQ(told, c.told) << c.what;
    }
}

}  // namespace
}  // namespace orvane::shell
