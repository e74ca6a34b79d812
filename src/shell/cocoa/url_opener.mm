// The URL opener on macOS: NSWorkspace hands the URL to the default application for its scheme. The text
// is data for NSURL, never a command line; a text NSURL refuses is dropped, as the opener reports nothing.

#include "shell/cocoa/objects.hpp"
#include "shell/url_opener_facility.hpp"

namespace orvane::shell::cocoa {
namespace {

class SystemUrlOpener final : public UrlOpenerFacility {
public:
    void open(std::string_view url_text) override
    {
        @autoreleasepool {
            NSString* text = ns_string(url_text);
            NSURL* url = text != nil ? [NSURL URLWithString:text] : nil;
            if (url == nil) return;
            NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
            [[NSWorkspace sharedWorkspace] openURL:url
                                     configuration:configuration
                                 completionHandler:^(NSRunningApplication* application, NSError* error) {
                                     (void)application;
                                     (void)error;
                                 }];
        }
    }
};

}  // namespace
}  // namespace orvane::shell::cocoa

namespace orvane::shell {

std::unique_ptr<Facility> make_system_url_opener() { return std::make_unique<cocoa::SystemUrlOpener>(); }

}  // namespace orvane::shell
