// macOS: the privileged move runs as AppleScript "do shell script ... with administrator privileges",
// compiled and run through OSAKit on the main thread, where the system shows its administrator prompt.
// The worker waits on a one-shot channel; the main thread never waits for the worker. Requires ARC.

#if !__has_feature(objc_arc)
#error "privileged_runner_macos.mm requires ARC (-fobjc-arc)"
#endif

#import <Foundation/Foundation.h>
#import <OSAKit/OSAKit.h>

#include <future>
#include <memory>

#include "update/install/privileged_command.hpp"
#include "update/install/privileged_runner.hpp"

namespace orvane::update {

namespace {

class OsaRunner final : public PrivilegedRunner {
public:
    explicit OsaRunner(PostToMain post_to_main) : m_post_to_main(std::move(post_to_main)) {}

    std::string swap_invocation() const override { return macos_swap_invocation(); }

    Status run_as_administrator(const std::string& shell_command) override
    {
        if (!m_post_to_main) return fail(ErrorKind::PermissionDenied, "no main thread to run the prompt on");
        auto done = std::make_shared<std::promise<bool>>();
        auto outcome = done->get_future();
        std::string source = compose_privileged_applescript(shell_command);
        m_post_to_main([done, source = std::move(source)]() mutable {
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
        // A job the main thread drops (its queue ends) breaks the promise: a failure like a cancel.
        try {
            if (outcome.get()) return {};
        } catch (const std::future_error&) {
        }
        return fail(ErrorKind::PermissionDenied, "the administrator script did not succeed");
    }

private:
    PostToMain m_post_to_main;
};

}  // namespace

std::unique_ptr<PrivilegedRunner> make_system_privileged_runner(PostToMain post_to_main)
{
    return std::make_unique<OsaRunner>(std::move(post_to_main));
}

}  // namespace orvane::update
