// macOS: the privileged move runs as AppleScript "do shell script ... with administrator privileges",
// compiled and run through OSAKit on the main thread, where the system shows its administrator prompt.
// When the job may begin, and what a stop does to it, is run_on_main_thread's (main_thread_job.hpp); this
// file only runs the script. Requires ARC.

#if !__has_feature(objc_arc)
#error "privileged_runner_macos.mm requires ARC (-fobjc-arc)"
#endif

#import <Foundation/Foundation.h>
#import <OSAKit/OSAKit.h>

#include <memory>

#include "update/install/main_thread_job.hpp"
#include "update/install/privileged_command.hpp"
#include "update/install/privileged_runner.hpp"

namespace orvane::update {

namespace {

// Compiles and runs `source` as AppleScript; true when it ran without an error (the shell command inside
// exited with status 0). Main thread: the administrator prompt shows meanwhile.
bool run_applescript(const std::string& source)
{
    @autoreleasepool {
        NSString* text = [NSString stringWithUTF8String:source.c_str()];
        if (text == nil) return false;
        OSALanguage* language = [OSALanguage languageForName:@"AppleScript"];
        OSAScript* script = [[OSAScript alloc] initWithSource:text language:language];
        NSDictionary* error = nil;
        if (script == nil || ![script compileAndReturnError:&error]) return false;
        NSAppleEventDescriptor* result = [script executeAndReturnError:&error];
        return result != nil && error == nil;
    }
}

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
        std::string source = compose_privileged_applescript(shell_command);
        switch (run_on_main_thread(m_post_to_main, m_stop,
                                   [source = std::move(source)] { return run_applescript(source); })) {
        case MainThreadOutcome::Succeeded: return {};
        case MainThreadOutcome::NotRun:
            return fail(ErrorKind::PermissionDenied, "the administrator script was withdrawn at quit");
        case MainThreadOutcome::Failed: break;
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
