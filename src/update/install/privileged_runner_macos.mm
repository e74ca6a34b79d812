// macOS: the privileged move runs as AppleScript "do shell script ... with administrator privileges",
// compiled and run through OSAKit on the main thread, where the system shows its administrator prompt.
// The worker waits on a one-shot channel; the main thread never waits for the worker. Requires ARC.

#if !__has_feature(objc_arc)
#error "privileged_runner_macos.mm requires ARC (-fobjc-arc)"
#endif

#import <Foundation/Foundation.h>
#import <OSAKit/OSAKit.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "update/install/privileged_command.hpp"
#include "update/install/privileged_runner.hpp"

namespace orvane::update {

namespace {

class OsaRunner final : public PrivilegedRunner {
public:
    OsaRunner(PostToMain post_to_main, StopToken stop)
        : m_post_to_main(std::move(post_to_main))
        , m_stop(std::move(stop))
    {
    }

    std::string swap_invocation() const override { return macos_swap_invocation(); }

    Status run_as_administrator(const std::string& shell_command) override
    {
        if (!m_post_to_main) return fail(ErrorKind::PermissionDenied, "no main thread to run the prompt on");
        auto done = std::make_shared<std::promise<bool>>();
        auto outcome = done->get_future();
        // Who takes the job first: the main thread running it, or this worker withdrawing it on a stop.
        enum : int { k_queued, k_running, k_withdrawn };
        auto claim = std::make_shared<std::atomic<int>>(k_queued);
        std::string source = compose_privileged_applescript(shell_command);
        m_post_to_main([done, claim, source = std::move(source)]() mutable {
            int expected = k_queued;
            if (!claim->compare_exchange_strong(expected, k_running)) return;
            bool ok = false;
            @autoreleasepool {
                NSString* text = [NSString stringWithUTF8String:source.c_str()];
                OSALanguage* language = [OSALanguage languageForName:@"AppleScript"];
                OSAScript* script = [[OSAScript alloc] initWithSource:text language:language];
                NSDictionary* error = nil;
                if (script && [script compileAndReturnError:&error]) {
                    NSAppleEventDescriptor* result = [script executeAndReturnError:&error];
                    ok = result != nil && error == nil;
                }
            }
            done->set_value(ok);
        });
        // At quit the main thread waits for this worker instead of running its queue: a job it has not
        // begun is withdrawn, and the move fails like a cancelled prompt.
        while (outcome.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (!m_stop.stop_requested()) continue;
            int expected = k_queued;
            if (claim->compare_exchange_strong(expected, k_withdrawn))
                return fail(ErrorKind::PermissionDenied, "the administrator script was withdrawn at quit");
        }
        // A job the main thread drops (its queue ends) breaks the promise: a failure like a cancel.
        try {
            if (outcome.get()) return {};
        } catch (const std::future_error&) {
        }
        return fail(ErrorKind::PermissionDenied, "the administrator script did not succeed");
    }

private:
    PostToMain m_post_to_main;
    StopToken m_stop;
};

}  // namespace

std::unique_ptr<PrivilegedRunner> make_system_privileged_runner(PostToMain post_to_main, StopToken stop)
{
    return std::make_unique<OsaRunner>(std::move(post_to_main), std::move(stop));
}

}  // namespace orvane::update
